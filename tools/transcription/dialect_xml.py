"""The object-storage dialects: member tables "| Member | Kind | Place and wire name | Rules |"
(placements in words: 'element "X", items "Y"', 'element "X", flattened', 'header map, prefix
"x-"', 'body (payload), element "X", service namespace') and "| Member | Type | Bound to | Wire
name | Rules |" (places path, query, header, header prefix, element, attribute, body, none),
record heads "`X`: input of ...", tables of several records, and the client's tables: the
operation tables with their extra steps, the paging table, the waiter table, the event table
and the client information."""

import re

from .common import (
    cells, CLIENT_INFO, doc_lines, ENDPOINT_KEY, NAME, parse_type, quoted_or_empty, Ref,
    SIGNING_NAME, WIRE,
)

DIALECT = "object storage"


def claims(lines, first):
    # the documents also hold other clients' Parts: only the range read counts
    return any(line.startswith(XML_MARKS) for line in lines[first - 1:])


XML_MARKS = ("| Member | Kind | Place and wire name | Rules |",
             "| Member | Type | Bound to | Wire name | Rules |",
             "| Operation | Method | Path template | Input record | Output record | Extra steps |",
             "| waiter | polled operation | input record | delay | attempts |")

XML_HEAD = re.compile(r"^(?:\*[^*]+\*\s*)?`([A-Za-z0-9_]+)`: (.*)$")

XML_ROLE = re.compile(r"^(input|output) of (?:the (?:deprecated )?operation )?`([A-Za-z0-9_]+)`")

XML_VALIDATE_OF = re.compile(r"`Validate` of `([A-Za-z0-9_]+)` \(context")

XML_NO_VALIDATE = re.compile(r"^`([A-Za-z0-9_]+)` has no `Validate`")

XML_EMPTY_LIST = re.compile(r"^\*Empty outputs\.\* (.*?) are the outputs of")

XML_OR_TOKEN = re.compile(r'The output token of (\w+) is the JMESPath or-expression "([^"]*)"')

# A record's root element: 'root element name "X"' or 'request element "X"', which may carry
# the service namespace ('request element "X", which carries the service namespace'); an input
# without one says that it 'names no request element'.
XML_ROOT = re.compile(r'\b(?:root element name|request element) "([^"]+)"'
                      r'(, which carries the service namespace)?')

XML_NO_ROOT = re.compile(r"\bnames no request element\b")


def xml_type(text, where):
    t = text.strip()
    m = re.fullmatch(r"timestamp \((ISO 8601|RFC 822)\)", t)
    if m:
        return "timestamp", {"ts": {"ISO 8601": "iso8601", "RFC 822": "rfc822"}[m.group(1)]}
    if t in ("download stream", "upload stream") or t.startswith("stream ("):
        return "stream", {}
    m = re.fullmatch(r"event stream `([A-Za-z0-9_]+)`.*", t)
    if m:
        return f"eventstream<{m.group(1)}>", {}
    t = re.sub(r"^record (`[A-Za-z0-9_]+`)", r"\1", t)
    t = re.sub(r"\s*\((?:Part|both|all) [^)]*\)$", "", t)
    typ, enum = parse_type(t, where)
    return typ, {"enum": enum} if enum else {}


def xml_rules(text, where):
    rules = {}
    for part in re.split(r"[;,]", text):
        p = part.strip()
        if not p or p == "-":
            continue
        m = re.fullmatch(r"(?:min length|min) ([0-9]+)", p)
        if p in ("required", "sensitive", "deprecated", "flattened"):
            rules[p] = True
        elif m:
            rules["min"] = m.group(1)
        elif p.startswith("enum ") or p.startswith("enumeration "):
            rules["enum"] = NAME.search(p).group(1)
        elif p in ("sent as base64 of its bytes", "as bytes"):
            rules["marshal-as"] = "blob"
        elif p in ("format iso8601", "format rfc822"):
            rules["ts"] = p.split()[1]
        elif p == "service namespace":
            rules["xmlURI"] = "service"
        elif p == "schema-instance namespace":
            rules["xmlURI"] = "xsi"
        else:
            raise ValueError(f"{where}: unknown rule {p!r}")
    return rules


def xml_place(text, where):
    """(location, wire, rules) of a 'Place and wire name' cell of the first object-storage
    dialect."""
    t = text.strip()
    rules = {}
    if t.startswith("body (payload)"):
        w = WIRE.search(t)
        if "service namespace" in t:
            rules["xmlURI"] = "service"
        return "body", w.group(1) if w else None, rules
    m = re.fullmatch(r'(path label|query key|header|header map, prefix|element) "([^"]*)"(.*)', t)
    if not m:
        raise ValueError(f"{where}: unknown place {text!r}")
    loc = {"path label": "uri", "query key": "querystring", "header": "header",
           "header map, prefix": "headers", "element": "body"}[m.group(1)]
    rest = m.group(3).strip()
    items = re.fullmatch(r', items "([^"]*)"', rest)
    if items:
        rules["locationNameList"] = items.group(1)
    elif rest == ", flattened":
        rules["flattened"] = True
    elif rest:
        raise ValueError(f"{where}: unknown place {text!r}")
    return loc, m.group(2), rules


def xml_member(hdr, row, where):
    c = dict(zip(hdr, row))
    name = NAME.search(c["Member"]).group(1)
    if "Kind" in c:
        typ, rules = xml_type(c["Kind"], where)
        loc, wire, more = xml_place(c["Place and wire name"], where)
        rules.update(more)
    else:
        typ, rules = xml_type(c["Type"], where)
        bound = c["Bound to"].strip()
        loc = {"path": "uri", "query": "querystring", "header": "header",
               "header prefix": "headers", "element": "body", "attribute": "body",
               "body": "body", "none": None}[bound]
        if bound == "attribute":
            rules["xmlAttribute"] = True
        w = WIRE.findall(c["Wire name"])
        entries = re.search(r'entries "([^"]*)"', c["Wire name"])
        if entries:
            rules["locationNameList"] = entries.group(1)
            w = w[:-1]
        wire = w[0] if w else None
    rules.update(xml_rules(re.sub(r"\s*\(each entry\)", "", c.get("Rules", "")), where))
    if typ.startswith("list<") and "enum" in rules and typ != "list<string>":
        pass
    rules["wire-forms"] = True
    return name, typ, loc, wire, rules, where, False


class Reader:
    """The object-storage documents, one line at a time, into a Reference."""

    def __init__(self, ref):
        self.ref = ref
        self.mode = None
        self.hdr = None
        self.head = None  # (name, text, where) of the last record head
        self.cur = None
        self.group = []  # the records of a table of several records: (ref, member names)
        self.shared = {}  # member rows of such a table
        self.xml_records = set()
        self.validated = set()
        self.unvalidated = set()
        self.or_tokens = {}

    def read(self, lines, first, doc, reading):
        for _, line, where, section in doc_lines(lines, first, doc, reading.deprecated, reading):
            for m in ENDPOINT_KEY.finditer(line):
                self.ref.fact(self.ref.service, "endpoint-key", m.group(1), where,
                              "the endpoint key")
            for m in SIGNING_NAME.finditer(line):
                self.ref.fact(self.ref.service, "signing-name", m.group(1), where,
                              "the signing name")
            if line.startswith("#"):
                self.mode, self.head, self.cur, self.group = None, None, None, []
                continue
            self.line(line, where, section)

    def new(self, name, text, where, section):
        r = Ref(name, where)
        r.section = section
        r.nopayload = None
        r.states_items = True  # these tables name the XML elements of lists
        m = XML_ROLE.match(text)
        if m:
            r.role, r.op = m.group(1), m.group(2)
        elif text.startswith("input of") or text.startswith("output of"):
            r.role = text.split()[0]
        pm = re.search(r"\b(?:payload|body) member `([A-Za-z0-9_]+)`", text)
        if pm and r.role in ("input", "output"):
            r.payload = pm.group(1)
        pm = re.search(r"; body member `([A-Za-z0-9_]+)`", text)
        if pm:  # an event record whose payload is one member
            r.payload = pm.group(1)
        if "`Validate`:" in text:
            r.validate = True
        elif re.search(r"\b[Nn]o checks\b", text):
            r.validate = False
        r.root = ("", False, None)
        root = XML_ROOT.search(text)
        if root:
            r.root = (root.group(1), bool(root.group(2)), where)
        elif XML_NO_ROOT.search(text):
            r.root = ("", False, where)
        self.ref.add_record(r)
        self.xml_records.add(name)
        return r

    def line(self, line, where, section):
        ref = self.ref
        for m in XML_VALIDATE_OF.finditer(line):
            self.validated.add(m.group(1))
        m = XML_NO_VALIDATE.match(line)
        if m:
            self.unvalidated.add(m.group(1))
        for m in XML_OR_TOKEN.finditer(line):
            self.or_tokens[m.group(1)] = m.group(2)
        if "signed REST-XML request" in line:
            ref.fact(ref.service, "protocol", "rest-xml", where, "the protocol")
        if not line.startswith("|"):
            self.mode = None
            m = XML_HEAD.match(line)
            if m and m.group(1) not in ref.records:
                text = m.group(2)
                self.head = (m.group(1), text, where)
                self.cur, self.group = None, []
                if re.search(r"\bno members?\b|\bhas no member\b|\bno member\b|It has no members",
                             text) and not text.startswith("a record of this client"):
                    self.cur = self.new(m.group(1), text, where, section)
            m = XML_EMPTY_LIST.match(line)
            if m:
                for name in NAME.findall(m.group(1)):
                    r = self.new(name, "output of", where, section)
                    r.validate = False
            return
        if line.startswith("|---") or line.startswith("| ---"):
            return
        c = cells(line)
        low = [h.lower() for h in c]
        if self.mode is None:
            self.hdr = [h[:1].upper() + h[1:] for h in c]
            self.mode = self.kind(low)
            if self.mode == "members":
                if self.group:
                    self.shared = {}
                elif self.cur is None and self.head is not None:
                    self.cur = self.new(*self.head, section)
                    self.head = None
            return
        getattr(self, "row_" + self.mode, lambda c, w, s: None)(c, where, section)

    def kind(self, low):
        if low[0] == "member" and len(low) >= 4 and low[1] in ("kind", "type"):
            return "members"
        if low[:2] == ["record", "input of the operation"]:
            self.group = []
            return "group"
        if low[:2] == ["input record", "operation"]:
            self.group = []
            return "group8"
        if low[0] == "operation" and "input record" in low:
            return "ops"
        if low[:2] == ["operation", "method and path"] and "input" in low:
            return "ops2"
        if low[:2] == ["operation", "input tokens"]:
            return "paging"
        if low[:2] == ["waiter", "polled operation"]:
            return "waiters"
        if low[:2] == ["event name", "event record"]:
            return "events"
        if low[:2] == ["field", "value"]:
            return "info"
        return "ignored"

    def row_members(self, c, where, section):
        mem = xml_member(self.hdr, c, where)
        if self.group:
            for r, names in self.group:
                if mem[0] in names:
                    r.members.append(mem)
            return
        if self.cur is None:
            raise ValueError(f"{where}: a member table without a record head")
        self.cur.members.append(mem)

    def row_group(self, c, where, section):
        name, op = NAME.search(c[0]).group(1), NAME.search(c[1]).group(1)
        r = self.new(name, f'input of `{op}`; root element name {c[2]}', where, section)
        r.validate = True
        self.group.append((r, NAME.findall(c[3])))
        self.op_route(op, c[1], where)

    def row_group8(self, c, where, section):
        name, op = NAME.search(c[0]).group(1), NAME.search(c[1]).group(1)
        r = self.new(name, f'input of `{op}`; root element name {c[3]}', where, section)
        r.validate = True
        self.group.append((r, ("Bucket", "ExpectedBucketOwner")))
        self.op_route(op, c[2], where)

    def op_route(self, op, text, where):
        m = re.search(r'\b(GET|HEAD|PUT|POST|DELETE) "([^"]*)"', text)
        if m:
            self.ref.op_fact(op, "method", m.group(1), where)
            self.ref.op_fact(op, "path", m.group(2), where)

    def row_ops(self, c, where, section):
        ref = self.ref
        d = {h.lower(): v for h, v in zip(self.hdr, c)}
        name = c[0].strip("` ")
        steps = d.get("extra steps", d.get("own steps", ""))
        inp, out = NAME.search(d["input record"]).group(1), NAME.search(d["output record"]).group(1)
        ref.op_fact(name, "method", WIRE.search(d["method"]).group(1), where)
        ref.op_fact(name, "path", WIRE.search(d.get("path template", d.get("path"))).group(1),
                    where)
        ref.op_fact(name, "input", inp, where)
        ref.op_fact(name, "output", out, where)
        ref.op_fact(name, "body", "discarded" if re.search(r"\bdiscard", steps) else "decoded",
                    where)
        ref.op_fact(name, "contentmd5", bool(re.search(r"\bMD5\b", steps)), where)
        ref.op_fact(name, "eventstream", "event stream" in steps, where)
        ref.op_fact(name, "signer", "unsigned-payload" if "route signer" in steps else None, where)
        if re.search(r"\bnote\b", steps):
            ref.op_fact(name, "deprecated", True, where)
        if "paged" not in steps and "paging" not in ref.op(name, where):
            ref.op(name, where)["paging"] = None
        ref.io_fact(inp, "input", name, where)
        ref.io_fact(out, "output", name, where)

    def row_ops2(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        self.op_route(name, c[1], where)
        d = {h.lower(): v for h, v in zip(self.hdr, c)}
        for role in ("input", "output"):
            rec = NAME.search(d[role])
            if rec:
                self.ref.io_fact(rec.group(1), role, name, where)

    def row_paging(self, c, where, section):
        name = c[0].strip("` ")
        inp = ";".join(WIRE.findall(c[1]))
        out = ";".join(WIRE.findall(c[2])) or (lambda: self.or_tokens[name])
        lim = ";".join(WIRE.findall(c[3]))
        trunc = ";".join(WIRE.findall(c[4]))
        self.ref.op(name, where)["paging"] = (inp, out, lim, trunc)

    def row_waiters(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        w = self.ref.waiters.setdefault(name, {"where": where, "acceptors": {}})
        w["op"] = c[1].strip("` ")
        w["delay"] = float(re.fullmatch(r"([0-9.]+) s", c[3]).group(1))
        w["attempts"] = int(c[4])
        for i, item in enumerate(c[5].split(";")):
            m = re.fullmatch(r"\s*status ([0-9]+): (success|failure|retry)\s*", item)
            if not m:
                raise ValueError(f"{where}: unreadable acceptor {item!r}")
            w["acceptors"][i + 1] = (m.group(2), "status", "", int(m.group(1)))

    def row_events(self, c, where, section):
        rec = NAME.search(c[1]).group(1)
        q = WIRE.fullmatch(c[0].strip())
        if q is None:
            self.ref.unknown_events.add(rec)
        else:
            self.ref.events.append((q.group(1), rec, where))

    def row_info(self, c, where, section):
        key = NAME.search(c[0])
        key = key.group(1) if key else c[0]
        value = quoted_or_empty(c[1])
        if key in CLIENT_INFO and value is not None:
            self.ref.fact(self.ref.service, CLIENT_INFO[key], value, where, key)

    def finish(self):
        """Roles and operations from the operation tables (records they do not name are
        nested), the derived body marks and the `Validate` marks of the prose."""
        for o in self.ref.ops.values():
            pg = o.get("paging")
            if pg and callable(pg[1]):  # an or-expression given in the prose after the table
                o["paging"] = (pg[0], pg[1](), pg[2], pg[3])
        for name in self.xml_records:
            r = self.ref.records[name]
            io = self.ref.io.get(name)
            if io is not None and (r.role is None or r.op is None):
                ops = sorted(io[1])
                r.role, r.op = io[0], ops[0] if len(ops) == 1 else ops
            if r.role is None:
                r.role = "nested"
            r.nopayload = (r.role == "input" and r.payload is None
                           and not any(m[2] == "body" for m in r.members))
            if name in self.validated:
                r.validate = True
            elif name in self.unvalidated:
                r.validate = False
            stream = next((m[0] for m in r.members if m[1].startswith("eventstream<")), None)
            if stream and r.payload is None:
                r.payload = stream

"""The JSON-key dialect: the log-service client's reference documents.

- The JSON-key dialect (a document with "| Member | JSON key | Type | Constraints |" or "...
  | Marks |" tables): record heads over such tables, records in one line or bullet ("`A` (JSON
  key "a"; text; required; minimum length 1); `B` ("b"; 64-bit integer, tag "long")"), "|
  Record | Members |" and "| Record | Member | JSON key | Type | Constraints |" tables, the
  memberless outputs in prose, the error table "| Code and record | Members after
  `RespMetadata` ... |" with the further members in prose, the operation table "| Operation |
  Part | Request form |", the host prefixes in the operation tables' notes, the live-tail events
  ("(event type "x")", "(exception types ...)", "(any other type name)", and "initial-response"
  for the stream operation's output, which holds the stream), the client table of `ServiceName`
  and the like, and the problem tables ("| Record ... | Checks in order |" and variants).
"""

import re

from .common import (
    cells, CLIENT_INFO, doc_lines, NAME, norm_min, quoted_or_empty, Ref, split_top, WIRE,
)

DIALECT = "JSON keys"

# KEY_MARKS: the member tables of the JSON-key dialect, whose members name their JSON key
# ("| Member | JSON key | Type | Constraints |", "`A` (JSON key "a"; text; required)").
KEY_MARKS = ("| Member | JSON key | Type | Constraints |",
             "| Member | JSON key | Type | Marks |")
KEY_HEAD = re.compile(r"^(?:- )?`([A-Za-z0-9_]+)`((?: \((?:[^()]|\([^()]*\))*\))?)"
                      r"(?:,? members in this order)?(:?)\s*(.*)$")


def claims(lines, first):
    return any(line.startswith(KEY_MARKS) for line in lines[first - 1:])


def key_type(text, where):
    """The model type of a type cell or item ("64-bit integer, tag "long"", "list of lists of
    record `X`", "map from text to 64-bit integer")."""
    t = re.sub(r",? received as a JSON object|, (?:a|an|the|each) .*$", "", text.strip())
    m = re.fullmatch(r'64-bit integer(?:,? \(?tag(?: type)? "(long|integer)"\)?)?', t)
    if m:
        return m.group(1) or "integer"
    m = re.fullmatch(r"lists? of (.*)", t)
    if m:
        inner = re.sub(r"^lists of ", "list of ", m.group(1))
        return f"list<{key_type(inner, where)}>"
    m = re.fullmatch(r"map from text to (.*)", t)
    if m:
        return f"map<{key_type(m.group(1), where)}>"
    m = re.fullmatch(r"(?:a )?(?:named )?record `([A-Za-z0-9_]+)`|`([A-Za-z0-9_]+)`", t)
    if m:
        return m.group(1) or m.group(2)
    words = {"text": "string", "boolean": "boolean", "double": "double"}
    if t in words:
        return words[t]
    raise ValueError(f"{where}: unknown type {text!r}")


def key_rules(parts, where):
    rules = {}
    for p in (q for part in parts if not part.strip().startswith(("it ", "the "))
              for q in split_top(part, ",")):
        p = re.sub(r"\s*\([^)]*\)", "", p.strip())
        p = re.sub(r",? not (?:validated|enforced).*$| for each element$", "", p)
        if not p or p.startswith(("no minimum", "no maximum", "not ", "the ", "it ",
                                  "no member", "each ", "an element", "elements")):
            continue
        if p == "required":
            rules["required"] = True
        elif p == "idempotency token":
            rules["idempotency"] = True
        elif p == "deprecated":
            rules["deprecated"] = True
        elif p.startswith("deprecated: marked so in the member's description only"):
            continue  # no tag
        elif p == "sensitive":
            rules["sensitive"] = True
        elif re.fullmatch(r"enumeration `[A-Za-z0-9_]+`", p):
            rules["enum"] = NAME.search(p).group(1)
        else:
            m = re.fullmatch(r"(?:tag )?(?:minimum|at least)(?: length| size| value)? "
                             r"(-?[0-9.]+)(?: entry| entries| elements?| bytes?)?", p)
            if not m:
                raise ValueError(f"{where}: unknown constraint {p!r}")
            rules["min"] = m.group(1)
    return rules


def key_member(name, wire, typ, rules_text, where):
    parts = split_top(rules_text, ";") if rules_text else []
    return (name, key_type(typ, where), "body", wire, key_rules(parts, where), where, False)


def key_items(body, where):
    """The members of "`A` (JSON key "a"; text; required); `B` ("b"; boolean)"."""
    if re.search(r":\s*`[A-Za-z0-9_]+` \(", body) and body.startswith("the same"):
        body = body[body.index(":") + 1:]
    body = re.split(r"(?<=\))\. (?=[A-Z`])", body, maxsplit=1)[0]
    out = []
    sep = ";" if re.search(r"\); `", body) else ","
    for item in split_top(body.strip().rstrip("."), sep):
        item = re.sub(r"^and ", "", item.strip())
        m = re.fullmatch(r'`([A-Za-z0-9_]+)` \((?:JSON key )?"([^"]*)"(?:[^;]*)?;\s*(.*)\)', item)
        if not m:
            raise ValueError(f"{where}: unreadable member {item!r}")
        inner = split_top(m.group(3), ";")
        out.append(key_member(m.group(1), m.group(2), inner[0], ";".join(inner[1:]), where))
    return out


def key_reports(text, where):
    """The checks of a JSON-key problem table, in order ("`A` required; `A` minimum length 1;
    then every present element of `B` ...", "1. `A` absent: required. 2. ...")."""
    text = re.sub(r"\s*\([^()]*\bnot validated\)", "", text)
    items = (re.split(r"(?:^|(?<=\.)\s+)[0-9]+\.\s+", text.strip())[1:]
             if re.match(r"1\. ", text.strip())
             else split_top(text, ";"))
    out = []
    for item in items:
        p = re.sub(r"\s*\([^()]*\)$", "", item.strip().rstrip("."))
        m = (re.match(r"(?:then )?every present element of `([A-Za-z0-9_]+)`", p)
             or re.match(r"then, when `([A-Za-z0-9_]+)` is present, that record's own `Validate`", p))
        if m:
            out.append((m.group(1), "elements"))
            continue
        m = re.fullmatch(r"(required|size|value) `([A-Za-z0-9_]+)`", p)  # "size `A`": minimum 1
        if m:
            out.append((m.group(2), "required" if m.group(1) == "required" else "min 1"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` (.*)", p)
        if not m:
            raise ValueError(f"{where}: unreadable check {p!r}")
        name, what = m.groups()
        what = re.sub(r"^(?:absent|present and empty|present and (?:below|shorter than) [0-9.]+"
                      r"(?: bytes)?|present with no entr(?:y|ies)): ", "", what)
        if what in ("required", "missing", "absent"):
            out.append((name, "required"))
            continue
        if what in ("empty", "present with no entry", "present with no entries"):
            out.append((name, "min 1"))
            continue
        n = re.fullmatch(r"present and below ([0-9.]+)", what)
        if n:
            out.append((name, f"min {norm_min(n.group(1))}"))
            continue
        n = re.fullmatch(r"minimum(?: length| size| value)? ([0-9.]+)(?: entry| entries| elements?)?",
                         what)
        if not n:
            raise ValueError(f"{where}: unreadable check {p!r}")
        out.append((name, f"min {norm_min(n.group(1))}"))
    return out


class Reader:
    """The JSON-key dialect, fed one line at a time into a Reference."""

    def __init__(self, ref):
        self.ref = ref
        self.mine = {}
        self.pending = None  # the records whose member table follows
        self.mode = None
        self.table_rec = None
        self.exc_members = {}  # exception -> its member names after RespMetadata
        self.further = {}  # (exception, member) -> member
        self.stream_op = None

    def read(self, lines, first, doc, reading):
        for _, line, where, section in doc_lines(lines, first, doc, reading.deprecated, reading):
            self.line(line, where, section)

    def new(self, name, head, where, section):
        r = self.mine.get(name)
        if r is None:
            r = Ref(name, where)
            r.section = section
            self.ref.add_record(r)
            self.mine[name] = r
        m = re.search(r"\b(input|output) of `([A-Za-z0-9_]+)`", head)
        if m:
            r.role, r.op = m.group(1), m.group(2)
        if re.search(r"\b(element|elements|nested|member) ", head) and r.role is None:
            r.role = "nested"
        if "carries the deprecation mark" in head:
            r.deprecated = True
        r.nopayload = False
        return r

    def line(self, line, where, section):
        ref = self.ref
        m = re.search(r'service name "([^"]*)" is also the endpoints id', line)
        if m:
            ref.fact(ref.service, "endpoint-key", m.group(1), where, "the endpoint key")
        m = re.search(r'take "([^"]*)" as the signing name', line)
        if m:
            ref.fact(ref.service, "signing-name", m.group(1), where, "the signing name")
        if re.search(r"signed JSON-RPC 1\.1 call", line):
            ref.fact(ref.service, "protocol", "json-rpc", where, "the protocol")
        if line.startswith("|"):
            self.pending_head = None
            return self.table_line(line, where, section)
        if self.mode == "members" or self.mode is not None:
            self.mode = None
        if not line.strip():
            return
        self.pending = None
        m = re.match(r"^The [a-z-]+ memberless output records?[^:]*: (.*)$", line)
        if m:
            for name in NAME.findall(m.group(1)):
                self.new(name, "", where, section).role = "output"
            return
        m = re.match(r'^- `([A-Za-z0-9_]+)` of ((?:`[A-Za-z0-9_]+`(?: and )?)+) \(JSON key '
                     r'"([^"]*)"; ([^;)]*)(?:; ([^)]*))?\)', line)
        if m:
            for exc in NAME.findall(m.group(2)):
                self.further[(exc, m.group(1))] = key_member(m.group(1), m.group(3), m.group(4),
                                                             m.group(5) or "", where)
            return
        if re.match(r"^- `(QueryCompileError|QueryCompileErrorLocation)`: ", line):
            pass  # read below, members separated by commas
        m = re.match(r"^- `([A-Za-z0-9_]+)` and `([A-Za-z0-9_]+)` \(exception types", line)
        if m:  # two exception records of the error table that are also events
            for name in m.groups():
                ref.events.append((name, name, where))
            return
        m = KEY_HEAD.match(line)
        if not m:
            return
        name, head, colon, body = m.groups()
        if not colon and body.startswith(", ") and ": `" in body:  # "`X`, one element of ...: `A` ("
            i = body.index(": `")
            head, colon, body = body[:i], ":", body[i + 2:]
        if re.search(r'\(event type "([^"]*)"\)', head):
            ref.events.append((re.search(r'"([^"]*)"', head).group(1), name, where))
        if "(any other type name)" in head:
            ref.unknown_events.add(name)
            return
        if not colon or not body:
            names = [name] + [n for n in NAME.findall(body) if n[0].isupper()
                              and re.search(rf"`{n}` \((?:input|output) of", body)]
            if body.startswith(", ") and body.endswith(":"):
                head, body = body, ""
            if body and not names[1:] and not body.startswith("("):
                return
            self.pending = [(n, h, where, section) for n, h in
                            [(name, head)] + [(x, re.search(rf"`{x}` (\([^)]*\))", body).group(1))
                                               for x in names[1:]]]
            return
        if not (body.startswith("`") or body.startswith("no member") or body.startswith("the same")):
            return
        r = self.new(name, head, where, section)
        if not body.startswith("no member"):
            r.members = key_items(body, where)

    def table_line(self, line, where, section):
        c = cells(line)
        if line.startswith("|---") or line.startswith("| ---"):
            return
        low = tuple(x.lower() for x in c)
        if low[:3] == ("member", "json key", "type"):
            if not self.pending:
                raise ValueError(f"{where}: a member table without a head line")
            self.mode, self.table_recs = "members", [self.new(*p) for p in self.pending]
            return
        heads = {("record", "member", "json key", "type", "constraints"): "nested",
                 ("record", "members"): "records",
                 ("operation", "part", "request form"): "ops"}
        if low in heads:
            self.mode = heads[low]
            return
        if low and low[0] == "code and record":
            self.mode = "errors"
            return
        if low and low[0] == "operation" and "notes" in low:
            self.mode, self.op_cols = "optable", low
            return
        if low and low[0].startswith("record") and any(
                x.startswith(("checks", "tests")) for x in low[1:]):
            self.mode = "reports"
            self.reports_col = next(i for i, x in enumerate(low) if x.startswith(("checks", "tests")))
            return
        if low and low[0] == "field" and low[1:] == ("value",):
            self.mode = "info"
            return
        if self.mode is not None and c and not (low[:1] == ("member",) and self.mode != "info"):
            getattr(self, "row_" + self.mode)(c, where, section)

    def row_members(self, c, where, section):
        mem = key_member(NAME.search(c[0]).group(1), WIRE.search(c[1]).group(1), c[2], c[3],
                         where)
        for r in self.table_recs:
            r.members.append(mem)

    def row_nested(self, c, where, section):
        if c[0]:
            self.table_rec = self.new(NAME.search(c[0]).group(1), "nested", where, section)
        self.table_rec.members.append(key_member(NAME.search(c[1]).group(1),
                                                 WIRE.search(c[2]).group(1), c[3], c[4], where))

    def row_records(self, c, where, section):
        r = self.new(NAME.search(c[0]).group(1), "", where, section)
        if not c[1].startswith("no member"):
            r.members = key_items(c[1], where)

    def row_ops(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        o = self.ref.op(name, where)
        notes = c[2]
        o.update({"method": "POST", "path": "/",
                  "body": "discarded" if "empty output" in notes else "decoded",
                  "deprecated": "deprecated" in notes,
                  "eventstream": "response event stream" in notes})
        if notes.startswith("paged"):
            out = re.search(r'output token "([^"]*)"', notes)
            o["paging"] = ("nextToken", out.group(1) if out else "nextToken", "limit", "")
        else:
            o["paging"] = None
        if o["eventstream"]:
            self.stream_op = name
        self.ref.io_fact(name + "Input", "input", name, where)
        self.ref.io_fact(name + "Output", "output", name, where)

    def row_optable(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        hp = re.search(r'host prefix "([^"]*)"', c[-1])
        o = self.ref.op(name, where)
        o["hostprefix"] = hp.group(1) if hp else None

    def row_errors(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        self.ref.code(name, name, where)
        r = self.new(name, "", where, section)
        r.role, r.validate = "exception", False
        self.exc_members[name] = NAME.findall(c[1])
        r.error_text = "long" if "\\n" in c[2] else "short"

    def row_reports(self, c, where, section):
        said = key_reports(c[self.reports_col], where)
        for name in NAME.findall(re.sub(r'\s*\("[^"]*"\)', "", c[0])):
            self.ref.reports[name] = (said, where)

    def row_info(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        if name in CLIENT_INFO:
            value = quoted_or_empty(c[1].strip())
            if value is not None:
                self.ref.fact(self.ref.service, CLIENT_INFO[name], value, where, name)

    def finish(self):
        for name, members in self.exc_members.items():
            r = self.mine[name]
            r.members = [self.further.get((name, m)) or
                         ("Message_", "string", "body", "message", {}, r.where, False)
                         for m in members]
        for r in self.mine.values():
            io = self.ref.io.get(r.name)
            if r.role is None:
                r.role = io[0] if io else "nested"
            if r.role in ("input", "output") and r.op is None and io:
                r.op = io[1][0]
        if self.stream_op:  # the output holds the stream and is its initial response
            out = self.mine.get(self.stream_op + "Output")
            if out is not None:
                self.ref.events.append(("initial-response", out.name, out.where))
                out.members.append(("eventStream", f"eventstream<{self.stream_op}EventStream>",
                                    None, None, {}, out.where, False))
                out.payload = "eventStream"



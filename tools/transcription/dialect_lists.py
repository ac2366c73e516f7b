"""The record-list dialect: the certificate-manager and code-signing clients' reference documents.

- The record-list dialect (a document with a "| Record | Problems looked for, in order |"
  table): records as bullets of members, "- `X` (input of `Op`): `A` text, required, min 20; `B`
  list of `Tag`, min 1; `C` byte list, sensitive; `D` text, path; `E` text, wire name "e"."
  (roles from the head or the operation tables, "(no body)", "(exception)"; wire names equal to
  member names, or with the first letter in lower case where the section says so), the
  exceptions in prose, the operation tables "| Operation | Input record | Output record | Notes
  |" (with "Every operation uses the HTTP method ... and the path ...") and "| operation |
  method | path template | query keys | body | steps | paging |" (the host prefix among the
  steps), the paginator in prose, the error-code tables, the waiter's bullets and acceptor
  table, the client table, and the problem tables, which give both the records with `Validate`
  and the order of its reports.
"""

import re

from .common import cells, doc_lines, NAME, PAGINATOR_PROSE, parse_type, Ref, split_top, WIRE, XREF

DIALECT = "record lists"


def claims(lines, first):
    return any(LIST_MARK in line for line in lines[first - 1:])


# LIST_MARK: the table of a document of the record-list dialect, whose records are bullets of
# members ("- `X` (input of `Op`): `A` text, required, min 20; `B` list of `Tag`, min 1.").
LIST_MARK = "| Problems looked for, in order |"
LIST_HEAD = re.compile(r"^- `([A-Za-z0-9_]+)`(?: \(((?:[^()]|\([^()]*\))*)\))?: (.*)$")
LIST_START = re.compile(r"^(Records of this Part|Input and output records|Nested records)")
LIST_NAMES = re.compile(r":\s*((?:`[A-Za-z0-9_]+`(?:,? and |, ))+`[A-Za-z0-9_]+`)\.")
LIST_MATCHERS = (("all values", "pathAll"), ("any value", "pathAny"), ("the values", "path"),
                 ("path", "path"), ("the attempt's error", "error"), ("error", "error"),
                 ("status", "status"))


def list_member(text, lower_first, where):
    """(name, type, location, wire, rules, where, whole body) of one "`A` text, required"."""
    m = re.fullmatch(r"`([A-Za-z0-9_]+)`\s*(.*)", text.strip())
    if not m:
        raise ValueError(f"{where}: unreadable member {text!r}")
    name, rest = m.group(1), re.sub(rf"\s*\({XREF}\)", "", m.group(2))
    parts = [p.strip() for p in split_top(rest, ",")]
    typ, _ = parse_type(parts[0], where)
    loc, wire, rules = "body", None, {}
    for p in parts[1:]:
        if p == "required":
            rules["required"] = True
        elif p == "sensitive":
            rules["sensitive"] = True
        elif p == "idempotency token":
            rules["idempotency"] = True
        elif p in ("path", "query"):
            loc = "uri" if p == "path" else "querystring"
        elif re.fullmatch(r"min [0-9]+", p):
            rules["min"] = p.split()[1]
        elif re.fullmatch(r"enum [A-Za-z0-9_]+", p):
            rules["enum"] = p.split()[1]
        elif p.startswith("wire name "):
            wire = WIRE.search(p).group(1)
        elif not p.startswith("the "):
            raise ValueError(f"{where}: unknown mark {p!r} of {name}")
    if wire is None:
        wire = name[0].lower() + name[1:] if lower_first else name
    return name, typ, loc, wire, rules, where, False


def list_reports(text, where):
    """The problems of a "| Record | Problems looked for, in order |" row."""
    out = []
    for item in split_top(text, ";"):
        p = item.strip()
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` missing", p)
        if m:
            out.append((m.group(1), "required"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` (?:shorter than|below|with fewer than) ([0-9]+)"
                         r"(?: bytes?| elements?| entry| entries)?", p)
        if m:
            out.append((m.group(1), f"min {m.group(2)}"))
            continue
        m = (re.fullmatch(r"(?:then )?(?:the problems|those) of each present element of "
                          r"`([A-Za-z0-9_]+)`.*", p)
             or re.fullmatch(r"then, when `([A-Za-z0-9_]+)` is present, its problems.*", p)
             or re.fullmatch(r"(?:then )?the problems of `([A-Za-z0-9_]+)` when present", p))
        if m:
            out.append((m.group(1), "elements"))
            continue
        raise ValueError(f"{where}: unreadable problem {p!r}")
    return out


class Reader:
    """The record-list dialect: records as bullets of members, operation, error, paging and
    waiter tables beside prose, fed one line at a time into a Reference."""

    def __init__(self, ref):
        self.ref = ref
        self.mine = []  # the records read here, in order
        self.checked = set()  # the records of the problem tables
        self.paged, self.tokens = [], None
        self.defaults = None  # (method, path) of every operation
        self.lower_first = False
        self.in_list = False
        self.exc_members = None  # the exceptions whose members the next bullets give
        self.mode = None
        self.waiter = None

    def read(self, lines, first, doc, reading):
        for _, line, where, section in doc_lines(lines, first, doc, reading.deprecated, reading):
            self.line(line, where, section)

    def new(self, name, role, where, section):
        r = Ref(name, where)
        r.section, r.role = section, role
        r.validate = False
        self.ref.add_record(r)
        self.mine.append(r)
        return r

    def line(self, line, where, section):
        ref = self.ref
        if line.startswith("# "):
            self.lower_first = False
        if "with the first letter in lower case" in line:
            self.lower_first = True
        m = re.search(r'endpoints key of the service[^"]*"([^"]*)"', line)
        if m:
            ref.fact(ref.service, "endpoint-key", m.group(1), where, "the endpoint key")
        m = re.search(r"\b(?:[Ii]t speaks|operations of the \w+ service as) (JSON-RPC|REST-JSON)",
                      line)
        if m:
            ref.fact(ref.service, "protocol", m.group(1).lower(), where, "the protocol")
        m = re.search(r'Every operation uses the HTTP method "([A-Z]+)" and the path "([^"]*)"',
                      line)
        if m:
            self.defaults = m.groups()
        m = PAGINATOR_PROSE.search(line)
        if m:
            self.tokens = m.groups() + ("",)
        m = re.search(r'name "WaitUntil([A-Za-z0-9_]+)"', line)
        if m:
            self.waiter = ref.waiters.setdefault("WaitUntil" + m.group(1),
                                                 {"where": where, "acceptors": {}})
        if self.waiter is not None:
            m = re.search(r"at most ([0-9]+) attempts", line)
            if m:
                self.waiter["attempts"] = int(m.group(1))
            m = re.search(r"constant delay of ([0-9.]+) (?:s|seconds)\b", line)
            if m:
                self.waiter["delay"] = float(m.group(1))
            m = re.search(r"builds (?:the )?`([A-Za-z0-9_]+?)(?:Request)?`(?: request)?", line)
            if m:
                self.waiter["op"] = m.group(1)
        if line.startswith("Exceptions"):
            names = LIST_NAMES.search(line)
            if names:
                self.exceptions(NAME.findall(names.group(1)), line, where, section)
            return
        if line.startswith("|"):
            self.in_list = False
            return self.table_line(line, where, section)
        self.mode = None
        if LIST_START.match(line):
            self.in_list = True
            return
        m = LIST_HEAD.match(line)
        if m and self.exc_members is not None:
            if m.group(1) != "RespMetadata":
                mem = list_member(f"`{m.group(1)}` {m.group(3).rstrip(';.')}", False, where)
                for r in self.exc_members:
                    r.members.append(mem)
            return
        if m and self.in_list:
            self.bullet(m, where, section)
            return
        if line.strip():
            self.in_list = False
            self.exc_members = None

    def exceptions(self, names, line, where, section):
        deprecated = set(re.findall(r"`([A-Za-z0-9_]+)` carries the deprecated mark", line))
        refs = []
        for name in names:
            r = self.new(name, "exception", where, section)
            r.deprecated = name in deprecated
            refs.append(r)
        if "Each holds, in this order" in line:
            self.exc_members = refs
            return
        for r in refs:
            if "`Code_`" in line:
                r.members.append(("Code_", "string", "body", "code", {}, where, False))
            r.members.append(("Message_", "string", "body", "message", {}, where, False))

    def bullet(self, m, where, section):
        name, head, body = m.group(1), m.group(2) or "", m.group(3).strip()
        role = None
        op = re.match(r"(input|output) of `([A-Za-z0-9_]+)`", head)
        if op:
            role = op.group(1)
        elif head == "exception":
            role = "exception"
        elif head and head != "no body" and not head.startswith("no body;"):
            role = "nested"
        r = self.new(name, role, where, section)
        if op:
            r.op = op.group(2)
        r.nopayload = "no body" in head
        body = re.split(r"\. (?=[A-Z])", body, maxsplit=1)[0].rstrip(".")
        if body == "no members":
            return
        for item in split_top(body, ";"):
            if item.strip() == "`RespMetadata`":
                continue
            mem = list_member(item, self.lower_first and role != "exception", where)
            if mem[0] != "RespMetadata":
                r.members.append(mem)

    def table_line(self, line, where, section):
        c = cells(line)
        if line.startswith("|---") or line.startswith("| ---"):
            return
        low = [x.lower() for x in c]
        heads = {
            ("operation", "input record", "output record", "notes"): "ops",
            ("operation", "input record", "output record"): "io",
            ("operation", "method", "path template", "query keys", "body", "steps", "paging"):
                "rest_ops",
            ("error code", "exception record", "part"): "errors",
            ("error code", "record specified in"): "errors",
            ("record", "problems looked for, in order"): "problems",
            ("#", "matcher", "argument", "expected", "state"): "acceptors",
            ("field", "value"): "info",
            ("item", "value"): "info",
        }
        if tuple(low) in heads:
            self.mode = heads[tuple(low)]
            return
        if self.mode is not None:
            getattr(self, "row_" + self.mode)(c, where, section)

    def op_row(self, name, inp, out, where):
        self.ref.io_fact(inp, "input", name, where)
        self.ref.io_fact(out, "output", name, where)
        return self.ref.op(name, where)

    def row_io(self, c, where, section):
        self.op_row(NAME.search(c[0]).group(1), NAME.search(c[1]).group(1),
                    NAME.search(c[2]).group(1), where)

    def row_ops(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        o = self.op_row(name, NAME.search(c[1]).group(1), NAME.search(c[2]).group(1), where)
        o["body"] = "discarded" if "body discarded" in c[3] else "decoded"
        if re.search(r"\bpaged\b", c[3]):
            self.paged.append(name)
        o.setdefault("paging", None)

    def row_rest_ops(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        o = self.op_row(name, name + "Input", name + "Output", where)
        o.update({"method": c[1], "path": WIRE.search(c[2]).group(1),
                  "body": "discarded" if "discard body" in c[5] else "decoded",
                  "paging": None})
        hp = re.search(r'host prefix "([^"]*)"', c[5])
        o["hostprefix"] = hp.group(1) if hp else None
        if c[6] == "paged":
            self.paged.append(name)

    def row_errors(self, c, where, section):
        code = WIRE.search(c[0]).group(1)
        rec = NAME.search(c[1]).group(1) if NAME.search(c[1]) else code
        self.ref.code(code, rec, where)

    def row_problems(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        self.checked.add(name)
        self.ref.reports[name] = (list_reports(c[1], where), where)

    def row_acceptors(self, c, where, section):
        if self.waiter is None:
            raise ValueError(f"{where}: an acceptor table without a waiter")
        matcher = next(v for k, v in LIST_MATCHERS if c[1].startswith(k))
        arg = WIRE.search(c[2])
        exp = WIRE.search(c[3])
        self.waiter["acceptors"][int(c[0])] = (c[4], matcher, arg.group(1) if arg else "",
                                               exp.group(1) if exp else c[3])

    def row_info(self, c, where, section):
        item, value = c[0], c[1]
        q = WIRE.findall(value)
        keys = [("service name", "service-name"), ("service id", "id"),
                ("endpoints id", "endpoint-key"), ("API version", "api-version"),
                ("JSON version", "json-version"), ("target prefix", "target-prefix"),
                ("signing name", "signing-name")]
        for word, key in keys:
            if word in item:
                v = "" if value == "empty" else q[-1] if q else None
                if v is not None:
                    self.ref.fact(self.ref.service, key, v, where, key)

    def finish(self):
        for name in self.paged:
            if self.tokens is None:
                raise ValueError(f"{self.ref.ops[name]['where']}: {name} is paged, but no "
                                 "paginator is given")
            self.ref.ops[name]["paging"] = self.tokens
        for o in self.ref.ops.values():
            if self.defaults and "method" not in o:
                o["method"], o["path"] = self.defaults
        for r in self.mine:
            if r.role != "exception":
                r.validate = r.name in self.checked
            io = self.ref.io.get(r.name)
            if r.role is None:
                r.role = io[0] if io else "nested"



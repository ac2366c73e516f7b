"""The definition-kinds dialect of the reference documents.

A document of this dialect has "| Member | Type | Wire | Checks |" member tables under head
lines of one or more record names ("`CreateGroupInput`, input of `CreateGroup` (JSON body):",
"`Core` and `Device`: one core ...", "`ErrorDetail` is ..." a paragraph above), one-line
records without members ("`DeleteGroupOutput`: no members.", "`X`, input of `Op`: no members;
payload-less ..."), records whose members are "exactly those of `Y`", the operation tables
"| Operation | Method | Path | Input | Output | Response body |", the error-code table "| Error
code | Constructor | Record made |" over one member table of the exception records ("The two
exception records have the same members"), and the client information "| Field | Value |".

Record, member, operation and path names may hold the placeholders {Kind}, {segment} and
{Items}: a table whose first column is "{Kind}" and that has an "{Items}" column lists the
kinds (the first such table holds for the whole document, a later one for the rest of its
Part), and every templated head, row and operation is read once per kind with the
placeholders put in ("{{Kind}DefinitionId}" becomes "{CoreDefinitionId}"). Where the kinds
differ, two further tables say how: "| {Kind} | `M` in `R` | ... |" ("no", "yes", "yes, last
member", "yes, first member ...", "yes, second member ...") for the members marked "(... kinds
...)" in their tables, and "| Record | Core, Device, ... | Resource, ... |" for the member order
of a record by kind. A member row "`M` (in `R`)" belongs to record R only, "`M` (Function kind
only)" to that kind only.

Roles come from the operation tables (a record they do not name is nested, or an exception
when the error-code table names it); an input without a body mark in its head has no body when
no member travels in it.
"""

import re

from .common import (
    cells, CLIENT_INFO, doc_lines, ENDPOINT_KEY, parse_type, quoted_or_empty, Ref,
    SIGNING_NAME, WIRE,
)

DIALECT = "definition kinds"

MARK = "| Member | Type | Wire | Checks |"
NAMES = re.compile(r"^((?:`[A-Za-z0-9_{}]+`(?:, | and ))*`[A-Za-z0-9_{}]+`)(.*)$")
NAME = re.compile(r"`([A-Za-z0-9_{}]+)`")
NOTE = re.compile(r"\s*\([^)]*\)")
SHARED_EXC = re.compile(r"exception records have the same members")
SAME_AS = re.compile(r"are exactly those of `([A-Za-z0-9_]+)`")
NO_MEMBERS = re.compile(r"^((?:`[A-Za-z0-9_{}]+`(?:, | and ))*`[A-Za-z0-9_{}]+`)"
                        r"(?:, (?:the )?(?:input|output) of `[A-Za-z0-9_{}]+`)?: no members(.*)$")


def put(text, kind):
    """The text with the kind's values in place of the placeholders."""
    if kind is None:
        return text
    for key in ("{Kind}", "{segment}", "{Items}"):
        text = text.replace(key, kind[key])
    return text


def templated(text):
    return any(k in text for k in ("{Kind}", "{segment}", "{Items}"))


class Block:
    """One head with its member table (or none), before the kinds are put in."""

    def __init__(self, names, head, where, kinds, exception=False):
        self.names, self.head, self.where, self.kinds = names, head, where, kinds
        self.rows = []  # (cells, where)
        self.exception = exception
        self.same_as = None
        self.section = ""


class Document:
    """One document of this dialect, read into the Reference `ref`: its kinds tables hold for
    that document only, so its records are put together when it is read."""

    def __init__(self, ref, doc):
        self.ref, self.doc = ref, doc
        self.doc_kinds = None  # the first kinds table: the whole document's
        self.kinds = None  # the kinds table in effect
        self.blocks = []
        self.presence = {}  # (record template, member) -> {kind: value}
        self.order = {}  # (record template, kind) -> [member templates]
        self.codes = []
        self.section = ""

    # -- reading -------------------------------------------------------------------------------

    def read(self, lines, first, reading):
        hdr, mode, block = None, None, None
        for i, line, where, _ in doc_lines(lines, first, self.doc, reading.deprecated, reading):
            self.prose_facts(line, where)
            if line.startswith("#"):
                hdr, mode = None, None
                if line.startswith("# "):
                    self.kinds = self.doc_kinds
                    self.section = re.sub(r"^#+\s*(Part [0-9.]+:\s*)?", "", line).strip()
                continue
            if not line.startswith("|"):
                hdr, mode = None, None
                m = NO_MEMBERS.match(line)
                if m:
                    b = Block(NAME.findall(m.group(1)), line, where, self.kinds)
                    self.add(b)
                    continue
                m = NAMES.match(line)
                s = SAME_AS.search(line)
                if m and s:
                    b = Block(NAME.findall(m.group(1))[:1], line, where, self.kinds)
                    b.same_as = s.group(1)
                    self.add(b)
                continue
            row = cells(line)
            if hdr is None:
                hdr = row
                mode = self.table(hdr)
                if mode == "kinds":
                    self.kinds = []
                    if self.doc_kinds is None:
                        self.doc_kinds = self.kinds
                elif mode == "members":
                    block = self.head_block(lines, i, where)
                continue
            if line.startswith("|---") or line.startswith("| ---"):
                continue
            if mode == "members":
                block.rows.append((row, where))
            elif mode == "kinds":
                self.kind_row(hdr, row)
            elif mode == "presence":
                kind = row[0]
                for col, cell in zip(hdr[1:], row[1:]):
                    member, record = NAME.findall(col)[:2]
                    self.presence.setdefault((record, member), {})[kind] = cell
            elif mode == "order":
                for col, cell in zip(hdr[1:], row[1:]):
                    for kind in [k.strip() for k in col.split(",")]:
                        self.order[(NAME.search(row[0]).group(1), kind)] = NAME.findall(cell)
            elif mode in ("ops", "io"):
                self.op_row(hdr, row, where)
            elif mode == "codes":
                self.codes.append((WIRE.search(row[0]).group(1), NAME.search(row[2]).group(1),
                                   where))
            elif mode == "info":
                key = NAME.search(row[0])
                key = key.group(1) if key else row[0]
                value = quoted_or_empty(row[1])
                if key in CLIENT_INFO and value is not None:
                    self.ref.fact(self.ref.service, CLIENT_INFO[key], value, where, key)

    def add(self, b):
        b.section = self.section
        self.blocks.append(b)

    def prose_facts(self, line, where):
        ref = self.ref
        for m in ENDPOINT_KEY.finditer(line):
            ref.fact(ref.service, "endpoint-key", m.group(1), where, "the endpoint key")
        for m in SIGNING_NAME.finditer(line):
            ref.fact(ref.service, "signing-name", m.group(1), where, "the signing name")
        if re.search(r"\ba REST-JSON service\b", line):
            ref.fact(ref.service, "protocol", "rest-json", where, "the protocol")

    def table(self, hdr):
        if hdr == ["Member", "Type", "Wire", "Checks"]:
            return "members"
        if hdr[0] == "{Kind}" and any(h.startswith("{Items}") for h in hdr):
            return "kinds"
        if hdr[0] == "{Kind}":
            return "presence"
        if hdr[0] == "Record" and len(hdr) > 1 and hdr[1].startswith("Core"):
            return "order"
        if hdr == ["Operation", "Method", "Path", "Input", "Output", "Response body"]:
            return "ops"
        if hdr == ["Operation", "Input", "Output"]:
            return "io"
        if hdr[:1] == ["Error code"] and hdr[-1] == "Record made":
            return "codes"
        if hdr == ["Field", "Value"]:
            return "info"
        return None

    def kind_row(self, hdr, row):
        c = dict(zip(hdr, row))
        names = {h: NAME.findall(v) for h, v in c.items()}
        kind = {"{Kind}": c["{Kind}"]}
        items_col = next(h for h in hdr if h.startswith("{Items}"))
        kind["{Items}"] = names[items_col][0]
        kind["entry"] = names.get("entry record", names[items_col][1:])[0]
        json_key = WIRE.search(c.get("JSON key of {Items}", ""))
        kind["json"] = json_key.group(1) if json_key else kind["{Items}"]
        if "{segment}" in c:
            kind["{segment}"] = c["{segment}"]
        else:
            kind["{segment}"] = next(k["{segment}"] for k in self.doc_kinds
                                     if k["{Kind}"] == kind["{Kind}"])
        self.kinds.append(kind)

    def head_block(self, lines, i, where):
        """The block of a member table: its head is the nearest line above that names records
        (across the paragraphs between) or says that the exception records share it."""
        k = i - 1
        while k > 0:
            line = lines[k - 1]
            if line.startswith("|") or line.startswith("#"):
                break
            if SHARED_EXC.search(line):
                b = Block([c for _, c, _ in self.codes], line, where, self.kinds, exception=True)
                self.add(b)
                return b
            m = NAMES.match(line)
            if m:
                b = Block(NAME.findall(m.group(1)), m.group(2), where, self.kinds)
                self.add(b)
                return b
            k -= 1
        raise ValueError(f"{where}: a member table without a head line")

    def op_row(self, hdr, row, where):
        c = dict(zip(hdr, row))
        for kind in (self.kinds if templated(" ".join(row)) else [None]):
            name = put(NAME.search(c["Operation"]).group(1), kind)
            inp = put(NAME.search(c["Input"]).group(1), kind)
            out = put(NAME.search(c["Output"]).group(1), kind)
            ref = self.ref
            if "Method" in c:
                path = WIRE.search(c["Path"]) or NAME.search(c["Path"]) \
                    or re.search(r"`([^`]*)`", c["Path"])
                ref.op_fact(name, "method", c["Method"], where)
                ref.op_fact(name, "path", put(path.group(1), kind), where)
                ref.op_fact(name, "body", c["Response body"], where)
                ref.op_fact(name, "paging", None, where)
            ref.op_fact(name, "input", inp, where)
            ref.op_fact(name, "output", out, where)
            ref.io_fact(inp, "input", name, where)
            ref.io_fact(out, "output", name, where)

    # -- the records ---------------------------------------------------------------------------

    def finish(self):
        ref = self.ref
        for code, name, where in self.codes:
            ref.code(code, name, where)
        made = []
        for b in self.blocks:
            kinds = self.kinds_of(b)
            for kind in kinds:
                for tname in b.names:
                    made.append(self.record(b, tname, kind))
        for r, b in made:
            if b.same_as:
                src = ref.records.get(b.same_as)
                if src is None:
                    raise ValueError(f"{b.where}: {r.name}: no record {b.same_as}")
                r.members = list(src.members)

    def kinds_of(self, b):
        if any(templated(n) for n in b.names):
            if not b.kinds:
                raise ValueError(f"{b.where}: a template before any kinds table")
            return b.kinds
        return [None]

    def record(self, b, tname, kind):
        ref = self.ref
        name = put(tname, kind)
        r = Ref(name, b.where)
        r.section = b.section
        io = ref.io.get(name)
        if b.exception or any(name == rec for rec, _ in ref.codes.values()):
            r.role, r.validate = "exception", False
        elif io is not None:
            ops = sorted(io[1])
            r.role, r.op = io[0], ops[0] if len(ops) == 1 else ops
        else:
            r.role = "nested"
        head = put(b.head, kind)
        if "no `Validate`" in head:
            r.validate = False
        members = []
        for row, where in b.rows:
            m = self.member(row, where, tname, name, kind)
            if m is not None:
                members.append(m)
        r.members = self.arrange(tname, kind, members, b.where)
        if re.search(r"payload-less|[Nn]o payload|having no payload", head):
            r.nopayload = True
        elif re.search(r"JSON body|has a payload", head) or r.role != "input":
            r.nopayload = False
        else:
            r.nopayload = not any(m[2] == "body" for m in r.members)
        ref.add_record(r)
        return r, b

    def member(self, row, where, tname, name, kind):
        """(name, type, location, wire, rules, where, whole body) of a row, or None when the
        row does not belong to this record."""
        cell = row[0]
        mname = put(NAME.search(cell).group(1), kind)
        note = cell[cell.index("`", cell.index("`") + 1) + 1:].strip()
        m = re.fullmatch(r"\(in `([A-Za-z0-9_]+)`\)", note)
        if m and m.group(1) != name:
            return None
        m = re.fullmatch(r"\(([A-Za-z]+) kind only\)", note)
        if m and (kind is None or m.group(1) != kind["{Kind}"]):
            return None
        if "kinds" in note:
            said = self.presence.get((tname, NAME.search(cell).group(1)), {})
            if kind is None or kind["{Kind}"] not in said:
                raise ValueError(f"{where}: {name}.{mname}: no table says which kinds have it")
            if said[kind["{Kind}"]].startswith("no"):
                return None
        type_text = put(row[1], kind)
        if kind is not None:
            type_text = type_text.replace("the kind's entry record", f"`{kind['entry']}`")
        if type_text.startswith("`ResponseMetadata`"):
            typ = "ResponseMetadata"
        else:
            typ, _ = parse_type(type_text, where)
        loc, wire = self.wire(put(row[2], kind), mname, kind, where)
        rules = self.checks(put(row[3], kind), where)
        return mname, typ, loc, wire, rules, where, False

    def wire(self, text, mname, kind, where):
        t = text.strip()
        if t.startswith("none"):
            return None, None
        if t.startswith("JSON, the key in the table above"):
            return "body", kind["json"]
        m = re.fullmatch(r'(path label|query|header|JSON) (?:"([^"]*)"|`([^`]*)`)', t)
        if not m:
            raise ValueError(f"{where}: unknown wire {text!r}")
        loc = {"path label": "uri", "query": "querystring", "header": "header",
               "JSON": "body"}[m.group(1)]
        return loc, m.group(2) if m.group(2) is not None else m.group(3)

    def checks(self, text, where):
        rules = {}
        for p in NOTE.sub("", text).split(";"):
            p = p.strip()
            if p in ("", "-"):
                continue
            if p == "required":
                rules["required"] = True
            elif p == "length at least 1":
                rules["min"] = "1"
            elif p in ("nested record checked", "each element checked"):
                rules["nested"] = True
            elif p.startswith("enumeration "):
                rules["enum"] = NAME.search(p).group(1)
            else:
                raise ValueError(f"{where}: unknown check {p!r}")
        return rules

    def arrange(self, tname, kind, members, where):
        """The members in the kind's order: the presence table's places, then the order
        table."""
        if kind is None:
            return members
        k = kind["{Kind}"]
        for (record, member), said in self.presence.items():
            if record != tname or not said.get(k, "").startswith("yes"):
                continue
            m = next((x for x in members if x[0] == member), None)
            if m is None:
                continue
            place = said[k]
            rest = [x for x in members if x is not m]
            if "last member" in place:
                members = rest + [m]
            elif "first member" in place:
                members = [m] + rest
            elif "second member" in place:
                members = rest[:1] + [m] + rest[1:]
        order = self.order.get((tname, k))
        if order is not None:
            want = [put(n, kind) for n in order]
            have = {x[0]: x for x in members}
            if sorted(want) != sorted(have):
                raise ValueError(f"{where}: {put(tname, kind)}: the order table names {want}, "
                                 f"the member table {sorted(have)}")
            members = [have[n] for n in want]
        return members


def claims(lines, first):
    return MARK in lines


class Reader:
    def __init__(self, ref):
        self.ref = ref

    def read(self, lines, first, doc, reading):
        d = Document(self.ref, doc)
        d.read(lines, first, reading)
        d.finish()

    def finish(self):
        pass

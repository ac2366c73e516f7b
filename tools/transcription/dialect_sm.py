"""The systems-manager client's reference documents.

Three documents describe the records, the errors and the operations of the systems-manager
client, each in a dialect of its own:

- heads "**`X`**: input of operation `Op`." (or "output of operation", "member record, held
  by ...") over "| Member | Type | Constraints and wire form |" tables ("required; min N; enum
  `E`; sensitive; idempotency token; JSON key "k"") and a "Validation: ..." line; the errors
  in "| Record and error code | JSON key of `Message_` |";
- heads "`X`: input of the [paged] operation `Op`. Validated." over "| Member | Type | Rules |"
  tables ("required; min length N; min N item(s); min N entry; min value N; values from `E`;
  wire name "k"; validated; each element validated"); the errors in prose lists of names, the
  wire names of their message in prose, the further members in "| Exception | Member | Type |
  Rules |";
- heads "`X`, in declared order:" or "`X` and `Y` (...):" over "| Member | Type (wire type) |
  Required | Minimum | Enumeration [| Sensitive] |" or "| Member | Value | [Required |] Minimum
  | ... [| Input | Output] |" tables (one table for an input and an output by the "Input" and
  "Output" columns), members in prose ("`X`: one member, `M`, a nested `T`", "`X` has no
  members"); the errors in "| Record (= its code) | Wire key of `Message_` | Extra members |
  `Error` text |"; the operation tables "| Operation | Input record | Output record | Paging ... |
  What the call does |" (every operation a POST to "/"; "empty, body discarded"; paging tokens
  "A / B / C"), the error-code list and its lower-case message keys, the waiter's tables and
  the client information table.

Besides, the order of every `Validate`'s checks, wherever a document lists it ("Validation:"
lines, '(context "X")' bullets, "`Validate` checks:" bullets, "| Step | Member | Problem when |
..." tables, numbered lists under "`XInput`:"), and the list of the operations without output.

The sections numbered 0.N, which only say what a document needs of the others, are read only
for their lists of checks and their lines on each record (role, operation, a service error's
code, message key and members): a second view of records that another document owns, held
against it. The sections without a number are not read.
"""

import re

from .common import cells, CLIENT_INFO, DEPRECATED, ENDPOINT_KEY, NAME, Ref, WIRE, XREF

DIALECT = "systems manager"

MARKS = {
    "| Member | Type | Constraints and wire form |",
    "| Member | Type | Rules |",
    "| Member | Type (wire type) | Required | Minimum | Enumeration |",
}


def claims(lines, first):
    return bool(MARKS & set(lines))

NAMES = r"(?:`[A-Za-z0-9_]+`(?:, | and |, and ))*`[A-Za-z0-9_]+`"


def strip_parens(text):
    """The text without its parenthesised notes, nested ones included."""
    out, depth = [], 0
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(ch)
    return re.sub(r"\s+", " ", "".join(out)).strip()


def parse_type(text, where):
    """The model's type of a type cell in any of the three dialects."""
    t = text.strip()
    wire = re.search(r"\((string|integer|long|boolean|timestamp|list|map|structure|blob)\b", t)
    # "text (string): the execution to stop": the description after the colon goes
    t = strip_parens(t)
    t = re.split(r":\s", t, maxsplit=1)[0].strip()
    t = re.sub(r"^(?:a )?nested (?:record )?", "", t)
    if t in ("integer", "64-bit integer") and wire and wire.group(1) == "long":
        return "long"
    return type_words(t, where)


def type_words(t, where):
    scalars = {"string": "string", "text": "string", "integer": "integer",
               "64-bit integer": "integer", "long": "long", "boolean": "boolean",
               "timestamp": "timestamp", "time": "timestamp", "bytes": "blob"}
    if t in scalars:
        return scalars[t]
    m = re.fullmatch(r"list of maps of (?:text|string) to (.*)", t)
    if m:
        return f"list<map<{type_words(m.group(1), where)}>>"
    m = re.fullmatch(r"list of (.*)", t)
    if m:
        return f"list<{type_words(m.group(1), where)}>"
    m = re.fullmatch(r"map of (?:text|string) to (.*)", t)
    if m:
        return f"map<{type_words(m.group(1), where)}>"
    m = re.fullmatch(r"`([A-Za-z0-9_]+)`", t)
    if m:
        return m.group(1)
    raise ValueError(f"{where}: unknown type {t!r}")


def parse_rules(text, where):
    """(rules, wire name or None) of a rules cell of the first two dialects."""
    rules, wire = {}, None
    for part in text.split(";"):
        p = part.strip()
        if p in ("", "-"):
            continue
        if p == "required":
            rules["required"] = True
        elif p == "sensitive":
            rules["sensitive"] = True
        elif p == "idempotency token":
            rules["idempotency"] = True
        elif p in ("validated", "each element validated"):
            rules["nested"] = True
        elif p in ("not on the wire", "never on the wire"):
            wire = False
        elif re.fullmatch(r"(?:enum|values from) `[A-Za-z0-9_]+`", p):
            rules["enum"] = NAME.search(p).group(1)
        elif re.fullmatch(r'(?:JSON key|wire name) "[^"]*"', p):
            wire = WIRE.search(p).group(1)
        else:
            m = re.fullmatch(r"min (?:length |value )?(-?[0-9]+)(?: items?| entry| entries)?", p)
            if not m:
                raise ValueError(f"{where}: unknown rule {p!r}")
            rules["min"] = m.group(1)
    return rules, wire


def minimum(text, where):
    """The least size or value of a "Minimum" cell ("36 bytes", "value 1", "length 20",
    "1 element (tag only)"), or None."""
    t = strip_parens(text)
    if t in ("", "-"):
        return None
    m = re.fullmatch(r"(?:length |value )?([0-9]+)(?: bytes?| elements?| entry| entries)?", t)
    if not m:
        raise ValueError(f"{where}: unknown minimum {text!r}")
    return m.group(1)


def parse_checks(text, where):
    """The checks of a `Validate` in the order written: [(member, "required" | "min N"), and
    ("?", names) for a clause of nested checks, whose names are sorted out once the record's
    members are known]. "`Key` required; `Key` min length 1; then each element of `Filters`"."""
    out = []
    text = re.split(r"\.(?:\s|$)", text.strip(), maxsplit=1)[0]
    for item in text.split(";"):
        p = strip_parens(item).strip()
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` required", p)
        if m:
            out.append((m.group(1), "required"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` min (?:length |value )?([0-9]+)(?: items?| entry| "
                         r"entries)?", p)
        if m:
            out.append((m.group(1), f"min {m.group(2)}"))
            continue
        if re.search(r"\bnot (?:checked|visited)\b|^no (?:direct )?checks", p) or p == "":
            continue
        if p.startswith("then") or "validated" in p:
            out.append(("?", NAME.findall(p)))
            continue
        raise ValueError(f"{where}: unreadable check {p!r}")
    return out


def member(name, typ, rules, wire, where):
    return (name, typ, "body", wire or name, rules, where, False)


class Reader:
    """Feeds the three documents into a Reference."""

    def __init__(self, ref):
        self.ref = ref
        self.lower_keys = None  # the error-code list's records with the key "message"
        self.keys = {}  # exception -> the wire name of Message_ from the prose lists
        self.exceptions = set()
        self.mine = set()  # the records read here
        self.further = {}  # exception -> its members from a further-members table
        self.checks = []  # (record, parsed checks, where) of the lists of what `Validate` checks
        self.roles = []  # (record, role, where) of the neighbouring sections' lines
        self.error_lines = []  # (exception, [(member, type, wire, rules)], where) of those lines

    # -----------------------------------------------------------------------------------------

    def read(self, lines, first, doc, reading):
        deprecated = reading.deprecated
        section, skip = "", False
        i = 0
        self.lines = lines
        while i < len(lines):
            n = i + 1
            line = lines[i]
            i += 1
            if n < first:
                continue
            where = reading.where = f"{doc}:{n}"
            deprecated.update(m.group(1) for m in DEPRECATED.finditer(line)
                              if m.group(1) != "X")
            if line.startswith("#"):
                title = re.sub(r"^#+\s*", "", line).strip()
                num = re.match(r"[A-Z][a-z]+ ([0-9][0-9.]*):", title)
                skip = num is None or num.group(1).startswith("0.")
                section = re.sub(rf"^({XREF}:\s*)?", "", title).strip()
                self.cur = None
                continue
            m = re.match(r"^- `([A-Za-z0-9_]+)`: [^;]*; `Validate` checks: (.*)$", line)
            if m:
                self.checks.append((m.group(1), parse_checks(m.group(2), where), where))
                continue
            m = re.match(r"^- `([A-Za-z0-9_]+)`: (?:an? )?([a-z-]+) record\b(?: of `([A-Za-z0-9_]+)`)?"
                         r"(.*)$", line)
            if m and skip:
                self.bullet(m, where)
                continue
            if skip:
                continue
            if line.startswith("|"):
                i = self.table(lines, i - 1, doc, section)
                continue
            if self.numbered(line, where):
                continue
            self.prose(line, where, section)
        self.lines = None

    def new(self, name, where, section, role=None, op=None):
        r = Ref(name, where)
        r.section, r.role, r.op = section, role, op
        r.nopayload = False
        self.ref.add_record(r)
        self.mine.add(name)
        return r

    def head_of(self, lines, start):
        """The last line of prose before the table that starts at index start."""
        k = start - 1
        while k >= 0 and lines[k].strip() == "":
            k -= 1
        return lines[k] if k >= 0 else ""

    # -----------------------------------------------------------------------------------------
    # prose

    def prose(self, line, where, section):
        ref = self.ref
        m = re.match(r"^\*\*`([A-Za-z0-9_]+)`\*\*:\s*(.*)$", line)
        if m:
            role, op = "nested", None
            io = re.match(r"(input|output) of operation `([A-Za-z0-9_]+)`", m.group(2))
            if io:
                role, op = io.groups()
            self.cur = self.new(m.group(1), where, section, role, op)
            return
        if line.startswith("Validation:") and getattr(self, "cur", None) is not None:
            self.cur.validate = not line.startswith("Validation: none")
            if self.cur.validate:
                text = re.sub(r"^Validation: (?:no checks of its own; )?", "", line)
                self.checks.append((self.cur.name, parse_checks(text, where), where))
            return
        m = re.match(r'^- `([A-Za-z0-9_]+)` \(context "[A-Za-z0-9_]+"\): (.*)$', line)
        if m:
            self.checks.append((m.group(1), parse_checks(m.group(2), where), where))
            return
        m = re.match(r"^`([A-Za-z0-9_]+)`: (input|output) of the (?:paged )?operation "
                     r"`([A-Za-z0-9_]+)`\.(.*)No members\.", line)
        if m:
            r = self.new(m.group(1), where, section, m.group(2), m.group(3))
            r.validate = not re.search(r"\bNot validated\b", m.group(4))
            return
        m = re.match(rf"^({NAMES})(?::| has| have) no members\b", line)
        if m:
            for name in NAME.findall(m.group(1)):
                self.new(name, where, section)
            return
        m = re.match(rf"^({NAMES}): one member(?: each)?, `([A-Za-z0-9_]+)`, a nested "
                     r"`([A-Za-z0-9_]+)`", line)
        if m:
            for name in NAME.findall(m.group(1)):
                r = self.new(name, where, section)
                r.members.append(member(m.group(2), m.group(3), {}, None, where))
            return
        m = re.match(r"^(?:The exceptions, each with the members `RespMetadata` and `Message_`"
                     r".*?|The [0-9]+ exceptions, in name order): (`.*)$", line)
        if m:
            for name in NAME.findall(m.group(1)):
                self.exception(name, where, section)
            return
        m = re.match(r'^The wire name of `Message_` is "([^"]*)" in (.*?), and "([^"]*)" in all '
                     r"the others\.", line)
        if m:
            named = NAME.findall(m.group(2))
            for name in named:
                self.keys[name] = m.group(1)
            self.default_key = (m.group(3), set(named), section)
            return
        m = re.match(r'^- "([^"]*)" in [0-9]+: (`.*)$', line)
        if m:
            for name in NAME.findall(m.group(2)):
                self.keys[name] = m.group(1)
            return
        m = re.match(r"^- Operations without output: [0-9]+ operations have an output record "
                     r"without members: (.*)$", line)
        if m:
            self.without_output = (set(NAME.findall(m.group(1))), where)
            return
        m = re.match(r"^- The [0-9]+ codes, in name order: (.*)$", line)
        if m:
            for code in WIRE.findall(m.group(1)):
                ref.code(code, code, where)
            return
        m = re.match(r'^- Codes whose record keeps the message under the lower-case JSON key '
                     r'"message".*?: (`.*)$', line)
        if m:
            self.lower_keys = (set(NAME.findall(m.group(1))), where)
            return
        m = re.search(r"sends `([A-Za-z0-9_]+)` once per attempt", line)
        if m:
            self.waiter_op = m.group(1)
        for m in ENDPOINT_KEY.finditer(line):
            ref.fact(ref.service, "endpoint-key", m.group(1), where, "the endpoint key")
        m = re.search(r'signing name[^.]*? it becomes "([^"]*)"', line)
        if m:
            ref.fact(ref.service, "signing-name", m.group(1), where, "the signing name")
        if re.search(r"\bthe three JSON-RPC 1\.1 protocol steps\b", line):
            ref.fact(ref.service, "protocol", "json-rpc", where, "the protocol")

    def bullet(self, m, where):
        """A neighbouring section's line on a record that another document owns: its role and
        operation, and for a service error its code, message key and further members."""
        name, kind, op, rest = m.groups()
        if name == "ResponseMetadata":  # the protocol's, not the service's
            return
        if kind in ("input", "output"):
            self.ref.io_fact(name, kind, op, where)
            self.roles.append((name, kind, where))
            return
        if kind != "service-error":
            self.roles.append((name, "nested", where))
            return
        self.roles.append((name, "exception", where))
        e = re.match(r' of the code "([A-Za-z0-9_]+)"; (?:message key "([^"]*)"; no further '
                     r"members|members after `RespMetadata`, in declared order: (.*))\.$", rest)
        if not e:
            raise ValueError(f"{where}: unreadable service-error line")
        code, key, listed = e.groups()
        if code != name:
            self.ref.disagree(where, f"{name} is the record of the code {code}")
        if key is not None:
            self.error_lines.append((name, [("Message_", "string", key, {})], where))
            return
        members = []
        for mname, what in re.findall(r"`([A-Za-z0-9_]+)` \(([^)]*)\)", listed):
            k = re.fullmatch(r'JSON key "([^"]*)"', what)
            if k:
                members.append((mname, "string", k.group(1), {}))
                continue
            words = what.split(", ")
            rules = {}
            for w in words[1:]:
                mn = re.fullmatch(r"minimum length ([0-9]+)", w)
                if not mn:
                    raise ValueError(f"{where}: unreadable member rule {w!r}")
                rules["min"] = mn.group(1)
            members.append((mname, type_words(words[0], where), mname, rules))
        self.error_lines.append((name, members, where))

    def numbered(self, line, where):
        """The numbered checks under a line "`XInput`:": "1. `A` missing: ...", "2. `A` present
        and shorter than 36 bytes: `ErrParamMinLen` for "A", minimum 36.", "9. `B` present:
        nested check under ...", "11. Each present element of `C`: nested check ..."."""
        m = re.match(r"^`([A-Za-z0-9_]+Input)`:$", line)
        if m:
            self.steps = (m.group(1), [], where)
            return True
        steps = getattr(self, "steps", None)
        if steps is None:
            return False
        m = re.match(r"^[0-9]+\. (?:Each present element of )?`([A-Za-z0-9_]+)`[^:]*: (.*)$", line)
        if not m:
            if steps[1]:
                self.checks.append(steps)
            self.steps = None
            return False
        name, what = m.groups()
        mn = re.search(r"`ErrParamMin(?:Len|Value)` for \"[A-Za-z0-9_]+\", minimum ([0-9]+)", what)
        if what.startswith("`ErrParamRequired`"):
            steps[1].append((name, "required"))
        elif mn:
            steps[1].append((name, f"min {mn.group(1)}"))
        elif what.startswith("nested check"):
            steps[1].append(("?", [name]))
        else:
            raise ValueError(f"{where}: unreadable check {line!r}")
        return True

    def exception(self, name, where, section, key=None):
        r = self.ref.records.get(name)
        if r is None:
            r = self.new(name, where, section, "exception")
        r.role, r.validate = "exception", False
        self.exceptions.add(name)
        self.ref.code(name, name, where)
        if key is not None:
            r.members = [member("Message_", "string", {}, key, where)]
        return r

    # -----------------------------------------------------------------------------------------
    # tables

    def table(self, lines, start, doc, section):
        """Reads the table that starts at index start; returns the index after it."""
        end = start
        while end < len(lines) and lines[end].startswith("|"):
            end += 1
        hdr = cells(lines[start])
        rows = [(f"{doc}:{k + 1}", cells(lines[k])) for k in range(start + 2, end)]
        head = self.head_of(lines, start)
        where = f"{doc}:{start + 1}"
        low = [h.lower() for h in hdr]
        if hdr == ["Member", "Type", "Constraints and wire form"]:
            m = re.match(r"^\*\*`([A-Za-z0-9_]+)`\*\*", head)
            if m:
                r = self.ref.records[m.group(1)]
                for w, c in rows:
                    rules, wire = parse_rules(c[2], w)
                    r.members.append(member(NAME.search(c[0]).group(1), parse_type(c[1], w),
                                            rules, wire, w))
        elif hdr == ["Member", "Type", "Rules"]:
            self.rules_table(head, rows, where, section)
        elif hdr[0] == "Member" and hdr[1] in ("Type (wire type)", "Value") and "Wire key" not in hdr:
            self.column_table(head, hdr, rows, where, section)
        elif hdr == ["Record and error code", "JSON key of `Message_`"]:
            for w, c in rows:
                self.exception(NAME.search(c[0]).group(1), w, section, WIRE.search(c[1]).group(1))
        elif hdr == ["Exception", "Member", "Type", "Rules"]:
            name = None
            for w, c in rows:
                if c[0]:
                    name = NAME.search(c[0]).group(1)
                    self.further[name] = []
                mname = NAME.search(c[1]).group(1)
                if mname == "RespMetadata":
                    continue
                rules, wire = parse_rules(c[3], w)
                self.further[name].append(member(mname, parse_type(c[2], w), rules, wire, w))
        elif hdr and hdr[0] == "Record (= its code)":
            for w, c in rows:
                name = NAME.search(c[0]).group(1)
                r = self.exception(name, w, section, WIRE.search(c[1]).group(1))
                for item in re.split(r";\s*(?=`)", c[2]):
                    m = re.fullmatch(r'`([A-Za-z0-9_]+)`: optional (\w+), wire key "([^"]*)", '
                                     r'wire type "(\w+)"(.*)', item.strip())
                    if item.strip() == "none":
                        continue
                    if not m:
                        raise ValueError(f"{w}: unknown extra member {item!r}")
                    rules = {}
                    mn = re.search(r"minimum length ([0-9]+)", m.group(5))
                    if mn:
                        rules["min"] = mn.group(1)
                    r.members.append(member(m.group(1), type_words(m.group(4), w), rules,
                                            m.group(3), w))
                r.error_text = "long" if "\\n" in c[3] else "short"
        elif low[:3] == ["operation", "input record", "output record"] and len(low) == 5:
            for w, c in rows:
                self.op_row(c, w)
        elif len(low) >= 3 and low[0] == "operation" and "input" in low and "output" in low:
            for w, c in rows:  # the record sections' own operation tables: their records' roles
                op = NAME.search(c[0]).group(1)
                for role in ("input", "output"):
                    rec = NAME.search(c[low.index(role)])
                    if rec:
                        self.ref.io_fact(rec.group(1), role, op, w)
        elif hdr == ["Step", "Member", "Problem when", "Code", "Message, value"]:
            m = re.match(r"^The checks of `([A-Za-z0-9_]+)`", head)
            if not m:
                raise ValueError(f"{where}: a table of checks without its record")
            checks = []
            for w, c in rows:
                mname = NAME.search(c[1]).group(1)
                if c[3] == '"ParamRequiredError"':
                    checks.append((mname, "required"))
                elif c[3] in ('"ParamMinLenError"', '"ParamMinValueError"'):
                    checks.append((mname, f"min {c[4].rsplit(',', 1)[1].strip()}"))
                else:
                    checks.append(("?", [mname]))
            self.checks.append((m.group(1), checks, where))
        elif low == ["member", "value"]:
            for w, c in rows:
                self.member_value(c, w)
        elif low == ["order", "state", "matcher", "argument", "expected"]:
            for w, c in rows:
                self.acceptor(c, w)
        return end

    def rules_table(self, head, rows, where, section):
        m = re.match(r"^`([A-Za-z0-9_]+)`: (.*)$", head)
        if not m:
            raise ValueError(f"{where}: a member table without a head line")
        text = m.group(2)
        io = re.match(r"(input|output) of the (?:paged )?operation `([A-Za-z0-9_]+)`", text)
        r = self.new(m.group(1), where, section, *(io.groups() if io else ("nested", None)))
        if re.search(r"\bNot validated\b", text):
            r.validate = False
        elif re.search(r"\bValidated\b", text):
            r.validate = True
        for w, c in rows:
            rules, wire = parse_rules(c[2], w)
            r.members.append(member(NAME.search(c[0]).group(1), parse_type(c[1], w), rules,
                                    wire, w))

    def column_table(self, head, hdr, rows, where, section):
        m = re.match(rf"^({NAMES})(?:, in declared order)?(?: \(.*\))?:$", head)
        if not m:
            raise ValueError(f"{where}: a member table without a head line")
        names = NAME.findall(m.group(1))
        refs = [self.new(n, where, section) for n in names]
        col = {h: k for k, h in enumerate(hdr)}
        for w, c in rows:
            mname = NAME.search(c[0]).group(1)
            typ = parse_type(c[1], w)
            base = {}
            if "Required" in col and c[col["Required"]] in ("yes", "required"):
                base["required"] = True
            if "Minimum" in col:
                mn = minimum(c[col["Minimum"]], w)
                if mn is not None:
                    base["min"] = mn
            if "Enumeration" in col and NAME.search(c[col["Enumeration"]]):
                base["enum"] = NAME.search(c[col["Enumeration"]]).group(1)
            if "Sensitive" in col and c[col["Sensitive"]] == "yes":
                base["sensitive"] = True
            for r in refs:
                rules = dict(base)
                if "Input" in col:
                    cell = c[col["Input"] if r.name.endswith("Input") else col["Output"]]
                    if cell not in ("yes", "required"):
                        continue
                    if cell == "required":
                        rules["required"] = True
                r.members.append(member(mname, typ, rules, None, w))

    def op_row(self, c, where):
        name = NAME.search(c[0]).group(1)
        inp, out = NAME.search(c[1]).group(1), NAME.search(c[2]).group(1)
        pg = re.match(r'[`"]?(\w+)[`"]? / [`"]?(\w+)[`"]? / [`"]?(\w+)[`"]?', c[3])
        ref = self.ref
        ref.op_fact(name, "method", "POST", where)
        ref.op_fact(name, "path", "/", where)
        ref.op_fact(name, "input", inp, where)
        ref.op_fact(name, "output", out, where)
        ref.op_fact(name, "body", "discarded" if "body discarded" in c[2] else "decoded", where)
        ref.op_fact(name, "paging", pg.groups() + ("",) if pg else None, where)
        ref.op_fact(name, "eventstream", False, where)
        ref.io_fact(inp, "input", name, where)
        ref.io_fact(out, "output", name, where)

    def member_value(self, c, where):
        name = NAME.search(c[0]).group(1)
        ref = self.ref
        if name in CLIENT_INFO:
            q = WIRE.fullmatch(c[1])
            if q is None:
                raise ValueError(f"{where}: unknown value {c[1]!r}")
            ref.fact(ref.service, CLIENT_INFO[name], q.group(1), where, name)
            return
        w = ref.waiters.get(getattr(self, "waiter", None))
        if name == "Name" and c[1].startswith('"WaitUntil'):
            self.waiter = WIRE.search(c[1]).group(1)
            ref.waiters[self.waiter] = {"where": where, "acceptors": {},
                                        "op": getattr(self, "waiter_op", None)}
        elif name == "MaxAttempts" and w is not None:
            w["attempts"] = int(c[1])
        elif name == "Delay" and w is not None:
            d = re.search(r"([0-9.]+) seconds", c[1])
            w["delay"] = float(d.group(1))

    def acceptor(self, c, where):
        w = self.ref.waiters.get(getattr(self, "waiter", None))
        if w is None:
            raise ValueError(f"{where}: an acceptor without its waiter")
        state = c[1].split()[0]
        matcher = {"path": "path", "pathAll": "pathAll", "pathAny": "pathAny",
                   "pathList": "pathList", "status": "status", "error": "error"}[c[2].split()[0]]
        arg = WIRE.fullmatch(c[3])
        exp = WIRE.fullmatch(c[4])
        expected = exp.group(1) if exp else c[4]
        w["acceptors"][int(c[0])] = (state, matcher, arg.group(1) if arg else "", expected)

    # -----------------------------------------------------------------------------------------

    def finish(self):
        """Roles of the records that only the operation tables place, the message keys of the
        exceptions read from prose, their further members, and the error-code list's keys."""
        ref = self.ref
        for name in self.mine:
            r = ref.records[name]
            io = ref.io.get(name)
            if r.role is None:
                r.role = io[0] if io is not None else "nested"
        default = getattr(self, "default_key", None)
        for name in self.exceptions:
            r = ref.records[name]
            if not r.members or name in self.further:
                key = self.keys.get(name)
                if key is None and default is not None and r.section == default[2]:
                    key = default[0]
                if key is None and not r.members:
                    raise ValueError(f"{r.where}: no message key for {name}")
                r.members = self.further.get(name) or [member("Message_", "string", {}, key,
                                                              r.where)]
        for name, checks, where in self.checks:
            r = ref.records.get(name)
            if r is None:
                ref.disagree(where, f"the checks of {name}, a record no table gives")
                continue
            nested = {m[0] for m in r.members if re.search(r"(?:^|<)[A-Z]", m[1])}
            said = []
            for mname, what in checks:
                if mname != "?":
                    said.append((mname, what))
                    continue
                for n in what:
                    if n in nested and (n, "elements") not in said:
                        said.append((n, "elements"))
            old = ref.reports.get(name)
            if old is None:
                ref.reports[name] = (said, where)
            elif old[0] != said:
                ref.disagree(where, f"{name}: Validate reports {said} here, {old[0]} at {old[1]}")
        for name, role, where in self.roles:
            r = ref.records.get(name)
            if r is None:
                ref.disagree(where, f"{name}, a {role} record, has no table")
            elif r.role != role:
                ref.disagree(where, f"{name}: role {role} here, {r.role} at {r.where}")
        for name, members, where in self.error_lines:
            r = ref.records.get(name)
            have = [(m[0], m[1], m[3], m[4]) for m in r.members] if r is not None else None
            if have != members:
                ref.disagree(where, f"{name} has the members {members} here, {have} at "
                                    f"{r.where if r is not None else 'no table'}")
        listed = getattr(self, "without_output", None)
        if listed is not None:
            for name, o in sorted(ref.ops.items()):
                if (o.get("body") == "discarded") != (name in listed[0]):
                    ref.disagree(listed[1], f"{name}: body={o.get('body')} in the operation "
                                            f"tables, {'' if name in listed[0] else 'not '}listed "
                                            f"without output here")
        if self.lower_keys is not None:
            lower, where = self.lower_keys
            for name in sorted(self.exceptions):
                key = next((m[3] for m in ref.records[name].members if m[0] == "Message_"), None)
                if (key == "message") != (name in lower):
                    ref.disagree(where, f"{name} keeps its message under {key!r}")

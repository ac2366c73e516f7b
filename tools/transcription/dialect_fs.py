"""The function-service dialect: head lines of record names, "| Member | Type | Wire |
Constraints |", roles from "| Operation | Method | Path | Input | Output | Notes |"."""

import re

from .common import (
    cells, CLIENT_INFO, COUNTS, doc_lines, NAME, parse_type, quoted_or_empty, Ref, split_top, WIRE,
    XREF,
)

DIALECT = "function service"

# FS_MARK: the member-table head that marks a document of the function-service dialect.
FS_MARK = "| Member | Type | Wire | Constraints |"


def claims(lines, first):
    return FS_MARK in lines


NAMES_HEAD = re.compile(r"^((?:`[A-Za-z0-9_]+`(?:, | and ))*`[A-Za-z0-9_]+`)(.*)$")

FURTHER = re.compile(r"((?:`[A-Za-z0-9_]+`(?:, | and ))*`[A-Za-z0-9_]+`) are (?:[a-z]+ )*"
                     r"records with exactly these members")


def fs_rules(text, where):
    """A Constraints cell: what the tags declare ("tagged" and "tag" count as declared)."""
    rules = {}
    for part in split_top(text, ";"):
        if not part or part.startswith("none") or part.startswith("the "):
            continue
        for p in split_top(part, ","):
            note = re.search(r"\(([^)]*)\)", p)
            note = note.group(1) if note else ""
            p = re.sub(r"\s*\([^)]*\)", "", p).strip()
            p = re.sub(r"^(tagged|tag) ", "", p)
            if p in ("", "not validated", "not validated here", "not enforced",
                     "not descended into", "no minimum value"):
                continue
            if p == "required":
                rules["required"] = True
            elif p == "sensitive":
                rules["sensitive"] = True
            elif p in ("nested", "nested validation", "nested validation of each element"):
                rules["nested"] = True
            elif re.fullmatch(r"enum `[A-Za-z0-9_]+`(?: per element)?", p):
                rules["enum"] = NAME.search(p).group(1)
            elif re.fullmatch(r"min -?[0-9.]+", p):
                value = p.split()[1]
                if note == "not in the tag":
                    rules["validate-min"] = value
                elif note == "path label":
                    rules["uri-min"] = True
                else:
                    rules["min"] = value
            else:
                raise ValueError(f"{where}: unknown constraint {p!r}")
    return rules


def fs_member(row, where):
    """(name, type, location, wire, rules, where, whole body) of a Constraints-table row."""
    name = NAME.search(row[0]).group(1)
    type_text, wire_text = row[1], row[2]
    w = wire_text.strip()
    whole = False
    if w.startswith("none"):  # not on the wire: the response's event stream
        typ = f"eventstream<{NAME.search(type_text).group(1)}>"
        return name, typ, None, None, fs_rules(row[3], where), where, False
    typ, enum = parse_type(re.sub(rf"\s*\({XREF}\)", "", type_text), where)
    if w == "payload":
        loc, wire, whole = "body", name, True
    elif w.startswith("body"):
        loc, wire = "body", name
    elif w == "status code":
        loc, wire = "statusCode", name
    else:
        m = re.match(r'(label|query|header) "([^"]*)"', w)
        if not m:
            raise ValueError(f"{where}: unknown wire {wire_text!r}")
        loc = {"label": "uri", "query": "querystring", "header": "header"}[m.group(1)]
        wire = m.group(2)
    rules = fs_rules(row[3], where)
    if enum:
        rules["enum"] = enum
    return name, typ, loc, wire, rules, where, whole


def fs_head(ref, text):
    """The marks of a head line after its names."""
    t = text
    if re.search(r"no `Validate`|no validation", t):
        ref.validate = False
    elif re.search(r"(?:has|have|with|its own|[;:.] ) ?`Validate`|(?:has|have) validation|"
                   r"^: `Validate`", t):
        ref.validate = True
    if re.search(r"\bno body\b", t):
        ref.nopayload = True
    elif re.search(r"JSON body|\bbody:", t):
        ref.nopayload = False
    else:
        ref.nopayload = None  # derived from the members once the roles are known
    m = re.search(r"payload member `([A-Za-z0-9_]+)`", t)
    if m:
        ref.payload = m.group(1)
    if "payload: the event stream" in t:
        ref.stream_payload = True
    if "deprecated tag" in t:
        ref.deprecated = True


class Reader:
    """The function-service dialect's tables, fed one line at a time into a Reference."""

    def __init__(self, ref):
        self.ref = ref
        self.records, self.ops, self.codes = ref.records, ref.ops, ref.codes
        self.mode = None
        self.cur = []
        self.nested_rec = None
        self.waiter = None
        self.common = []  # the members every exception record declares
        self.further = {}  # exception record -> (member order, {member: row})
        self.fs_records = set()
        self.declared = []  # (kind, text, number, where, section, the records above)
        self.families = {}  # section -> {word: path} of its "- the <word> of ..., under "p"" list

    def read(self, lines, first, doc, reading):
        for i, line, where, section in doc_lines(lines, first, doc, reading.deprecated, reading):
            if line.startswith("#"):
                self.mode = None
                continue
            self.line(lines, i, line, where, section)

    def new_refs(self, names, head, where, section):
        refs = []
        for name in names:
            r = Ref(name, where)
            r.section = section
            fs_head(r, head)
            self.ref.add_record(r)
            self.fs_records.add(name)
            refs.append(r)
        return refs

    def head_names(self, line):
        m = NAMES_HEAD.match(line)
        if not m:
            return None, None
        names = NAME.findall(m.group(1))
        rest = m.group(2)
        f = FURTHER.search(rest)
        if f:
            names += NAME.findall(f.group(1))
        return names, rest

    def line(self, lines, i, line, where, section):
        """Handles the line when it belongs to this dialect; True when it did."""
        if not line.startswith("|"):
            self.mode = None
            self.read_declared(line, where, section)
            names, rest = self.head_names(line)
            if names and re.search(r"\b[Nn]o members\b|have no members", rest):
                self.new_refs(names, rest, where, section)
                return True
            return False
        c = cells(line)
        if line.startswith("|---") or line.startswith("| ---"):
            return self.mode is not None
        if c == ["Member", "Type", "Wire", "Constraints"]:
            k = i - 2
            while k > 0 and lines[k - 1].strip() == "":
                k -= 1
            names, rest = self.head_names(lines[k - 1])
            if not names:
                raise ValueError(f"{where}: a member table without a head line")
            self.cur = self.new_refs(names, rest, where, section)
            self.mode = "members"
            return True
        modes = {
            ("Record", "Member", "Type", "Wire", "Constraints"): "nested",
            ("Member", "Type", "Wire", "Meaning"): "common",
            ("Record", "Members in declared order", "Further member's type and wire"): "further",
            ("Operation", "Method", "Path", "Input", "Output", "Notes"): "ops",
            ("Waiter", "Input", "Operation polled", "Pause between attempts", "Max attempts"):
                "waiters",
            ("Waiter", "#", "Matcher", "Argument", "Expected", "State"): "acceptors",
            ("Item", "Value"): "items",
            ("Member", "Value"): "info",
            ("Member", "Content"): "ignored",
        }
        if tuple(c) in modes:
            self.mode = modes[tuple(c)]
            self.nested_rec = self.waiter = None
            return True
        if c and c[0].startswith("Error code and record"):
            self.mode = "errors"
            return True
        if c and c[0].startswith("Event type"):
            self.mode = "events"
            return True
        if self.mode is None:
            return False
        getattr(self, "row_" + self.mode)(c, where, section)
        return True

    def read_declared(self, line, where, section):
        """The prose that gives the tags of answer records, which no table holds: "the
        minimum-length tags (1) that they carry on `A`, `B` and the `C` of `R`", "declares a
        minimum length of 1 for `A` and `B` here", "declares as always present every member of
        `R` but `X`, `M` in the three wrapping outputs and both members of the two attachment
        outputs, and a minimum length of 1 for `F` in those two"."""
        m = re.match(r'- the ([a-z]+) of .*?, under "([^"]*)"', line)
        if m:
            self.families.setdefault(section, {})[m.group(1)] = m.group(2)
        for m in re.finditer(r"minimum-length tags \(([0-9]+)\) that they carry on (.*?) are\b",
                             line):
            self.declared.append(("min", m.group(2), m.group(1), where, section, None))
        for m in re.finditer(r"declares a minimum length of ([0-9]+) for (.*?) here\b", line):
            self.declared.append(("min", m.group(2), m.group(1), where, section, list(self.cur)))
        m = re.search(r"declares as always present (.*?)(?:, and a minimum length of ([0-9]+) "
                      r"for (`[A-Za-z0-9_]+`) in those ([a-z]+))?;", line)
        if m:
            self.declared.append(("required", m.group(1), None, where, section, None))
            if m.group(2):
                self.declared.append(("min", f"{m.group(3)} in those {m.group(4)}", m.group(2),
                                      where, section, None))

    def resolve_declared(self):
        """The (record, member, rule, value, where) of every tag that the prose gives."""
        out = []
        last = []  # the records of the item before: "in those two"
        for kind, text, value, where, section, above in self.declared:
            answers = [r for r in self.records.values() if r.section == section
                       and r.role in ("output", "nested") and not r.validate]
            for part in re.split(r",\s*(?:and\s+)?|\s+and\s+(?=`|the |both |every )", text):
                part = part.strip()
                hits = self.designate(part, answers, above, last, section, where)
                if hits is None:
                    raise ValueError(f"{where}: cannot tell which members {part!r} names")
                if not hits:
                    raise ValueError(f"{where}: {part!r} names no member of this section")
                for rec, mem in hits:
                    out.append((rec.name, mem, kind, value, where))
                last = sorted({rec.name for rec, _ in hits})
        return out

    def designate(self, part, answers, above, last, section, where):
        """The (record, member) pairs that one item of such a list names, None when unreadable."""
        def has(r, n):
            return any(m[0] == n for m in r.members)
        m = re.fullmatch(r"the `([A-Za-z0-9_]+)` of `([A-Za-z0-9_]+)`", part)
        if m:
            r = self.records.get(m.group(2))
            return [(r, m.group(1))] if r is not None and has(r, m.group(1)) else []
        m = re.fullmatch(r"every member of `([A-Za-z0-9_]+)` but "
                         r"((?:`[A-Za-z0-9_]+`(?:, | and )?)+)", part)
        if m:
            r = self.records.get(m.group(1))
            but = set(NAME.findall(m.group(2)))
            return [(r, mm[0]) for mm in r.members if mm[0] not in but] if r is not None else []
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` in (?:the ([a-z]+) [a-z]+ outputs?|those ([a-z]+))",
                         part)
        if m:
            count = COUNTS.get(m.group(2) or m.group(3))
            if m.group(3):
                recs = [self.records[n] for n in last]
            else:
                recs = [r for r in answers if r.role == "output" and has(r, m.group(1))]
            if count is None or len(recs) != count:
                raise ValueError(f"{where}: {part!r}: {len(recs)} records, not {count}")
            return [(r, m.group(1)) for r in recs if has(r, m.group(1))]
        m = re.fullmatch(r"(?:both|all) members of the ([a-z]+) ([a-z]+) outputs?", part)
        if m:
            path = self.families.get(section, {}).get(m.group(2))
            if path is None:
                return None
            ops = {n for n, o in self.ops.items() if o.get("path", "").startswith(path)}
            recs = [r for r in answers if r.role == "output" and set(r.ops()) & ops and r.members]
            if len(recs) != COUNTS.get(m.group(1)):
                raise ValueError(f"{where}: {part!r}: {len(recs)} records")
            return [(r, mm[0]) for r in recs for mm in r.members]
        m = re.fullmatch(r"((?:`[A-Za-z0-9_]+`(?:, | and )?)+)", part)
        if m:
            names = NAME.findall(m.group(1))
            recs = above if above is not None else answers
            return [(r, n) for r in recs for n in names if has(r, n)]
        return None

    def row_ignored(self, c, where, section):
        pass

    def row_members(self, c, where, section):
        mem = fs_member(c, where)
        for r in self.cur:
            r.members.append(mem)

    def row_nested(self, c, where, section):
        if c[0]:
            self.nested_rec = self.new_refs([NAME.search(c[0]).group(1)], "", where, section)[0]
        self.nested_rec.members.append(fs_member(c[1:], where))

    def row_common(self, c, where, section):
        self.common.append((NAME.search(c[0]).group(1), c[1], c[2]))

    def row_further(self, c, where, section):
        order = NAME.findall(c[1])
        extra = {}
        for item in re.split(r";\s*(?=`)", c[2]):
            m = re.fullmatch(r'`([A-Za-z0-9_]+)`:\s*(\w+), optional, (body|header) "([^"]*)"(.*)',
                             item.strip())
            if not m:
                raise ValueError(f"{where}: unknown further member {item!r}")
            typ, _ = parse_type(m.group(2), where)
            rules = {}
            e = re.search(r"enumeration `([A-Za-z0-9_]+)`", m.group(5))
            if e:
                rules["enum"] = e.group(1)
            extra[m.group(1)] = (m.group(1), typ, m.group(3), m.group(4), rules, where, False)
        self.further[NAME.search(c[0]).group(1)] = (order, extra)

    def row_errors(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        key = WIRE.search(c[1]).group(1)
        self.ref.code(name, name, where)
        r = Ref(name, where)
        r.role, r.validate, r.section = "exception", False, section
        self.ref.add_record(r)
        r.fs_key = key

    def row_ops(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        notes = c[5]
        pg = re.search(r"paged: (\w+) -> (\w+), limit (\w+)", notes)
        inp, out = NAME.search(c[3]).group(1), NAME.search(c[4]).group(1)
        self.ref.op(name, where).update({
            "method": c[1], "path": WIRE.search(c[2]).group(1), "input": inp, "output": out,
            "body": "discarded" if "discarded" in notes else "decoded",
            "paging": pg.groups() + ("",) if pg else None,
            "eventstream": "response event stream" in notes,
            "where": where})
        if notes.startswith("deprecated"):
            self.ops[name]["deprecated"] = True
        self.ref.io_fact(inp, "input", name, where)
        self.ref.io_fact(out, "output", name, where)

    def row_waiters(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        delay = re.fullmatch(r"([0-9.]+) s", c[3])
        if delay is None:
            raise ValueError(f"{where}: unreadable pause {c[3]!r}")
        w = self.ref.waiters.setdefault(name, {"where": where, "acceptors": {}})
        w.update({"op": NAME.search(c[2]).group(1), "attempts": int(c[4]),
                  "delay": float(delay.group(1))})

    def row_acceptors(self, c, where, section):
        if c[0]:
            self.waiter = NAME.search(c[0]).group(1)
        w = self.ref.waiters.get(self.waiter)
        if w is None:
            raise ValueError(f"{where}: acceptor of an unknown waiter {self.waiter}")
        arg = WIRE.search(c[3])
        exp = WIRE.search(c[4])
        expected = exp.group(1) if exp else int(c[4]) if re.fullmatch(r"-?[0-9]+", c[4]) else c[4]
        w["acceptors"][int(c[1])] = (c[5], c[2], arg.group(1) if arg else "", expected)

    def row_items(self, c, where, section):
        item, value = c[0], c[1]
        q = WIRE.search(value)
        facts = []
        if item.startswith("service name"):
            facts.append(("service-name", q.group(1)))
        if "endpoint key" in item:
            facts.append(("endpoint-key", q.group(1)))
        if item == "service id":
            facts.append(("id", q.group(1)))
        if item == "API version":
            facts.append(("api-version", q.group(1)))
        if "signing name" in item:
            facts.append(("signing-name", q.group(1)))
        if item == "protocol":
            facts.append(("protocol", value.split()[0].lower()))
            if "no JSON version" in value:
                facts.append(("json-version", ""))
            if "no target prefix" in value:
                facts.append(("target-prefix", ""))
        for key, v in facts:
            self.ref.fact(self.ref.service, key, v, where, key)

    def row_info(self, c, where, section):
        name = NAME.search(c[0]).group(1)
        if name not in CLIENT_INFO:
            return
        value = quoted_or_empty(c[1].strip())
        if value is None:
            raise ValueError(f"{where}: unknown value {c[1]!r}")
        self.ref.fact(self.ref.service, CLIENT_INFO[name], value, where, name)

    def row_events(self, c, where, section):
        q = WIRE.fullmatch(c[0].strip())
        rec = NAME.search(c[1]).group(1)
        if q is None:  # "any other name": the unknown-event record
            self.ref.unknown_events.add(rec)
            return
        self.ref.events.append((q.group(1), rec, where))
        r = self.new_refs([rec], "", where, section)[0]
        for names, what in re.findall(r"((?:`[A-Za-z0-9_]+`(?:, )?)+)\s*\(([^)]*)\)", c[2]):
            words = [w.strip() for w in what.split(",")]
            typ = {"bytes": "blob", "text": "string", "texts": "string"}[words[0]]
            rules = {"sensitive": True} if "sensitive" in words[1:] else {}
            for n in NAME.findall(names):
                r.members.append((n, typ, None, None, dict(rules), where, False))
        # One member of bytes or text that is not a key of a JSON payload is the frame's payload.
        if len(r.members) == 1 and r.members[0][1] in ("blob", "string") \
                and "JSON payload" not in c[2]:
            r.payload = r.members[0][0]

    def finish(self):
        """Roles from the operation tables (records they do not name are nested), exception
        members, the derived body marks."""
        for name in self.fs_records:
            r = self.records[name]
            io = self.ref.io.get(name)
            if r.role is None and io is not None:
                ops = sorted(io[1])
                r.role, r.op = io[0], ops[0] if len(ops) == 1 else ops
            if r.role is None:
                r.role = "nested"
            if r.nopayload is None:
                r.nopayload = (r.role == "input" and r.payload is None
                               and not any(m[2] == "body" for m in r.members))
            if r.stream_payload:
                r.payload = next(m[0] for m in r.members if m[1].startswith("eventstream<"))
        for rec, mem, kind, value, where in self.resolve_declared():
            r = self.records[rec]
            i = next(i for i, m in enumerate(r.members) if m[0] == mem)
            m = r.members[i]
            rules = dict(m[4])
            rules[kind] = True if kind == "required" else value
            r.members[i] = m[:4] + (rules,) + m[5:]
        for name, _ in self.codes.values():
            r = self.records[name]
            key = getattr(r, "fs_key", None)
            if key is None:
                continue
            order, extra = self.further.get(name, (None, {}))
            common = {}
            for mname, typ, wire in self.common:
                if mname == "RespMetadata":
                    continue
                t, _ = parse_type(re.sub(r",? ?optional", "", typ).strip(), r.where)
                w = key if mname == "Message_" else WIRE.search(wire).group(1)
                common[mname] = (mname, t, "body", w, {}, r.where, False)
            order = order or ["RespMetadata"] + list(common)
            r.members = [common.get(m) or extra[m] for m in order if m != "RespMetadata"]

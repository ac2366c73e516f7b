"""The record-tables dialect, which reads every document no other dialect claims: record heads
over member tables, tables of several records, operation, paging, waiter, error-code and client
tables, and the prose lists beside them."""

import re

from .common import (
    cells, CLIENT_INFO, COUNTS, doc_lines, ENDPOINT_KEY, fmt_rules, NAME, norm_min,
    PAGINATOR_PROSE, parse_place, parse_rules, parse_type, quoted_or_empty, Ref, SIGNING_NAME,
    split_top, WIRE, without_notes, XREF,
)

DIALECT = "record tables"


def claims(lines, first):
    return True


class Reader:
    """Reads each document on its own: what one document says is put together with the rest
    by the reading's own finish."""

    def __init__(self, ref):
        self.ref = ref

    def read(self, lines, first, doc, reading):
        read_lines(self.ref, lines, first, doc, reading.deprecated, reading)

    def finish(self):
        pass


HEAD = re.compile(r"^\*\*`([A-Za-z0-9_]+)`\*\*:?\s*(.*)$")

# Record heads of the other dialects: "`X`: input of `Op`; has `Validate`.",
# "`X` (input of `Op`: ...):", "`X`, the input record of `Op` (...):", "`X` (no `Validate`):".
HEAD_COLON = re.compile(r"^`([A-Za-z0-9_]+)`: (input of|output of|nested in) (.*)$")

HEAD_PAREN = re.compile(r"^`([A-Za-z0-9_]+)` \((input|output) of `([A-Za-z0-9_]+)`[^)]*\):$")

HEAD_COMMA = re.compile(r"^`([A-Za-z0-9_]+)`, the (input|output) record of `([A-Za-z0-9_]+)` "
                        r"\(([^)]*)\):$")

HEAD_BARE = re.compile(r"^`([A-Za-z0-9_]+)` \(no `Validate`\):$")

# "`X` (input of `Op`), members in declared order:", "`X` (input of `Op`); it has no ...:"
HEAD_PAREN_AFTER = re.compile(r"^`([A-Za-z0-9_]+)` \((input|output) of `([A-Za-z0-9_]+)`\)"
                              r"[,;][^:]*:$")

# "`X`:" over its table, "`X`: no members.", "`X`: `A` (text, "a"), `B` (...)."
HEAD_ALONE = re.compile(r'^`([A-Za-z0-9_]+)`:(?: (no members|`[A-Za-z0-9_]+` \(.*\)'
                        r'(?:, JSON name "[^"]*")?)\.)?$')

HEAD_RECORD = re.compile(r"^Record `([A-Za-z0-9_]+)` \((.*)\):(.*)$")

HEAD_OF = re.compile(r"^`([A-Za-z0-9_]+)`, (input|output) of `([A-Za-z0-9_]+)`(.*)$")

HEAD_DESC = re.compile(r"^`([A-Za-z0-9_]+)`: (?:one|the) (.*)\.$")

HEAD_SHARED = re.compile(r"^(Exception) records: (.*?) have the same two members")

HAVE_NO_MEMBERS = re.compile(r"^((?:`[A-Za-z0-9_]+`(?:, | and )?)+) ha(?:ve|s) no members")

ONLY_PAGED = re.compile(r"\bOnly `([A-Za-z0-9_]+)` is paged\b")

CLIENT_INFO_PROSE = re.compile(r'service name "([^"]*)", service id "([^"]*)", API version '
                               r'"([^"]*)"')

NO_MEMBERS = re.compile(r"^These records have no members: (.*)$")

NO_MEMBERS_ITEM = re.compile(r"`([A-Za-z0-9_]+)` \((input|output) of `([A-Za-z0-9_]+)`\)")

WITHOUT_MEMBERS = re.compile(r"^The [a-z-]+ (input|output) records without members: (.*)$")

VALIDATE_LIST = re.compile(r"`Validate` exists (?:on exactly these records|only on):? (`[^.]*)\.|"
                           r"`Validate` exists on (`[A-Za-z0-9_]+`) only\b")

REPORTS_LINE = re.compile(r"^`Validate` reports, in this order: (.*)$")

REPORTS_INTRO = re.compile(r"^`Validate` of these records reports, in this order:\s*$")

BULLET = re.compile(r"^- `([A-Za-z0-9_]+)`: (.*)$")


def member_row(hdr, row, where):
    c = dict(zip(hdr, row))
    name = NAME.search(c["Member"]).group(1)
    if "Place and wire name" in c:  # Member | Type | Place and wire name | Rules
        typ, enum = parse_type(c["Type"], where)
        loc, wire, whole = place_and_wire(c["Place and wire name"], where)
        rules = rules_in_words(c.get("Rules", ""), where)
        if enum:
            rules["enum"] = enum
        return name, typ, loc, wire, rules, where, whole
    if "Location" in c:  # Member | Type | Location | Wire name | Constraints
        typ, enum = parse_type(c["Type"], where)
        loc = {"header": "header", "query": "querystring", "path": "uri", "path label": "uri",
               "body": "body"}.get(c["Location"])
        w = WIRE.search(c["Wire name"])
        if loc is None or w is None:
            raise ValueError(f"{where}: unreadable place {c['Location']!r} {c['Wire name']!r}")
        rules = rules_in_words(c.get("Constraints", ""), where)
        if enum:
            rules["enum"] = enum
        return name, typ, loc, w.group(1), rules, where, False
    if "JSON key" in c:  # Member | Type | JSON key | [Required |] Sensitive  (or | Meaning |)
        typ, enum = parse_type(re.sub(r'^integer, shape type "(integer|long)".*$', r"\1",
                                      c["Type"]), where)
        w = WIRE.search(c["JSON key"])
        wire = None if c["JSON key"].startswith("no key") or w is None else w.group(1)
        rules = {}
        for col in ("Required", "Sensitive"):
            v = c.get(col)
            if v not in (None, "yes", "no"):
                raise ValueError(f"{where}: {col.lower()} {v!r}, not yes or no")
            if v == "yes":
                rules[col.lower()] = True
        return name, typ, "body", wire, rules, where, False
    if "JSON name" in c:  # Member | Type | JSON name | Notes (notes in words, rules among them)
        typ, enum = parse_type(c["Type"], where)
        w = WIRE.search(c["JSON name"])
        if w is None:
            raise ValueError(f"{where}: no JSON name in {c['JSON name']!r}")
        rules = notes_rules(c.get("Notes", ""))
        if enum:
            rules["enum"] = enum
        return name, typ, "body", w.group(1), rules, where, False
    if "Wire name" in c and "Place" not in c:  # Member | Type | Wire name | Rules
        typ, enum = parse_type(c["Type"], where)
        w = WIRE.findall(c["Wire name"])
        if not w:
            raise ValueError(f"{where}: no wire name in {c['Wire name']!r}")
        rules = rules_in_words(c.get("Rules", ""), where)
        item = re.search(r'each element named "([^"]*)"', c["Wire name"])
        if item:
            rules["locationNameList"] = item.group(1)
        if enum:
            rules["enum"] = enum
        return name, typ, "body", w[0], rules, where, False
    if "Place" in c:  # Member | Wire name | Type | Place | Rules
        typ, enum = parse_type(c["Type"], where)
        place = c["Place"]
        loc = {"body": "body", "URI label": "uri", "query": "querystring", "header": "header",
               "not on the wire": None}[place]
        w = WIRE.search(c["Wire name"])
        wire = w.group(1) if w else None
        rules = parse_rules(c.get("Rules", ""), where)
    elif "Constraints" in c:  # Member | Value | Constraints (the member's name is its wire name)
        typ, enum = parse_type(c["Value"], where)
        loc, wire = "body", None
        rules = parse_rules(c["Constraints"], where)
    elif "Tags" in c or "Tag constraints" in c:  # Member | Type | Tags [| `Validate`]
        typ, enum = parse_type(c["Type"], where)
        loc, wire = "body", None
        rules = parse_rules(without_notes(c.get("Tags", c.get("Tag constraints", ""))), where)
    elif "Value" in c:  # Member | Value | Wire | Checks
        typ, enum = parse_type(c["Value"], where)
        loc, wire = parse_place(c["Wire"])
        rules = parse_rules(c.get("Checks", ""), where)
    elif "Wire" in c and "Type" in c:  # Member | Type | Wire | Rules
        typ, enum = parse_type(c["Type"], where)
        loc, wire = parse_place(c["Wire"])
        rules = parse_rules(c.get("Rules", ""), where)
    else:
        raise ValueError(f"{where}: a member table of columns {' | '.join(hdr)}: no dialect "
                         f"this script reads")
    if enum:
        rules["enum"] = enum
    whole_body = c.get("Wire", "").strip() == "the whole body"
    return name, typ, loc, wire, rules, where, whole_body


def place_and_wire(text, where):
    """(location, wire, whole body) of a "Place and wire name" cell: 'query key "qos"',
    'header "x-a"', 'path label "topic"', 'JSON member "payload" (base64 text)', 'the request
    body (wire name "payload")', 'the whole response body (wire name "payload")'."""
    t = text.strip()
    w = WIRE.search(t)
    if w is None:
        raise ValueError(f"{where}: no wire name in {text!r}")
    if re.match(r"the (?:whole )?(?:request |response )?body \(wire name ", t):
        return "body", w.group(1), True
    before = t[: w.start()].strip()
    loc = {"query key": "querystring", "header": "header", "path label": "uri",
           "JSON member": "body"}.get(before)
    if loc is None:
        raise ValueError(f"{where}: unknown place {text!r}")
    return loc, w.group(1), False


# RULE_WORDS: the descriptive phrases of a "Rules" cell in words that set no rule.
RULE_WORDS = {"sent as given", "decimal text", '"true" or "false"', "not checked",
              "outputs are not checked", "sent base64-encoded", "a JSON value carried as text"}


def rules_in_words(text, where):
    """The rules of a cell in words: "required; minimum length 1 (path label)", "minimum value
    1", "enumeration `E`, not checked", 'tagged "required"', 'marked "suppressedJSONValue": ...'."""
    rules = {}
    for part in re.split(r"[;,:]", without_notes(text)):
        p = part.strip()
        if not p or p in RULE_WORDS or re.match(r"(?:overwritten|filled) by\b", p):
            continue
        m = re.fullmatch(r"minimum (?:length|value) ([0-9.]+)", p)
        if p in ("required", 'tagged "required"'):
            rules["required"] = True
        elif m:
            rules["min"] = m.group(1)
        elif p.startswith("enumeration "):
            rules["enum"] = NAME.search(p).group(1)
        elif p == "sensitive":
            rules["sensitive"] = True
        elif p == 'marked "suppressedJSONValue"':
            rules["suppressedJSONValue"] = True
        else:
            raise ValueError(f"{where}: unknown rule {p!r}")
    return rules


def notes_rules(text):
    """The rules among the words of a notes cell: "sensitive", "required", "tagged minimum
    length 1"; the rest describes the member."""
    rules = {}
    if re.search(r"\bsensitive\b", text):
        rules["sensitive"] = True
    if re.search(r"(?<!not )\brequired\b", text):
        rules["required"] = True
    m = re.search(r"\bminimum (?:length|value) ([0-9.]+)", text)
    if m:
        rules["min"] = m.group(1)
    return rules


def head_members(text, where):
    """The members given in a record's head line: "`A` (text, "a"), `B` (list of `R`, "b")",
    "`R` (a `R` record), JSON name "r"", "`T` (text; header "x-t"; required, sensitive)"."""
    out = []
    items = split_top(text, ",")
    for k, item in enumerate(items):
        m = re.fullmatch(r'`([A-Za-z0-9_]+)` \((.*)\)', item.strip())
        if not m:
            if re.fullmatch(r'JSON name "[^"]*"', item.strip()):
                continue  # the wire name of the member before
            raise ValueError(f"{where}: unreadable member {item.strip()!r}")
        name, inner = m.groups()
        after = re.fullmatch(r'JSON name "([^"]*)"', items[k + 1].strip()) \
            if k + 1 < len(items) else None
        json_name = after.group(1) if after else None
        parts = [p.strip() for p in re.split(r"[;,]", inner)]
        typ, enum = parse_type(re.sub(r"^an? (`[A-Za-z0-9_]+`) record$", r"\1", parts[0]), where)
        loc, wire, rules = "body", json_name, {}
        for p in parts[1:]:
            h = re.fullmatch(r'(header|query) "([^"]*)"', p)
            q = re.fullmatch(r'"([^"]*)"', p)
            if h:
                loc, wire = {"header": "header", "query": "querystring"}[h.group(1)], h.group(2)
            elif q:
                wire = q.group(1)
            elif p in ("output only", "never validated"):
                continue
            else:
                rules.update(rules_in_words(re.sub(r"^tagged ", "", p), where))
        if wire is None:
            raise ValueError(f"{where}: no wire name for {name}")
        if enum:
            rules["enum"] = enum
        out.append((name, typ, loc, wire, rules, where, False))
    return out


def inline_members(text, where):
    """The members of a cell "`A`: text, required, min 1; `B`: list of text, required"."""
    out = []
    for item in text.split(";"):
        m = re.fullmatch(r"\s*`([A-Za-z0-9_]+)`:\s*([^,]+)(?:,(.*))?", item)
        if not m:
            raise ValueError(f"{where}: unreadable member {item.strip()!r}")
        typ, enum = parse_type(m.group(2), where)
        rules = parse_rules(m.group(3) or "", where)
        if enum:
            rules["enum"] = enum
        out.append((m.group(1), typ, "body", None, rules, where, False))
    return out


def parse_reports(text, where):
    """The problems a `Validate` reports, as written: "`A` unset; `A` empty; `B` shorter than
    20 bytes; then the problems of each set element of `Tags`"."""
    out = []
    text = re.split(r"\.(?:\s|$)", text.strip(), maxsplit=1)[0]
    for item in text.split(";"):
        p = item.strip()
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` unset", p)
        if m:
            out.append((m.group(1), "required"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` empty", p)
        if m:
            out.append((m.group(1), "min 1"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` shorter than ([0-9]+) bytes?", p)
        if m:
            out.append((m.group(1), f"min {m.group(2)}"))
            continue
        # The "| Record | Checks in order |" table: "`A` absent; `A` set and shorter than 1".
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` absent", p)
        if m:
            out.append((m.group(1), "required"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` set and (?:shorter than|below) ([0-9.]+)", p)
        if m:
            out.append((m.group(1), f"min {norm_min(m.group(2))}"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)` set", p)
        if m:
            out.append((m.group(1), "required"))
            continue
        m = re.fullmatch(r"`([A-Za-z0-9_]+)`, when set, at least ([0-9.]+)", p)
        if m:
            out.append((m.group(1), f"min {norm_min(m.group(2))}"))
            continue
        # "`A` at least 900", "`A` required, at least 20", "`A` required"
        m = re.fullmatch(r"`([A-Za-z0-9_]+)`( required)?(?:,? at least ([0-9.]+))?", p)
        if m and (m.group(2) or m.group(3)):
            if m.group(2):
                out.append((m.group(1), "required"))
            if m.group(3):
                out.append((m.group(1), f"min {norm_min(m.group(3))}"))
            continue
        # "then the elements of `A`, of `B` and of `C`"
        m = re.fullmatch(r"then the elements of ((?:`[A-Za-z0-9_]+`(?:, of | and of )?)+)", p)
        if m:
            out.extend((n, "elements") for n in NAME.findall(m.group(1)))
            continue
        m = re.fullmatch(r"then,?(?: when `[A-Za-z0-9_]+` is set,)? the problems of each set "
                         r"element of `([A-Za-z0-9_]+)`", p)
        if m:
            out.append((m.group(1), "elements"))
            continue
        raise ValueError(f"{where}: unreadable report {p!r}")
    return out


def parse_head(rec, text, where):
    t = text
    low = t.lower()
    if "exception" in low.split(";")[0]:
        rec.role = "exception"
    elif low.startswith("input of"):
        rec.role = "input"
        rec.op = NAME.search(t).group(1)
    elif low.startswith("output of"):
        rec.role = "output"
        rec.op = NAME.search(t).group(1)
    elif low.startswith("nested") or low.startswith("held by"):
        rec.role = "nested"
    else:
        raise ValueError(f"{where}: unknown role in {text!r}")
    if re.search(r"\bno body\b", t):
        rec.nopayload = True
    m = re.search(r"body is (?:the )?member `([A-Za-z0-9_]+)`", t)
    if m:
        rec.payload = m.group(1)
    if re.search(r"(checked by|has) `Validate`", t):
        rec.validate = True
    elif "no `Validate`" in t:
        rec.validate = False
    else:
        raise ValueError(f"{where}: no Validate mark in {text!r}")


PAGING = re.compile(r'"([^"]*)"\s*/\s*"([^"]*)"\s*/\s*(?:"([^"]*)"|empty|none)')

# The headers of the tables this script reads, to the kind of table. Headers are compared with
# their section references left out: "Operation (<section>)" reads "Operation", "Operation in
# <section>" reads "Operation in".
TABLES = {
    ("Member", "Value"): "member-value",
    ("Record", "Operation", "Member", "Type", "Tag constraints"): "record-members",
    ("Record", "Operation", "Members in order: type, tag constraints",
     "`Validate` reports, in this order"): "record-inline",
    ("Record", "Operation"): "record-empty",
    ("Record", "Held by", "Operations"): "held-by",
    ("Operation", "Input record", "Output record", "Paged", "Records specified in"): "ops-family",
    ("Operation", "Input record", "Output record", "Operation in"): "ops-io",
    ("Waiter", "Order", "`State`", "`Matcher`", "`Expected`"): "acceptors",
}

STATES = {"SuccessWaiterState": "success", "FailureWaiterState": "failure",
          "RetryWaiterState": "retry"}

MATCHERS = {"PathAllWaiterMatch": "pathAll", "PathWaiterMatch": "path",
            "PathAnyWaiterMatch": "pathAny", "PathListWaiterMatch": "pathList",
            "StatusWaiterMatch": "status", "ErrorWaiterMatch": "error"}


def without_references(cell):
    """A header cell without its section reference: "Operations (<section>)" is "Operations",
    "Held by (record, member; <section>)" is "Held by", "Operation in <section>" is
    "Operation in"."""
    cell = re.sub(r"\s*\([^()]*\)$", "", cell)
    return re.sub(r" in [A-Z][a-z]+$", " in", cell)


def table_kind(hdr):
    # Some documents write their column names in lower case ("| member | type | wire |").
    hdr = [h[:1].upper() + h[1:] if h[:1].islower() else h for h in hdr]
    if hdr[:2] == ["Record", "Checks in order"] or (hdr[0] == "Record"
                                                     and hdr[-1] == "Tests in order"):
        return "checks-order"
    if hdr == ["Code", "Exception"]:
        return "code-table"
    if hdr[:4] == ["Operation", "Path", "Input", "Output"]:
        return "ops-path"
    if hdr == ["Field", "Value"]:
        return "member-value"
    if hdr[:2] == ["Input record", "Required members, in check order"]:
        return "required-order"
    if hdr[:5] == ["Operation", "Method", "Path", "Input", "Output"] and len(hdr) == 6 \
            and hdr[5].startswith("Paging"):
        return "ops-io-paging"
    if hdr[0].startswith("Error code") and len(hdr) == 2:
        return "code-table"
    if hdr[0].startswith("Error code") and len(hdr) > 1 and hdr[1].startswith("Further members"):
        return "further-members"
    if hdr[:3] == ["Record", "Member", "Type"] and len(hdr) > 3:
        return "record-rows"  # | Record | Member | Type | Required | Minimum | Other | or | Tags |
    if hdr[0] == "Operation" and len(hdr) > 3 and hdr[1] == "Method and path":
        return "ops-method-path"
    if hdr[0] == "Operation" and "Input / output" in hdr:
        return "ops-slash"
    if hdr[0] == "Operation" and "Method" in hdr and "Input record" in hdr:
        return "ops-full"
    kind = TABLES.get(tuple(without_references(h) for h in hdr))
    if kind:
        return kind
    if hdr[0] in ("Paged operation", "Operation") and len(hdr) == 3 \
            and hdr[1].startswith("Input members copied"):
        return "paging-copy"
    if hdr[:2] == ["Waiter", "Operation polled"]:
        return "waiters"
    if hdr[0] == "Member" and len(hdr) > 1 and hdr[1].startswith("`WaitUntil"):
        return "waiter-record"
    if hdr[0] == "Member":
        return "members"
    if hdr[0] == "Operation" and len(hdr) >= 5 and hdr[1] == "Method":
        return "ops-method"
    if hdr[0] == "Error record":
        return "error-records"
    if hdr[0] == "Exception" and hdr[1:] == ["`Error`"]:
        return "error-texts"
    if hdr[0] == "Exception":
        return "exceptions"
    return None


def named_members(text, where):
    """The members of a prose list "`A` (text, required, min 1), `B` (list of `User`
    (<section>), required)": (name, type, rules)."""
    out = []
    i = 0
    while True:
        m = re.compile(r"`([A-Za-z0-9_]+)` \(").search(text, i)
        if not m:
            break
        depth, j = 1, m.end()
        while j < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[j], 0)
            j += 1
        inner = text[m.end(): j - 1]
        parts, buf, d = [], "", 0
        for ch in inner:
            d += {"(": 1, ")": -1}.get(ch, 0)
            if ch in ",;" and d == 0:
                parts.append(buf.strip())
                buf = ""
            else:
                buf += ch
        parts.append(buf.strip())
        parts = [p for p in parts if p and not re.fullmatch(XREF, p)]
        typ, enum = parse_type(parts[0], where)
        rules = {}
        for p in parts[1:]:
            rules.update(parse_rules(p, where))
        if enum:
            rules["enum"] = enum
        out.append((m.group(1), typ, rules))
        i = j
    return out


def read_bullet(name, text, where):
    """A record of a neighbouring section's prose list, or None when the line is no such
    record."""
    if not re.match(r"(input record of|output record of|record held by|record with the members)",
                    text) and "members in declared order:" not in text:
        return None
    fact = {"name": name, "where": where, "members": [], "complete": False, "validate": None,
            "paged": None, "body": None}
    roles = re.findall(r"(input|output) record of `([A-Za-z0-9_]+)`", text)
    if roles:
        fact["role"] = roles[0][0]
        fact["ops"] = sorted({op for _, op in roles})
    else:
        fact["role"], fact["ops"] = "nested", []
    if re.search(r"\b[Ii]ts `Validate`", text):
        fact["validate"] = True
    if "for a page walk" in text or "the page walk reads" in text:
        fact["paged"] = True
    if "response body of its operation is discarded" in text:
        fact["body"] = "discarded"
    elif "filled by the query decoder" in text:
        fact["body"] = "decoded"
    if "without members" in text:
        fact["complete"] = True
    m = re.search(r"(Members named here|members in declared order|record with the members): ?(.*)$",
                  text)
    if m:
        rest = m.group(2)
        rest = re.split(r", held by |\. Held ", rest)[0]
        fact["members"] = named_members(rest, where)
        fact["complete"] = m.group(1) != "Members named here"
    return fact


def read_lines(ref, lines, first, doc, deprecated, reading):
    cur = None
    hdr, kind = None, None
    para = ""  # the last line of prose
    in_reports = False
    waiter_cols = []
    for i, line, where, section in doc_lines(lines, first, doc, deprecated, reading):
        for m in ENDPOINT_KEY.finditer(line):
            ref.fact(ref.service, "endpoint-key", m.group(1) or m.group(2), where,
                     "the endpoint key")
        for m in SIGNING_NAME.finditer(line):
            ref.fact(ref.service, "signing-name", m.group(1), where, "the signing name")
        for m in CLIENT_INFO_PROSE.finditer(line):
            for key, value in zip(("service-name", "id", "api-version"), m.groups()):
                ref.fact(ref.service, key, value, where, key)
        for m in PAGINATOR_PROSE.finditer(line):
            for key, value in zip(("InputTokens", "OutputTokens", "LimitToken"), m.groups()):
                ref.fact(ref.page_defaults, key, value, where, f"the paginator's {key}")
        ref.only_paged.update(ONLY_PAGED.findall(line))
        if line.startswith("#"):
            cur, hdr, kind = None, None, None
            continue
        if not line.startswith("|"):
            if line.strip() == "":
                hdr, kind = None, None
                continue
            following = next((x for x in lines[i:i + 3] if x.strip()), "")
            new = read_head(ref, line, where, section, following)
            if new is not None:
                cur = new
                in_reports = False
                continue
            if not line.startswith("- "):
                in_reports = False
            read_prose(ref, line, where, section)
            if REPORTS_INTRO.match(line):
                in_reports = True
            m = BULLET.match(line)
            if m and in_reports:
                ref.reports[m.group(1)] = (parse_reports(m.group(2), where), where)
                rec = ref.records.get(m.group(1))
                if rec is not None:
                    rec.validate = True
            elif m and section.startswith("Services of"):
                fact = read_bullet(m.group(1), m.group(2), where)
                if fact is not None:
                    ref.named.setdefault(fact["name"], []).append(fact)
            m = REPORTS_LINE.match(line)
            if m and cur is not None:
                ref.reports[cur.name] = (parse_reports(m.group(1), where), where)
                cur.validate = True
            para = line
            continue
        if line.startswith("|---") or line.startswith("| ---"):
            continue
        row = cells(line)
        if hdr is None:
            hdr, kind = [h[:1].upper() + h[1:] if h[:1].islower() else h for h in row], \
                table_kind(row)
            if kind == "waiter-record":
                waiter_cols = [NAME.findall(c) for c in row[1:]]
            continue
        if kind is None:
            continue
        if kind == "members" and cur is not None and "Wire name" in hdr and "Place" not in hdr:
            cur.states_items = True  # this dialect names the elements of a list
        if kind == "members" and line.startswith("| `") \
                and exception_table(ref, para, section) is not None:
            exception_table(ref, para, section).append(member_row(hdr, row, where))
        elif kind == "members":
            if cur is not None and line.startswith("| `"):
                cur.members.append(member_row(hdr, row, where))
                if "`Validate`" in hdr:
                    check_validate_column(ref, cur, hdr, row, where)
        elif kind == "record-members":
            if row[0]:
                cur = table_record(ref, NAME.search(row[0]).group(1), row[1], para, where,
                                   section)
            if row[2] and cur is not None:
                cur.members.append(member_row(["Member", "Type", "Tag constraints"], row[2:],
                                              where))
        elif kind == "record-rows":
            if row[0]:
                cur = rows_record(ref, NAME.search(row[0]).group(1), para, where, section)
            if cur is not None and NAME.search(row[1]):
                cur.members.append(rows_member(dict(zip(hdr, row)), where))
        elif kind == "ops-method-path":
            name = NAME.search(row[0]).group(1)
            mp = re.fullmatch(r'([A-Z]+) "([^"]*)"', row[1])
            if mp is None:
                raise ValueError(f"{where}: unreadable method and path {row[1]!r}")
            inp, out = NAME.search(row[2]).group(1), NAME.search(row[3]).group(1)
            o = ref.op(name, where)
            o.update({"method": mp.group(1), "path": mp.group(2), "input": inp, "output": out,
                      "body": "discarded" if "discarded" in row[3] else "decoded",
                      "where": where})
            if "none is paged" in para:
                o["paging"] = None
            if "none is deprecated" in para:
                o["deprecated"] = False
            ref.io_fact(inp, "input", name, where)
            ref.io_fact(out, "output", name, where)
        elif kind == "record-inline":
            cur = table_record(ref, NAME.search(row[0]).group(1), row[1], para, where, section)
            cur.members.extend(inline_members(row[2], where))
            if row[3]:
                ref.reports[cur.name] = (parse_reports(row[3], where), where)
                cur.validate = True
        elif kind == "record-empty":
            cur = table_record(ref, NAME.search(row[0]).group(1), row[1], para, where, section)
            if "no `Validate`" in para:
                cur.validate = False
        elif kind == "held-by":
            ref.nested_names.add(NAME.search(row[0]).group(1))
        elif kind in ("ops-family", "ops-io"):
            name = NAME.search(row[0]).group(1)
            inp, out = NAME.search(row[1]).group(1), NAME.search(row[2]).group(1)
            ref.op_fact(name, "input", inp, where)
            ref.op_fact(name, "output", out, where)
            ref.op_fact(name, "body", "discarded" if "body discarded" in row[2] else "decoded",
                        where)
            ref.io_fact(inp, "input", name, where)
            ref.io_fact(out, "output", name, where)
            if kind == "ops-family":
                ref.op_fact(name, "paged", row[3] == "yes", where)
        elif kind in ("ops-full", "ops-slash"):
            c = dict(zip(hdr, row))
            name = NAME.search(row[0]).group(1)
            if kind == "ops-full":
                inp, out = NAME.search(c["Input record"]).group(1), \
                    NAME.search(c["Output record"]).group(1)
                discarded = "discarded" in c["Response handling"]
            else:
                inp, out = NAME.findall(c["Input / output"])[:2]
                discarded = "body discarded" in c["Paging, output"]
                ref.op_fact(name, "paged", c["Paging, output"] == "paged", where)
            ref.op_fact(name, "method", WIRE.search(c["Method"]).group(1), where)
            ref.op_fact(name, "path", WIRE.search(c["Path template"]).group(1), where)
            ref.op_fact(name, "input", inp, where)
            ref.op_fact(name, "output", out, where)
            ref.op_fact(name, "body", "discarded" if discarded else "decoded", where)
            ref.io_fact(inp, "input", name, where)
            ref.io_fact(out, "output", name, where)
        elif kind == "error-texts" and line.startswith("| `"):
            r = ref.records.get(NAME.search(row[0]).group(1))
            if r is None:
                raise ValueError(f"{where}: the error text of a record no table gives")
            r.error_text = "long" if "\\n" in row[1] else "short"
        elif kind == "further-members" and line.startswith("| `"):
            name = NAME.search(row[0]).group(1)
            ref.code(name, name, where)
            named = [(n, w) for n, w in re.findall(r'`([A-Za-z0-9_]+)` \("([^"]*)"\)', row[1])]
            ref.further_named[name] = (named, where)
        elif kind == "code-table":
            code, name = WIRE.search(row[0]).group(1), NAME.search(row[1]).group(1)
            if hdr[1] == "Constructor":  # the record's constructor, "newError" and its name
                name = re.sub(r"^newError", "", name)
            ref.code(code, name, where)
            r = ref.record_once(name, where, section, "exception")
            r.validate = False
            r.from_code = not r.members
        elif kind == "checks-order":
            name = NAME.search(row[0]).group(1)
            ref.reports[name] = (parse_reports(row[-1], where), where)
        elif kind == "ops-path":  # the method and the absence of paginators are in the prose
            name = NAME.search(row[0]).group(1)
            inp, out = NAME.search(row[2]).group(1), NAME.search(row[3]).group(1)
            method = re.search(r'\bthe HTTP method "([A-Z]+)"', para)
            if method is None:
                raise ValueError(f"{where}: no HTTP method in the line before the table")
            o = ref.op(name, where)
            o.update({"method": method.group(1), "path": WIRE.search(row[1]).group(1),
                      "input": inp, "output": out, "body": "decoded", "where": where})
            if "no paginator" in para:
                o["paging"] = None
            if "or a deprecation note" in para:
                o["deprecated"] = False
            ref.io_fact(inp, "input", name, where)
            ref.io_fact(out, "output", name, where)
        elif kind == "required-order":
            name = NAME.search(row[0]).group(1)
            ref.reports[name] = ([(n, "required") for n in NAME.findall(row[1])], where)
        elif kind == "ops-io-paging":
            name = NAME.search(row[0]).group(1)
            inp, out = NAME.search(row[3]).group(1), NAME.search(row[4]).group(1)
            pg = re.fullmatch(r'"([^"]*)", "([^"]*)", "([^"]*)"; no truncation token', row[5])
            if pg is None and row[5] != "none":
                raise ValueError(f"{where}: unreadable paging {row[5]!r}")
            ref.op(name, where).update({
                "method": row[1], "path": WIRE.search(row[2]).group(1), "input": inp,
                "output": out, "body": "discarded" if "discarded" in row[4] else "decoded",
                "paging": pg.groups() + ("",) if pg else None, "where": where})
            ref.io_fact(inp, "input", name, where)
            ref.io_fact(out, "output", name, where)
        elif kind == "ops-method" and "Paged" in hdr:  # | ... | Paged | Response body |
            c = dict(zip(hdr, row))
            name = NAME.search(row[0]).group(1)
            if c["Paged"] not in ("yes", "no"):
                raise ValueError(f"{where}: paged {c['Paged']!r}, not yes or no")
            o = ref.op(name, where)
            o.update({"method": row[1], "path": WIRE.search(row[2]).group(1),
                      "body": "discarded" if "discarded" in c.get("Response body", "")
                      else "decoded", "paged": c["Paged"] == "yes", "where": where})
        elif kind == "ops-method":
            name = NAME.search(row[0]).group(1)
            pg = PAGING.search(row[4])
            o = ref.op(name, where)
            o.update({"method": row[1], "path": WIRE.search(row[2]).group(1),
                      "body": "discarded" if "discarded" in row[3] else "decoded",
                      "paging": (pg.group(1), pg.group(2), pg.group(3) or "", "") if pg else None,
                      "where": where})
        elif kind == "member-value":
            key, value = NAME.search(row[0]), row[1]
            key = key.group(1) if key else row[0]
            if key in CLIENT_INFO and quoted_or_empty(value) is not None:
                ref.fact(ref.service, CLIENT_INFO[key], quoted_or_empty(value), where, key)
            elif key in ("HTTPMethod", "HTTPPath"):
                ref.op_defaults[key] = (WIRE.search(value).group(1), where)
            elif key in ("InputTokens", "OutputTokens", "LimitToken", "TruncationToken"):
                ref.page_defaults[key] = (";".join(WIRE.findall(value)), where)
        elif kind == "paging-copy":
            name = NAME.search(row[0]).group(1)
            ref.op_fact(name, "paged", True, where)
            ref.op_fact(name, "copied", NAME.findall(row[1]), where)
            items = [NAME.search(p).group(1) for p in re.split(r",(?![^(]*\))", row[2])]
            ref.op_fact(name, "items", items, where)
        elif kind == "waiters":
            name = NAME.search(row[0]).group(1)
            w = ref.waiters.setdefault(name, {"where": where, "acceptors": {}})
            w["op"] = NAME.search(row[1]).group(1)
        elif kind == "waiter-record":
            key = NAME.search(row[0])
            key = key.group(1) if key else row[0]
            prev = None
            for names, value in zip(waiter_cols, row[1:]):
                if value.startswith("the same"):
                    value = prev
                prev = value
                for name in names:
                    w = ref.waiters.setdefault(name, {"where": where, "acceptors": {}})
                    if key == "MaxAttempts":
                        w["attempts"] = int(re.search(r"[0-9]+", value).group(0))
                    elif key == "Delay":
                        w["delay"] = float(re.search(r"([0-9.]+) seconds?", value).group(1))
        elif kind == "acceptors":
            state, matcher = STATES[NAME.search(row[2]).group(1)], \
                MATCHERS[NAME.search(row[3]).group(1)]
            ex = row[4]
            m = re.fullmatch(r"the integer (-?[0-9]+)", ex)
            if m:
                expected = int(m.group(1))
            elif WIRE.search(ex):
                expected = WIRE.search(ex).group(1)
            elif ex in ("true", "false"):
                expected = ex == "true"
            else:
                raise ValueError(f"{where}: unreadable expected value {ex!r}")
            for name in NAME.findall(row[0]):
                w = ref.waiters.setdefault(name, {"where": where, "acceptors": {}})
                w["acceptors"][int(row[1])] = (state, matcher, "", expected)
        elif kind == "exceptions" and line.startswith("| `"):
            name = NAME.search(row[0]).group(1)
            ref.code(WIRE.search(row[1]).group(1) if WIRE.search(row[1]) else name, name, where)
            r = Ref(name, where)
            r.role, r.validate, r.section = "exception", False, section
            for item in row[2].split(";"):
                mm = re.fullmatch(r"\s*`([A-Za-z0-9_]+)`:\s*([^,]+),\s*(.*)", item)
                loc, wire = parse_place(mm.group(3))
                r.members.append((mm.group(1), parse_type(mm.group(2), where)[0], loc,
                                  wire, {}, where, False))
            ref.records[name] = r
        elif kind == "error-records" and line.startswith("| `"):
            name = NAME.search(row[0]).group(1)
            ref.code(name, name, where)  # "each one's error code is its name"
            r = Ref(name, where)
            r.role, r.validate = "exception", False
            r.section = section
            r.member_names = NAME.findall(row[1])  # given by name only: their tables give them
            r.error_text = "long" if "\\n" in row[2] else "short"
            ref.records.setdefault(name, r)


def read_head(ref, line, where, section, following=""):
    """A record head line of any dialect: the new record, else None. `following` is the next
    line that is not blank."""
    m = HEAD.match(line)
    if m and ("input of" in m.group(2) or "output of" in m.group(2)
              or "nested" in m.group(2) or "exception" in m.group(2)
              or "held by" in m.group(2)):
        r = Ref(m.group(1), where)
        r.section = section
        parse_head(r, m.group(2), where)
        return ref.add_record(r)
    m = HEAD_COLON.match(line)
    if m:
        r = Ref(m.group(1), where)
        r.section = section
        r.role = {"input of": "input", "output of": "output", "nested in": "nested"}[m.group(2)]
        text = m.group(3)
        if r.role != "nested":
            ops = NAME.findall(text.split(";")[0])
            r.op = ops[0] if len(ops) == 1 else ops
        r.validate = "has `Validate`" in text
        return ref.add_record(r)
    m = HEAD_PAREN.match(line) or HEAD_COMMA.match(line) or HEAD_PAREN_AFTER.match(line)
    if m:
        r = Ref(m.group(1), where)
        r.section = section
        r.role, r.op = m.group(2), m.group(3)
        if "no `Validate`" in line:
            r.validate = False
        return ref.add_record(r)
    m = HEAD_RECORD.match(line)
    if m:
        inner = m.group(2)
        r = Ref(m.group(1), where)
        r.section = section
        if inner.startswith("input of") or inner.startswith("output of"):
            op = NAME.search(inner) or re.search(r'"([A-Za-z0-9_]+)"', inner)
            if op is None:
                raise ValueError(f"{where}: no operation in {inner!r}")
            r.role, r.op = inner.split(" ")[0], op.group(1)
            ref.op(op.group(1), where)  # named by its record's head only
        elif inner.startswith("nested") or inner.startswith("element of"):
            r.role = "nested"
        else:
            return None  # "Record `Validate` (every input record, ...):" heads no table
        r.nopayload = 'marked "nopayload"' in inner
        pm = re.search(r"\bpayload member `([A-Za-z0-9_]+)`", inner)
        r.payload = pm.group(1) if pm else None
        return ref.add_record(r)
    m = HEAD_OF.match(line)
    if m:
        r = Ref(m.group(1), where)
        r.section, r.role, r.op = section, m.group(2), m.group(3)
        r.nopayload = bool(re.search(r"\bno body\b", m.group(4)))
        return ref.add_record(r)
    m = HEAD_DESC.match(line)
    if m:
        r = Ref(m.group(1), where)
        r.section, r.role = section, "nested"
        if "has `Validate`" in m.group(2):
            r.validate = True
        return ref.add_record(r)
    m = HEAD_SHARED.match(line)
    if m:
        # Records of one table: they share its member list.
        shared = []
        first = None
        for name in NAME.findall(m.group(2)):
            r = ref.record_once(name, where, section, "exception")
            r.validate, r.members, r.where = False, shared, where
            first = first or r
        return first
    m = HEAD_ALONE.match(line)
    if m and m.group(2) is None and not following.lower().startswith("| member |"):
        m = None  # "`New`:" opens the steps of a function, not a record
    if m and m.group(2) in (None, "no members"):
        r = Ref(m.group(1), where)
        r.section, r.nested_unless_io = section, True
        return ref.add_record(r)
    if m and m.group(2).startswith("`"):
        r = Ref(m.group(1), where)
        r.section, r.nested_unless_io = section, True
        r.members = head_members(m.group(2), where)
        ref.add_record(r)
        return None  # no table follows
    m = HEAD_BARE.match(line)
    if m:
        r = Ref(m.group(1), where)
        r.section = section
        r.validate = False
        return ref.add_record(r)
    return None


# The members that a section's exception records share or that one of them adds, given in a
# table after a line of prose: "Members of every error record, in declared order:", "`X` alone
# has two further members, after these two:".
EXC_COMMON = re.compile(r"\bMembers of every (?:error|exception) record\b")

EXC_FURTHER = re.compile(r"^`([A-Za-z0-9_]+)` alone has (?:[a-z]+ )?further members")

# "... Twelve of them have the same members, in this order:" over the members' table
EXC_SAME = re.compile(r"\b[A-Z][a-z]+ of them ha(?:s|ve) the same members, in this order:$")

# "`X` has six members, in this order: `A`, `B` (text, "b"), ...; the four shared ones as above."
EXC_ORDER = re.compile(r"^`([A-Za-z0-9_]+)` has ([a-z]+) members, in this order: (.*?); the [a-z]+ "
                       r"shared ones as above")

# "The thirteen exceptions, in the order of the client's error table: `A`, `B`, ..."
EXC_LIST = re.compile(r"^The [a-z]+ exceptions, in the order of the client's error table: (.*)$")

# 'holds exactly these 13 codes: "A", "B", .... Each code maps to the constructor of the
# exception of the same name.'
CODES_PROSE = re.compile(r'\bholds exactly these ([0-9]+) codes: ((?:"[A-Za-z0-9_]+"(?:, )?)+)\. '
                         r'Each code maps to the constructor of the exception of the same name')

# "`Validate` (the four input records only)"
VALIDATE_INPUTS = re.compile(r"`Validate` \(the ([a-z]+) input records only\)")

# ... or in a list after "Exception records. Each of the ten has the same two members ...:".
EXC_SHARED_PROSE = re.compile(r"^Exception records\. Each of the [a-z]+ has the same ([a-z]+) "
                              r"members")

EXC_BULLET = re.compile(r'^- `([A-Za-z0-9_]+)`: (?:optional )?(.*?), JSON (?:body member|name) '
                        r'"([^"]*)"\.?$')


def exception_table(ref, para, section):
    """The list that a member table after this prose line fills, or None."""
    if EXC_COMMON.search(para) or EXC_SAME.search(para):
        return ref.exception_common.setdefault(section, [])
    m = EXC_FURTHER.match(para)
    if m:
        return ref.exception_further.setdefault(m.group(1), [])
    return None


def read_exception_bullet(ref, line, where, section):
    """A bullet of the shared members of a section's exception records."""
    if section not in ref.shared_count or not line.startswith("- `"):
        return
    m = EXC_BULLET.match(line)
    if m:
        typ, _ = parse_type(m.group(2), where)
        ref.exception_common.setdefault(section, []).append(
            (m.group(1), typ, "body", m.group(3), {}, where, False))
    elif re.match(r"^- `RespMetadata`:", line):
        ref.exception_common.setdefault(section, [])


# "Of `Credentials`, `SecretAccessKey` alone is sensitive": the sensitive mark of a record's
# members, which its table may leave out.
ALONE_SENSITIVE = re.compile(r"\bOf `([A-Za-z0-9_]+)`, `([A-Za-z0-9_]+)` alone is sensitive\b")

# "Exceptions `A`, `B` and `C`, each with the same two members:" and a list of the members.
EXC_SHARED_NAMED = re.compile(r"^Exceptions ((?:`[A-Za-z0-9_]+`(?:, | and )?)+), each with the "
                              r"same ([a-z]+) members")

# "- `Validate` of `A`, `B` and `C`: ..."
VALIDATE_OF = re.compile(r"^- `Validate` of ((?:`[A-Za-z0-9_]+`(?:, | and )?)+):")

# "All inputs have no body": the inputs of the section send none.
INPUTS_NO_BODY = re.compile(r"^All inputs have no body\b")


def read_prose(ref, line, where, section):
    """The prose lists of records without members and of the records that have `Validate`."""
    m = EXC_SHARED_NAMED.match(line)
    if m:
        ref.shared_count[section] = (COUNTS.get(m.group(2)), where)
        for name in NAME.findall(m.group(1)):
            ref.exception_section[name] = section
    m = EXC_ORDER.match(line)
    if m:
        name = m.group(1)
        names, further = [], []
        for item in split_top(m.group(3), ","):
            mm = re.fullmatch(r'`([A-Za-z0-9_]+)`(?: \(([^,]+), "([^"]*)"\))?', item)
            if mm is None:
                raise ValueError(f"{where}: unreadable member {item!r}")
            names.append(mm.group(1))
            if mm.group(2):
                further.append((mm.group(1), parse_type(mm.group(2), where)[0], "body",
                                mm.group(3), {}, where, False))
        if COUNTS.get(m.group(2)) != len(names):
            raise ValueError(f"{where}: {m.group(2)} members, {len(names)} named")
        ref.exception_further[name] = further
        ref.exception_order[name] = names
    m = EXC_LIST.match(line)
    if m:
        names = NAME.findall(re.sub(r"\s*\([^)]*\)", "", m.group(1)))
        count = COUNTS.get(re.match(r"The ([a-z]+)", line).group(1))
        if count is not None and count != len(names):
            raise ValueError(f"{where}: {len(names)} exceptions listed")
        for name in names:
            r = ref.record_once(name, where, section, "exception")
            r.validate = False
            if name in ref.exception_order:
                r.member_names = ref.exception_order[name]
    for m in CODES_PROSE.finditer(line):
        codes = WIRE.findall(m.group(2))
        if len(codes) != int(m.group(1)):
            raise ValueError(f"{where}: {m.group(1)} codes, {len(codes)} listed")
        for code in codes:
            ref.code(code, code, where)
    m = VALIDATE_INPUTS.search(line)
    if m:
        ref.validate_inputs[section] = (COUNTS.get(m.group(1)), where)
    m = VALIDATE_OF.match(line)
    if m:
        ref.validate_lists.append((section, NAME.findall(m.group(1)), where))
    if INPUTS_NO_BODY.match(line):
        ref.inputs_no_body.add(section)
    for m in ALONE_SENSITIVE.finditer(line):
        ref.alone_sensitive[m.group(1)] = (m.group(2), where)
    m = EXC_SHARED_PROSE.match(line)
    if m:
        ref.shared_count[section] = (COUNTS.get(m.group(1)), where)
    read_exception_bullet(ref, line, where, section)
    m = NO_MEMBERS.match(line)
    if m:
        for name, role, op in NO_MEMBERS_ITEM.findall(m.group(1)):
            r = Ref(name, where)
            r.section, r.role, r.op, r.validate, r.prose = section, role, op, False, True
            ref.add_record(r)
    m = WITHOUT_MEMBERS.match(line)
    if m:
        for name in NAME.findall(m.group(2)):
            r = Ref(name, where)
            r.section, r.role, r.validate, r.prose = section, m.group(1), False, True
            ref.add_record(r)
    m = HAVE_NO_MEMBERS.match(line)
    if m:
        for name in NAME.findall(m.group(1)):
            r = Ref(name, where)
            r.section, r.validate, r.prose = section, False, True
            ref.add_record(r)
    for m in VALIDATE_LIST.finditer(line):
        ref.validate_lists.append((section, NAME.findall(m.group(1) or m.group(2)), where))


def table_record(ref, name, op_cell, para, where, section):
    """A record that a row of a table of several records starts; its role is in the line
    before the table ("Input records of ...", "Output records: ...")."""
    r = Ref(name, where)
    r.section = section
    if para.startswith("Input records"):
        r.role = "input"
    elif para.startswith("Output records"):
        r.role = "output"
    else:
        raise ValueError(f"{where}: no role for {name} in the line before its table")
    r.op = NAME.search(op_cell).group(1)
    return ref.add_record(r)


def rows_record(ref, name, para, where, section):
    """A record that a row of "| Record | Member | Type | ... |" starts; the line before the
    table says which records it holds ("Input records, ...", "Output records", "Nested
    records"); the operation tables give the operations."""
    r = Ref(name, where)
    r.section = section
    if para.startswith("Nested records"):
        r.role = "nested"
    elif not (para.startswith("Input records") or para.startswith("Output records")):
        raise ValueError(f"{where}: no role for {name} in the line before its table")
    r.from_rows = True
    return ref.add_record(r)


def rows_member(c, where):
    """A member of a "| Record | Member | Type | ... |" row: the rules are in "Required",
    "Minimum" ("value 900", "length 2") and "Other" columns, or in words in "Tags" ("required,
    minimum length 20; wire name "qrn""); the wire name is the member's own unless given."""
    name = NAME.search(c["Member"]).group(1)
    typ, enum = parse_type(c["Type"], where)
    rules, wire = {}, name
    if "Tags" in c:
        w = re.search(r'\bwire name "([^"]*)"', c["Tags"])
        if w:
            wire = w.group(1)
        rules = rules_in_words(re.sub(r';?\s*wire name "[^"]*"', "", c["Tags"]), where)
    else:
        req = c.get("Required", "")
        if req not in ("", "yes"):
            raise ValueError(f"{where}: required {req!r}, not yes or empty")
        if req == "yes":
            rules["required"] = True
        mn = c.get("Minimum", "")
        if mn:
            m = re.fullmatch(r"(?:value|length) ([0-9.]+)", mn)
            if not m:
                raise ValueError(f"{where}: unreadable minimum {mn!r}")
            rules["min"] = m.group(1)
        rules.update(rules_in_words(c.get("Other", ""), where))
    if enum:
        rules["enum"] = enum
    return name, typ, "body", wire, rules, where, False


def check_validate_column(ref, rec, hdr, row, where):
    """The "`Validate`" column of "Member | Type | Tags | `Validate`" says what the check does;
    it must agree with the Tags column."""
    c = dict(zip(hdr, row))
    said = c["`Validate`"]
    if said.startswith("no `Validate`"):
        if rec.validate is None:
            rec.validate = False
        return
    checks = parse_rules(without_notes(said), where)
    if checks and rec.validate is None:
        rec.validate = True
    tags = rec.members[-1][4]
    want = {k: v for k, v in tags.items() if k in ("required", "min")}
    if checks != want:
        ref.disagree(where, f"{rec.name}.{rec.members[-1][0]}: the Tags say {fmt_rules(want)}, "
                            f"the `Validate` column {fmt_rules(checks)}")

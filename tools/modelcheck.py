#!/usr/bin/env python3
"""Holds a service model file against the service's reference documents.

The reference documents are markdown. Records are a head line followed by a table of their
members, in one of these forms:

    **`CreateThingInput`**: input of operation `CreateThing`; no body; checked by `Validate`
    `CreateRoleInput`: input of `CreateRole`; has `Validate`.
    `GetContextKeysForPolicyResponse`: output of `GetContextKeysForCustomPolicy` and `...`.
    `Tag`: nested in `CreateRoleInput`, `Role` and `User`; has `Validate`.
    `UpdateAccessKeyInput` (input of `UpdateAccessKey`: the new status of one access key):
    `UploadSSHPublicKeyInput`, the input record of `UploadSSHPublicKey` (<section>):
    `User` (no `Validate`):

or rows of a table of several records ("| Record | Operation (<section>) | Member | Type | Tag
constraints |" with continuation rows, "| Record | Operation (<section>) | Members in order:
type, tag constraints | ... |", "| Record | Operation (<section>) |" for records without
members), or
prose lists of records without members ("These records have no members: `A` (output of `X`),
...", "The twelve output records without members: `A`, `B`, ..."). Operations are rows of an
operation table

    | Operation | Method | Path template | Output | Paging (input / output / limit) |
    | Operation | Input record | Output record | Paged | Records specified in |
    | Operation | Input record | Output record | Operation in <section> |

where the last two take the method, path and paging tokens from the documents' "| Member |
Value |" tables of the operation record and the paginator; the client information table gives
the service's names, and "the endpoint key "x"" and "the signing name "x"" in the prose give
the endpoint key and signing name. Waiters are the tables "| Waiter | Operation polled | ... |",
"| Member | `WaitUntilX` | ... |" (attempts and delay) and "| Waiter | Order | `State` |
`Matcher` | `Expected` |"; the paging tables "| Paged operation | Input members copied ... |"
name every member of a paged input and the list members of its output. Besides the tables,
the neighbouring sections list records in prose ("- `X`: input record of `Op` (...); ... Members
named here: `A` (text, required, min 1), ..."), the record sections say which records have
`Validate` ("`Validate` exists on exactly these records: ...") and in what order it reports
("`Validate` reports, in this order: `A` unset; `A` empty; ..."): these are held against the
model too.

The client documents of the data-plane and advisory services add their own forms: heads
"Record `PublishInput` (input of `Publish`; payload member `Payload`):", "`X`, input of `Op`;
no body.", "`X`: one ... of ...; has `Validate`." and "Exception records: `A` and `B` have the
same two members" (one table for several records), member tables "| Member | Type | Place and
wire name | Rules |" with rules in words, column names in lower case, operation tables with
input and output records beside the method and path, error-code tables "| Error code ... |
Exception record |", the paginator and the client information in prose, and the table "|
Record | Checks in order |". "doc.md@N-M" reads a document's lines N to M.

A document with "| Member | Type | Wire | Constraints |" tables is read in the function-service
dialect: a record's head line is its names and a parenthesis or colon,

    `GetFunctionInput` and `DeleteFunctionInput` (two records with the same members; no body)

roles come from "| Operation | Method | Path | Input | Output | Notes |", the service errors
from one table "| Error code and record | Body key of `Message_` | ... |" over common
members, the response events from "| Event type ... | Record | Members |", the waiters from
two tables and the client's constants from "| Item | Value |" and "| Member | Value |".

The documents were written in several dialects of the same vocabulary (columns "Type | Wire |
Rules", "Wire name | Type | Place | Rules", "Value | Wire | Checks", "Value | Constraints",
"Type | Tags | `Validate`", "Type | Tag constraints"; "text", "string"; "min length 1", "at
least 1 byte", "length at least 1", "min 1"); this script reads all of them into the model's
vocabulary (docs/model-format.md) and reports every difference between the model and the
documents: records missing on either side, roles, operations of inputs and outputs, body
marks, the `Validate` mark and the order of its reports, and for every member its name and
order, type, place, wire name and rules; operations with their methods, path templates, input
and output records, outputs (decoded or discarded), deprecation marks, paginators and the
members their page walks copy; waiters with their operations, attempts, delays and acceptors;
the service's names; the error-code table. Where two documents, or two tables, say different
things, that is reported too ("the documents disagree"). Records and operations that the
documents give only in prose are listed as "not in the tables" so that a person checks them by
hand.

Besides these, the script compares each error code with the record it makes, reads the members
of exception records that a table lists by name only from the tables and lists that give them,
compares the payload marks of outputs and event records, and reads the tags of answer records
that the function service's prose gives; it also reads the dialects of the token, sign-in,
edge-runtime v2 and compute-hook documents (docs/model-format.md lists their forms). The
dialects are chosen by DIALECTS; a document, line range or line it cannot read ends the run with
its place and exit status 2. A model's comment '# modelcheck accepts "<difference>": <reason>'
names a difference it makes on purpose: shown, not counted, and a difference itself once the
check no longer finds it.

    python3 tools/modelcheck.py --model src/service/iot/iot.model DOC.md [DOC.md ...]
    python3 tools/modelcheck.py --draft DOC.md ...   # the tables as model lines, for a first draft
    python3 tools/modelcheck.py --prose DOC.md ...   # the records given only in prose

Exit status: 0 when nothing differs, 1 when something does, 2 on a usage or read problem.
Python 3 standard library only.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qevgen  # noqa: E402
import modelcheck_kinds  # noqa: E402
import modelcheck_lists  # noqa: E402
import modelcheck_sm  # noqa: E402

HEAD = re.compile(r"^\*\*`([A-Za-z0-9_]+)`\*\*:?\s*(.*)$")
NAME = re.compile(r"`([A-Za-z0-9_]+)`")
WIRE = re.compile(r'"([^"]*)"')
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
PAGINATOR_PROSE = re.compile(r'input token "([^"]*)", (?:the )?output token "([^"]*)",? (?:and )?'
                             r'(?:the )?limit token "([^"]*)"(?:,? and|,) no truncation token')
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
ENDPOINT_KEY = re.compile(r'\bendpoint key (?:under which [^"]* is )?"([^"]*)"|'
                          r'\bThe key under which the client asks for its endpoint[^"]* '
                          r'is "([^"]*)"')
SIGNING_NAME = re.compile(r'\bsigning name (?:becomes |is )?"([^"]*)"')


class Ref:
    """One record of the documents."""

    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.role = None
        self.op = None  # the operation's name; a list of names for an output of several
        self.nopayload = False
        self.payload = None
        self.validate = None
        self.members = []  # (name, type, location, wire, rules dict, where, whole body)
        self.error_text = None
        self.section = ""
        self.prose = False  # read from a prose list, not from a table
        self.deprecated = False  # the record's deprecated tag
        # the head's "payload: the event stream": the payload is the event-stream member
        self.stream_payload = False
        self.states_items = False  # its table names the XML elements of its lists
        # the record's root (request) element as the documents give it: (element name or "",
        # whether it carries the service namespace, the place that says so or None); None
        # where the dialect says nothing of root elements
        self.root = None

    def ops(self):
        if self.op is None:
            return []
        return list(self.op) if isinstance(self.op, list) else [self.op]


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def scalar_type(text, where):
    t = text.strip()
    enum = None
    m = re.search(r"\(enumeration `([A-Za-z0-9_]+)`\)", t)
    if m:
        enum = m.group(1)
        t = t[: m.start()].strip()
    if re.fullmatch(r'64-bit integer \("long"\)', t):  # the model's two words for one type
        return "long", enum
    m = re.fullmatch(r'signed 64-bit integer \(tag type "(integer|long)"\)', t)
    if m:
        return m.group(1), enum
    t = re.sub(r"\s*\(.*\)$", "", t)  # "(64-bit)", "(base64 on the wire)", a section reference
    words = {"text": "string", "texts": "string", "string": "string", "integer": "integer",
             "integers": "integer", "64-bit integer": "integer", "long": "long",
             "double": "double", "doubles": "double", "boolean": "boolean", "flag": "boolean",
             "timestamp": "timestamp", "time": "timestamp", "point in time": "timestamp",
             "bytes": "blob", "byte list": "blob", "readable stream": "stream"}
    if t in words:
        return words[t], enum
    m = re.fullmatch(r"(?:record )?`([A-Za-z0-9_]+)`(?: records?)?", t)
    if m:
        return m.group(1), enum
    raise ValueError(f"{where}: unknown type {text!r}")


def parse_type(text, where):
    t = text.strip()
    if t.startswith("response metadata") or t.startswith("`ResponseMetadata`"):
        return "ResponseMetadata", None
    m = re.fullmatch(r"map of (texts|integers) by text key", t)
    if m:
        return f"map<{scalar_type(m.group(1), where)[0]}>", None
    m = re.fullmatch(r"list of (.*)", t)
    if m:
        inner, enum = scalar_type(m.group(1), where)
        return f"list<{inner}>", enum
    m = re.fullmatch(r"map of (?:text to |string to )?(.*)", t)
    if m:
        rest = m.group(1)
        if rest.startswith("list of "):
            inner, enum = scalar_type(rest[len("list of "):], where)
            return f"map<list<{inner}>>", enum
        inner, enum = scalar_type(rest, where)
        return f"map<{inner}>", enum
    return scalar_type(t, where)


def parse_rules(text, where):
    rules = {}
    for part in re.split(r"[;,]", text):
        p = re.sub(r"\s*\(declared\)$", "", part.strip())
        if not p or p in ("-", "none"):
            continue
        if p == "required":
            rules["required"] = True
        elif p in ("sensitive", "deprecated"):
            rules[p] = True
        elif p == "idempotency token":
            rules["idempotency"] = True
        elif p in ("nested check", "checked", "each element checked", "each value checked",
                   "each element validated"):
            rules["nested"] = True
        elif p.startswith("enum ") or p.startswith("enumeration "):
            rules["enum"] = NAME.search(p).group(1)
        else:
            m = re.fullmatch(r"(?:min length|min count|min value|min|at least|length at least|"
                             r"value at least) ([0-9.]+)"
                             r"(?: bytes?| elements?| entries| entry)?( \(URI label\))?", p)
            if not m:
                raise ValueError(f"{where}: unknown rule {p!r}")
            if m.group(2):
                rules["uri-min"] = True
            else:
                rules["min"] = m.group(1)
    return rules


def without_notes(text):
    """A cell without its parenthetical notes ("required (no minimum)")."""
    return re.sub(r"\s*\([^)]*\)", "", text)


def parse_place(text):
    """(location, wire) of a "Wire" cell of the first and third dialects."""
    t = text.strip()
    if t in ("-", "(none)") or t.startswith("not in the body"):
        return None, None
    if t == "the whole body":
        return "body", None
    w = WIRE.search(t)
    wire = w.group(1) if w else None
    before = t[: w.start()].strip() if w else t
    loc = {"": "body", "body": "body", "path label": "uri", "path": "uri", "query": "querystring",
           "header": "header", "body member": "body", "member": "body", "JSON member": "body",
           "query key": "querystring"}.get(before)
    if loc is None:
        raise ValueError(f"unknown place {text!r}")
    return loc, wire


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


# ---------------------------------------------------------------------------------------------
# The fourth dialect: head lines of record names, "| Member | Type | Wire | Constraints |",
# roles from "| Operation | Method | Path | Input | Output | Notes |".

NAMES_HEAD = re.compile(r"^((?:`[A-Za-z0-9_]+`(?:, | and ))*`[A-Za-z0-9_]+`)(.*)$")
FURTHER = re.compile(r"((?:`[A-Za-z0-9_]+`(?:, | and ))*`[A-Za-z0-9_]+`) are (?:[a-z]+ )*"
                     r"records with exactly these members")


def split_top(text, sep):
    """`text` split at `sep` outside parentheses."""
    out, depth, cur = [], 0, []
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == sep and depth == 0:
            out.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    out.append("".join(cur))
    return [p.strip() for p in out]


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


class FsReader:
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


def split_start(arg):
    """A document argument is a path, "path@N" for the document from its line N on, or
    "path@N-M" for its lines N to M."""
    path, first, _ = split_range(arg)
    return path, first


def split_range(arg):
    path, sep, span = arg.rpartition("@")
    m = re.fullmatch(r"([0-9]+)(?:-([0-9]+))?", span) if sep else None
    if m and int(m.group(1)) > 0:
        return path, int(m.group(1)), int(m.group(2)) if m.group(2) else None
    if sep and not os.path.exists(arg) and os.path.exists(path):
        raise ValueError(f"{arg}: unreadable line range {span!r} (expected N for line N on or "
                         f"N-M for lines N to M, counted from 1)")
    return arg, 1, None


DEPRECATED = re.compile(r'"This operation, ([A-Za-z0-9_]+), has been deprecated"')

PAGING = re.compile(r'"([^"]*)"\s*/\s*"([^"]*)"\s*/\s*(?:"([^"]*)"|empty|none)')

# XREF: a reference to another section of the documents, a capitalised word and the section's
# number ("Section 2.1"); such references stand in parentheses after names and open headings.
XREF = r"[A-Z][a-z]+ [0-9A-Z][0-9A-Z.]*"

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
CLIENT_INFO = {"ServiceName": "service-name", "ServiceID": "id", "APIVersion": "api-version",
               "JSONVersion": "json-version", "TargetPrefix": "target-prefix"}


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


def quoted_or_empty(text):
    m = WIRE.search(text)
    if m:
        return m.group(1)
    return "" if text.strip().startswith("empty") else None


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


class Reference:
    """What the documents say: records, operations, waiters, the service, and where two of
    them disagree."""

    def __init__(self):
        self.records = {}
        self.ops = {}
        self.codes = {}  # error code -> (the record it makes, where)
        self.exception_common = {}  # section -> the members its exception records share
        self.exception_further = {}  # exception record -> its further members
        self.further_named = {}  # exception record -> ([(member, wire)], where) named in a list
        self.shared_count = {}  # section -> (the number of members its exceptions share, where)
        self.alone_sensitive = {}  # record -> (its one sensitive member, where)
        self.exception_section = {}  # exception record -> the section that gives its members
        self.inputs_no_body = set()  # the sections whose inputs send no body
        self.exception_order = {}  # exception record -> its members' names in order
        self.validate_inputs = {}  # section -> (the number of its inputs, all with `Validate`)
        self.waiters = {}
        self.service = {}
        self.named = {}  # record -> [facts of a prose list]
        self.reports = {}  # record -> [(member, check)]
        self.validate_lists = []  # (section, names, where)
        self.conflicts = []
        self.nested_names = set()
        self.io = {}  # record -> (role, [operations], where) from the operation tables
        self.op_defaults = {}
        self.page_defaults = {}
        self.only_paged = set()
        self.events = []  # (event type, record, where) of the response streams
        self.unknown_events = set()  # the records of events of any other type

    def record_once(self, name, where, section, role):
        """The record of that name, made when the documents name it the first time (an
        error-code table and the record's own table may both give an exception)."""
        r = self.records.get(name)
        if r is None:
            r = Ref(name, where)
            r.section, r.role = section, role
            self.records[name] = r
        elif r.role != role:
            self.disagree(where, f"{name} is a {role} record here, a {r.role} at {r.where}")
        return r

    def facts(self):
        """How much the documents have said: a document that adds nothing is unread."""
        return (len(self.records), len(self.ops), len(self.codes), len(self.service),
                len(self.named), len(self.reports), len(self.waiters), len(self.events),
                len(self.io), len(self.op_defaults), len(self.page_defaults),
                sum(len(r.members) for r in self.records.values()))

    def code(self, code, record, where):
        old = self.codes.get(code)
        if old is not None and old[0] != record:
            self.disagree(where, f"error code {code} makes {record} here, {old[0]} at {old[1]}")
        elif old is None:
            self.codes[code] = (record, where)

    def disagree(self, where, text):
        self.conflicts.append(f"{where}: the documents disagree: {text}")

    def fact(self, table, key, value, where, what):
        """Sets table[key] = value, reporting a value that differs from an earlier one."""
        old = table.get(key)
        if old is not None and old[0] != value:
            self.disagree(where, f"{what} is {value!r} here, {old[0]!r} at {old[1]}")
            return
        if old is None:
            table[key] = (value, where)

    def op(self, name, where):
        return self.ops.setdefault(name, {"where": where})

    def op_fact(self, name, key, value, where):
        o = self.op(name, where)
        if key in o and o[key] != value:
            self.disagree(where, f"{name}: {key} {value!r} here, {o[key]!r} at {o['where']}")
            return
        o[key] = value

    def add_record(self, ref):
        old = self.records.get(ref.name)
        if old is not None and getattr(old, "from_code", False) and ref.role == "exception":
            self.records[ref.name] = ref  # the code table named it; here is its own table
            return ref
        if ref.name in self.records:
            raise ValueError(f"{ref.where}: {ref.name} given twice "
                             f"(first at {self.records[ref.name].where})")
        self.records[ref.name] = ref
        return ref

    def io_fact(self, record, role, op, where):
        old = self.io.get(record)
        if old is None:
            self.io[record] = (role, [op], where)
        elif old[0] != role:
            self.disagree(where, f"{record} is the {role} of {op} here, the {old[0]} of "
                                 f"{', '.join(old[1])} at {old[2]}")
        elif op not in old[1]:
            old[1].append(op)


class Reading:
    """What the documents said so far, and the readers of their dialects."""

    def __init__(self):
        self.ref = Reference()
        self.deprecated = set()  # operations named in a deprecation note
        self.fs = None  # the function-service dialect's reader, once a document needs it
        self.sm = None  # the systems-manager dialects' reader, likewise
        self.xr = None  # the object-storage dialects' reader, likewise
        self.lists = None  # the record-list dialect's reader, likewise
        self.keys = None  # the JSON-key dialect's reader, likewise
        self.where = None  # the line being read

    def function_service(self):
        self.fs = self.fs or FsReader(self.ref)
        return self.fs

    def systems_manager(self):
        self.sm = self.sm or modelcheck_sm.Reader(self.ref, sys.modules[__name__])
        return self.sm

    def object_storage(self):
        self.xr = self.xr or XmlReader(self.ref)
        return self.xr

    def record_lists(self):
        modelcheck_lists.bind(sys.modules[__name__])
        self.lists = self.lists or modelcheck_lists.ListReader(self.ref)
        return self.lists

    def json_keys(self):
        modelcheck_lists.bind(sys.modules[__name__])
        self.keys = self.keys or modelcheck_lists.KeyReader(self.ref)
        return self.keys

    def finish(self):
        if self.fs is not None:
            self.fs.finish()
        if self.sm is not None:
            self.sm.finish()
        if self.xr is not None:
            self.xr.finish()
        if self.lists is not None:
            self.lists.finish()
        if self.keys is not None:
            self.keys.finish()
        finish(self.ref, self.deprecated)


def read_fs_document(reading, lines, first, doc):
    read_fs_lines(reading.function_service(), lines, first, doc, reading.deprecated, reading)


def read_kinds_document(reading, lines, first, doc):
    modelcheck_kinds.read(sys.modules[__name__], reading.ref, lines, first, doc, reading)


def read_sm_document(reading, lines, first, doc):
    reading.systems_manager().read(lines, first, doc, reading)


def read_xml_document(reading, lines, first, doc):
    read_xml_lines(reading.object_storage(), lines, first, doc, reading.deprecated, reading)


def read_lists_document(reading, lines, first, doc):
    modelcheck_lists.read_lines(reading.record_lists(), lines, first, doc, reading.deprecated,
                                reading)


def read_keys_document(reading, lines, first, doc):
    modelcheck_lists.read_lines(reading.json_keys(), lines, first, doc, reading.deprecated,
                                reading)


def read_tables_document(reading, lines, first, doc):
    read_lines(reading.ref, lines, first, doc, reading.deprecated, reading)


# DIALECTS: the dialects a document may be written in, as (name, a test of the document's
# lines and the first line to read, the reader of its lines); the first whose test holds reads
# the document. A dialect of its own adds its test and reader here (its reader may keep state
# in `Reading`, as the function-service reader does, and put it together in `Reading.finish`).
DIALECTS = [
    ("definition kinds", lambda lines, first: modelcheck_kinds.MARK in lines, read_kinds_document),
    ("function service", lambda lines, first: FS_MARK in lines, read_fs_document),
    ("systems manager", lambda lines, first: bool(modelcheck_sm.MARKS & set(lines)),
     read_sm_document),
    # the object-storage documents also hold other clients' Parts: only the range read counts
    ("object storage",
     lambda lines, first: any(line.startswith(XML_MARKS) for line in lines[first - 1:]),
     read_xml_document),
    # the certificate-manager and code-signing documents, and the log service's
    ("JSON keys", modelcheck_lists.key_dialect, read_keys_document),
    ("record lists", modelcheck_lists.list_dialect, read_lists_document),
    ("record tables", lambda lines, first: True, read_tables_document),
]

# The faults of reading a line that no rule of its dialect expected.
UNREADABLE = (AttributeError, KeyError, IndexError, TypeError, StopIteration)


def read_documents(paths):
    """Everything the documents say, in document order (a path "doc.md@N" from line N on).
    A document, a line range or a line this script cannot read is a ValueError."""
    reading = Reading()
    for arg in paths:
        path, first, last = split_range(arg)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        doc = os.path.basename(path)
        if first > len(lines) or (last is not None and (last < first or last > len(lines))):
            raise ValueError(f"{arg}: lines {first} to {last or 'the end'} are not in {doc} "
                             f"({len(lines)} lines)")
        if last is not None:
            lines = lines[:last]
        before = reading.ref.facts()
        name, _, reader = next(d for d in DIALECTS if d[1](lines, first))
        try:
            reader(reading, lines, first, doc)
        except UNREADABLE as e:
            raise ValueError(f"{reading.where}: a line the {name} dialect cannot read "
                             f"({type(e).__name__}: {e})") from None
        except ValueError as e:
            if str(e).startswith(f"{doc}:"):
                raise
            raise ValueError(f"{reading.where}: {e}") from None
        if reading.ref.facts() == before:
            raise ValueError(f"{arg}: nothing in it that this script reads: no record, "
                             f"operation, error code or client table of a dialect it knows")
    try:
        reading.finish()
    except UNREADABLE as e:
        raise ValueError(f"the documents' records cannot be put together "
                         f"({type(e).__name__}: {e})") from None
    return reading.ref


# FS_MARK: the member-table head that marks a document of the function-service dialect.
FS_MARK = "| Member | Type | Wire | Constraints |"


def doc_lines(lines, first, doc, deprecated, reading):
    """Each line of a document from line `first` on, as (number, line, place, section): the
    place ("doc:N") is also the reading's current one, the section is the title of the last
    heading (a heading line carries its own), and the operations the line calls deprecated are
    added to `deprecated`."""
    section = ""
    for i, line in enumerate(lines, 1):
        if i < first:
            continue
        where = reading.where = f"{doc}:{i}"
        deprecated.update(m.group(1) for m in DEPRECATED.finditer(line) if m.group(1) != "X")
        if line.startswith("#"):
            section = re.sub(rf"^#+\s*({XREF}:\s*)?", "", line).strip()
        yield i, line, where, section


def read_fs_lines(fs, lines, first, doc, deprecated, reading):
    for i, line, where, section in doc_lines(lines, first, doc, deprecated, reading):
        if line.startswith("#"):
            fs.mode = None
            continue
        fs.line(lines, i, line, where, section)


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
COUNTS = {w: i for i, w in enumerate(
    "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
    "fifteen sixteen seventeen eighteen nineteen twenty".split())}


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


def give_exception_members(ref):
    """The members of the exception records that a table lists by name only, or whose section
    gives the members they all share."""
    for section, (count, where) in ref.shared_count.items():
        got = len(ref.exception_common.get(section, [])) + 1  # and RespMetadata
        if count is not None and got != count:
            raise ValueError(f"{where}: {count} shared members, {got} read from the list")
    for name, r in ref.records.items():
        if r.role != "exception" or r.members:
            continue
        section = ref.exception_section.get(name, r.section)
        common = {m[0]: m for m in ref.exception_common.get(section, [])}
        further = {m[0]: m for m in ref.exception_further.get(name, [])}
        names = getattr(r, "member_names", None)
        if names is None:
            if section not in ref.exception_common:
                continue
            names = list(common) + list(further)
        members = []
        for n in names:
            m = further.get(n) or common.get(n)
            if m is None:
                raise ValueError(f"{r.where}: {name}.{n} is in no member table")
            members.append(m)
        r.members = members or [("RespMetadata", "ResponseMetadata", None, None, {}, r.where,
                                 False)]


def finish(ref, deprecated):
    """Roles and operations from the operation tables, the defaults of the operation tables
    without methods, and the documents' own lists of the records with `Validate`."""
    for name, (member, where) in ref.alone_sensitive.items():
        r = ref.records.get(name)
        if r is None or not any(m[0] == member for m in r.members):
            raise ValueError(f"{where}: {name}.{member} is in no table")
        for i, m in enumerate(r.members):
            rules = {k: v for k, v in m[4].items() if k != "sensitive"}
            if m[0] == member:
                rules["sensitive"] = True
            r.members[i] = m[:4] + (rules,) + m[5:]
    for section, (count, where) in ref.validate_inputs.items():
        mine = [r for r in ref.records.values() if r.section == section and r.role != "exception"]
        inputs = [r for r in mine if r.role == "input" or ref.io.get(r.name, ("",))[0] == "input"]
        if len(inputs) != count:
            raise ValueError(f"{where}: {count} input records, {len(inputs)} in the section")
        for r in mine:
            if r.validate is None:
                r.validate = r in inputs
    for r in ref.records.values():
        # Records of "| Record | Member | Type |" tables have `Validate` when the table of the
        # checks in order lists them.
        if getattr(r, "from_rows", False) and r.validate is None and ref.reports:
            r.validate = r.name in ref.reports
    for name, r in ref.records.items():
        io = ref.io.get(name)
        if r.role is None:
            if name in ref.nested_names:
                r.role = "nested"
            elif io is not None:
                r.role = io[0]
            elif getattr(r, "nested_unless_io", False):
                r.role = "nested"  # no operation table names it
            else:
                raise ValueError(f"{r.where}: no role for {name}")
        if r.role in ("input", "output") and io is not None:
            ops = sorted(io[1])
            if r.op is None:
                r.op = ops[0] if len(ops) == 1 else ops
            elif io[0] != r.role or sorted(r.ops()) != ops:
                ref.disagree(io[2], f"{name} is the {io[0]} of {', '.join(ops)} here, the "
                                    f"{r.role} of {', '.join(r.ops())} at {r.where}")
        if r.role in ("input", "output") and r.op is None:
            raise ValueError(f"{r.where}: no operation for {name}")
        if r.role == "input" and r.section in ref.inputs_no_body:
            r.nopayload = True
    for name, (role, ops, where) in ref.io.items():
        if name not in ref.records:
            ref.disagree(where, f"{name}, the {role} of {', '.join(ops)}, has no table")
    for name, o in ref.ops.items():
        if "paged" not in o and ref.only_paged:
            o["paged"] = name in ref.only_paged
        if "method" not in o and ref.op_defaults:
            o["method"] = ref.op_defaults.get("HTTPMethod", (None,))[0]
            o["path"] = ref.op_defaults.get("HTTPPath", (None,))[0]
        d = ref.page_defaults
        if "paging" not in o and "paged" in o and (not o["paged"] or "InputTokens" in d):
            o["paging"] = (d["InputTokens"][0], d["OutputTokens"][0],
                           d.get("LimitToken", ("",))[0],
                           d.get("TruncationToken", ("",))[0]) if o["paged"] else None
    give_exception_members(ref)
    for name in deprecated:
        if name in ref.ops:
            ref.ops[name]["deprecated"] = True
    for section, names, where in ref.validate_lists:
        for name in names:
            r = ref.records.get(name)
            if r is not None and r.validate is False:
                ref.disagree(where, f"{name} has `Validate` here, none at {r.where}")
        for r in ref.records.values():
            if r.section == section and r.validate and r.name not in names:
                ref.disagree(where, f"{r.name} has no `Validate` here, one at {r.where}")
            if r.section == section and r.validate is None and r.role != "exception":
                r.validate = r.name in names  # the list is all the section says of it


# ---------------------------------------------------------------------------------------------
# The object-storage dialects: member tables "| Member | Kind | Place and wire name | Rules |"
# (placements in words: 'element "X", items "Y"', 'element "X", flattened', 'header map, prefix
# "x-"', 'body (payload), element "X", service namespace') and "| Member | Type | Bound to | Wire
# name | Rules |" (places path, query, header, header prefix, element, attribute, body, none),
# record heads "`X`: input of ...", tables of several records, and the client's tables: the
# operation tables with their extra steps, the paging table, the waiter table, the event table
# and the client information.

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
XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance"
# The wire forms these dialects give, compared only for their members.
WIRE_FORM_RULES = ("ts", "marshal-as", "flattened", "xmlAttribute", "locationNameList", "xmlURI")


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


class XmlReader:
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


def read_xml_lines(xr, lines, first, doc, deprecated, reading):
    section = ""
    for i, line in enumerate(lines, 1):
        if i < first:
            continue
        where = reading.where = f"{doc}:{i}"
        deprecated.update(m.group(1) for m in DEPRECATED.finditer(line) if m.group(1) != "X")
        for m in ENDPOINT_KEY.finditer(line):
            xr.ref.fact(xr.ref.service, "endpoint-key", m.group(1), where, "the endpoint key")
        for m in SIGNING_NAME.finditer(line):
            xr.ref.fact(xr.ref.service, "signing-name", m.group(1), where, "the signing name")
        if line.startswith("#"):
            xr.mode, xr.head, xr.cur, xr.group = None, None, None, []
            section = re.sub(rf"^#+\s*({XREF}:\s*)?", "", line).strip()
            continue
        xr.line(line, where, section)


# ---------------------------------------------------------------------------------------------


def model_rules(m):
    rules = {}
    for k, v in m.rules.items():
        if k in ("required", "sensitive", "deprecated"):
            rules[k] = True
        elif k == "idempotency":
            rules["idempotency"] = True
        elif k in ("min", "validate-min"):
            rules[k] = v
        elif k == "enum":
            rules["enum"] = v
        elif k == "nested":
            rules["nested"] = True
        elif k == "suppressedJSONValue":
            rules[k] = True
        elif k == "locationNameList":
            rules[k] = v
        elif k in WIRE_FORM_RULES:
            # a namespace is the XML Schema instance's or the service's own
            rules[k] = v if k != "xmlURI" else "xsi" if v == XSI_NAMESPACE else "service"
    return rules


def norm_min(v):
    f = float(v)
    return str(int(f)) if f == int(f) else str(f)


def model_ops(rec):
    return sorted(rec.tags.get("op", []))


def compare(model, records, ops, exception_members):
    diffs = []

    def d(where, text):
        diffs.append(f"{where}: {text}")

    mrecs = model.records
    for name, ref in sorted(records.items()):
        rec = mrecs.get(name)
        if rec is None:
            d(ref.where, f"record {name} is not in the model")
            continue
        if rec.role != ref.role:
            d(ref.where, f"{name}: role {rec.role} in the model, {ref.role} here")
        if ref.op and model_ops(rec) != sorted(ref.ops()):
            d(ref.where, f"{name}: op={','.join(model_ops(rec))} in the model, "
                         f"{','.join(sorted(ref.ops()))} here")
        if bool("nopayload" in rec.tags) != ref.nopayload:
            d(ref.where, f"{name}: no-body mark differs")
        payload = ref.payload or next((m[0] for m in ref.members if m[6]), None)
        if payload != rec.tags.get("payload"):
            d(ref.where, f"{name}: payload {rec.tags.get('payload')} in the model, "
                         f"{ref.payload} here")
        if ref.deprecated != bool(rec.tags.get("deprecated")):
            d(ref.where, f"{name}: deprecated {bool(rec.tags.get('deprecated'))} in the model, "
                         f"{ref.deprecated} here")
        if ref.validate is not None and ("validate" in rec.tags) != ref.validate:
            d(ref.where, f"{name}: Validate mark differs")
        if ref.role == "exception":
            members = [m for m in ref.members if m[0] != "RespMetadata"]
            if not ref.members:
                members = exception_members(name)
        else:
            members = ref.members
        if ref.error_text:
            long_text = any(m.name not in ("Message_",) for m in rec.members)
            if long_text != (ref.error_text == "long"):
                d(ref.where, f"{name}: error text form differs")
        mm = list(rec.members)
        names_ref = [m[0] for m in members]
        names_mod = [m.name for m in mm]
        if names_ref != names_mod:
            d(ref.where, f"{name}: members {names_mod} in the model, {names_ref} here")
            continue
        for (mname, typ, loc, wire, rules, where, whole), m in zip(members, mm):
            if str(m.type) != typ:
                d(where, f"{name}.{mname}: type {str(m.type)} in the model, {typ} here")
            if whole and rec.tags.get("payload") != mname:
                d(where, f"{name}.{mname}: the whole body, but not the payload member")
            if whole:
                loc = None  # the payload member's place and wire name are the body's
            if loc is not None and m.location != loc:
                d(where, f"{name}.{mname}: place {m.location} in the model, {loc} here")
            w = wire if wire is not None else mname
            if loc is not None and m.wire != w:
                d(where, f"{name}.{mname}: wire name {m.wire!r} in the model, {w!r} here")
            mr = model_rules(m)
            rr = dict(rules)
            rr.pop("uri-min", False)
            if not rr.pop("wire-forms", False):  # only some dialects give the wire forms
                for k in WIRE_FORM_RULES:
                    if k != "locationNameList":  # compared where the tables state items
                        mr.pop(k, None)
            # A path label's minimum of 1 is derived; either spelling is the same rule.
            if loc == "uri" and typ == "string":
                if mr.get("min") in ("1", 1):
                    mr.pop("min")
                if rr.get("min") == "1":
                    rr.pop("min")
            if "min" in mr:
                mr["min"] = norm_min(mr["min"])
            if "min" in rr:
                rr["min"] = norm_min(rr["min"])
            # The nested mark is derived from the held record; only the tables that mark it
            # are compared for it.
            if not any("nested" in r[4] for r in members) and not ref_marks_nested(ref):
                mr.pop("nested", None)
            if not ref.states_items:
                mr.pop("locationNameList", None)
            if mr != rr:
                d(where, f"{name}.{mname}: rules {fmt_rules(mr)} in the model, "
                         f"{fmt_rules(rr)} here")
    for name, rec in sorted(mrecs.items()):
        if name not in records:
            d(rec.where, f"record {name} is not in the tables (check it by hand)")
    mops = model.operations
    for name, ref in sorted(ops.items()):
        op = mops.get(name)
        if op is None:
            d(ref["where"], f"operation {name} is not in the model")
            continue
        if ref.get("method") is not None and op.method != ref["method"]:
            d(ref["where"], f"{name}: method {op.method} in the model, {ref['method']} here")
        if ref.get("path") is not None and op.path != ref["path"]:
            d(ref["where"], f"{name}: path {op.path} in the model, {ref['path']} here")
        if "body" in ref and op.flags.get("body") != ref["body"]:
            d(ref["where"], f"{name}: body={op.flags.get('body')} in the model, {ref['body']} here")
        if bool(op.flags.get("deprecated")) != bool(ref.get("deprecated")):
            d(ref["where"], f"{name}: deprecated {bool(op.flags.get('deprecated'))} in the model, "
                            f"{bool(ref.get('deprecated'))} here")
        for key in ("contentmd5", "signer"):  # the operation traits some tables give
            if key in ref and (op.flags.get(key) or None) != (ref[key] or None):
                d(ref["where"], f"{name}: {key} {op.flags.get(key)} in the model, {ref[key]} here")
        if "eventstream" in ref and bool(op.flags.get("eventstream")) != ref["eventstream"]:
            d(ref["where"], f"{name}: eventstream {bool(op.flags.get('eventstream'))} in the "
                            f"model, {ref['eventstream']} here")
        if "hostprefix" in ref and op.flags.get("hostprefix") != ref["hostprefix"]:
            d(ref["where"], f"{name}: host prefix {op.flags.get('hostprefix')!r} in the model, "
                            f"{ref['hostprefix']!r} here")
        for role in ("input", "output"):
            if role in ref:
                rec = mrecs.get(ref[role])
                have = [n for n, r in mrecs.items() if r.role == role and name in model_ops(r)]
                if rec is None or rec.role != role or name not in model_ops(rec):
                    d(ref["where"], f"{name}: {role} {', '.join(have) or 'none'} in the model, "
                                    f"{ref[role]} here")
        if "paging" in ref:
            pg = model.paginators.get(name)
            mine = None if pg is None else (pg["input"], pg["output"], pg.get("limit", ""),
                                            pg.get("truncation", ""))
            if mine != ref["paging"]:
                d(ref["where"], f"{name}: paging {mine} in the model, {ref['paging']} here")
        if "copied" in ref and op.input is not None:
            have = [m.name for m in op.input.members]
            if have != ref["copied"]:
                d(ref["where"], f"{name}: a page walk copies {have} in the model, "
                                f"{ref['copied']} here")
        if "items" in ref and op.output is not None:
            have = {m.name for m in op.output.members}
            missing = [i for i in ref["items"] if i not in have]
            if missing:
                d(ref["where"], f"{name}: the page items {missing} are not members of "
                                f"{op.output.name} in the model")
    for name, op in sorted(mops.items()):
        if name not in ops:
            d(op.where, f"operation {name} is not in the tables (check it by hand)")
    return diffs


# ACCEPTS: a model's comment that names one difference from the documents that the model makes
# on purpose, and why: '# modelcheck accepts "<the difference's text>": <the reason>'.
ACCEPTS = re.compile(r'^#\s*modelcheck accepts "((?:[^"\\]|\\.)*)":\s*(.*)$')


def apply_accepted(path, diffs):
    """The differences that the model does not accept, and the lines of those it accepts. An
    accepted difference that the check no longer finds is a difference itself."""
    with open(path, encoding="utf-8") as f:
        accepts = [(i, m.group(1).replace('\\"', '"'), m.group(2))
                   for i, line in enumerate(f, 1) if (m := ACCEPTS.match(line.strip()))]
    left, shown = [], []
    used = set()
    for d in diffs:
        hit = next(((i, text, why) for i, text, why in accepts if text in d), None)
        if hit is None:
            left.append(d)
        else:
            used.add(hit[0])
            shown.append(f"accepted by {path}:{hit[0]}: {d} ({hit[2]})")
    for i, text, _ in accepts:
        if i not in used:
            left.append(f"{path}:{i}: the accepted difference \"{text}\" is not found")
    return left, shown


def compare_codes(model, path, ref):
    """The error-code table: every code of the documents, and the record each one makes. An
    exception record that no table gives a code has the code of its name."""
    diffs = []
    codes = dict(ref.codes)
    for n, r in ref.records.items():
        if r.role == "exception" and not any(rec == n for rec, _ in codes.values()):
            codes[n] = (n, r.where)
    mcodes = {code: (rec, where) for where, code, rec in model.errors}
    for code, (rec, where) in sorted(codes.items()):
        mine = mcodes.get(code)
        if mine is None:
            diffs.append(f"{path}: error code {code} is not in the error-code table")
        elif mine[0] != rec:
            diffs.append(f"{mine[1]}: error code {code} makes {mine[0]} in the "
                         f"model, {rec} at {where}")
    for code, (rec, where) in sorted(mcodes.items()):
        if code not in codes:
            diffs.append(f"{path}: error code {code} is not in the documents")
    return diffs


def compare_further(model, ref):
    """The further members (beside the message) of the exception records a list names."""
    diffs = []
    for name, (named, where) in sorted(ref.further_named.items()):
        rec = model.records.get(name)
        if rec is None:
            continue
        mine = [(m.name, m.wire) for m in rec.members if m.name not in ("Message_", "Message")]
        if mine != named:
            diffs.append(f"{where}: {name}: further members {mine} in the model, {named} here")
    return diffs


def compare_waiters(model, waiters):
    diffs = []
    for full, w in sorted(waiters.items()):
        name = full[len("WaitUntil"):] if full.startswith("WaitUntil") else full
        mw = model.waiters.get(name)
        if mw is None:
            diffs.append(f"{w['where']}: waiter {name} is not in the model")
            continue
        if "op" in w and mw.op != w["op"]:
            diffs.append(f"{w['where']}: {name}: op={mw.op} in the model, {w['op']} here")
        if "attempts" in w and mw.attempts != w["attempts"]:
            diffs.append(f"{w['where']}: {name}: attempts={mw.attempts} in the model, "
                         f"{w['attempts']} here")
        if "delay" in w and mw.delay_ms != int(round(w["delay"] * 1000)):
            diffs.append(f"{w['where']}: {name}: delay {mw.delay_ms / 1000:g} s in the model, "
                         f"{w['delay']:g} s here")
        if w["acceptors"]:
            want = [w["acceptors"][k] for k in sorted(w["acceptors"])]
            have = [(a["state"], a["matcher"], a["argument"], a["value"]) for a in mw.acceptors]
            if have != want:
                diffs.append(f"{w['where']}: {name}: acceptors {have} in the model, {want} here")
    if waiters:
        for name, mw in sorted(model.waiters.items()):
            if "WaitUntil" + name not in waiters:
                diffs.append(f"{mw.where}: waiter {name} is not in the tables (check it by hand)")
    return diffs


def compare_service(model, service):
    svc = model.service
    have = {"service-name": svc.get("service-name", svc["name"]), "id": svc["id"],
            "api-version": svc["api-version"], "json-version": svc["json-version"],
            "target-prefix": svc["target-prefix"], "endpoint-key": svc["endpoint-key"],
            "signing-name": svc["signing-name"], "protocol": svc["protocol"]}
    return [f"{where}: service {key}={have[key]!r} in the model, {value!r} here"
            for key, (value, where) in sorted(service.items()) if have[key] != value]


def compare_events(model, ref):
    """The event types of the response streams and their unknown-event records."""
    if not ref.events:
        return []
    where = ref.events[0][2]
    mine = sorted((t, r) for s in model.streams.values() for _, t, r in s.events)
    theirs = sorted((t, r) for t, r, _ in ref.events)
    diffs = []
    if mine != theirs:
        diffs.append(f"{where}: event types {mine} in the model, {theirs} here")
    unknown = sorted(s.settings["unknown"] for s in model.streams.values())
    if unknown != sorted(ref.unknown_events):
        diffs.append(f"{where}: unknown-event records {unknown} in the model, "
                     f"{sorted(ref.unknown_events)} here")
    return diffs


def service_namespaces(model, records):
    """The URIs that the model gives the members that the documents place in the service
    namespace."""
    uris = {}
    for name, ref in records.items():
        rec = model.records.get(name)
        if rec is None:
            continue
        mine = {m.name: m for m in rec.members}
        for mname, _, _, _, rules, where, _ in ref.members:
            m = mine.get(mname)
            if rules.get("xmlURI") == "service" and m is not None and "xmlURI" in m.rules:
                uris.setdefault(m.rules["xmlURI"], f"{name}.{mname} ({where})")
    return uris


def compare_roots(model, records):
    """The root element of each record whose dialect speaks of root elements, and its
    namespace: the service's own (the one URI that the members in the service namespace carry
    in the model) or none. Returns the differences and how many places gave a root element."""
    diffs = []
    uris = service_namespaces(model, records)
    if len(uris) > 1:
        diffs.append("the model gives the service namespace as several URIs: " +
                     ", ".join(f"{u!r} on {on}" for u, on in sorted(uris.items())))
    stated = 0
    for name, ref in sorted(records.items()):
        rec = model.records.get(name)
        if ref.root is None or rec is None:
            continue
        element, in_service, where = ref.root
        stated += where is not None
        where = where or ref.where
        mine = rec.tags.get("locationName", "")
        if mine != element:
            diffs.append(f"{where}: {name}: root element {mine or 'none'!r} in the model, "
                         f"{element or 'none'!r} here")
        uri = rec.tags.get("xmlURI")
        if in_service and (uri is None or (uris and uri not in uris)):
            known = f" ({' or '.join(map(repr, sorted(uris)))})" if uris else ""
            diffs.append(f"{where}: {name}: root element namespace {uri or 'none'!r} in the "
                         f"model, the service namespace{known} here")
        elif not in_service and uri is not None:
            diffs.append(f"{where}: {name}: root element namespace {uri!r} in the model, none "
                         f"here")
    return diffs, stated


def expected_reports(rec):
    """The problems the record's `Validate` reports, in order, by the model's rules."""
    out = []
    for m in rec.members:
        if m.rules.get("required"):
            out.append((m.name, "required"))
        if "min" in m.rules:
            out.append((m.name, f"min {norm_min(m.rules['min'])}"))
        elif m.location == "uri" and m.type.kind == "string":  # a path label's derived 1
            out.append((m.name, "min 1"))
    for m in rec.members:
        if m.rules.get("nested"):
            out.append((m.name, "elements"))
    return out


def compare_reports(model, reports):
    diffs = []
    for name, (said, where) in sorted(reports.items()):
        rec = model.records.get(name)
        if rec is None:
            continue
        have = expected_reports(rec)
        if have != said:
            diffs.append(f"{where}: {name}: Validate reports {have} by the model, {said} here")
    return diffs


def compare_named(model, named):
    """The records of the neighbouring sections' prose lists."""
    diffs = []
    mrecs = model.records
    for name, f in [(n, f) for n in sorted(named) for f in named[n]]:
        rec = mrecs.get(name)
        where = f["where"]
        if rec is None:
            diffs.append(f"{where}: record {name} is not in the model")
            continue
        if rec.role != f["role"]:
            diffs.append(f"{where}: {name}: role {rec.role} in the model, {f['role']} here")
        if f["ops"] and model_ops(rec) != f["ops"]:
            diffs.append(f"{where}: {name}: op={','.join(model_ops(rec))} in the model, "
                         f"{','.join(f['ops'])} here")
        if f["validate"] is not None and ("validate" in rec.tags) != f["validate"]:
            diffs.append(f"{where}: {name}: Validate mark differs")
        for op in (f["ops"] if f["role"] in ("input", "output") else []):
            mop = model.operations.get(op)
            if mop is None:
                continue
            if f["paged"] and op not in model.paginators:
                diffs.append(f"{where}: {name}: {op} is paged here, not in the model")
            if f["body"] and mop.flags.get("body") != f["body"] and f["role"] == "output":
                diffs.append(f"{where}: {name}: body={mop.flags.get('body')} in the model, "
                             f"{f['body']} here")
        members = {m.name: m for m in rec.members}
        if f["complete"] and [m[0] for m in f["members"]] != [m.name for m in rec.members]:
            diffs.append(f"{where}: {name}: members {[m.name for m in rec.members]} in the "
                         f"model, {[m[0] for m in f['members']]} here")
            continue
        for mname, typ, rules in f["members"]:
            m = members.get(mname)
            if m is None:
                diffs.append(f"{where}: {name}.{mname} is not in the model")
                continue
            if str(m.type) != typ:
                diffs.append(f"{where}: {name}.{mname}: type {m.type} in the model, {typ} here")
            mr = {k: v for k, v in model_rules(m).items() if k != "nested"}
            rr = dict(rules)
            rr.pop("nested", None)
            for r in (mr, rr):
                if "min" in r:
                    r["min"] = norm_min(r["min"])
            if mr != rr:
                diffs.append(f"{where}: {name}.{mname}: rules {fmt_rules(mr)} in the model, "
                             f"{fmt_rules(rr)} here")
    return diffs


def check_interface(model, path):
    """The generated service interface: every form of every operation, in byte-wise order."""
    diffs = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    names = re.findall(r"virtual (?!~)[^;]*?\b([A-Z][A-Za-z0-9_]*)\(", text)
    want = []
    for name, op in model.operations.items():
        want += [name, name + "Request", name + "WithContext"]
        if name in model.paginators:
            want += [name + "Pages", name + "PagesWithContext"]
    for w in model.waiters:
        want += ["WaitUntil" + w, "WaitUntil" + w + "WithContext"]
    want.sort(key=lambda n: n.encode())
    if names != want:
        missing = sorted(set(want) - set(names))
        extra = sorted(set(names) - set(want))
        first = next((i for i, (a, b) in enumerate(zip(names, want)) if a != b), None)
        diffs.append(f"{path}: interface methods differ: {len(names)} there, {len(want)} "
                     f"expected; missing {missing[:5]}, extra {extra[:5]}, first out of order "
                     f"at {first}")
    return diffs, len(names)


MARKS_NESTED = set()


def ref_marks_nested(ref):
    return ref.where.split(":")[0] in MARKS_NESTED


def fmt_rules(r):
    out = []
    for k in sorted(r):
        out.append(k if r[k] is True else f"{k}={r[k]}")
    return "[" + " ".join(out) + "]"


# ---------------------------------------------------------------------------------------------


def derived_validate(records):
    """The records that have `Validate` by the model's rule, and the members with a nested check."""
    sent = set()
    todo = [n for n, r in records.items() if r.role == "input"]
    while todo:
        n = todo.pop()
        if n in sent or n not in records:
            continue
        sent.add(n)
        for m in records[n].members:
            todo.extend(re.findall(r"[A-Z][A-Za-z0-9_]*", m[1]))
    checked = set()
    changed = True
    while changed:
        changed = False
        for n in sent:
            if n in checked:
                continue
            for mname, typ, loc, wire, rules, where, whole in records[n].members:
                target = re.findall(r"[A-Z][A-Za-z0-9_]*", typ)
                if ("required" in rules or "min" in rules or "validate-min" in rules
                        or (loc == "uri" and typ == "string" and records[n].role == "input")
                        or any(t in checked for t in target)):
                    checked.add(n)
                    changed = True
                    break
    return checked


def draft_service(service):
    """The service line the documents give (the client's name is the service id), when they
    give its id and protocol."""
    svc = {k: v for k, (v, _) in service.items()}
    if "id" not in svc or "protocol" not in svc:
        return []
    name = svc["id"]
    line = (f'service {name} namespace={re.sub(r"[^a-z0-9]", "", name.lower())} '
            f'protocol={svc["protocol"]}')
    for key in ("id", "api-version", "endpoint-key", "signing-name", "json-version",
                "target-prefix"):
        line += f' {key}="{svc.get(key, "")}"'
    if svc.get("service-name", name) != name:
        line += f' service-name="{svc["service-name"]}"'
    return [line, ""]


def draft_streams(records, ref):
    """The event-stream lines: one stream per event-stream member, with the documents' events."""
    out = []
    for r in records.values():
        for m in r.members:
            if not m[1].startswith("eventstream<"):
                continue
            stream = m[1][len("eventstream<"):-1]
            unknown = sorted(ref.unknown_events)
            out.append(f"eventstream {stream}" + (f" unknown={unknown[0]}" if unknown else ""))
            out += [f'event {stream} "{t}" {rec}' for t, rec, _ in ref.events]
    return out + [""] if out else []


def draft(records, ops, waiters=None, ref=None):
    """The tables as a model: the service, operations, paginators, waiters, event streams and
    error codes, then the records in the documents' order."""
    checked = derived_validate(records)
    out = []
    section = None
    for name, r in records.items():
        if r.section != section:
            section = r.section
            out.append("# " + "-" * 93)
            out.append(f"# {section}.")
            out.append("")
        head = f"record {name} {r.role}"
        if r.op:
            head += f" op={','.join(sorted(r.ops()))}"
        head += " validate" if name in checked else " no-validate"
        if r.nopayload:
            head += " nopayload"
        if r.payload:
            head += f" payload={r.payload}"
        if r.deprecated:
            head += " deprecated"
        out.append(head)
        members = r.members
        if r.role == "exception" and not members:
            members = [("Message_", "string", "body", "message", {}, r.where, False)]
        for mname, typ, loc, wire, rules, where, whole in members:
            if mname == "RespMetadata":
                continue
            if whole or loc is None:
                loc = "body"
            rules = dict(rules)
            rules.pop("uri-min", None)
            rules.pop("nested", None)
            if name in checked and any(t in checked
                                       for t in re.findall(r"[A-Z][A-Za-z0-9_]*", typ)):
                rules["nested"] = True
            line = f'member {mname} {typ} {loc} "{wire if wire is not None else mname}"'
            for k in ("required", "min", "validate-min", "nested", "sensitive", "idempotency",
                      "enum", "deprecated", "suppressedJSONValue") + WIRE_FORM_RULES:
                if k in rules:
                    line += f" {k}" if rules[k] is True else f" {k}={rules[k]}"
            out.append(line)
        out.append("")
    ops_out, pages = [], []
    for name in sorted(ops):
        o = ops[name]
        line = f'operation {name} {o.get("method")} "{o.get("path")}"'
        if o.get("paging"):
            line += " paged"
            i, p, lim, trunc = o["paging"]
            pages.append(f"paginator {name} input={i} output={p}" + (f" limit={lim}" if lim else "")
                         + (f" truncation={trunc}" if trunc else ""))
        if o.get("eventstream"):
            line += " eventstream"
        line += f' body={o.get("body")}'
        if o.get("hostprefix"):
            line += f' hostprefix="{o["hostprefix"]}"'
        if o.get("deprecated"):
            line += " deprecated"
        if o.get("contentmd5"):
            line += " contentmd5"
        if o.get("signer"):
            line += f" signer={o['signer']}"
        ops_out.append(line)
    waits = []
    for full, w in sorted((waiters or {}).items()):
        name = full[len("WaitUntil"):]
        waits.append(f"waiter {name} op={w.get('op')} attempts={w.get('attempts')} "
                     f"delay={w.get('delay', 0):g}")
        for k in sorted(w["acceptors"]):
            state, matcher, arg, expected = w["acceptors"][k]
            value = (f'"{expected}"' if isinstance(expected, str) else
                     str(expected).lower() if isinstance(expected, bool) else str(expected))
            waits.append(f"acceptor {name} {state} {matcher}"
                         + (f' argument="{arg}"' if arg else "") + f" expected={value}")
    errs = [f"error {n} {n}" for n, r in sorted(records.items()) if r.role == "exception"]
    head = draft_service(ref.service) if ref is not None else []
    streams = draft_streams(records, ref) if ref is not None else []
    return "\n".join(head + ops_out + [""] + pages + [""] + waits + [""] + streams + errs + [""]
                     + out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--model")
    ap.add_argument("--draft", action="store_true")
    ap.add_argument("--prose", action="store_true", help="list the records given only in prose")
    ap.add_argument("--interface", help="the generated <ns>iface/interface.h to check")
    ap.add_argument("docs", nargs="+")
    a = ap.parse_args(argv)
    MARKS_NESTED.clear()
    try:
        ref = read_documents(a.docs)
    except (OSError, ValueError) as e:
        print(f"modelcheck: {e}", file=sys.stderr)
        return 2
    records, ops, codes = ref.records, ref.ops, ref.codes
    for arg in a.docs:
        path, _ = split_start(arg)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # Tables that mark nested checks: the third dialect's words, and every table of the
        # function-service dialect.
        if re.search(r"\| (nested check|checked|each element checked|each element "
                     r"validated) \|", text) or FS_MARK in text:
            MARKS_NESTED.add(os.path.basename(path))
    if a.prose:
        for name, r in records.items():
            if r.prose:
                print(f"{r.where}: {name} ({r.role} of {','.join(r.ops())})")
        for name, facts in sorted(ref.named.items()):
            if name not in records:
                print(f"{facts[0]['where']}: {name} (named only in a prose list)")
        return 0
    if a.draft:
        print(draft(records, ops, ref.waiters, ref))
        return 0
    if not a.model:
        ap.error("--model or --draft")
    try:
        model = qevgen.read_model(a.model, a.model)
    except (OSError, qevgen.ModelError) as e:
        print(f"modelcheck: {e}", file=sys.stderr)
        return 2
    mrecs = model.records
    for op in model.operations.values():
        op.input = next((r for r in mrecs.values() if r.role == "input"
                         and op.name in model_ops(r)), None)
        op.output = next((r for r in mrecs.values() if r.role == "output"
                          and op.name in model_ops(r)), None)

    def exception_members(name):
        return [(m.name, str(m.type), m.location, m.wire, {}, mrecs[name].where, False)
                for m in mrecs[name].members] if name in mrecs else []

    diffs = list(ref.conflicts)
    diffs += compare(model, records, ops, exception_members)
    diffs += compare_waiters(model, ref.waiters)
    diffs += compare_service(model, ref.service)
    diffs += compare_events(model, ref)
    more, roots = compare_roots(model, records)
    diffs += more
    diffs += compare_reports(model, ref.reports)
    diffs += compare_named(model, ref.named)
    diffs += compare_codes(model, a.model, ref)
    diffs += compare_further(model, ref)
    if a.interface:
        try:
            more, n = check_interface(model, a.interface)
        except OSError as e:
            print(f"modelcheck: {e}", file=sys.stderr)
            return 2
        diffs += more
        print(f"interface: {n} methods")
    try:
        diffs, accepted = apply_accepted(a.model, diffs)
    except OSError as e:
        print(f"modelcheck: {e}", file=sys.stderr)
        return 2
    for line in accepted:
        print(line)
    for line in diffs:
        print(line)
    print(f"{len(diffs)} difference(s); {len(records)} records and {len(ops)} operations in the "
          f"tables, {len(model.records)} records and {len(model.operations)} operations in the "
          f"model" + (f"; {roots} root elements read" if roots else ""))
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

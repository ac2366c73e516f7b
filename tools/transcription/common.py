"""What every dialect shares: the records and facts read from the documents (`Ref`,
`Reference`), table cells, types and rules in the model's vocabulary, and `doc_lines`, the one
walk over a document's lines that the readers use."""

import os
import re


NAME = re.compile(r"`([A-Za-z0-9_]+)`")

WIRE = re.compile(r'"([^"]*)"')

PAGINATOR_PROSE = re.compile(r'input token "([^"]*)", (?:the )?output token "([^"]*)",? (?:and )?'
                             r'(?:the )?limit token "([^"]*)"(?:,? and|,) no truncation token')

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

# XREF: a reference to another section of the documents, a capitalised word and the section's
# number ("Section 2.1"); such references stand in parentheses after names and open headings.
XREF = r"[A-Z][a-z]+ [0-9A-Z][0-9A-Z.]*"

CLIENT_INFO = {"ServiceName": "service-name", "ServiceID": "id", "APIVersion": "api-version",
               "JSONVersion": "json-version", "TargetPrefix": "target-prefix"}


def quoted_or_empty(text):
    m = WIRE.search(text)
    if m:
        return m.group(1)
    return "" if text.strip().startswith("empty") else None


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


# The faults of reading a line that no rule of its dialect expected.
UNREADABLE = (AttributeError, KeyError, IndexError, TypeError, StopIteration)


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


COUNTS = {w: i for i, w in enumerate(
    "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
    "fifteen sixteen seventeen eighteen nineteen twenty".split())}

XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance"

# The wire forms these dialects give, compared only for their members.
WIRE_FORM_RULES = ("ts", "marshal-as", "flattened", "xmlAttribute", "locationNameList", "xmlURI")


def norm_min(v):
    f = float(v)
    return str(int(f)) if f == int(f) else str(f)


def fmt_rules(r):
    out = []
    for k in sorted(r):
        out.append(k if r[k] is True else f"{k}={r[k]}")
    return "[" + " ".join(out) + "]"

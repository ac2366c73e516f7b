#!/usr/bin/env python3
"""Holds a service model file against the service's reference documents.

The reference documents are markdown: every record is a head line

    **`CreateThingInput`**: input of operation `CreateThing`; no body; checked by `Validate`

followed by a table of its members, and every operation is a row of an operation table

    | Operation | Method | Path template | Output | Paging (input / output / limit) |

The documents were written in several dialects of the same vocabulary (columns "Type | Wire |
Rules", "Wire name | Type | Place | Rules" or "Value | Wire | Checks"; "text", "string";
"min length 1", "at least 1 byte"); this script reads all of them into the model's vocabulary
(docs/model-format.md) and reports every difference between the model and the documents:
records missing on either side, roles, operations of inputs and outputs, body marks, the
`Validate` mark, and for every member its name and order, type, place, wire name and rules;
operations with their methods, path templates, outputs (decoded or discarded), deprecation
marks and paginators; the error-code table. Records and operations that the documents give
only in prose are listed as "not in the tables" so that a person checks them by hand.

    python3 tools/modelcheck.py --model src/service/iot/iot.model DOC.md [DOC.md ...]
    python3 tools/modelcheck.py --draft DOC.md ...   # the tables as model lines, for a first draft

Exit status: 0 when nothing differs, 1 when something does, 2 on a usage or read problem.
Python 3 standard library only.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qevgen  # noqa: E402

HEAD = re.compile(r"^\*\*`([A-Za-z0-9_]+)`\*\*:?\s*(.*)$")
NAME = re.compile(r"`([A-Za-z0-9_]+)`")
WIRE = re.compile(r'"([^"]*)"')


class Ref:
    """One record of the documents."""

    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.role = None
        self.op = None
        self.nopayload = False
        self.payload = None
        self.validate = None
        self.members = []  # (name, type, location, wire, rules dict, where)
        self.error_text = None
        self.section = ""


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def scalar_type(text, where):
    t = text.strip()
    enum = None
    m = re.search(r"\(enumeration `([A-Za-z0-9_]+)`\)", t)
    if m:
        enum = m.group(1)
        t = t[: m.start()].strip()
    t = re.sub(r"\s*\(.*\)$", "", t)  # "(64-bit)", "(base64 on the wire)"
    words = {"text": "string", "string": "string", "integer": "integer", "integers": "integer",
             "long": "long", "double": "double", "doubles": "double", "boolean": "boolean",
             "timestamp": "timestamp", "bytes": "blob"}
    if t in words:
        return words[t], enum
    m = re.fullmatch(r"(?:record )?`([A-Za-z0-9_]+)`", t)
    if m:
        return m.group(1), enum
    raise ValueError(f"{where}: unknown type {text!r}")


def parse_type(text, where):
    t = text.strip()
    if t.startswith("response metadata"):
        return "ResponseMetadata", None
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
        p = part.strip()
        if not p or p == "-":
            continue
        if p == "required":
            rules["required"] = True
        elif p in ("sensitive", "deprecated"):
            rules[p] = True
        elif p == "idempotency token":
            rules["idempotency"] = True
        elif p in ("nested check", "checked", "each element checked", "each value checked"):
            rules["nested"] = True
        elif p.startswith("enum "):
            rules["enum"] = NAME.search(p).group(1)
        else:
            m = re.fullmatch(r"(?:min length|min count|min value|min|at least) ([0-9.]+)"
                             r"(?: bytes?| elements?| entries| entry)?( \(URI label\))?", p)
            if not m:
                raise ValueError(f"{where}: unknown rule {p!r}")
            if m.group(2):
                rules["uri-min"] = True
            else:
                rules["min"] = m.group(1)
    return rules


def parse_place(text):
    """(location, wire) of a "Wire" cell of the first and third dialects."""
    t = text.strip()
    if t in ("-", "(none)"):
        return None, None
    if t == "the whole body":
        return "body", None
    w = WIRE.search(t)
    wire = w.group(1) if w else None
    before = t[: w.start()].strip() if w else t
    loc = {"": "body", "body": "body", "path label": "uri", "path": "uri", "query": "querystring",
           "header": "header"}.get(before)
    if loc is None:
        raise ValueError(f"unknown place {text!r}")
    return loc, wire


def member_row(hdr, row, where):
    c = dict(zip(hdr, row))
    name = NAME.search(c["Member"]).group(1)
    if "Place" in c:  # Member | Wire name | Type | Place | Rules
        typ, enum = parse_type(c["Type"], where)
        place = c["Place"]
        loc = {"body": "body", "URI label": "uri", "query": "querystring", "header": "header",
               "not on the wire": None}[place]
        w = WIRE.search(c["Wire name"])
        wire = w.group(1) if w else None
        rules = parse_rules(c.get("Rules", ""), where)
    elif "Value" in c:  # Member | Value | Wire | Checks
        typ, enum = parse_type(c["Value"], where)
        loc, wire = parse_place(c["Wire"])
        rules = parse_rules(c.get("Checks", ""), where)
    else:  # Member | Type | Wire | Rules
        typ, enum = parse_type(c["Type"], where)
        loc, wire = parse_place(c["Wire"])
        rules = parse_rules(c.get("Rules", ""), where)
    if enum:
        rules["enum"] = enum
    whole_body = c.get("Wire", "").strip() == "the whole body"
    return name, typ, loc, wire, rules, where, whole_body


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


def split_start(arg):
    """A document argument is a path, or "path@N" for the document from its line N on."""
    path, sep, start = arg.rpartition("@")
    if sep and start.isdigit():
        return path, int(start)
    return arg, 1


DEPRECATED = re.compile(r'"This operation, ([A-Za-z0-9_]+), has been deprecated"')

PAGING = re.compile(r'"([^"]*)"\s*/\s*"([^"]*)"\s*/\s*(?:"([^"]*)"|empty|none)')


def read_reference(paths):
    records, ops, codes = {}, {}, {}
    deprecated = set()
    for arg in paths:
        path, first = split_start(arg)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        cur = None
        hdr = None
        section = ""
        for i, line in enumerate(lines, 1):
            if i < first:
                continue
            where = f"{os.path.basename(path)}:{i}"
            deprecated.update(m.group(1) for m in DEPRECATED.finditer(line)
                              if m.group(1) != "X")
            if line.startswith("#"):
                cur, hdr = None, None
                section = re.sub(r"^#+\s*(Part [0-9.]+:\s*)?", "", line).strip()
                continue
            m = HEAD.match(line)
            if m and ("input of" in m.group(2) or "output of" in m.group(2)
                      or "nested" in m.group(2) or "exception" in m.group(2)
                      or "held by" in m.group(2)):
                cur = Ref(m.group(1), where)
                cur.section = section
                parse_head(cur, m.group(2), where)
                if cur.name in records:
                    raise ValueError(f"{where}: {cur.name} given twice "
                                     f"(first at {records[cur.name].where})")
                records[cur.name] = cur
                hdr = None
                continue
            if line.startswith("| Member"):
                hdr = cells(line)
                continue
            if line.startswith("| Operation |"):
                hdr = cells(line)
                continue
            if line.startswith("| Error record |") or line.startswith("| Exception |"):
                hdr = cells(line)
                continue
            if line.startswith("|---") or line.startswith("| ---"):
                continue
            if line.startswith("| `") and hdr:
                row = cells(line)
                if hdr[0] == "Member" and cur is not None:
                    cur.members.append(member_row(hdr, row, where))
                elif hdr[0] == "Operation" and len(hdr) >= 5 and hdr[1] == "Method":
                    name = NAME.search(row[0]).group(1)
                    pg = PAGING.search(row[4])
                    ops[name] = {
                        "method": row[1], "path": WIRE.search(row[2]).group(1),
                        "body": "discarded" if "discarded" in row[3] else "decoded",
                        "paging": (pg.group(1), pg.group(2), pg.group(3) or "") if pg else None,
                        "where": where}
                elif hdr[0] == "Exception":
                    name = NAME.search(row[0]).group(1)
                    codes[name] = where
                    r = Ref(name, where)
                    r.role, r.validate, r.section = "exception", False, section
                    for item in row[2].split(";"):
                        mm = re.fullmatch(r"\s*`([A-Za-z0-9_]+)`:\s*([^,]+),\s*(.*)", item)
                        loc, wire = parse_place(mm.group(3))
                        r.members.append((mm.group(1), parse_type(mm.group(2), where)[0], loc,
                                          wire, {}, where, False))
                    records[name] = r
                elif hdr[0] == "Error record":
                    name = NAME.search(row[0]).group(1)
                    codes[name] = where
                    r = Ref(name, where)
                    r.role, r.validate = "exception", False
                    r.section = section
                    r.error_text = "long" if "\\n" in row[2] else "short"
                    records.setdefault(name, r)
                continue
            if not line.startswith("|") and hdr and line.strip() == "":
                hdr = None
    for name in deprecated:
        if name in ops:
            ops[name]["deprecated"] = True
    return records, ops, codes


# ---------------------------------------------------------------------------------------------


def model_rules(m):
    rules = {}
    for k, v in m.rules.items():
        if k in ("required", "sensitive", "deprecated"):
            rules[k] = True
        elif k == "idempotency":
            rules["idempotency"] = True
        elif k == "min":
            rules["min"] = v
        elif k == "enum":
            rules["enum"] = v
        elif k == "nested":
            rules["nested"] = True
    return rules


def norm_min(v):
    f = float(v)
    return str(int(f)) if f == int(f) else str(f)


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
        if ref.op and rec.tags.get("op") != ref.op:
            d(ref.where, f"{name}: op={rec.tags.get('op')} in the model, {ref.op} here")
        if bool("nopayload" in rec.tags) != ref.nopayload:
            d(ref.where, f"{name}: no-body mark differs")
        if ref.payload != rec.tags.get("payload") and ref.role == "input":
            d(ref.where, f"{name}: payload {rec.tags.get('payload')} in the model, "
                         f"{ref.payload} here")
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
            if whole:
                if rec.tags.get("payload") != mname:
                    d(where, f"{name}.{mname}: the whole body, but not the payload member")
                continue
            if loc is not None and m.location != loc:
                d(where, f"{name}.{mname}: place {m.location} in the model, {loc} here")
            w = wire if wire is not None else mname
            if loc is not None and m.wire != w:
                d(where, f"{name}.{mname}: wire name {m.wire!r} in the model, {w!r} here")
            mr = model_rules(m)
            rr = dict(rules)
            uri_min = rr.pop("uri-min", False)
            # A path label's minimum of 1 is derived; either spelling is the same rule.
            if loc == "uri" and typ == "string":
                if mr.get("min") in ("1", 1):
                    mr.pop("min")
                if rr.get("min") == "1":
                    rr.pop("min")
            del uri_min
            if "min" in mr:
                mr["min"] = norm_min(mr["min"])
            if "min" in rr:
                rr["min"] = norm_min(rr["min"])
            # The nested mark is derived from the held record; only the tables that mark it
            # are compared for it.
            if not any("nested" in r[4] for r in members) and not ref_marks_nested(ref):
                mr.pop("nested", None)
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
        if op.method != ref["method"]:
            d(ref["where"], f"{name}: method {op.method} in the model, {ref['method']} here")
        if op.path != ref["path"]:
            d(ref["where"], f"{name}: path {op.path} in the model, {ref['path']} here")
        if op.flags.get("body") != ref["body"]:
            d(ref["where"], f"{name}: body={op.flags.get('body')} in the model, {ref['body']} here")
        if bool(op.flags.get("deprecated")) != bool(ref.get("deprecated")):
            d(ref["where"], f"{name}: deprecated {bool(op.flags.get('deprecated'))} in the model, "
                            f"{bool(ref.get('deprecated'))} here")
        pg = model.paginators.get(name)
        mine = None if pg is None else (pg["input"], pg["output"], pg.get("limit", ""))
        if mine != ref["paging"]:
            d(ref["where"], f"{name}: paging {mine} in the model, {ref['paging']} here")
    for name, op in sorted(mops.items()):
        if name not in ops:
            d(op.where, f"operation {name} is not in the tables (check it by hand)")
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
                if ("required" in rules or "min" in rules
                        or (loc == "uri" and typ == "string" and records[n].role == "input")
                        or any(t in checked for t in target)):
                    checked.add(n)
                    changed = True
                    break
    return checked


def draft(records, ops):
    """The tables as a model: the records in the documents' order, then the operations."""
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
            head += f" op={r.op}"
        head += " validate" if name in checked else " no-validate"
        if r.nopayload:
            head += " nopayload"
        if r.payload:
            head += f" payload={r.payload}"
        out.append(head)
        members = r.members
        if r.role == "exception" and not members:
            members = [("Message_", "string", "body", "message", {}, r.where, False)]
        for mname, typ, loc, wire, rules, where, whole in members:
            if mname == "RespMetadata":
                continue
            if whole:
                loc = "body"
            rules = dict(rules)
            rules.pop("uri-min", None)
            rules.pop("nested", None)
            if name in checked and any(t in checked
                                       for t in re.findall(r"[A-Z][A-Za-z0-9_]*", typ)):
                rules["nested"] = True
            line = f'member {mname} {typ} {loc} "{wire if wire is not None else mname}"'
            for k in ("required", "min", "nested", "sensitive", "idempotency", "enum",
                      "deprecated"):
                if k in rules:
                    line += f" {k}" if rules[k] is True else f" {k}={rules[k]}"
            out.append(line)
        out.append("")
    ops_out, pages = [], []
    for name in sorted(ops):
        o = ops[name]
        line = f'operation {name} {o["method"]} "{o["path"]}" body={o["body"]}'
        if o["paging"]:
            line = f'operation {name} {o["method"]} "{o["path"]}" paged body={o["body"]}'
            i, p, lim = o["paging"]
            pages.append(f"paginator {name} input={i} output={p}" + (f" limit={lim}" if lim else ""))
        ops_out.append(line)
    errs = [f"error {n} {n}" for n, r in sorted(records.items()) if r.role == "exception"]
    return "\n".join(ops_out + [""] + pages + [""] + errs + [""] + out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--model")
    ap.add_argument("--draft", action="store_true")
    ap.add_argument("--interface", help="the generated <ns>iface/interface.h to check")
    ap.add_argument("docs", nargs="+")
    a = ap.parse_args(argv)
    try:
        records, ops, codes = read_reference(a.docs)
    except (OSError, ValueError) as e:
        print(f"modelcheck: {e}", file=sys.stderr)
        return 2
    for arg in a.docs:
        path, _ = split_start(arg)
        with open(path, encoding="utf-8") as f:
            if re.search(r"\| (nested check|checked|each element checked) \|", f.read()):
                MARKS_NESTED.add(os.path.basename(path))
    if a.draft:
        print(draft(records, ops))
        return 0
    if not a.model:
        ap.error("--model or --draft")
    try:
        model = qevgen.read_model(a.model, a.model)
    except (OSError, qevgen.ModelError) as e:
        print(f"modelcheck: {e}", file=sys.stderr)
        return 2
    mrecs = model.records

    def exception_members(name):
        return [(m.name, str(m.type), m.location, m.wire, {}, mrecs[name].where, False)
                for m in mrecs[name].members] if name in mrecs else []

    diffs = compare(model, records, ops, exception_members)
    mcodes = {code for _, code, _ in model.errors}
    for code in sorted(set(codes) | {n for n, r in records.items() if r.role == "exception"}):
        if code not in mcodes:
            diffs.append(f"{a.model}: error code {code} is not in the error-code table")
    for code in sorted(mcodes):
        if code not in records:
            diffs.append(f"{a.model}: error code {code} is not in the documents")
    if a.interface:
        more, n = check_interface(model, a.interface)
        diffs += more
        print(f"interface: {n} methods")
    for line in diffs:
        print(line)
    print(f"{len(diffs)} difference(s); {len(records)} records and {len(ops)} operations in the "
          f"tables, {len(model.records)} records and {len(model.operations)} operations in the "
          f"model")
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

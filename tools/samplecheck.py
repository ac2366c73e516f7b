#!/usr/bin/env python3
"""Holds hand-written sample records against the generator's output for their model.

Some libraries' tests use small hand-written records in the generated form (plain structs
with one descriptor table each) rather than a generated client. Each such file has a model
beside it; this script generates that model with the generator's own steps and compares, for
every record of the hand-written files:

- the data members: type and name, in order (the generated namespace read as the samples');
- the descriptor rows: member, bits, minimum, wire name, extra fields (an `extra` by what it
  holds, not by its constant's name), in order;
- the record's descriptor: its bits, payload, element name and namespace.

The methods (constructors, setters, `String`, `Validate`) are not compared: the samples keep
only what their tests need, in the short inline form. A hand-written row without a wire name
stands for a generated one whose wire name is the member's own name (the model always writes
one). A difference the samples make on purpose is named in the model with its reason:
`# samplecheck accepts "<difference>": <reason>`; an accepted difference that is no longer
found is a difference. Records of the model that the samples do not hold (operations'
scaffolding) are not compared.

    python3 tools/samplecheck.py --model M --header H --source C --namespace N

Exit status 0 when nothing differs, 1 with the differences on standard error.
Python 3 standard library only.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from generation.checks import run_checks  # noqa: E402
from generation.derivations import run_derivations  # noqa: E402
from generation.model import ModelError  # noqa: E402
from generation.output import generate  # noqa: E402
from generation.reader import read_model  # noqa: E402

ACCEPTS = re.compile(r'^\s*#\s*samplecheck accepts "((?:[^"\\]|\\.)*)":')
STRUCT = re.compile(r"^struct (\w+) \{$(.*?)^\};$", re.M | re.S)
DATA_MEMBER = re.compile(r"^\s+([^()=]+?)\s+(\w+);")
EXTRA = re.compile(r"constexpr s::MemberExtra (\w+) = \{(.*?)\};", re.S)
TABLE = re.compile(r"constinit const s::Member k(\w+)Members\[\] = \{(.*?)\n\};", re.S)
ROW = re.compile(r"\{QEV_SHAPE_MEMBER\((\w+), (\w+)\)(.*?)\},\s*(?=\{QEV_SHAPE_MEMBER|$)", re.S)
RECORD = re.compile(r"constinit const s::Record (\w+)::kShape = \{(.*?)\};", re.S)
FIELD = re.compile(r'\.(\w+) = ("(?:[^"\\]|\\.)*"|&?[\w:]+(?:\s*\|\s*[\w:]+)*|\{\})')
# kRecNested is 0: a record descriptor without a role bit is a nested record.
ZERO_BITS = {"s::kRecNested"}


def fields(text, extras):
    out = {}
    for name, value in FIELD.findall(" ".join(text.split())):
        if name == "bits":
            value = " | ".join(sorted(set(v.strip() for v in value.split("|")) - ZERO_BITS))
            if not value:
                continue
        elif name == "extra":
            value = "{" + extras.get(value.lstrip("&"), value) + "}"
        out[name] = value
    return out


def read_records(header, source, ns_from=None, ns_to=None):
    """{record: (data members, rows, record fields)} of one header and its source text."""
    if ns_from:
        header = header.replace(f"::{ns_from}::", f"::{ns_to}::")
    records = {}
    for name, body in STRUCT.findall(header):
        members = []
        for line in body.split("\n"):
            line = line.split("//")[0]
            m = DATA_MEMBER.match(line)
            if m and not line.lstrip().startswith(("static", "template", "using")):
                members.append(f"{m.group(1)} {m.group(2)}")
        records[name] = [members, [], {}]
    extras = {n: " ".join(v.split()) for n, v in EXTRA.findall(source)}
    for name, table in TABLE.findall(source):
        if name in records:
            records[name][1] = [(m, fields(rest, extras)) for _, m, rest in ROW.findall(table + "\n")]
    for name, text in RECORD.findall(source):
        if name in records:
            f = fields(text, extras)
            f.pop("type", None)
            f.pop("members", None)
            records[name][2] = f
    return records


def compare(samples, generated):
    """The differences, one text each, of the sample records from the generated ones."""
    out = []
    for name, (members, rows, rec) in samples.items():
        if name not in generated:
            out.append(f"{name}: not in the model")
            continue
        gmembers, grows, grec = generated[name]
        if members != gmembers:
            out.append(f"{name}: members {members} where the generator writes {gmembers}")
        if [m for m, _ in rows] != [m for m, _ in grows]:
            out.append(f"{name}: descriptor rows {[m for m, _ in rows]} where the generator "
                       f"writes {[m for m, _ in grows]}")
        for (m, f), (_, gf) in zip(rows, grows):
            if "wire_name" not in f and gf.get("wire_name") == f'"{m}"':
                gf = {k: v for k, v in gf.items() if k != "wire_name"}
            if f != gf:
                out.append(f"{name}.{m}: {f} where the generator writes {gf}")
        if rec != grec:
            out.append(f"{name}: record {rec} where the generator writes {grec}")
    return out


def check(model_path, header_path, source_path, namespace):
    model = read_model(model_path, model_path)
    run_derivations(model)
    run_checks(model)
    files = generate(model)
    gen_ns = model.service["namespace"]
    generated = read_records(files["records.h"], "".join(
        text for rel, text in sorted(files.items()) if re.match(r"records(_\d+)?\.cc$", rel)),
        gen_ns, namespace)
    with open(header_path, encoding="utf-8") as f:
        header = f.read()
    with open(source_path, encoding="utf-8") as f:
        source = f.read()
    found = compare(read_records(header, source), generated)
    accepted = {}
    with open(model_path, encoding="utf-8") as f:
        for i, line in enumerate(f, 1):
            m = ACCEPTS.match(line)
            if m:
                accepted[m.group(1).replace('\\"', '"').replace("\\\\", "\\")] = i
    problems = [d for d in found if d not in accepted]
    problems += [f"{model_path}:{i}: accepted difference not found: {d}"
                 for d, i in accepted.items() if d not in found]
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--model", required=True, help="the samples' model file")
    ap.add_argument("--header", required=True, help="the hand-written records header")
    ap.add_argument("--source", required=True, help="the hand-written descriptor tables")
    ap.add_argument("--namespace", required=True, help="the samples' C++ namespace")
    args = ap.parse_args(argv)
    try:
        problems = check(args.model, args.header, args.source, args.namespace)
    except (OSError, ModelError) as e:
        print(f"samplecheck: {e}", file=sys.stderr)
        return 2
    for pr in problems:
        print(f"samplecheck: {pr}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

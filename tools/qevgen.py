#!/usr/bin/env python3
"""Generates one service client of the cloud SDK from its model file.

A model file (docs/model-format.md) holds one service: its metadata, operations, paginators,
waiters, error codes and records, one line each. This script reads it; derives the links
between its parts and what the model leaves to derivation (which records have `Validate`,
which members carry a nested check, the minimum length of path and host labels, which
members hold their own kind through a box, which operations have sensitive bodies); checks
it, holding the derivations against the model's explicit marks (`validate`, `nested`,
`body=`); then it writes the client as C++:

    <out>/records.h, records.cc      records, exceptions, descriptor tables, error-code table
    <out>/api.h, api.cc              the client, its operations, paginators and waiters
    <out>/<ns>iface/interface.h      the service interface

Generated code holds data: a record is a struct, its setters and one constant descriptor
table; every operation form is one call into service/support. The output is deterministic
and says at its top from which model it was made. A malformed model fails with the file and
line.

    python3 tools/qevgen.py --model src/service/iot/iot.model --source-name \
        src/service/iot/iot.model --out build/generated/service/iot
    python3 tools/qevgen.py --model M --source-name M --check testing/kitchensink/golden

The steps are the modules of tools/generation/ (read, derive, check, emit, write); this file
is the command line, and it keeps the names other tools and the tests use importable as
qevgen.X.

Python 3 standard library only.
"""

import argparse
import sys

from generation.printer import Printer, TemplateError, cpp_string  # noqa: F401
from generation.model import Member, Model, ModelError, Record  # noqa: F401
from generation.reader import parse_type, read_model  # noqa: F401
from generation.derivations import derive_marks, run_derivations  # noqa: F401
from generation.checks import run_checks
from generation.cpp import chunks  # noqa: F401
from generation.output import check_outputs, generate, write_outputs


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--model", required=True, help="the model file")
    ap.add_argument("--source-name", help="the model's path as the banner names it")
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--out", help="the folder to write the generated files into")
    group.add_argument("--check", help="a folder of checked-in output to compare with")
    group.add_argument("--list-outputs", action="store_true",
                       help="print the paths of the files the model gives, one a line")
    args = ap.parse_args(argv)
    try:
        model = read_model(args.model, args.source_name or args.model)
        run_derivations(model)
        run_checks(model)
        files = generate(model)
    except (ModelError, TemplateError) as e:
        print(f"qevgen: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"qevgen: {e}", file=sys.stderr)
        return 1
    if args.list_outputs:
        for rel in sorted(files):
            print(rel)
        return 0
    if args.check:
        problems = check_outputs(files, args.check)
        for pr in problems:
            print(f"qevgen: {pr}", file=sys.stderr)
        if problems:
            print("qevgen: regenerate with tools/qevgen.py --out and review the difference",
                  file=sys.stderr)
        return 1 if problems else 0
    write_outputs(files, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

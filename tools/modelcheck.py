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
dialects are chosen by DIALECTS in tools/transcription/reading.py, one module of that package
each; a document, line range or line it cannot read ends the run with its place and exit
status 2. A model's comment '# modelcheck accepts "<difference>": <reason>' names a difference
it makes on purpose: shown, not counted, and a difference itself once the check no longer
finds it.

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
from transcription.common import split_start  # noqa: E402
from transcription.compare import (  # noqa: E402
    MARKS_NESTED, check_interface, compare, compare_codes, compare_events, compare_further,
    compare_named, compare_reports, compare_roots, compare_service, compare_waiters,
)
from transcription.dialect_fs import FS_MARK  # noqa: E402
from transcription.draft import draft  # noqa: E402
from transcription.model import apply_accepted, exception_members, read_model  # noqa: E402
from transcription.reading import read_documents  # noqa: E402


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
        model = read_model(a.model)
    except (OSError, qevgen.ModelError) as e:
        print(f"modelcheck: {e}", file=sys.stderr)
        return 2

    diffs = list(ref.conflicts)
    diffs += compare(model, records, ops, exception_members(model))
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

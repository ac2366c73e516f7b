"""The files of a model (`generate`), written into a folder or compared with checked-in output."""

import os

from .cpp import chunk_file, chunks, RECORDS_PER_FILE
from .records import emit_records_cc, emit_records_h
from .interface import emit_interface_h
from .api import emit_api_cc, emit_api_h


def generate(model):
    ns = model.service["namespace"]
    return {
        "records.h": emit_records_h(model),
        **{chunk_file("records", i): emit_records_cc(model, part, i == 0)
           for i, part in enumerate(chunks(sorted(model.records), RECORDS_PER_FILE))},
        f"{ns}iface/interface.h": emit_interface_h(model),
        "api.h": emit_api_h(model),
        **{chunk_file("api", i): text for i, text in enumerate(emit_api_cc(model))},
    }


def write_outputs(files, out_dir):
    for rel, text in files.items():
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:  # leave unchanged files alone, so nothing rebuilds needlessly
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def check_outputs(files, golden_dir):
    """Compares with a checked-in folder; returns a list of differences."""
    problems = []
    have = set()
    for root, _, names in os.walk(golden_dir):
        for n in names:
            have.add(os.path.relpath(os.path.join(root, n), golden_dir).replace(os.sep, "/"))
    for rel in sorted(files):
        if rel not in have:
            problems.append(f"{rel}: missing from {golden_dir}")
            continue
        with open(os.path.join(golden_dir, rel), encoding="utf-8") as f:
            old = f.read().split("\n")
        new = files[rel].split("\n")
        for i in range(max(len(old), len(new))):
            a = old[i] if i < len(old) else "<end of file>"
            b = new[i] if i < len(new) else "<end of file>"
            if a != b:
                problems.append(f"{rel}:{i + 1}: golden has {a!r}, generator writes {b!r}")
                break
    for rel in sorted(have - set(files)):
        problems.append(f"{rel}: in {golden_dir} but no longer generated")
    return problems

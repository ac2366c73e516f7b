"""The reading of the documents: the table of dialects, the reader state each dialect keeps
over the documents, and the putting together of what they read."""

import os

from . import (
    dialect_fs, dialect_keys, dialect_kinds, dialect_lists, dialect_sm, dialect_tables,
    dialect_xml,
)
from .common import Reference, split_range, UNREADABLE


# DIALECTS: the dialects a document may be written in, each a module of this package with
#   DIALECT                             the dialect's name in messages;
#   claims(lines, first)                whether the dialect reads a document's lines (from line
#                                       `first` on);
#   Reader(ref)                         its reader, made when the first document of the dialect
#                                       is read and kept over the later ones, with
#   .read(lines, first, doc, reading)   which reads one document into the Reference `ref`, and
#   .finish()                           which puts together what the documents said, once all
#                                       are read.
# The first dialect whose `claims` holds reads the document; the readers are finished in this
# order. A new dialect is a module with these four names and its line here.
DIALECTS = [
    dialect_kinds,
    dialect_fs,
    dialect_sm,
    dialect_xml,  # the object-storage documents also hold other clients' sections
    dialect_keys,  # the log service's documents
    dialect_lists,  # the certificate-manager and code-signing documents
    dialect_tables,  # claims every document
]


class Reading:
    """What the documents said so far, and the readers of their dialects."""

    def __init__(self):
        self.ref = Reference()
        self.deprecated = set()  # operations named in a deprecation note
        self.readers = {}  # dialect module -> its reader, once a document needs it
        self.where = None  # the line being read

    def reader(self, dialect):
        if dialect not in self.readers:
            self.readers[dialect] = dialect.Reader(self.ref)
        return self.readers[dialect]

    def finish(self):
        for dialect in DIALECTS:
            if dialect in self.readers:
                self.readers[dialect].finish()
        finish(self.ref, self.deprecated)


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
        dialect = next(d for d in DIALECTS if d.claims(lines, first))
        try:
            reading.reader(dialect).read(lines, first, doc, reading)
        except UNREADABLE as e:
            raise ValueError(f"{reading.where}: a line the {dialect.DIALECT} dialect cannot read "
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

"""The transcription check of tools/modelcheck.py: the reference documents read in their
dialects and held against a service model.

common          the records and facts read from the documents, table cells, types, rules and
                `doc_lines`, the walk over a document's lines
reading         the table of dialects (DIALECTS) and the reading of the documents through them
dialect_*       one module per dialect: DIALECT, claims(lines, first), Reader(ref) with
                read(lines, first, doc, reading) and finish()
model           the service model file: its records, rules, operations and accepted differences
compare         the differences between the model, the documents and the interface header
draft           the documents' tables as model lines (`--draft`)
"""

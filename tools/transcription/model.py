"""The service model file the documents are held against: its records and operations, their
rules in the terms of the comparison, and the differences its comments accept."""

import re

import qevgen

from .common import WIRE_FORM_RULES, XSI_NAMESPACE


def read_model(path):
    """The model of that file, each operation with its input and output record (None where
    the model has none). A file it cannot read is an OSError or a qevgen.ModelError."""
    model = qevgen.read_model(path, path)
    mrecs = model.records
    for op in model.operations.values():
        op.input = next((r for r in mrecs.values() if r.role == "input"
                         and op.name in model_ops(r)), None)
        op.output = next((r for r in mrecs.values() if r.role == "output"
                          and op.name in model_ops(r)), None)
    return model


def exception_members(model):
    """The members of an exception record of the model, of its name, as the documents' records
    give them."""
    mrecs = model.records

    def members(name):
        return [(m.name, str(m.type), m.location, m.wire, {}, mrecs[name].where, False)
                for m in mrecs[name].members] if name in mrecs else []
    return members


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


def model_ops(rec):
    return sorted(rec.tags.get("op", []))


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

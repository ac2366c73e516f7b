"""Checks: a model's problems, each a `file:line: message`, the derivations held against the
model's marks.

The checks run after the derivations (derivations.py) and change nothing. `run_checks` runs
them in a fixed order and stops at the first problem, so that a model with several problems
always reports the same one. The checks of one record, member or operation run together, in
that one's turn.
"""

import re

from .model import ModelError, RESERVED_EXCEPTION_MEMBERS, RESERVED_MEMBERS


def run_checks(model):
    """Every check, in order; the first problem fails."""
    for check in CHECKS:
        check(model)


# Records and their members ---------------------------------------------------------------

def check_records(model):
    for rec in model.records.values():
        seen = set()
        for m in rec.members:
            check_member_name(rec, m, seen)
            seen.add(m.name)
            check_member_records(model, m)
            check_member_fits(m)
        check_setters(rec)
        check_payload(rec)
        check_no_payload(rec)
        check_answer_locations(rec)


def check_member_name(rec, m, seen):
    if m.name in seen:
        raise ModelError(m.where, f"member {m.name} given twice in {rec.name}")
    if m.name in RESERVED_MEMBERS:
        raise ModelError(m.where, f"a member may not be named {m.name}")
    if rec.role == "exception" and m.name in RESERVED_EXCEPTION_MEMBERS | {"RespMetadata"}:
        raise ModelError(m.where, f"an exception member may not be named {m.name}")


def check_member_records(model, m):
    """The records a member holds exist and are not exceptions."""
    recs = model.records
    for r in m.type.records():
        if r not in recs:
            raise ModelError(m.where, f"unknown record type {r}")
        if recs[r].role == "exception":
            raise ModelError(m.where, f"{r} is an exception record, not one to hold")


def check_member_fits(m):
    """A member's rules and location fit its type."""
    where = m.where
    t = m.type
    loc = m.location
    if loc == "headers" and not (t.kind == "map" and t.elem.kind == "string"):
        raise ModelError(where, "a headers member is a map<string>")
    if loc == "statusCode" and t.kind not in ("integer", "long"):
        raise ModelError(where, "a statusCode member is an integer")
    if "ts" in m.rules and not (t.kind == "timestamp"):
        raise ModelError(where, "ts= is for timestamps")
    if "idempotency" in m.rules and t.kind != "string":
        raise ModelError(where, "an idempotency token is a string")
    if ("suppressedJSONValue" in m.rules or "marshal-as" in m.rules) and t.kind != "string":
        raise ModelError(where, f"{'suppressedJSONValue' if 'suppressedJSONValue' in m.rules else 'marshal-as'}"
                                " is for strings")
    if "hostLabel" in m.rules and t.kind != "string":
        raise ModelError(where, "a host label is a string")
    if t.kind == "stream" and loc != "body":
        raise ModelError(where, "a stream travels as the body")
    if t.kind in ("list", "map") and t.elem.kind in ("stream", "eventstream"):
        raise ModelError(where, "streams cannot be held in lists or maps")
    if t.kind == "eventstream" and loc != "body":
        raise ModelError(where, "an event stream is the body")


def check_setters(rec):
    """No member's setter takes the name of another member."""
    names = {m.name for m in rec.members}
    for m in rec.members:
        if "Set" + m.name in names:
            raise ModelError(m.where, f"the setter Set{m.name} would clash with a member")


def check_payload(rec):
    if "payload" in rec.tags:
        p = next((m for m in rec.members if m.name == rec.tags["payload"]), None)
        if p is None:
            raise ModelError(rec.where, f"payload member {rec.tags['payload']} not found")
        if p.location != "body":
            raise ModelError(p.where, "the payload member travels in the body")


def check_no_payload(rec):
    if "nopayload" in rec.tags:
        if rec.role not in ("input", "output"):
            raise ModelError(rec.where, "only inputs and outputs can have no body")
        body = [m.name for m in rec.members if m.location == "body"]
        if body:
            raise ModelError(rec.where, f"a record without body has body members {body}")


def check_answer_locations(rec):
    """What comes back (outputs, exceptions) has no path or query members."""
    if rec.role in ("output", "exception"):
        for m in rec.members:
            if m.location == "uri" or m.location == "querystring":
                raise ModelError(m.where, f"{rec.role} members cannot travel in {m.location}")


def check_held_records(model):
    # An operation's input or output record may also be held by another record; held, it is
    # written and read whole inside its holder's body (the codecs read a payload tag at any
    # depth), so its members travel there and no member alone stands for it.
    recs = model.records
    held = {r for rec in recs.values() for m in rec.members for r in m.type.records()}
    for name in sorted(held):
        rec = recs[name]
        if rec.role not in ("input", "output"):
            continue
        for tag in ("payload", "nopayload"):
            if tag in rec.tags:
                raise ModelError(rec.where, f"{name} is held by another record, so it is written "
                                            f"whole: it takes no {tag}")
        for m in rec.members:
            if m.location != "body":
                raise ModelError(m.where, f"{name} is held by another record, so its members "
                                          f"travel in the body, not in {m.location}")


# Operations ------------------------------------------------------------------------------

def check_operation_records(model):
    """An input or output names known operations, and is the only one of its role for each
    (the derivation linked each operation to the first)."""
    for rec in model.records.values():
        if rec.role in ("input", "output"):
            for name in rec.tags["op"]:
                op = model.operations.get(name)
                if op is None:
                    raise ModelError(rec.where, f"unknown operation {name}")
                if getattr(op, rec.role) is not rec:
                    raise ModelError(rec.where, f"operation {op.name} has a second {rec.role} "
                                                "record")


def check_operations(model):
    for op in model.operations.values():
        check_operation_has_records(op)
        check_labels(op)
        check_body_mark(op)
        check_host_prefix(op)


def check_operation_has_records(op):
    for role in ("input", "output"):
        if getattr(op, role) is None:
            raise ModelError(op.where, f"operation {op.name} has no {role} record")


def check_labels(op):
    """Every {label} of the path is bound by a uri member of the input, and only those."""
    path = op.path.split("?", 1)[0]
    labels = set()
    for lab in re.findall(r"\{([^}]*)\}", path):
        labels.add(lab[:-1] if lab.endswith("+") else lab)
    bound = {}
    for m in op.input.members:
        if m.location == "uri":
            bound[m.wire] = m
    if labels != set(bound):
        raise ModelError(op.where, f"path labels {sorted(labels)} but uri members "
                                   f"{sorted(bound)} in {op.input.name}")


def check_body_mark(op):
    """Derived: an output without members discards its body."""
    derived = "discarded" if not op.output.members else "decoded"
    if derived != op.flags["body"]:
        raise ModelError(op.where, f"body={op.flags['body']} but the output "
                                   f"{'has no members' if derived == 'discarded' else 'has members'}"
                                   f" (body={derived})")


def check_host_prefix(op):
    if "hostprefix" in op.flags:
        labels = set(re.findall(r"\{([^}]+)\}", op.flags["hostprefix"]))
        have = {m.name for m in op.input.members if m.rules.get("hostLabel")}
        if labels != have:
            raise ModelError(op.where, f"host prefix labels {sorted(labels)} but hostLabel "
                                       f"members {sorted(have)}")


def check_paginators(model):
    for name, p in model.paginators.items():
        if name not in model.operations:
            raise ModelError(p["where"], f"paginator of unknown operation {name}")


def check_paged_marks(model):
    for op in model.operations.values():
        if bool(op.flags.get("paged")) != (op.paginator is not None):
            raise ModelError(op.where, "a paged operation has a paginator line, and only it")


def check_waiters(model):
    for w in model.waiters.values():
        if w.op not in model.operations:
            raise ModelError(w.where, f"waiter of unknown operation {w.op}")
        if not w.acceptors:
            raise ModelError(w.where, "a waiter has acceptor lines")


# Event streams: each is the payload member of one output record, and its events are nested
# records --------------------------------------------------------------------------------

def check_stream_members(model):
    """A member of type eventstream<S>: S exists, and the member is the payload of one
    operation's output, the only holder of S (the derivation linked S to the first)."""
    for rec in model.records.values():
        for m in rec.members:
            if m.type.kind != "eventstream":
                continue
            s = model.streams.get(m.type.stream)
            if s is None:
                raise ModelError(m.where, f"unknown eventstream {m.type.stream}")
            if rec.role != "output" or len(rec.tags["op"]) != 1:
                raise ModelError(m.where, "an event stream is a member of one operation's output")
            if rec.tags.get("payload") != m.name:
                raise ModelError(rec.where, f"{rec.name} holds the event stream {m.name} but names "
                                            f"payload={rec.tags.get('payload')}")
            if s.member is not m:
                raise ModelError(m.where, f"eventstream {s.name} is held twice")
            if m.rules:
                raise ModelError(m.where, "an event-stream member takes no rules")
            if s.accessor is not None and any(o.name == s.accessor for o in rec.members):
                raise ModelError(s.where, f"accessor={s.accessor} is a member of {rec.name}")


def check_stream_protocol(model):
    if model.streams and model.service["protocol"] not in ("rest-json", "rest-xml", "json-rpc"):
        raise ModelError(model.service["where"], "event streams need a REST or JSON-RPC protocol")


def check_stream_events(model):
    recs = model.records
    for s in model.streams.values():
        if s.member is None:
            raise ModelError(s.where, f"no output holds the eventstream {s.name}")
        if not s.events:
            raise ModelError(s.where, f"eventstream {s.name} has no event lines")
        for where, etype, rname in s.events:
            r = recs.get(rname)
            # An event is a nested record, an exception record of the error table, or, for the
            # "initial-response" event only, the stream operation's own output.
            if r is not None and r.role == "output" and rname == s.member_record:
                if etype != "initial-response":
                    raise ModelError(where, "the output is the event \"initial-response\" only")
                continue
            if etype == "initial-response":
                raise ModelError(where, "the event \"initial-response\" is the operation's output")
            if r is not None and r.role == "exception":
                if not any(rec == rname for _, _, rec in model.errors):
                    raise ModelError(where, f"{rname} has no error line")
                continue
            if r is None or r.role != "nested":
                raise ModelError(where, f"{rname} is not a nested record, an exception or the "
                                        "operation's output")


def check_eventstream_marks(model):
    for op in model.operations.values():
        has = any(m.type.kind == "eventstream" for m in op.output.members)
        if has != bool(op.flags.get("eventstream")):
            raise ModelError(op.where, "an operation whose output holds an event stream says "
                                       "eventstream, and only it")


# Error codes -----------------------------------------------------------------------------

def check_error_lines(model):
    """Each code once, each making an exception record."""
    codes = set()
    for where, code, rname in model.errors:
        if code in codes:
            raise ModelError(where, f"error code {code} given twice")
        codes.add(code)
        r = model.records.get(rname)
        if r is None or r.role != "exception":
            raise ModelError(where, f"{rname} is not an exception record")


def check_exceptions_have_codes(model):
    named = {rname for _, _, rname in model.errors}
    for rec in model.records.values():
        if rec.role == "exception" and rec.name not in named:
            raise ModelError(rec.where, f"exception {rec.name} has no error line")


# The derived marks held against the model's ----------------------------------------------

def check_validation_marks(model):
    """`validate` / `no-validate` and `nested` say what the derivation found."""
    for rec in model.records.values():
        check_validate_mark(rec)
        for m in rec.members:
            check_nested_mark(m)


def check_validate_mark(rec):
    said = "validate" in rec.tags
    if said != rec.validated:
        why = ("it is sent and has rules or nested checks" if rec.validated else
               "it is not sent" if not rec.sent else "it has no rules")
        raise ModelError(rec.where, f"{rec.name} says {'validate' if said else 'no-validate'}"
                                    f" but {'has' if rec.validated else 'has no'} Validate ({why})")


def check_nested_mark(m):
    derived = m.nested_check
    said = bool(m.rules.get("nested"))
    if said != derived:
        raise ModelError(m.where, f"{m.name} {'is' if said else 'is not'} marked nested but "
                                  f"{'has' if derived else 'has no'} nested check")


CHECKS = (check_records, check_held_records, check_operation_records, check_operations,
          check_paginators, check_paged_marks, check_waiters, check_stream_members,
          check_stream_protocol, check_stream_events, check_eventstream_marks,
          check_error_lines, check_exceptions_have_codes, check_validation_marks)

"""Checks and derivations: what the model leaves to derivation, held against its marks."""

import re

from .model import ModelError, RESERVED_EXCEPTION_MEMBERS, RESERVED_MEMBERS


def check_model(model):
    recs = model.records
    svc = model.service
    for rec in recs.values():
        seen = set()
        for m in rec.members:
            if m.name in seen:
                raise ModelError(m.where, f"member {m.name} given twice in {rec.name}")
            seen.add(m.name)
            if m.name in RESERVED_MEMBERS:
                raise ModelError(m.where, f"a member may not be named {m.name}")
            if rec.role == "exception" and m.name in RESERVED_EXCEPTION_MEMBERS | {"RespMetadata"}:
                raise ModelError(m.where, f"an exception member may not be named {m.name}")
            for r in m.type.records():
                if r not in recs:
                    raise ModelError(m.where, f"unknown record type {r}")
                if recs[r].role == "exception":
                    raise ModelError(m.where, f"{r} is an exception record, not one to hold")
            check_member_fits(m)
        for m in rec.members:
            if "Set" + m.name in seen:
                raise ModelError(m.where, f"the setter Set{m.name} would clash with a member")
        if "payload" in rec.tags:
            p = next((m for m in rec.members if m.name == rec.tags["payload"]), None)
            if p is None:
                raise ModelError(rec.where, f"payload member {rec.tags['payload']} not found")
            if p.location != "body":
                raise ModelError(p.where, "the payload member travels in the body")
        if "nopayload" in rec.tags:
            if rec.role not in ("input", "output"):
                raise ModelError(rec.where, "only inputs and outputs can have no body")
            body = [m.name for m in rec.members if m.location == "body"]
            if body:
                raise ModelError(rec.where, f"a record without body has body members {body}")
        if rec.role in ("output", "exception"):
            for m in rec.members:
                if m.location == "uri" or m.location == "querystring":
                    raise ModelError(m.where, f"{rec.role} members cannot travel in {m.location}")

    # An operation's input or output record may also be held by another record; held, it is
    # written and read whole inside its holder's body (the codecs read a payload tag at any
    # depth), so its members travel there and no member alone stands for it.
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

    # Operations and their records.
    for rec in recs.values():
        if rec.role in ("input", "output"):
            for name in rec.tags["op"]:
                op = model.operations.get(name)
                if op is None:
                    raise ModelError(rec.where, f"unknown operation {name}")
                if getattr(op, rec.role) is not None:
                    raise ModelError(rec.where, f"operation {op.name} has a second {rec.role} "
                                                "record")
                setattr(op, rec.role, rec)
    for op in model.operations.values():
        for role in ("input", "output"):
            if getattr(op, role) is None:
                raise ModelError(op.where, f"operation {op.name} has no {role} record")
        check_labels(op)
        # Derived: an output without members discards its body.
        derived = "discarded" if not op.output.members else "decoded"
        if derived != op.flags["body"]:
            raise ModelError(op.where, f"body={op.flags['body']} but the output "
                                       f"{'has no members' if derived == 'discarded' else 'has members'}"
                                       f" (body={derived})")
        if "hostprefix" in op.flags:
            labels = set(re.findall(r"\{([^}]+)\}", op.flags["hostprefix"]))
            have = {m.name for m in op.input.members if m.rules.get("hostLabel")}
            if labels != have:
                raise ModelError(op.where, f"host prefix labels {sorted(labels)} but hostLabel "
                                           f"members {sorted(have)}")
    for name, p in model.paginators.items():
        op = model.operations.get(name)
        if op is None:
            raise ModelError(p["where"], f"paginator of unknown operation {name}")
        op.paginator = p
    for op in model.operations.values():
        if bool(op.flags.get("paged")) != (op.paginator is not None):
            raise ModelError(op.where, "a paged operation has a paginator line, and only it")
    for w in model.waiters.values():
        if w.op not in model.operations:
            raise ModelError(w.where, f"waiter of unknown operation {w.op}")
        if not w.acceptors:
            raise ModelError(w.where, "a waiter has acceptor lines")
    check_streams(model)

    # Error codes.
    codes = set()
    named = set()
    for where, code, rname in model.errors:
        if code in codes:
            raise ModelError(where, f"error code {code} given twice")
        codes.add(code)
        r = recs.get(rname)
        if r is None or r.role != "exception":
            raise ModelError(where, f"{rname} is not an exception record")
        named.add(rname)
    for rec in recs.values():
        if rec.role == "exception" and rec.name not in named:
            raise ModelError(rec.where, f"exception {rec.name} has no error line")

    del svc
    derive_validation(model)
    derive_boxes(model)
    derive_sensitive_bodies(model)


def check_streams(model):
    """Event streams: each is the payload member of one output record, and its events are
    nested records."""
    recs = model.records
    for rec in recs.values():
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
            if s.member is not None:
                raise ModelError(m.where, f"eventstream {s.name} is held twice")
            if m.rules:
                raise ModelError(m.where, "an event-stream member takes no rules")
            if s.accessor is not None and any(o.name == s.accessor for o in rec.members):
                raise ModelError(s.where, f"accessor={s.accessor} is a member of {rec.name}")
            s.op, s.member = model.operations[rec.tags["op"][0]], m
            s.member_record = rec.name
    if model.streams and model.service["protocol"] not in ("rest-json", "rest-xml", "json-rpc"):
        raise ModelError(model.service["where"], "event streams need a REST or JSON-RPC protocol")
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
    for op in model.operations.values():
        has = any(m.type.kind == "eventstream" for m in op.output.members)
        if has != bool(op.flags.get("eventstream")):
            raise ModelError(op.where, "an operation whose output holds an event stream says "
                                       "eventstream, and only it")


def check_member_fits(m):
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


def own_rules(rec):
    for m in rec.members:
        if (m.rules.get("required") or "min" in m.rules or "validate-min" in m.rules
                or m.derived_min):
            return True
    return False


def derive_marks(model):
    """Derives, without checking any mark: the minimum length of path and host labels
    (`derived_min`), which records have `Validate` (`validated`) and which members carry a
    nested check (`nested_check`). tools/gen_synthetic_model.py writes its marks from these."""
    recs = model.records
    # Derived minimum: a text bound to a path label or a host label has a minimum length of 1.
    for rec in recs.values():
        if rec.role != "input":
            continue
        for m in rec.members:
            if m.type.kind == "string" and (m.location == "uri" or m.rules.get("hostLabel")) \
                    and "min" not in m.rules:
                m.derived_min = True
    # Records that are sent: inputs and what they hold, at any depth.
    sent = set()
    todo = [r.name for r in recs.values() if r.role == "input"]
    while todo:
        name = todo.pop()
        if name in sent:
            continue
        sent.add(name)
        for m in recs[name].members:
            todo.extend(m.type.records())
    validated = set()
    changed = True
    while changed:
        changed = False
        for name in sorted(sent):
            if name in validated:
                continue
            rec = recs[name]
            if own_rules(rec) or any(m.type.target_record() in validated for m in rec.members):
                validated.add(name)
                changed = True
    for rec in recs.values():
        rec.validated = rec.name in validated
        for m in rec.members:
            target = m.type.target_record()
            m.nested_check = rec.validated and target is not None and target in validated
    return sent


def derive_validation(model):
    recs = model.records
    sent = derive_marks(model)
    for rec in recs.values():
        said = "validate" in rec.tags
        if said != rec.validated:
            why = ("it is sent and has rules or nested checks" if rec.validated else
                   "it is not sent" if rec.name not in sent else "it has no rules")
            raise ModelError(rec.where, f"{rec.name} says {'validate' if said else 'no-validate'}"
                                        f" but {'has' if rec.validated else 'has no'} Validate ({why})")
        for m in rec.members:
            derived = m.nested_check
            said = bool(m.rules.get("nested"))
            if said != derived:
                raise ModelError(m.where, f"{m.name} {'is' if said else 'is not'} marked nested but "
                                          f"{'has' if derived else 'has no'} nested check")


def derive_boxes(model):
    """A member of record type R in record H holds R through a box when R reaches H."""
    recs = model.records

    def reaches(start, goal):
        seen = set()
        todo = [start]
        while todo:
            n = todo.pop()
            if n == goal:
                return True
            if n in seen:
                continue
            seen.add(n)
            for m in recs[n].members:
                todo.extend(m.type.records())
        return False

    for rec in recs.values():
        for m in rec.members:
            if m.type.kind == "record" and reaches(m.type.record, rec.name):
                m.boxed = True


def derive_sensitive_bodies(model):
    """An operation's bodies are sensitive when its input or output holds a sensitive member
    at any depth: in the record itself or in a record it holds through a member, a list or a
    map."""
    recs = model.records
    holding = {r.name for r in recs.values() if any(m.rules.get("sensitive") for m in r.members)}
    changed = True
    while changed:
        changed = False
        for rec in recs.values():
            if rec.name not in holding and any(
                    t in holding for m in rec.members for t in m.type.records()):
                holding.add(rec.name)
                changed = True
    for op in model.operations.values():
        op.sensitive_body = op.input.name in holding or op.output.name in holding


def definition_order(model):
    """Records in an order where every record comes after those it holds, where it can."""
    recs = model.records
    order, state = [], {}

    def visit(name):
        if state.get(name) == 2:
            return
        if state.get(name) == 1:
            return  # a cycle: broken by a box, a list or a map
        state[name] = 1
        for m in recs[name].members:
            if m.boxed:
                continue
            for r in m.type.records():
                visit(r)
        state[name] = 2
        order.append(name)

    for name in sorted(recs):
        visit(name)
    return order

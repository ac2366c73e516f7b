"""Derivations: what the generator derives from a model rather than reads from it.

Two kinds: the links between the model's parts (an operation's input and output records and
its paginator, an event stream's holder) and the marks the model leaves to derivation (the
minimum length of path and host labels, which records are sent and have `Validate`, which
members carry a nested check, which members hold their own kind through a box, which
operations have sensitive bodies).

Deriving checks nothing and fails on nothing. On a malformed model it derives what it can
(an unknown name links to nothing, a second record or holder is left out) and the checks
(checks.py), which run after it, report the problem as before.
"""


def run_derivations(model):
    """Every derivation, in order: the links first, since the sensitive bodies need them."""
    for derive in DERIVATIONS:
        derive(model)


def link_operation_records(model):
    """Each operation's input and output: the first record of that role that names it."""
    for rec in model.records.values():
        if rec.role not in ("input", "output"):
            continue
        for name in rec.tags["op"]:
            op = model.operations.get(name)
            if op is not None and getattr(op, rec.role) is None:
                setattr(op, rec.role, rec)


def link_paginators(model):
    """Each paged operation's paginator line."""
    for name, p in model.paginators.items():
        op = model.operations.get(name)
        if op is not None:
            op.paginator = p


def link_streams(model):
    """Each event stream's holder: the first member of its type, that member's record and the
    record's (first) operation."""
    for rec in model.records.values():
        for m in rec.members:
            if m.type.kind != "eventstream":
                continue
            s = model.streams.get(m.type.stream)
            if s is None or s.member is not None:
                continue
            ops = rec.tags.get("op", [])
            s.op = model.operations.get(ops[0]) if ops else None
            s.member, s.member_record = m, rec.name


def own_rules(rec):
    for m in rec.members:
        if (m.rules.get("required") or "min" in m.rules or "validate-min" in m.rules
                or m.derived_min):
            return True
    return False


def derive_marks(model):
    """The minimum length of path and host labels (`derived_min`), which records are sent
    (`sent`) and have `Validate` (`validated`), and which members carry a nested check
    (`nested_check`). Needs only the records; tools/gen_synthetic_model.py writes its marks
    from these."""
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
        if name in sent or name not in recs:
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
        rec.sent = rec.name in sent
        rec.validated = rec.name in validated
        for m in rec.members:
            target = m.type.target_record()
            m.nested_check = rec.validated and target is not None and target in validated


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
            if n in seen or n not in recs:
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
        op.sensitive_body = any(r is not None and r.name in holding
                                for r in (op.input, op.output))


DERIVATIONS = (link_operation_records, link_paginators, link_streams, derive_marks,
               derive_boxes, derive_sensitive_bodies)


def definition_order(model):
    """Records in an order where every record comes after those it holds, where it can (the
    boxes, derived above, break the cycles)."""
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

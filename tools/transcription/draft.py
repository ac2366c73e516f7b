"""The tables of the documents written out as model lines, for a first draft (`--draft`)."""

import re

from .common import WIRE_FORM_RULES


def derived_validate(records):
    """The records that have `Validate` by the model's rule, and the members with a nested check."""
    sent = set()
    todo = [n for n, r in records.items() if r.role == "input"]
    while todo:
        n = todo.pop()
        if n in sent or n not in records:
            continue
        sent.add(n)
        for m in records[n].members:
            todo.extend(re.findall(r"[A-Z][A-Za-z0-9_]*", m[1]))
    checked = set()
    changed = True
    while changed:
        changed = False
        for n in sent:
            if n in checked:
                continue
            for mname, typ, loc, wire, rules, where, whole in records[n].members:
                target = re.findall(r"[A-Z][A-Za-z0-9_]*", typ)
                if ("required" in rules or "min" in rules or "validate-min" in rules
                        or (loc == "uri" and typ == "string" and records[n].role == "input")
                        or any(t in checked for t in target)):
                    checked.add(n)
                    changed = True
                    break
    return checked


def draft_service(service):
    """The service line the documents give (the client's name is the service id), when they
    give its id and protocol."""
    svc = {k: v for k, (v, _) in service.items()}
    if "id" not in svc or "protocol" not in svc:
        return []
    name = svc["id"]
    line = (f'service {name} namespace={re.sub(r"[^a-z0-9]", "", name.lower())} '
            f'protocol={svc["protocol"]}')
    for key in ("id", "api-version", "endpoint-key", "signing-name", "json-version",
                "target-prefix"):
        line += f' {key}="{svc.get(key, "")}"'
    if svc.get("service-name", name) != name:
        line += f' service-name="{svc["service-name"]}"'
    return [line, ""]


def draft_streams(records, ref):
    """The event-stream lines: one stream per event-stream member, with the documents' events."""
    out = []
    for r in records.values():
        for m in r.members:
            if not m[1].startswith("eventstream<"):
                continue
            stream = m[1][len("eventstream<"):-1]
            unknown = sorted(ref.unknown_events)
            out.append(f"eventstream {stream}" + (f" unknown={unknown[0]}" if unknown else ""))
            out += [f'event {stream} "{t}" {rec}' for t, rec, _ in ref.events]
    return out + [""] if out else []


def draft(records, ops, waiters=None, ref=None):
    """The tables as a model: the service, operations, paginators, waiters, event streams and
    error codes, then the records in the documents' order."""
    checked = derived_validate(records)
    out = []
    section = None
    for name, r in records.items():
        if r.section != section:
            section = r.section
            out.append("# " + "-" * 93)
            out.append(f"# {section}.")
            out.append("")
        head = f"record {name} {r.role}"
        if r.op:
            head += f" op={','.join(sorted(r.ops()))}"
        head += " validate" if name in checked else " no-validate"
        if r.nopayload:
            head += " nopayload"
        if r.payload:
            head += f" payload={r.payload}"
        if r.deprecated:
            head += " deprecated"
        out.append(head)
        members = r.members
        if r.role == "exception" and not members:
            members = [("Message_", "string", "body", "message", {}, r.where, False)]
        for mname, typ, loc, wire, rules, where, whole in members:
            if mname == "RespMetadata":
                continue
            if whole or loc is None:
                loc = "body"
            rules = dict(rules)
            rules.pop("uri-min", None)
            rules.pop("nested", None)
            if name in checked and any(t in checked
                                       for t in re.findall(r"[A-Z][A-Za-z0-9_]*", typ)):
                rules["nested"] = True
            line = f'member {mname} {typ} {loc} "{wire if wire is not None else mname}"'
            for k in ("required", "min", "validate-min", "nested", "sensitive", "idempotency",
                      "enum", "deprecated", "suppressedJSONValue") + WIRE_FORM_RULES:
                if k in rules:
                    line += f" {k}" if rules[k] is True else f" {k}={rules[k]}"
            out.append(line)
        out.append("")
    ops_out, pages = [], []
    for name in sorted(ops):
        o = ops[name]
        line = f'operation {name} {o.get("method")} "{o.get("path")}"'
        if o.get("paging"):
            line += " paged"
            i, p, lim, trunc = o["paging"]
            pages.append(f"paginator {name} input={i} output={p}" + (f" limit={lim}" if lim else "")
                         + (f" truncation={trunc}" if trunc else ""))
        if o.get("eventstream"):
            line += " eventstream"
        line += f' body={o.get("body")}'
        if o.get("hostprefix"):
            line += f' hostprefix="{o["hostprefix"]}"'
        if o.get("deprecated"):
            line += " deprecated"
        if o.get("contentmd5"):
            line += " contentmd5"
        if o.get("signer"):
            line += f" signer={o['signer']}"
        ops_out.append(line)
    waits = []
    for full, w in sorted((waiters or {}).items()):
        name = full[len("WaitUntil"):]
        waits.append(f"waiter {name} op={w.get('op')} attempts={w.get('attempts')} "
                     f"delay={w.get('delay', 0):g}")
        for k in sorted(w["acceptors"]):
            state, matcher, arg, expected = w["acceptors"][k]
            value = (f'"{expected}"' if isinstance(expected, str) else
                     str(expected).lower() if isinstance(expected, bool) else str(expected))
            waits.append(f"acceptor {name} {state} {matcher}"
                         + (f' argument="{arg}"' if arg else "") + f" expected={value}")
    errs = [f"error {n} {n}" for n, r in sorted(records.items()) if r.role == "exception"]
    head = draft_service(ref.service) if ref is not None else []
    streams = draft_streams(records, ref) if ref is not None else []
    return "\n".join(head + ops_out + [""] + pages + [""] + waits + [""] + streams + errs + [""]
                     + out)

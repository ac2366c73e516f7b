"""The comparison of a service model with what the documents say, and of the model with the
generated interface header."""

import re

from .common import fmt_rules, norm_min, WIRE_FORM_RULES
from .model import model_ops, model_rules


def compare(model, records, ops, exception_members):
    diffs = []

    def d(where, text):
        diffs.append(f"{where}: {text}")

    mrecs = model.records
    for name, ref in sorted(records.items()):
        rec = mrecs.get(name)
        if rec is None:
            d(ref.where, f"record {name} is not in the model")
            continue
        if rec.role != ref.role:
            d(ref.where, f"{name}: role {rec.role} in the model, {ref.role} here")
        if ref.op and model_ops(rec) != sorted(ref.ops()):
            d(ref.where, f"{name}: op={','.join(model_ops(rec))} in the model, "
                         f"{','.join(sorted(ref.ops()))} here")
        if bool("nopayload" in rec.tags) != ref.nopayload:
            d(ref.where, f"{name}: no-body mark differs")
        payload = ref.payload or next((m[0] for m in ref.members if m[6]), None)
        if payload != rec.tags.get("payload"):
            d(ref.where, f"{name}: payload {rec.tags.get('payload')} in the model, "
                         f"{ref.payload} here")
        if ref.deprecated != bool(rec.tags.get("deprecated")):
            d(ref.where, f"{name}: deprecated {bool(rec.tags.get('deprecated'))} in the model, "
                         f"{ref.deprecated} here")
        if ref.validate is not None and ("validate" in rec.tags) != ref.validate:
            d(ref.where, f"{name}: Validate mark differs")
        if ref.role == "exception":
            members = [m for m in ref.members if m[0] != "RespMetadata"]
            if not ref.members:
                members = exception_members(name)
        else:
            members = ref.members
        if ref.error_text:
            long_text = any(m.name not in ("Message_",) for m in rec.members)
            if long_text != (ref.error_text == "long"):
                d(ref.where, f"{name}: error text form differs")
        mm = list(rec.members)
        names_ref = [m[0] for m in members]
        names_mod = [m.name for m in mm]
        if names_ref != names_mod:
            d(ref.where, f"{name}: members {names_mod} in the model, {names_ref} here")
            continue
        for (mname, typ, loc, wire, rules, where, whole), m in zip(members, mm):
            if str(m.type) != typ:
                d(where, f"{name}.{mname}: type {str(m.type)} in the model, {typ} here")
            if whole and rec.tags.get("payload") != mname:
                d(where, f"{name}.{mname}: the whole body, but not the payload member")
            if whole:
                loc = None  # the payload member's place and wire name are the body's
            if loc is not None and m.location != loc:
                d(where, f"{name}.{mname}: place {m.location} in the model, {loc} here")
            w = wire if wire is not None else mname
            if loc is not None and m.wire != w:
                d(where, f"{name}.{mname}: wire name {m.wire!r} in the model, {w!r} here")
            mr = model_rules(m)
            rr = dict(rules)
            rr.pop("uri-min", False)
            if not rr.pop("wire-forms", False):  # only some dialects give the wire forms
                for k in WIRE_FORM_RULES:
                    if k != "locationNameList":  # compared where the tables state items
                        mr.pop(k, None)
            # A path label's minimum of 1 is derived; either spelling is the same rule.
            if loc == "uri" and typ == "string":
                if mr.get("min") in ("1", 1):
                    mr.pop("min")
                if rr.get("min") == "1":
                    rr.pop("min")
            if "min" in mr:
                mr["min"] = norm_min(mr["min"])
            if "min" in rr:
                rr["min"] = norm_min(rr["min"])
            # The nested mark is derived from the held record; only the tables that mark it
            # are compared for it.
            if not any("nested" in r[4] for r in members) and not ref_marks_nested(ref):
                mr.pop("nested", None)
            if not ref.states_items:
                mr.pop("locationNameList", None)
            if mr != rr:
                d(where, f"{name}.{mname}: rules {fmt_rules(mr)} in the model, "
                         f"{fmt_rules(rr)} here")
    for name, rec in sorted(mrecs.items()):
        if name not in records:
            d(rec.where, f"record {name} is not in the tables (check it by hand)")
    mops = model.operations
    for name, ref in sorted(ops.items()):
        op = mops.get(name)
        if op is None:
            d(ref["where"], f"operation {name} is not in the model")
            continue
        if ref.get("method") is not None and op.method != ref["method"]:
            d(ref["where"], f"{name}: method {op.method} in the model, {ref['method']} here")
        if ref.get("path") is not None and op.path != ref["path"]:
            d(ref["where"], f"{name}: path {op.path} in the model, {ref['path']} here")
        if "body" in ref and op.flags.get("body") != ref["body"]:
            d(ref["where"], f"{name}: body={op.flags.get('body')} in the model, {ref['body']} here")
        if bool(op.flags.get("deprecated")) != bool(ref.get("deprecated")):
            d(ref["where"], f"{name}: deprecated {bool(op.flags.get('deprecated'))} in the model, "
                            f"{bool(ref.get('deprecated'))} here")
        for key in ("contentmd5", "signer"):  # the operation traits some tables give
            if key in ref and (op.flags.get(key) or None) != (ref[key] or None):
                d(ref["where"], f"{name}: {key} {op.flags.get(key)} in the model, {ref[key]} here")
        if "eventstream" in ref and bool(op.flags.get("eventstream")) != ref["eventstream"]:
            d(ref["where"], f"{name}: eventstream {bool(op.flags.get('eventstream'))} in the "
                            f"model, {ref['eventstream']} here")
        if "hostprefix" in ref and op.flags.get("hostprefix") != ref["hostprefix"]:
            d(ref["where"], f"{name}: host prefix {op.flags.get('hostprefix')!r} in the model, "
                            f"{ref['hostprefix']!r} here")
        for role in ("input", "output"):
            if role in ref:
                rec = mrecs.get(ref[role])
                have = [n for n, r in mrecs.items() if r.role == role and name in model_ops(r)]
                if rec is None or rec.role != role or name not in model_ops(rec):
                    d(ref["where"], f"{name}: {role} {', '.join(have) or 'none'} in the model, "
                                    f"{ref[role]} here")
        if "paging" in ref:
            pg = model.paginators.get(name)
            mine = None if pg is None else (pg["input"], pg["output"], pg.get("limit", ""),
                                            pg.get("truncation", ""))
            if mine != ref["paging"]:
                d(ref["where"], f"{name}: paging {mine} in the model, {ref['paging']} here")
        if "copied" in ref and op.input is not None:
            have = [m.name for m in op.input.members]
            if have != ref["copied"]:
                d(ref["where"], f"{name}: a page walk copies {have} in the model, "
                                f"{ref['copied']} here")
        if "items" in ref and op.output is not None:
            have = {m.name for m in op.output.members}
            missing = [i for i in ref["items"] if i not in have]
            if missing:
                d(ref["where"], f"{name}: the page items {missing} are not members of "
                                f"{op.output.name} in the model")
    for name, op in sorted(mops.items()):
        if name not in ops:
            d(op.where, f"operation {name} is not in the tables (check it by hand)")
    return diffs


def compare_codes(model, path, ref):
    """The error-code table: every code of the documents, and the record each one makes. An
    exception record that no table gives a code has the code of its name."""
    diffs = []
    codes = dict(ref.codes)
    for n, r in ref.records.items():
        if r.role == "exception" and not any(rec == n for rec, _ in codes.values()):
            codes[n] = (n, r.where)
    mcodes = {code: (rec, where) for where, code, rec in model.errors}
    for code, (rec, where) in sorted(codes.items()):
        mine = mcodes.get(code)
        if mine is None:
            diffs.append(f"{path}: error code {code} is not in the error-code table")
        elif mine[0] != rec:
            diffs.append(f"{mine[1]}: error code {code} makes {mine[0]} in the "
                         f"model, {rec} at {where}")
    for code, (rec, where) in sorted(mcodes.items()):
        if code not in codes:
            diffs.append(f"{path}: error code {code} is not in the documents")
    return diffs


def compare_further(model, ref):
    """The further members (beside the message) of the exception records a list names."""
    diffs = []
    for name, (named, where) in sorted(ref.further_named.items()):
        rec = model.records.get(name)
        if rec is None:
            continue
        mine = [(m.name, m.wire) for m in rec.members if m.name not in ("Message_", "Message")]
        if mine != named:
            diffs.append(f"{where}: {name}: further members {mine} in the model, {named} here")
    return diffs


def compare_waiters(model, waiters):
    diffs = []
    for full, w in sorted(waiters.items()):
        name = full[len("WaitUntil"):] if full.startswith("WaitUntil") else full
        mw = model.waiters.get(name)
        if mw is None:
            diffs.append(f"{w['where']}: waiter {name} is not in the model")
            continue
        if "op" in w and mw.op != w["op"]:
            diffs.append(f"{w['where']}: {name}: op={mw.op} in the model, {w['op']} here")
        if "attempts" in w and mw.attempts != w["attempts"]:
            diffs.append(f"{w['where']}: {name}: attempts={mw.attempts} in the model, "
                         f"{w['attempts']} here")
        if "delay" in w and mw.delay_ms != int(round(w["delay"] * 1000)):
            diffs.append(f"{w['where']}: {name}: delay {mw.delay_ms / 1000:g} s in the model, "
                         f"{w['delay']:g} s here")
        if w["acceptors"]:
            want = [w["acceptors"][k] for k in sorted(w["acceptors"])]
            have = [(a["state"], a["matcher"], a["argument"], a["value"]) for a in mw.acceptors]
            if have != want:
                diffs.append(f"{w['where']}: {name}: acceptors {have} in the model, {want} here")
    if waiters:
        for name, mw in sorted(model.waiters.items()):
            if "WaitUntil" + name not in waiters:
                diffs.append(f"{mw.where}: waiter {name} is not in the tables (check it by hand)")
    return diffs


def compare_service(model, service):
    svc = model.service
    have = {"service-name": svc.get("service-name", svc["name"]), "id": svc["id"],
            "api-version": svc["api-version"], "json-version": svc["json-version"],
            "target-prefix": svc["target-prefix"], "endpoint-key": svc["endpoint-key"],
            "signing-name": svc["signing-name"], "protocol": svc["protocol"]}
    return [f"{where}: service {key}={have[key]!r} in the model, {value!r} here"
            for key, (value, where) in sorted(service.items()) if have[key] != value]


def compare_events(model, ref):
    """The event types of the response streams and their unknown-event records."""
    if not ref.events:
        return []
    where = ref.events[0][2]
    mine = sorted((t, r) for s in model.streams.values() for _, t, r in s.events)
    theirs = sorted((t, r) for t, r, _ in ref.events)
    diffs = []
    if mine != theirs:
        diffs.append(f"{where}: event types {mine} in the model, {theirs} here")
    unknown = sorted(s.settings["unknown"] for s in model.streams.values())
    if unknown != sorted(ref.unknown_events):
        diffs.append(f"{where}: unknown-event records {unknown} in the model, "
                     f"{sorted(ref.unknown_events)} here")
    return diffs


def service_namespaces(model, records):
    """The URIs that the model gives the members that the documents place in the service
    namespace."""
    uris = {}
    for name, ref in records.items():
        rec = model.records.get(name)
        if rec is None:
            continue
        mine = {m.name: m for m in rec.members}
        for mname, _, _, _, rules, where, _ in ref.members:
            m = mine.get(mname)
            if rules.get("xmlURI") == "service" and m is not None and "xmlURI" in m.rules:
                uris.setdefault(m.rules["xmlURI"], f"{name}.{mname} ({where})")
    return uris


def compare_roots(model, records):
    """The root element of each record whose dialect speaks of root elements, and its
    namespace: the service's own (the one URI that the members in the service namespace carry
    in the model) or none. Returns the differences and how many places gave a root element."""
    diffs = []
    uris = service_namespaces(model, records)
    if len(uris) > 1:
        diffs.append("the model gives the service namespace as several URIs: " +
                     ", ".join(f"{u!r} on {on}" for u, on in sorted(uris.items())))
    stated = 0
    for name, ref in sorted(records.items()):
        rec = model.records.get(name)
        if ref.root is None or rec is None:
            continue
        element, in_service, where = ref.root
        stated += where is not None
        where = where or ref.where
        mine = rec.tags.get("locationName", "")
        if mine != element:
            diffs.append(f"{where}: {name}: root element {mine or 'none'!r} in the model, "
                         f"{element or 'none'!r} here")
        uri = rec.tags.get("xmlURI")
        if in_service and (uri is None or (uris and uri not in uris)):
            known = f" ({' or '.join(map(repr, sorted(uris)))})" if uris else ""
            diffs.append(f"{where}: {name}: root element namespace {uri or 'none'!r} in the "
                         f"model, the service namespace{known} here")
        elif not in_service and uri is not None:
            diffs.append(f"{where}: {name}: root element namespace {uri!r} in the model, none "
                         f"here")
    return diffs, stated


def expected_reports(rec):
    """The problems the record's `Validate` reports, in order, by the model's rules."""
    out = []
    for m in rec.members:
        if m.rules.get("required"):
            out.append((m.name, "required"))
        if "min" in m.rules:
            out.append((m.name, f"min {norm_min(m.rules['min'])}"))
        elif m.location == "uri" and m.type.kind == "string":  # a path label's derived 1
            out.append((m.name, "min 1"))
    for m in rec.members:
        if m.rules.get("nested"):
            out.append((m.name, "elements"))
    return out


def compare_reports(model, reports):
    diffs = []
    for name, (said, where) in sorted(reports.items()):
        rec = model.records.get(name)
        if rec is None:
            continue
        have = expected_reports(rec)
        if have != said:
            diffs.append(f"{where}: {name}: Validate reports {have} by the model, {said} here")
    return diffs


def compare_named(model, named):
    """The records of the neighbouring sections' prose lists."""
    diffs = []
    mrecs = model.records
    for name, f in [(n, f) for n in sorted(named) for f in named[n]]:
        rec = mrecs.get(name)
        where = f["where"]
        if rec is None:
            diffs.append(f"{where}: record {name} is not in the model")
            continue
        if rec.role != f["role"]:
            diffs.append(f"{where}: {name}: role {rec.role} in the model, {f['role']} here")
        if f["ops"] and model_ops(rec) != f["ops"]:
            diffs.append(f"{where}: {name}: op={','.join(model_ops(rec))} in the model, "
                         f"{','.join(f['ops'])} here")
        if f["validate"] is not None and ("validate" in rec.tags) != f["validate"]:
            diffs.append(f"{where}: {name}: Validate mark differs")
        for op in (f["ops"] if f["role"] in ("input", "output") else []):
            mop = model.operations.get(op)
            if mop is None:
                continue
            if f["paged"] and op not in model.paginators:
                diffs.append(f"{where}: {name}: {op} is paged here, not in the model")
            if f["body"] and mop.flags.get("body") != f["body"] and f["role"] == "output":
                diffs.append(f"{where}: {name}: body={mop.flags.get('body')} in the model, "
                             f"{f['body']} here")
        members = {m.name: m for m in rec.members}
        if f["complete"] and [m[0] for m in f["members"]] != [m.name for m in rec.members]:
            diffs.append(f"{where}: {name}: members {[m.name for m in rec.members]} in the "
                         f"model, {[m[0] for m in f['members']]} here")
            continue
        for mname, typ, rules in f["members"]:
            m = members.get(mname)
            if m is None:
                diffs.append(f"{where}: {name}.{mname} is not in the model")
                continue
            if str(m.type) != typ:
                diffs.append(f"{where}: {name}.{mname}: type {m.type} in the model, {typ} here")
            mr = {k: v for k, v in model_rules(m).items() if k != "nested"}
            rr = dict(rules)
            rr.pop("nested", None)
            for r in (mr, rr):
                if "min" in r:
                    r["min"] = norm_min(r["min"])
            if mr != rr:
                diffs.append(f"{where}: {name}.{mname}: rules {fmt_rules(mr)} in the model, "
                             f"{fmt_rules(rr)} here")
    return diffs


def check_interface(model, path):
    """The generated service interface: every form of every operation, in byte-wise order."""
    diffs = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    names = re.findall(r"virtual (?!~)[^;]*?\b([A-Z][A-Za-z0-9_]*)\(", text)
    want = []
    for name, op in model.operations.items():
        want += [name, name + "Request", name + "WithContext"]
        if name in model.paginators:
            want += [name + "Pages", name + "PagesWithContext"]
    for w in model.waiters:
        want += ["WaitUntil" + w, "WaitUntil" + w + "WithContext"]
    want.sort(key=lambda n: n.encode())
    if names != want:
        missing = sorted(set(want) - set(names))
        extra = sorted(set(names) - set(want))
        first = next((i for i, (a, b) in enumerate(zip(names, want)) if a != b), None)
        diffs.append(f"{path}: interface methods differ: {len(names)} there, {len(want)} "
                     f"expected; missing {missing[:5]}, extra {extra[:5]}, first out of order "
                     f"at {first}")
    return diffs, len(names)


MARKS_NESTED = set()


def ref_marks_nested(ref):
    return ref.where.split(":")[0] in MARKS_NESTED

#!/usr/bin/env python3
"""Writes a synthetic service model the size of a large control-plane client.

The model (docs/model-format.md) exists to measure what generated code costs to compile
(scripts/build-cost.sh); nothing calls its client. It is made from a fixed seed, so the same
options always give the same file, and it holds what real models hold:

- operations in groups of three per resource, the first of each group a paged List (the
  paginator shapes rotate: nextToken/nextToken/maxResults, marker/nextMarker/pageSize, and
  nextToken/nextToken without a limit), the others create, describe, update, delete and
  action forms; some deletes have an empty output (body=discarded);
- inputs of 2-8 members, outputs of 1-6, nested records of 3-12, a few big ones of 20-30;
  texts, integers, longs, doubles, floats, booleans, timestamps, blobs, enums, lists and maps
  of texts and of records, nested records, a few records that hold their own kind (a Box),
  required and min rules;
- REST-JSON: path labels (uri), querystring and header members on inputs, no body on GET and
  DELETE inputs, a handful of exception records with their error lines;
- Query: every operation a POST of a form to "/", every member in the body (the Query codec
  sends every member as a form pair), and no exception records: Query errors are untyped, the
  error-code table stays empty.

The marks that the generator derives and checks agree with it: validate / no-validate and
nested come from its own derivation (qevgen.derive_marks), body=discarded marks exactly the
empty outputs and paged exactly the operations with a paginator line.

    python3 tools/gen_synthetic_model.py --out /tmp/synthetic.model
    python3 tools/gen_synthetic_model.py --records 750 --operations 250 --protocol query

Python 3 standard library only.
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qevgen  # noqa: E402  the marks come from the generator's own derivation

SEED = 11  # fixed: the model is the same on every run

SYLLABLES = ["ka", "lo", "mi", "ren", "tor", "vex", "qua", "zin", "pel", "dor", "fen", "gal",
             "hul", "jor", "nim", "sar", "tev", "bru", "cor", "dax", "ob", "ur", "wen", "yal"]
FIELD_WORDS = ["Name", "Description", "Qrn", "Identifier", "Version", "Status", "State",
               "CreationDate", "LastModified", "Owner", "Region", "Priority", "Count", "Size",
               "Enabled", "Mode", "Kind", "Label", "Endpoint", "Protocol", "Port", "Timeout",
               "Threshold", "Ratio", "Weight", "Payload", "Checksum", "Revision", "Reason",
               "Target", "Source", "Destination", "Role", "Policy", "Schedule", "Interval",
               "Duration", "Expiry", "Token", "Alias", "Group", "Parent", "Template", "Format",
               "Encoding", "Capacity", "Limit", "Quota", "Level", "Severity", "Category",
               "Attributes", "Properties", "Tags", "Filters", "Metrics", "Options", "Rules",
               "Actions", "Targets", "Sources", "Entries", "Items", "Values", "Keys", "Index",
               "Offset", "Scale", "Unit", "Location", "Zone", "Network", "Address", "Certificate",
               "Signature", "Secret", "Hash", "Document", "Comment", "Message", "Detail",
               "Summary", "Config", "Progress", "Result", "Error", "Code", "Flag", "Step"]
RECORD_SUFFIXES = ["Summary", "Detail", "Config", "Spec", "Status", "Entry", "Attribute",
                   "Filter", "Target", "Metric", "Rule", "Action", "Criteria", "Document",
                   "Descriptor", "Reference", "Parameter", "Statistic", "Option", "Record"]
ACTION_VERBS = ["Create", "Describe", "Update", "Delete", "Get", "Attach", "Detach", "Enable",
                "Disable", "Start", "Stop", "Cancel", "Register", "Deregister", "Put", "Reset",
                "Test", "Replace", "Confirm", "Transfer"]
EXCEPTIONS = ["InvalidRequestException", "ResourceNotFoundException", "ThrottlingException",
              "InternalFailureException", "UnauthorizedException", "ConflictException",
              "LimitExceededException", "ServiceUnavailableException",
              "ResourceAlreadyExistsException", "VersionConflictException"]
PAGINATORS = [  # (input token, output token, limit token or None)
    ("nextToken", "nextToken", "maxResults"),
    ("marker", "nextMarker", "pageSize"),
    ("nextToken", "nextToken", None),
]
# Body member types and their weights.
BODY_TYPES = [("string", 24), ("enum", 8), ("integer", 7), ("long", 4), ("double", 3),
              ("float", 2), ("boolean", 7), ("timestamp", 6), ("blob", 2), ("list<string>", 7),
              ("list<R>", 6), ("map<string>", 4), ("map<R>", 2), ("R", 8)]
QUERY_TYPES = [("string", 10), ("enum", 3), ("integer", 3), ("boolean", 3), ("timestamp", 1),
               ("list<string>", 2)]
HEADER_TYPES = [("string", 6), ("integer", 2), ("boolean", 1), ("timestamp", 1)]


def lower_first(s):
    return s[:1].lower() + s[1:]


class Member:
    def __init__(self, name, type_, location, wire, rules):
        self.name = name
        self.type = type_  # "string", ..., ("list", t), ("map", t), ("record", name)
        self.location = location
        self.wire = wire
        self.rules = rules  # list of (key, value or None), in written order

    def has(self, key):
        return any(k == key for k, _ in self.rules)


def type_text(t):
    if isinstance(t, tuple):
        kind, inner = t
        if kind == "record":
            return inner
        return f"{kind}<{type_text(inner)}>"
    return t


def type_records(t):
    if isinstance(t, tuple):
        kind, inner = t
        if kind == "record":
            return [inner]
        return type_records(inner)
    return []


class Record:
    def __init__(self, name, role, op=None):
        self.name = name
        self.role = role
        self.op = op
        self.members = []
        self.nopayload = False
        self.validated = False
        self.used = set()

    def member_name(self, rng, avoid):
        """A fresh member name: a field word, or two of them."""
        for _ in range(200):
            if rng.random() < 0.6:
                name = rng.choice(FIELD_WORDS)
            else:
                name = rng.choice(FIELD_WORDS) + rng.choice(FIELD_WORDS)
            if name not in self.used and name not in avoid:
                self.used.add(name)
                return name
        raise AssertionError("no member name left")

    def add(self, member):
        self.used.add(member.name)
        self.members.append(member)


class Operation:
    def __init__(self, name, method, path, paginator=None):
        self.name = name
        self.method = method
        self.path = path
        self.paginator = paginator
        self.input = None
        self.output = None


class Synthesizer:
    def __init__(self, records, operations, protocol):
        self.rng = random.Random(SEED)
        self.protocol = protocol
        self.rest = protocol == "rest-json"
        self.n_ops = operations
        self.n_exceptions = min(8, len(EXCEPTIONS)) if self.rest else 0
        self.n_nested = records - 2 * operations - self.n_exceptions
        if operations < 1 or self.n_nested < 4:
            raise ValueError(f"{records} records cannot hold {operations} operations (an input and "
                             f"an output each), {self.n_exceptions} exceptions and at least 4 "
                             "nested records")
        self.nouns = []
        self.records = {}
        self.order = []
        self.operations = []
        self.nested = []  # nested record names, by index: nested i holds only nested j > i
        self.enum_names = []

    # Names ----------------------------------------------------------------------------------

    def fresh_noun(self, taken):
        while True:
            n = "".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.choice((2, 2, 3))))
            n = n.capitalize()
            if n not in taken:
                taken.add(n)
                return n

    def new_record(self, name, role, op=None):
        rec = Record(name, role, op)
        self.records[name] = rec
        self.order.append(name)
        return rec

    # Members --------------------------------------------------------------------------------

    def pick(self, table):
        total = sum(w for _, w in table)
        x = self.rng.uniform(0, total)
        for v, w in table:
            x -= w
            if x <= 0:
                return v
        return table[-1][0]

    def size(self, low, high, big_share):
        if self.rng.random() < big_share:
            return self.rng.randint(20, 30)
        return self.rng.randint(low, high)

    def value_member(self, rec, location, table, refs, sent_side):
        """A member of a type drawn from `table`; `refs` are the records it may hold."""
        word = self.pick(table)
        if "R" in word and not refs:
            word = "string"
        rules = []
        if word == "enum":
            t = "string"
            rules.append(("enum", self.rng.choice(self.enum_names)))
        elif word == "R":
            t = ("record", self.rng.choice(refs))
        elif word == "list<R>":
            t = ("list", ("record", self.rng.choice(refs)))
        elif word == "map<R>":
            t = ("map", ("record", self.rng.choice(refs)))
        elif word == "list<string>":
            t = ("list", "string")
        elif word == "map<string>":
            t = ("map", "string")
        else:
            t = word
        r = self.rng.random()
        if sent_side and r < 0.18:
            rules.insert(0, ("required", None))
        if t == "string" and sent_side and self.rng.random() < 0.12:
            rules.append(("min", str(self.rng.choice((1, 1, 2, 3)))))
        elif t in ("integer", "long") and sent_side and self.rng.random() < 0.15:
            rules.append(("min", str(self.rng.choice((0, 1, 1, 10)))))
        elif isinstance(t, tuple) and t[0] == "list" and sent_side and self.rng.random() < 0.1:
            rules.append(("min", "1"))
        if t == "timestamp" and self.rng.random() < 0.2:
            rules.append(("ts", self.rng.choice(("iso8601", "unixTimestamp"))))
        if t == "string" and self.rng.random() < 0.03:
            rules.append(("sensitive", None))
        if self.rng.random() < 0.01:
            rules.append(("deprecated", None))
        name = rec.member_name(self.rng, self.records)
        wire = lower_first(name)
        if location == "header":
            wire = "x-syn-" + "-".join(p.lower() for p in split_words(name))
            if t == "timestamp" and not any(k == "ts" for k, _ in rules):
                rules.append(("ts", "rfc822"))
        return Member(name, t, location, wire, rules)

    # Building -------------------------------------------------------------------------------

    def build(self):
        taken = set()
        self.nouns = [self.fresh_noun(taken) for _ in range((self.n_ops + 2) // 3 + 4)]
        self.enum_names = [n + suffix for n in self.nouns[:40]
                           for suffix in ("State", "Type")][:60]
        # Nested records first, so that operations can hold them.
        nested_names = set()
        while len(self.nested) < self.n_nested:
            name = self.rng.choice(self.nouns) + self.rng.choice(RECORD_SUFFIXES)
            if name not in nested_names:
                nested_names.add(name)
                self.nested.append(name)
        for name in self.nested:
            self.new_record(name, "nested")
        self.build_exceptions()
        self.build_operations()
        self.fill_nested()
        self.own_kind()
        self.reach_every_nested()
        self.derive()

    def build_exceptions(self):
        for name in EXCEPTIONS[:self.n_exceptions]:
            rec = self.new_record(name, "exception")
            rec.add(Member("Message_", "string", "body", "message", []))
            for extra in ("ResourceId", "ResourceQrn"):
                if self.rng.random() < 0.4:
                    rec.add(Member(extra, "string", "body", lower_first(extra), []))
            if name in ("ThrottlingException", "LimitExceededException",
                        "ServiceUnavailableException"):
                rec.add(Member("RetryAfterSeconds", "integer", "header", "Retry-After", []))

    def build_operations(self):
        used_ops = set()
        noun_i = 0
        while len(self.operations) < self.n_ops:
            noun = self.nouns[noun_i]
            noun_i += 1
            parent = self.nouns[noun_i + 1] if self.rng.random() < 0.3 else None
            verbs = self.rng.sample(ACTION_VERBS, 2)
            for k, verb in enumerate(["List"] + verbs):
                if len(self.operations) >= self.n_ops:
                    break
                name = f"{verb}{noun}s" if k == 0 else f"{verb}{noun}"
                if name in used_ops:
                    continue
                used_ops.add(name)
                self.make_operation(name, verb, noun, parent)

    def make_operation(self, name, verb, noun, parent):
        rng = self.rng
        plural = lower_first(noun) + "s"
        id_label = lower_first(noun) + rng.choice(("Name", "Id"))
        labels = []
        prefix = ""
        if parent is not None:
            plabel = lower_first(parent) + "Name"
            prefix = f"/{lower_first(parent)}s/{{{plabel}}}"
            labels.append(plabel)
        paginator = None
        if verb == "List":
            method, path = "GET", f"{prefix}/{plural}"
            paginator = PAGINATORS[len([o for o in self.operations if o.paginator]) % 3]
        elif verb == "Create":
            if rng.random() < 0.5:
                method, path = "POST", f"{prefix}/{plural}"
            else:
                method, path = "PUT", f"{prefix}/{plural}/{{{id_label}}}"
                labels.append(id_label)
        elif verb in ("Describe", "Get"):
            method, path = "GET", f"{prefix}/{plural}/{{{id_label}}}"
            labels.append(id_label)
        elif verb == "Delete":
            method, path = "DELETE", f"{prefix}/{plural}/{{{id_label}}}"
            labels.append(id_label)
        elif verb in ("Update", "Put", "Replace"):
            method = rng.choice(("PATCH", "PUT"))
            path = f"{prefix}/{plural}/{{{id_label}}}"
            labels.append(id_label)
        elif verb in ("Start", "Stop", "Reset", "Test"):
            method = "POST"
            path = f"{prefix}/{plural}/{{{id_label}}}?action={verb.lower()}"
            labels.append(id_label)
        else:
            method = "POST"
            if rng.random() < 0.15:
                label = lower_first(noun) + "Key"
                path = f"{prefix}/{plural}/{{{label}+}}/{verb.lower()}"
                labels.append(label)
            else:
                path = f"{prefix}/{plural}/{{{id_label}}}/{verb.lower()}"
                labels.append(id_label)
        if not self.rest:
            method, path, labels = "POST", "/", []
        op = Operation(name, method, path, paginator)
        self.operations.append(op)
        op.input = self.make_input(op, labels)
        op.output = self.make_output(op, verb)

    def make_input(self, op, labels):
        rng = self.rng
        rec = self.new_record(f"{op.name}Input", "input", op.name)
        target = self.size(2, 8, 0.02)
        for label in labels:
            name = label[:1].upper() + label[1:]
            rec.add(Member(name, "string", "uri", label, [("required", None)]))
        if not self.rest:
            # A Query input often names its resource the same way, in the form.
            rec.add(Member("ResourceName", "string", "body", "ResourceName",
                           [("required", None), ("min", "1")]))
        token_loc = "querystring" if op.method == "GET" else "body"
        if not self.rest:
            token_loc = "body"
        if op.paginator is not None:
            tin, _, limit = op.paginator
            rec.add(Member(tin[:1].upper() + tin[1:], "string", token_loc,
                           tin if self.rest else tin[:1].upper() + tin[1:], []))
            if limit is not None:
                rec.add(Member(limit[:1].upper() + limit[1:], "integer", token_loc,
                               limit if self.rest else limit[:1].upper() + limit[1:],
                               [("min", "1")]))
        refs = self.nested
        no_body = self.rest and op.method in ("GET", "DELETE")
        if self.rest and op.name.startswith("Create") and rng.random() < 0.5:
            rec.add(Member("ClientToken", "string", "body" if not no_body else "querystring",
                           "clientToken", [("idempotency", None)] if not no_body else []))
        while len(rec.members) < target:
            if not self.rest:
                m = self.value_member(rec, "body", BODY_TYPES, refs, True)
                m.wire = m.name
            elif no_body:
                if rng.random() < 0.8:
                    m = self.value_member(rec, "querystring", QUERY_TYPES, [], True)
                else:
                    m = self.value_member(rec, "header", HEADER_TYPES, [], True)
            else:
                r = rng.random()
                if r < 0.08:
                    m = self.value_member(rec, "header", HEADER_TYPES, [], True)
                elif r < 0.14:
                    m = self.value_member(rec, "querystring", QUERY_TYPES, [], True)
                else:
                    m = self.value_member(rec, "body", BODY_TYPES, refs, True)
            rec.add(m)
        if self.rest and not no_body and rng.random() < 0.03 and "Metadata" not in rec.used:
            rec.add(Member("Metadata", ("map", "string"), "headers", "x-syn-meta-", []))
        rec.nopayload = no_body
        return rec

    def make_output(self, op, verb):
        rng = self.rng
        rec = self.new_record(f"{op.name}Output", "output", op.name)
        if verb == "Delete" and rng.random() < 0.6:
            return rec  # an empty output: the body is discarded
        target = self.size(1, 6, 0.03)
        refs = self.nested
        if op.paginator is not None:
            _, tout, _ = op.paginator
            item = rng.choice(refs)
            rec.add(Member("Items" if self.rest else "Items", ("list", ("record", item)), "body",
                           "items" if self.rest else "Items", []))
            name = tout[:1].upper() + tout[1:]
            rec.add(Member(name, "string", "body", tout if self.rest else name, []))
        while len(rec.members) < target:
            if self.rest and rng.random() < 0.05:
                m = self.value_member(rec, "header", HEADER_TYPES, [], False)
            else:
                m = self.value_member(rec, "body", BODY_TYPES, refs, False)
                if not self.rest:
                    m.wire = m.name
            rec.add(m)
        return rec

    def fill_nested(self):
        for i, name in enumerate(self.nested):
            rec = self.records[name]
            refs = self.nested[i + 1:]
            target = self.size(3, 12, 0.04)
            while len(rec.members) < target:
                m = self.value_member(rec, "body", BODY_TYPES, refs, True)
                if not self.rest:
                    m.wire = m.name
                rec.add(m)

    def own_kind(self):
        """A few records hold their own kind: three directly (a Box), one through a list."""
        picks = self.rng.sample(self.nested, 4)
        for k, name in enumerate(picks):
            rec = self.records[name]
            if k < 3:
                mname = "Parent" if "Parent" not in rec.used else "Enclosing"
                t = ("record", name)
            else:
                mname = "Children" if "Children" not in rec.used else "Descendants"
                t = ("list", ("record", name))
            rec.add(Member(mname, t, "body", lower_first(mname) if self.rest else mname, []))

    def reach_every_nested(self):
        """Every nested record is held by some record that comes before it."""
        held = set()
        for name in self.order:
            for m in self.records[name].members:
                held.update(type_records(m.type))
        op_records = [o.output.name for o in self.operations if o.output.members]
        op_records += [o.input.name for o in self.operations]
        for i, name in enumerate(self.nested):
            if name in held:
                continue
            holders = [h for h in self.nested[:i] + op_records if not self.records[h].nopayload]
            holder = self.records[self.rng.choice(holders)]
            mname = holder.member_name(self.rng, self.records)
            holder.add(Member(mname, ("record", name), "body",
                              lower_first(mname) if self.rest else mname, []))

    # Derivations: the generator's rules, so that every mark agrees with it ----------------

    def derive(self):
        """The validate / no-validate and nested marks, by the generator's own derivation."""
        model = qevgen.Model("synthetic")
        for name in self.order:
            rec = self.records[name]
            qrec = qevgen.Record(name, name, rec.role, {})
            qrec.members = [
                qevgen.Member(f"{name}.{m.name}", m.name, qevgen.parse_type(type_text(m.type), name),
                              m.location, m.wire, {k: True if v is None else v for k, v in m.rules})
                for m in rec.members]
            model.records[name] = qrec
        qevgen.derive_marks(model)
        for name in self.order:
            rec, qrec = self.records[name], model.records[name]
            rec.validated = qrec.validated
            for m, qm in zip(rec.members, qrec.members):
                if qm.nested_check:
                    m.rules.append(("nested", None))

    # Writing --------------------------------------------------------------------------------

    def write(self, out):
        ns = "synthetic" if self.rest else "syntheticquery"
        client = "Synthetic" if self.rest else "SyntheticQuery"
        w = out.write
        w("# A synthetic model, written by tools/gen_synthetic_model.py to measure what generated\n"
          "# code costs to compile (scripts/build-cost.sh). Regenerate it, do not edit it.\n"
          f"# {len(self.records)} records, {len(self.operations)} operations, protocol "
          f"{self.protocol}.\n\n")
        w(f'service {client} namespace={ns} protocol={self.protocol} id="{client}" '
          f'api-version="2015-05-28" endpoint-key="{ns}" signing-name="{ns}" json-version="" '
          'target-prefix=""\n\n')
        for op in self.operations:
            body = "decoded" if op.output.members else "discarded"
            paged = " paged" if op.paginator else ""
            w(f'operation {op.name} {op.method} "{op.path}"{paged} body={body}\n')
        w("\n")
        for op in self.operations:
            if op.paginator:
                tin, tout, limit = op.paginator
                if not self.rest:
                    tin, tout = tin[:1].upper() + tin[1:], tout[:1].upper() + tout[1:]
                    limit = limit[:1].upper() + limit[1:] if limit else None
                lim = f" limit={limit}" if limit else ""
                w(f"paginator {op.name} input={tin} output={tout}{lim}\n")
        if self.n_exceptions:
            w("\n")
            for name in EXCEPTIONS[:self.n_exceptions]:
                w(f"error {name} {name}\n")
        for name in self.order:
            rec = self.records[name]
            head = [f"record {rec.name} {rec.role}"]
            if rec.op:
                head.append(f"op={rec.op}")
            if rec.nopayload:
                head.append("nopayload")
            head.append("validate" if rec.validated else "no-validate")
            w("\n" + " ".join(head) + "\n")
            for m in rec.members:
                rules = "".join(f" {k}" if v is None else f" {k}={v}" for k, v in m.rules)
                w(f'member {m.name} {type_text(m.type)} {m.location} "{m.wire}"{rules}\n')


def split_words(name):
    words, cur = [], ""
    for c in name:
        if c.isupper() and cur:
            words.append(cur)
            cur = c
        else:
            cur += c
    if cur:
        words.append(cur)
    return words


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--records", type=int, default=750, help="records in all (default 750)")
    ap.add_argument("--operations", type=int, default=250, help="operations (default 250)")
    ap.add_argument("--protocol", choices=("rest-json", "query"), default="rest-json")
    ap.add_argument("--out", help="the model file to write (default: standard output)")
    args = ap.parse_args(argv)
    try:
        syn = Synthesizer(args.records, args.operations, args.protocol)
    except ValueError as e:
        print(f"gen_synthetic_model: {e}", file=sys.stderr)
        return 2
    syn.build()
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            syn.write(f)
    else:
        syn.write(sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

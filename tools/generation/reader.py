"""Reading a model file: tokens, one reader a line kind, `file:line: message` for a bad line."""

import re

from .model import (ACCEPTOR_MATCHERS, ACCEPTOR_STATES, CPP_KEYWORDS, EventStream,
    EVENTSTREAM_NAMES, FLAG_RULES, IDENT, LOCATIONS, Member, MEMBER_NAME, METHODS, Model,
    ModelError, NAMESPACE, Operation, OPERATION_SIGNERS, PROTOCOLS, Record, RECORD_NAME, ROLES,
    SCALARS, STREAM_ACCESSOR, TIMESTAMP_FORMATS, Type, VALUE_RULES, Waiter)


def tokenize(text, where):
    """Splits a line into tokens; a double-quoted part may hold blanks and \\" \\\\ escapes.

    Returns (token text, quoted) pairs: quoted when the token, or the value after its first
    "=", was written as one quoted string; "#" outside quotes starts a comment.
    """
    tokens = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t":
            i += 1
            continue
        if c == "#":
            break
        buf = []
        quoted_whole = c == '"'
        value_start = None  # where the value after "=" began, when it began with a quote
        while i < n and text[i] not in " \t":
            if text[i] == "#" and not buf:
                break
            if text[i] == '"':
                if buf and buf[-1] == "=" and "=" not in buf[:-1]:
                    value_start = len(buf)
                i += 1
                while True:
                    if i >= n:
                        raise ModelError(where, "unterminated quoted text")
                    ch = text[i]
                    if ch == "\\":
                        if i + 1 >= n or text[i + 1] not in '"\\':
                            raise ModelError(where, 'only \\" and \\\\ may be escaped')
                        buf.append(text[i + 1])
                        i += 2
                        continue
                    if ch == '"':
                        i += 1
                        break
                    buf.append(ch)
                    i += 1
                if i < n and text[i] not in " \t":
                    quoted_whole = False
                    value_start = None
                continue
            quoted_whole = False
            buf.append(text[i])
            i += 1
        tokens.append(("".join(buf), quoted_whole or value_start is not None))
    return tokens


def parse_type(text, where):
    if text in SCALARS or text == "stream":
        return Type(text)
    m = re.fullmatch(r"eventstream<([A-Z][A-Za-z0-9_]*)>", text)
    if m:
        return Type("eventstream", stream=m.group(1))
    m = re.fullmatch(r"(list|map)<(.+)>", text)
    if m:
        return Type(m.group(1), elem=parse_type(m.group(2), where))
    if RECORD_NAME.match(text):
        return Type("record", record=text)
    raise ModelError(where, f"unknown type {text!r}")


def split_kv(tok):
    if "=" in tok:
        k, v = tok.split("=", 1)
        return k, v
    return tok, None


def parse_int(text, where, what):
    if not re.fullmatch(r"-?[0-9]+", text or ""):
        raise ModelError(where, f"{what} must be a whole number, not {text!r}")
    return int(text)


def parse_number(text, where, what):
    if not re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", text or ""):
        raise ModelError(where, f"{what} must be a number, not {text!r}")
    return text


def read_model(path, source_name):
    model = Model(source_name)
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for lineno, line in enumerate(lines, 1):
        where = f"{source_name}:{lineno}"
        toks = tokenize(line, where)
        if not toks:
            continue
        word = toks[0][0]
        args = toks[1:]
        # The lines that stand alone (a member line after one of them is misplaced).
        single = {"service": read_service, "operation": read_operation,
                  "paginator": read_paginator, "waiter": read_waiter,
                  "eventstream": read_eventstream, "event": read_event}
        if word in single:
            current = None
            single[word](model, where, args)
        elif word == "acceptor":
            read_acceptor(model, where, args)
        elif word == "error":
            current = None
            if len(args) != 2 or not RECORD_NAME.match(args[1][0]):
                raise ModelError(where, "expected: error <code> <ExceptionRecord>")
            model.errors.append((where, args[0][0], args[1][0]))
        elif word == "record":
            current = read_record(model, where, args)
        elif word == "member":
            if current is None:
                raise ModelError(where, "a member line must follow a record line")
            current.members.append(read_member(where, args))
        else:
            raise ModelError(where, f"unknown line kind {word!r}")
    if model.service is None:
        raise ModelError(f"{source_name}:1", "the model has no service line")
    return model


# OPTIONAL_SERVICE_KEYS: "service-name", the client information's service name when it is not
# the client type's name (the token service's "sts"); "endpoint-resolution=none", a client that
# takes its provider's endpoint-free configuration when the provider offers it.
# "signer=unescaped-path", a client whose signing step signs the URI path as sent (never
# escaped a second time), whatever signing name a request ends up with.
OPTIONAL_SERVICE_KEYS = ["service-name", "endpoint-resolution", "signer"]
ENDPOINT_RESOLUTIONS = ("none",)
SERVICE_SIGNERS = ("unescaped-path",)
SERVICE_KEYS = ["namespace", "protocol", "id", "api-version", "endpoint-key", "signing-name",
                "json-version", "target-prefix"]


def read_service(model, where, args):
    if model.service is not None:
        raise ModelError(where, "a model holds one service")
    if not args or not RECORD_NAME.match(args[0][0]):
        raise ModelError(where, "expected: service <Name> key=value ...")
    svc = {"name": args[0][0], "where": where}
    for tok, _ in args[1:]:
        k, v = split_kv(tok)
        if (k not in SERVICE_KEYS and k not in OPTIONAL_SERVICE_KEYS) or v is None:
            raise ModelError(where, f"unknown service setting {tok!r}")
        if k in svc:
            raise ModelError(where, f"service setting {k} given twice")
        svc[k] = v
    for k in SERVICE_KEYS:
        if k not in svc:
            raise ModelError(where, f"the service line lacks {k}=")
    if svc.get("endpoint-resolution", "none") not in ENDPOINT_RESOLUTIONS:
        raise ModelError(where, "endpoint-resolution is none when given")
    if svc.get("signer", SERVICE_SIGNERS[0]) not in SERVICE_SIGNERS:
        raise ModelError(where, f"signer is one of {', '.join(SERVICE_SIGNERS)} when given")
    if not NAMESPACE.match(svc["namespace"]):
        raise ModelError(where, "namespace must be lower-case letters and digits")
    if svc["protocol"] not in PROTOCOLS:
        raise ModelError(where, f"unknown protocol {svc['protocol']!r}")
    model.service = svc


def read_operation(model, where, args):
    if len(args) < 3:
        raise ModelError(where, 'expected: operation <Name> <METHOD> "<path>" [flags]')
    name, method, (path, quoted) = args[0][0], args[1][0], args[2]
    if not RECORD_NAME.match(name):
        raise ModelError(where, f"bad operation name {name!r}")
    if method not in METHODS:
        raise ModelError(where, f"unknown HTTP method {method!r}")
    if not quoted:
        raise ModelError(where, "the path template must be quoted")
    flags = {}
    for tok, _ in args[3:]:
        k, v = split_kv(tok)
        if k == "paged" and v is None:
            flags["paged"] = True
        elif k == "deprecated" and v is None:
            flags["deprecated"] = True
        elif k == "eventstream" and v is None:
            flags["eventstream"] = True
        elif k == "body" and v in ("decoded", "discarded"):
            flags["body"] = v
        elif k == "hostprefix" and v:
            flags["hostprefix"] = v
        elif k == "contentmd5" and v is None:
            flags["contentmd5"] = True
        elif k == "signer" and v in OPERATION_SIGNERS:
            flags["signer"] = v
        else:
            raise ModelError(where, f"unknown operation flag {tok!r}")
    if "body" not in flags:
        raise ModelError(where, "an operation says body=decoded or body=discarded")
    if name in model.operations:
        raise ModelError(where, f"operation {name} given twice")
    model.operations[name] = Operation(where, name, method, path, flags)


def read_paginator(model, where, args):
    if not args:
        raise ModelError(where, "expected: paginator <Operation> input=.. output=.. limit=..")
    op = args[0][0]
    p = {"where": where, "input": "", "output": "", "limit": "", "truncation": ""}
    for tok, _ in args[1:]:
        k, v = split_kv(tok)
        if k not in ("input", "output", "limit", "truncation") or v is None:
            raise ModelError(where, f"unknown paginator setting {tok!r}")
        p[k] = v
    if not p["input"] or not p["output"]:
        raise ModelError(where, "a paginator names its input and output tokens")
    if op in model.paginators:
        raise ModelError(where, f"paginator of {op} given twice")
    model.paginators[op] = p


def read_waiter(model, where, args):
    if not args or not RECORD_NAME.match(args[0][0]):
        raise ModelError(where, "expected: waiter <Name> op=<Operation> attempts=N delay=S")
    vals = {}
    for tok, _ in args[1:]:
        k, v = split_kv(tok)
        if k not in ("op", "attempts", "delay") or v is None:
            raise ModelError(where, f"unknown waiter setting {tok!r}")
        vals[k] = v
    for k in ("op", "attempts", "delay"):
        if k not in vals:
            raise ModelError(where, f"the waiter lacks {k}=")
    attempts = parse_int(vals["attempts"], where, "attempts")
    delay = parse_number(vals["delay"], where, "delay (seconds)")
    delay_ms = int(round(float(delay) * 1000))
    name = args[0][0]
    if name in model.waiters:
        raise ModelError(where, f"waiter {name} given twice")
    model.waiters[name] = Waiter(where, name, vals["op"], attempts, delay_ms)


def read_eventstream(model, where, args):
    if not args or not RECORD_NAME.match(args[0][0]):
        raise ModelError(where, "expected: eventstream <Name> unknown=<Name> [event=..] [reader=..] "
                                "[accessor=..]")
    settings, accessor = {}, None
    for tok, _ in args[1:]:
        k, v = split_kv(tok)
        if k == "accessor" and v and RECORD_NAME.match(v) and v != STREAM_ACCESSOR:
            accessor = v
            continue
        if k not in EVENTSTREAM_NAMES or not v or not RECORD_NAME.match(v):
            raise ModelError(where, f"unknown eventstream setting {tok!r}")
        settings[k] = v
    if "unknown" not in settings:
        raise ModelError(where, "an eventstream names its unknown-event record (unknown=)")
    name = args[0][0]
    if name in model.streams:
        raise ModelError(where, f"eventstream {name} given twice")
    model.streams[name] = EventStream(where, name, settings, accessor)


def read_event(model, where, args):
    if len(args) != 3 or not args[1][1] or not RECORD_NAME.match(args[2][0]):
        raise ModelError(where, 'expected: event <EventStream> "<event type>" <Record>')
    stream = model.streams.get(args[0][0])
    if stream is None:
        raise ModelError(where, f"event of an unknown eventstream {args[0][0]!r}")
    if any(t == args[1][0] for _, t, _ in stream.events):
        raise ModelError(where, f"event type {args[1][0]!r} given twice")
    stream.events.append((where, args[1][0], args[2][0]))


# PATH_EXPRESSION: the grammar of the request core's path evaluator (src/qev/qevutil/
# path_value.h): chains of member names with element indexes or "[]" projections, joined by
# "." and alternated with "||"; an acceptor path outside it would never match at run time.
_PATH_STEP = r"[ \t]*[A-Za-z_][A-Za-z0-9_]*(?:\[(?:-?[0-9]{1,18})?\])*[ \t]*"
_PATH_CHAIN = _PATH_STEP + r"(?:\." + _PATH_STEP + r")*"
PATH_EXPRESSION = re.compile(_PATH_CHAIN + r"(?:\|\|" + _PATH_CHAIN + r")*")


def read_acceptor(model, where, args):
    if len(args) < 3:
        raise ModelError(where, "expected: acceptor <Waiter> <state> <matcher> [argument=..] "
                                "expected=<value>")
    waiter = model.waiters.get(args[0][0])
    if waiter is None:
        raise ModelError(where, f"acceptor of an unknown waiter {args[0][0]!r}")
    state, matcher = args[1][0], args[2][0]
    if state not in ACCEPTOR_STATES:
        raise ModelError(where, f"unknown acceptor state {state!r}")
    if matcher not in ACCEPTOR_MATCHERS:
        raise ModelError(where, f"unknown acceptor matcher {matcher!r}")
    argument, expected, expected_quoted = "", None, False
    for tok, quoted in args[3:]:
        k, v = split_kv(tok)
        if k == "argument" and v is not None:
            argument = v
        elif k == "expected" and v is not None:
            expected, expected_quoted = v, quoted
        else:
            raise ModelError(where, f"unknown acceptor setting {tok!r}")
    if expected is None:
        raise ModelError(where, "an acceptor says expected=")
    # The expected value's kind: a status is a whole number, an error code a text; a path
    # compares with true or false written bare, else with the (quoted) text.
    if matcher == "status":
        kind, value = "integer", parse_int(expected, where, "an expected status")
    elif matcher == "error":
        kind, value = "text", expected
    elif expected in ("true", "false") and not expected_quoted:
        kind, value = "bool", expected == "true"
    elif not expected_quoted:
        raise ModelError(where, "an expected text is written in double quotes")
    else:
        kind, value = "text", expected
    if matcher in ("status", "error") and argument:
        raise ModelError(where, f"a {matcher} acceptor takes no argument")
    if matcher not in ("status", "error") and not argument:
        raise ModelError(where, f"a {matcher} acceptor names its argument path")
    if argument and not PATH_EXPRESSION.fullmatch(argument):
        raise ModelError(where, f"argument path {argument!r} is outside the path grammar that "
                                "the waiter evaluates (names, [i], [], \".\" and \"||\"; see "
                                "src/qev/qevutil/path_value.h)")
    waiter.acceptors.append({"state": state, "matcher": matcher, "argument": argument,
                             "kind": kind, "value": value})


RECORD_FLAGS = {"nopayload", "validate", "no-validate", "deprecated"}
RECORD_VALUES = {"op", "payload", "locationName", "xmlURI", "xmlPrefix"}


def read_record(model, where, args):
    if len(args) < 2:
        raise ModelError(where, "expected: record <Name> <role> [op=..] [flags]")
    name, role = args[0][0], args[1][0]
    if not RECORD_NAME.match(name):
        raise ModelError(where, f"bad record name {name!r}")
    if role not in ROLES:
        raise ModelError(where, f"unknown record role {role!r} (input, output, nested, "
                                "exception)")
    tags = {}
    for tok, _ in args[2:]:
        k, v = split_kv(tok)
        if v is None and k in RECORD_FLAGS:
            tags[k] = True
        elif v is not None and k in RECORD_VALUES and v:
            tags[k] = v
        else:
            raise ModelError(where, f"unknown record setting {tok!r}")
    if ("validate" in tags) == ("no-validate" in tags):
        raise ModelError(where, "a record says validate or no-validate")
    if role in ("input", "output") and "op" not in tags:
        raise ModelError(where, f"an {role} record names its operation (op=)")
    if role not in ("input", "output") and "op" in tags:
        raise ModelError(where, f"a {role} record belongs to no operation")
    if "op" in tags:
        # An input or output may serve several operations (op=A,B).
        ops = tags["op"].split(",")
        if any(not RECORD_NAME.match(o) for o in ops) or len(set(ops)) != len(ops):
            raise ModelError(where, f"op= takes operation names separated by commas, not "
                                    f"{tags['op']!r}")
        tags["op"] = ops
    if name in model.records:
        raise ModelError(where, f"record {name} given twice")
    rec = Record(where, name, role, tags)
    model.records[name] = rec
    model.order.append(name)
    return rec


def read_member(where, args):
    if len(args) < 4:
        raise ModelError(where, 'expected: member <Name> <type> <location> "<wire name>" '
                                "[rules]")
    name = args[0][0]
    if not MEMBER_NAME.match(name) or name in CPP_KEYWORDS:
        raise ModelError(where, f"bad member name {name!r}")
    type_ = parse_type(args[1][0], where)
    location = args[2][0]
    if location not in LOCATIONS:
        raise ModelError(where, f"unknown location {location!r}")
    wire, quoted = args[3]
    if not quoted:
        raise ModelError(where, "the wire name is written out, in double quotes")
    rules = {}
    for tok, _ in args[4:]:
        k, v = split_kv(tok)
        if v is None and (k in FLAG_RULES or k == "nested"):
            rules[k] = True
        elif v is not None and k in VALUE_RULES:
            rules[k] = v
        else:
            raise ModelError(where, f"unknown member rule {tok!r}")
    if "min" in rules:
        parse_number(rules["min"], where, "min")
    if "validate-min" in rules:
        parse_number(rules["validate-min"], where, "validate-min")
        if "min" in rules:
            raise ModelError(where, "a member has min= or validate-min=, not both")
    if "ts" in rules and rules["ts"] not in TIMESTAMP_FORMATS:
        raise ModelError(where, f"unknown timestamp format {rules['ts']!r}")
    if rules.get("json", "-") != "-" or rules.get("xml", "-") != "-":
        raise ModelError(where, "json= and xml= take only -")
    if rules.get("marshal-as", "blob") != "blob":
        raise ModelError(where, "marshal-as= takes only blob")
    if "enum" in rules and not IDENT.match(rules["enum"]):
        raise ModelError(where, f"bad enumeration name {rules['enum']!r}")
    return Member(where, name, type_, location, wire, rules)

#!/usr/bin/env python3
"""Generates one service client of the cloud SDK from its model file.

A model file (docs/model-format.md) holds one service: its metadata, operations, paginators,
waiters, error codes and records, one line each. This script reads it, checks it, derives
what the model leaves to derivation (which records have `Validate`, which members carry a
nested check, which operations discard their response body, the minimum length of path and
host labels, which members hold their own kind through a box) and holds the derivations
against the model's explicit marks; then it writes the client as C++:

    <out>/records.h, records.cc      records, exceptions, descriptor tables, error-code table
    <out>/api.h, api.cc              the client, its operations, paginators and waiters
    <out>/<ns>iface/interface.h      the service interface

Generated code holds data: a record is a struct, its setters and one constant descriptor
table; every operation form is one call into service/support. The output is deterministic
and says at its top from which model it was made. A malformed model fails with the file and
line.

    python3 tools/qevgen.py --model src/service/iot/iot.model --source-name \
        src/service/iot/iot.model --out build/generated/service/iot
    python3 tools/qevgen.py --model M --source-name M --check testing/kitchensink/golden

Python 3 standard library only.
"""

import argparse
import os
import re
import sys

# ---------------------------------------------------------------------------------------------
# Errors and the template printer


class ModelError(Exception):
    """A problem of the model, reported as file:line: message."""

    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


class TemplateError(Exception):
    pass


_PLACEHOLDER = re.compile(r"\$([A-Za-z_][A-Za-z0-9_]*)?\$")


class Printer:
    """Collects text; `p(template, **values)` fills `$name$` placeholders ("$$" is a dollar).

    An unknown placeholder, or a value that is not text or a number, is an error: templates are
    ours, and model text only ever enters as a value.
    """

    def __init__(self):
        self._parts = []

    def __call__(self, template, **values):
        def fill(m):
            name = m.group(1)
            if name is None:
                return "$"
            if name not in values:
                raise TemplateError(f"unknown placeholder ${name}$ in template {template!r}")
            v = values[name]
            if not isinstance(v, (str, int)) or isinstance(v, bool):
                raise TemplateError(f"placeholder ${name}$ given a {type(v).__name__}")
            return str(v)

        self._parts.append(_PLACEHOLDER.sub(fill, template))

    def text(self):
        return "".join(self._parts)


def cpp_string(s):
    """A C++ string literal holding `s` (bytes of its UTF-8 form; octal escapes)."""
    out = ['"']
    for b in s.encode("utf-8"):
        c = chr(b)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


# ---------------------------------------------------------------------------------------------
# The model


SCALARS = {
    "string": "std::string",
    "boolean": "bool",
    "integer": "int64_t",
    "long": "int64_t",
    "double": "double",
    "float": "double",
    "timestamp": "::qev::shape::Time",
    "blob": "::qev::shape::Bytes",
    "jsonvalue": "::qev::shape::JsonValue",
}
LOCATIONS = {
    "body": None,
    "uri": "s::kInUri",
    "querystring": "s::kInQueryString",
    "header": "s::kInHeader",
    "headers": "s::kInHeaders",
    "statusCode": "s::kInStatusCode",
}
TIMESTAMP_FORMATS = {"iso8601": "s::kTsIso8601", "rfc822": "s::kTsRfc822",
                     "unixTimestamp": "s::kTsUnixTimestamp"}
FLAG_RULES = {
    "required": "s::kRequired",
    "sensitive": "s::kSensitive",
    "idempotency": "s::kIdempotencyToken",
    "flattened": "s::kFlattened",
    "xmlAttribute": "s::kXmlAttribute",
    "ignore": "s::kIgnore",
    "suppressedJSONValue": "s::kSuppressedJsonValue",
    "deprecated": "s::kDeprecated",
    "hostLabel": "s::kHostLabel",
}
VALUE_RULES = {"min", "validate-min", "enum", "ts", "json", "xml", "marshal-as", "xmlURI", "xmlPrefix",
               "locationNameList", "locationNameKey", "locationNameValue"}
ROLES = {"input": "s::kRecInput", "output": "s::kRecOutput", "nested": "s::kRecNested",
         "exception": "s::kRecException"}
PROTOCOLS = {
    "rest-json": {
        "include": "private/protocol/restjson/restjson.h",
        "ns": "::protocol::restjson",
        "unmarshal": "qevsdk.restjson.Unmarshal",
    },
    "json-rpc": {
        "include": "private/protocol/jsonrpc/jsonrpc.h",
        "ns": "::protocol::jsonrpc",
        "unmarshal": "qevsdk.jsonrpc.Unmarshal",
    },
    "query": {
        "include": "private/protocol/query/query.h",
        "ns": "::protocol::query",
        "unmarshal": "qevsdk.query.Unmarshal",
        "untyped_errors": True,
    },
    "rest-xml": {
        "include": "private/protocol/restxml/restxml.h",
        "ns": "::protocol::restxml",
        "unmarshal": "qevsdk.restxml.Unmarshal",
        "untyped_errors": True,
    },
}
METHODS = {"GET", "PUT", "POST", "DELETE", "PATCH", "HEAD"}
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
RECORD_NAME = re.compile(r"^[A-Z][A-Za-z0-9_]*$")
MEMBER_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")
NAMESPACE = re.compile(r"^[a-z][a-z0-9]*$")
# Names a member may not take: the record's own operations and the exception operations.
RESERVED_MEMBERS = {"String", "KrtString", "Validate", "kShape"}
RESERVED_EXCEPTION_MEMBERS = {"Code", "Message", "OrigErr", "Text", "StatusCode", "RequestID",
                              "Shape", "Self", "MutableSelf", "Metadata", "Unwrap"}
CPP_KEYWORDS = {"alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch",
                "char", "class", "const", "constexpr", "continue", "default", "delete", "do",
                "double", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
                "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
                "noexcept", "not", "nullptr", "operator", "or", "private", "protected",
                "public", "register", "return", "short", "signed", "sizeof", "static",
                "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
                "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
                "volatile", "while"}


class Type:
    """A member's type: a scalar word, "stream", list<T>, map<T> (text keys), a record, or
    eventstream<S> (the response event stream S of an output)."""

    def __init__(self, kind, elem=None, record=None, stream=None):
        self.kind = kind
        self.elem = elem
        self.record = record
        self.stream = stream

    def records(self):
        if self.kind == "record":
            return [self.record]
        if self.elem is not None:
            return self.elem.records()
        return []

    def target_record(self):
        """The record of a record member, a list of records or a map of records."""
        if self.kind == "record":
            return self.record
        if self.kind in ("list", "map") and self.elem.kind == "record":
            return self.elem.record
        return None

    def __str__(self):
        if self.kind == "record":
            return self.record
        if self.kind == "eventstream":
            return f"eventstream<{self.stream}>"
        if self.kind in ("list", "map"):
            return f"{self.kind}<{self.elem}>"
        return self.kind


class Member:
    def __init__(self, where, name, type_, location, wire, rules):
        self.where = where
        self.name = name
        self.type = type_
        self.location = location
        self.wire = wire
        self.rules = rules  # name -> True or text
        self.boxed = False
        self.derived_min = False
        self.nested_check = False


class Record:
    def __init__(self, where, name, role, tags):
        self.where = where
        self.name = name
        self.role = role
        self.tags = tags
        self.members = []
        self.validated = False


class Operation:
    def __init__(self, where, name, method, path, flags):
        self.where = where
        self.name = name
        self.method = method
        self.path = path
        self.flags = flags
        self.input = None
        self.output = None
        self.paginator = None
        self.index = 0
        self.sensitive_body = False  # derived: the input or output holds a sensitive member


class Waiter:
    def __init__(self, where, name, op, attempts, delay_ms):
        self.where = where
        self.name = name
        self.op = op
        self.attempts = attempts
        self.delay_ms = delay_ms
        self.acceptors = []


class EventStream:
    def __init__(self, where, name, settings, accessor=None):
        self.where = where
        self.name = name
        self.settings = settings  # unknown=, event=, reader=: the names of the generic parts
        self.accessor = accessor  # accessor=: the second name of the output's GetStream
        self.events = []  # (where, event type, record)
        self.op = None  # the operation whose output holds it
        self.member = None  # that output's member
        self.member_record = None  # that output's name


class Model:
    def __init__(self, path):
        self.path = path
        self.service = None
        self.operations = {}
        self.paginators = {}
        self.waiters = {}
        self.streams = {}
        self.errors = []  # (where, code, record)
        self.records = {}
        self.order = []  # record names in file order


# ---------------------------------------------------------------------------------------------
# Reading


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
# OPERATION_SIGNERS: the signers an operation may choose in place of its client's.
OPERATION_SIGNERS = {"unsigned-payload": "sup::SignerKind::kUnsignedPayload"}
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


# EVENTSTREAM_NAMES: the settings of an eventstream line, each the service's name for one of
# the generic parts (service/support/eventstream.h) that the generated header aliases.
EVENTSTREAM_NAMES = {"unknown": "UnknownEvent", "event": "Event", "reader": "EventStreamReader"}
# STREAM_ACCESSOR: the output's accessor of its stream; an eventstream line's `accessor=` gives
# it a second name.
STREAM_ACCESSOR = "GetStream"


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


ACCEPTOR_STATES = {"success": "::qev::request::SuccessWaiterState",
                   "failure": "::qev::request::FailureWaiterState",
                   "retry": "::qev::request::RetryWaiterState"}
ACCEPTOR_MATCHERS = {"pathAll": "::qev::request::PathAllWaiterMatch",
                     "path": "::qev::request::PathWaiterMatch",
                     "pathAny": "::qev::request::PathAnyWaiterMatch",
                     "pathList": "::qev::request::PathListWaiterMatch",
                     "status": "::qev::request::StatusWaiterMatch",
                     "error": "::qev::request::ErrorWaiterMatch"}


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


# ---------------------------------------------------------------------------------------------
# Checks and derivations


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


# ---------------------------------------------------------------------------------------------
# C++ forms


def holds_record(t):
    """Whether values of type t are records or lists or maps that hold records."""
    if t.kind == "record":
        return True
    if t.kind in ("list", "map"):
        return holds_record(t.elem)
    return False


def cpp_value_type(t, ns):
    if t.kind in SCALARS:
        return SCALARS[t.kind]
    if t.kind == "record":
        return f"::{ns}::{t.record}"
    if t.kind == "list":
        # Lists whose elements hold records use the record model's own list, whose storage
        # is the same for every element type; other lists are std::vector.
        if holds_record(t.elem):
            return f"::qev::shape::List<{cpp_value_type(t.elem, ns)}>"
        return f"std::vector<{cpp_value_type(t.elem, ns)}>"
    if t.kind == "map":
        return f"std::map<std::string, {cpp_value_type(t.elem, ns)}>"
    raise AssertionError(t.kind)


def cpp_member_type(m, ns):
    if m.type.kind == "stream":
        return "::qev::shape::ReaderPtr"
    if m.type.kind == "eventstream":
        return f"std::shared_ptr<::{ns}::{m.type.stream}>"
    if m.boxed:
        return f"::qev::shape::Box<::{ns}::{m.type.record}>"
    return f"std::optional<{cpp_value_type(m.type, ns)}>"


def setter_param(m, ns):
    if m.type.kind == "stream":
        return "::qev::shape::ReaderPtr"
    return cpp_value_type(m.type, ns)


def moves(m):
    return m.type.kind not in ("boolean", "integer", "long", "double", "float", "timestamp")


def record_holders(model):
    """For every record, the sorted names of the records that hold it (computed once)."""
    if getattr(model, "holders", None) is None:
        held = {}
        for r in model.records.values():
            for m in r.members:
                for t in m.type.records():
                    held.setdefault(t, set()).add(r.name)
        model.holders = {name: sorted(names) for name, names in held.items()}
    return model.holders


def role_text(model, rec):
    holders = record_holders(model).get(rec.name, [])
    if rec.role in ("input", "output"):
        ops = rec.tags["op"]
        text = (f"{rec.role} of operation {ops[0]}" if len(ops) == 1 else
                f"{rec.role} of operations {', '.join(ops[:-1])} and {ops[-1]}")
        if holders:
            text += f"; also member of {', '.join(holders)}"
    elif rec.role == "exception":
        text = "exception"
    else:
        events = sorted(f'event "{t}" of {s.name}' for s in model.streams.values()
                        for _, t, r in s.events if r == rec.name)
        text = "nested; " + ", ".join(
            ([f"member of {', '.join(holders)}"] if holders else []) + events
            or ["no record refers to it"])
    if "nopayload" in rec.tags:
        text += "; no body"
    if "payload" in rec.tags:
        text += f"; body is member {rec.tags['payload']}"
    if "deprecated" in rec.tags:
        text += "; deprecated"
    text += "; checked by Validate" if rec.validated else "; no Validate"
    return text


def banner(model, what):
    return (f"// Code generated by tools/qevgen.py from {model.path}. DO NOT EDIT.\n"
            f"//\n{what}")


def emit_records_h(model):
    svc = model.service
    ns = svc["namespace"]
    p = Printer()
    p(banner(model, "// The records of the $svc$ service: input, output and nested records with their\n"
                    "// setters and descriptor tables (records.cc), and the exceptions with their\n"
                    "// constructors and error-code table.\n"
                    "//\n"
                    "//   ::$ns$::$example$ rec;\n"
                    "//   rec.String();   // the text form\n"),
      svc=svc["name"], ns=ns, example=sorted(model.records)[0] if model.records else "Record")
    p("#pragma once\n\n#include <array>\n#include <cstdint>\n#include <map>\n#include <memory>\n"
      "#include <optional>\n#include <string>\n#include <utility>\n#include <vector>\n\n"
      "#include \"errors/error.h\"\n#include \"private/protocol/exception.h\"\n"
      "#include \"qev/qevutil/prettify.h\"\n#include \"qev/request/validate.h\"\n"
      "#include \"qev/shape/shape.h\"\n$more$\nnamespace $ns$ {\n\n", ns=ns,
      more="#include \"service/support/eventstream.h\"\n" if model.streams else "")
    order = definition_order(model)
    for name in sorted(model.records):
        p("struct $name$;\n", name=name)
    p("\n")
    for name in sorted(model.streams):
        s = model.streams[name]
        p("// $name$: the response event stream of $op$ (member $member$ of its\n"
          "// output), the events of Events() by their event type:\n",
          name=name, op=s.op.name, member=s.member.name)
        for _, etype, rname in sorted(s.events, key=lambda e: e[1].encode("utf-8")):
            p("//   $t$: $r$\n", t=cpp_string(etype), r=rname)
        p("//   any other: $unknown$\nusing $name$ = ::service::support::EventStream;\n",
          name=name, unknown=s.settings["unknown"])
        for key in sorted(s.settings):
            p("using $alias$ = ::service::support::$generic$;\n", alias=s.settings[key],
              generic=EVENTSTREAM_NAMES[key])
        p("namespace detail {\nextern const ::service::support::EventStreamSpec k$name$;\n"
          "}  // namespace detail\n"
          "// New$op$EventStream: a new $name$ (no reader, no body), each option\n"
          "// (a ::service::support::EventStreamOption) called with it in order; $op$'s\n"
          "// request makes its stream with none.\n"
          "template <class... Options>\n"
          "std::shared_ptr<$name$> New$op$EventStream(Options&&... options) {\n"
          "  return ::service::support::NewEventStream(detail::k$name$,\n"
          "                                            std::forward<Options>(options)...);\n}\n\n",
          name=name, op=s.op.name)
    for name in order:
        rec = model.records[name]
        p("// $name$: $role$.\n", name=name, role=role_text(model, rec))
        if rec.role == "exception":
            p("struct $name$ : ::protocol::Exception<::$ns$::$name$> {\n"
              "  ::protocol::ResponseMetadata RespMetadata;\n", name=name, ns=ns)
        else:
            p("struct $name$ {\n", name=name)
        for m in rec.members:
            p("  $type$ $member$;\n", type=cpp_member_type(m, ns), member=m.name)
        if rec.members or rec.role == "exception":
            p("\n")
        if rec.role != "exception":
            p("  $name$();\n  $name$(const $name$& o);\n  $name$($name$&& o) noexcept;\n"
              "  $name$& operator=(const $name$& o);\n  $name$& operator=($name$&& o) noexcept;\n"
              "  ~$name$();\n", name=name)
        p("  static const ::qev::shape::Record kShape;\n"
          "  std::string String() const { return ::qev::qevutil::Prettify({kShape.type, this}); }\n"
          "  std::string KrtString() const { return String(); }\n")
        if rec.validated:
            p("  ::errors::Error Validate() const { return ::qev::request::ValidateShape(kShape, this); }\n")
        for m in rec.members:
            if m.type.kind == "eventstream":  # attached when the request is made; no setter
                accessor = model.streams[m.type.stream].accessor
                names = [STREAM_ACCESSOR] + ([accessor] if accessor else [])
                p("  // $names$: the response event stream, open once the request has succeeded.\n",
                  names=" and ".join(names))
                for a in names:
                    p("  const $type$& $accessor$() const { return $member$; }\n",
                      type=cpp_member_type(m, ns), accessor=a, member=m.name)
        if rec.role != "exception":
            for m in rec.members:
                if m.type.kind == "eventstream":
                    continue
                # A setter is a template (with the member's value type as its default argument)
                # so that it costs nothing to compile until it is called.
                p("  template <class V = $param$>\n  $rec$& Set$member$(V v) { $member$ = std::move(v); return *this; }\n",
                  rec=name, member=m.name, param=setter_param(m, ns))
        p("};\n\n")
    exceptions = [model.records[n] for n in sorted(model.records)
                  if model.records[n].role == "exception"]
    for rec in exceptions:
        p("// newError$name$: a new $name$ holding only the response metadata.\n"
          "std::shared_ptr<::protocol::ServiceException> newError$name$("
          "::protocol::ResponseMetadata meta);\n", name=rec.name)
    p("\n// kExceptionFromCode: error code to exception constructor, sorted by code.\n"
      "extern const std::array<::protocol::ExceptionEntry, $n$> kExceptionFromCode;\n"
      "// exceptionFromCode: the table as the typed-error decoders take it.\n"
      "inline ::protocol::ExceptionTable exceptionFromCode() { return kExceptionFromCode; }\n",
      n=len(model.errors))
    p("\n}  // namespace $ns$\n", ns=ns)
    return p.text()


def member_bits(m):
    bits = []
    if LOCATIONS[m.location]:
        bits.append(LOCATIONS[m.location])
    if "ts" in m.rules:
        bits.append(TIMESTAMP_FORMATS[m.rules["ts"]])
    for rule, flag in FLAG_RULES.items():
        if m.rules.get(rule):
            bits.append(flag)
    if "min" in m.rules or m.derived_min:
        bits.append("s::kHasMin")
    if "validate-min" in m.rules:
        bits += ["s::kHasMin", "s::kMinUntagged"]
    if m.type.kind == "eventstream":  # never on the wire
        bits += ["s::kNoJson", "s::kNoXml"]
    if m.rules.get("json") == "-":
        bits.append("s::kNoJson")
    if m.rules.get("xml") == "-":
        bits.append("s::kNoXml")
    if m.rules.get("marshal-as") == "blob":
        bits.append("s::kMarshalAsBlob")
    if m.type.kind == "integer":
        bits.append("s::kIntegerType")
    if m.type.kind == "float":
        bits.append("s::kFloatType")
    return " | ".join(bits)


EXTRA_FIELDS = [("locationNameList", "location_name_list"), ("locationNameKey", "location_name_key"),
                ("locationNameValue", "location_name_value"), ("enum", "enum_name"),
                ("xmlURI", "xml_uri"), ("xmlPrefix", "xml_prefix")]


def member_extra(m):
    fields = [f".{field} = {cpp_string(m.rules[rule])}" for rule, field in EXTRA_FIELDS
              if rule in m.rules]
    return "{" + ", ".join(fields) + "}" if fields else None


# Records and operations per generated file, at most: a large service's tables and operation
# forms are split so that no translation unit grows past what one compiler process should take
# (about 25-30 s of CPU at these sizes), and into as few files as that allows, since every file
# parses the whole records header again.
RECORDS_PER_FILE = 150
OPERATIONS_PER_FILE = 150


def chunks(names, size):
    """names in order, in as few equal parts of at most `size` as hold them."""
    names = list(names)
    if not names:
        return [[]]
    parts = -(-len(names) // size)
    base, extra = divmod(len(names), parts)
    out, start = [], 0
    for i in range(parts):
        end = start + base + (1 if i < extra else 0)
        out.append(names[start:end])
        start = end
    return out


def chunk_file(stem, i):
    return f"{stem}.cc" if i == 0 else f"{stem}_{i}.cc"


def emit_records_cc(model, names=None, first=True):
    svc = model.service
    ns = svc["namespace"]
    if names is None:
        names = sorted(model.records)
    p = Printer()
    p(banner(model, "// The descriptor tables of the $svc$ records, the exception constructors and the\n"
                    "// error-code table.\n"), svc=svc["name"])
    p("#include \"service/$ns$/records.h\"\n\n#include <cstddef>\n\nnamespace $ns$ {\nnamespace {\n\n"
      "namespace s = ::qev::shape;\n\n", ns=ns)
    extras = {}
    for name in names:
        for m in model.records[name].members:
            e = member_extra(m)
            if e is not None and e not in extras:
                extras[e] = f"kExtra{len(extras)}"
    for text, cname in extras.items():
        p("constexpr s::MemberExtra $name$ = $init$;\n", name=cname, init=text)
    if extras:
        p("\n")
    p("QEV_SHAPE_TABLES_BEGIN\n")
    for name in names:
        rec = model.records[name]
        if not rec.members and rec.role != "exception":
            continue
        p("constinit const s::Member k$name$Members[] = {\n", name=name)
        if rec.role == "exception":
            p("    {QEV_SHAPE_MEMBER($name$, RespMetadata), .bits = s::kNoJson | s::kNoXml},\n",
              name=name)
        for m in rec.members:
            fields = [f"QEV_SHAPE_MEMBER({name}, {m.name})"]
            bits = member_bits(m)
            if bits:
                fields.append(f".bits = {bits}")
            if "min" in m.rules:
                fields.append(f".min = {m.rules['min']}")
            elif "validate-min" in m.rules:
                fields.append(f".min = {m.rules['validate-min']}")
            elif m.derived_min:
                fields.append(".min = 1")
            fields.append(f".wire_name = {cpp_string(m.wire)}")
            e = member_extra(m)
            if e is not None:
                fields.append(f".extra = &{extras[e]}")
            p("    {$fields$},\n", fields=", ".join(fields))
        p("};\n")
    p("QEV_SHAPE_TABLES_END\n\n}  // namespace\n\n")
    for name in names:
        rec = model.records[name]
        bits = ROLES[rec.role]
        if "nopayload" in rec.tags:
            bits += " | s::kRecNoPayload"
        if rec.validated:
            bits += " | s::kRecValidated"
        if "deprecated" in rec.tags:
            bits += " | s::kRecDeprecated"
        fields = [f".name = {cpp_string(name)}", f".type = &s::kType<{name}>"]
        fields.append(f".members = k{name}Members" if rec.members or rec.role == "exception"
                      else ".members = {}")
        fields.append(f".bits = {bits}")
        for tag, field in (("payload", "payload"), ("locationName", "location_name"),
                           ("xmlURI", "xml_uri"), ("xmlPrefix", "xml_prefix")):
            if tag in rec.tags:
                fields.append(f".{field} = {cpp_string(rec.tags[tag])}")
        p("constinit const s::Record $name$::kShape = {$fields$};\n", name=name,
          fields=", ".join(fields))
    plain = [n for n in names if model.records[n].role != "exception"]
    if plain:
        p("\n")
    for name in plain:
        p("QEV_SHAPE_RECORD_SPECIALS($name$)\n", name=name)
    if not first:
        p("\n}  // namespace $ns$\n", ns=ns)
        return p.text()
    exceptions = [n for n in sorted(model.records) if model.records[n].role == "exception"]
    if exceptions:
        p("\n")
    for name in exceptions:
        p("std::shared_ptr<::protocol::ServiceException> newError$name$("
          "::protocol::ResponseMetadata meta) {\n"
          "  return ::protocol::NewException<::$ns$::$name$>(std::move(meta));\n}\n", name=name, ns=ns)
    p("\nconstinit const std::array<::protocol::ExceptionEntry, $n$> kExceptionFromCode = {{\n",
      n=len(model.errors))
    for _, code, rname in sorted(model.errors, key=lambda e: e[1].encode("utf-8")):
        p("    {$code$, &newError$rec$},\n", code=cpp_string(code), rec=rname)
    p("}};\n\n}  // namespace $ns$\n", ns=ns)
    return p.text()


def method_signatures(model):
    """Every method of the client: (name, return type, parameters with defaults, kind, op)."""
    ns = model.service["namespace"]
    methods = []
    for op in model.operations.values():
        i = f"::{ns}::{op.input.name}"
        o = f"::{ns}::{op.output.name}"
        pair = f"std::pair<{o}, ::errors::Error>"
        opts = "std::vector<::qev::request::Option> opts"
        fn = f"std::function<bool({o}*, bool)> fn"
        methods.append((op.name, pair, [f"{i} input"], "call", op))
        methods.append((op.name + "Request",
                        f"std::pair<std::unique_ptr<::qev::request::Request>, std::shared_ptr<{o}>>",
                        [f"{i} input"], "request", op))
        methods.append((op.name + "WithContext", pair,
                        ["::qev::ContextPtr ctx", f"{i} input", opts], "context", op))
        if op.paginator is not None:
            methods.append((op.name + "Pages", "::errors::Error", [f"{i} input", fn], "pages", op))
            methods.append((op.name + "PagesWithContext", "::errors::Error",
                            ["::qev::ContextPtr ctx", f"{i} input", fn, opts], "pagesctx", op))
    for w in model.waiters.values():
        op = model.operations[w.op]
        i = f"::{ns}::{op.input.name}"
        methods.append(("WaitUntil" + w.name, "::errors::Error", [f"{i} input"], "wait", (op, w)))
        methods.append(("WaitUntil" + w.name + "WithContext", "::errors::Error",
                        ["::qev::ContextPtr ctx", f"{i} input",
                         "std::vector<::qev::request::WaiterOption> opts"], "waitctx", (op, w)))
    methods.sort(key=lambda m: m[0].encode("utf-8"))
    names = [m[0] for m in methods]
    if len(set(names)) != len(names):
        raise ModelError(model.service["where"], "two methods of the client would share a name")
    return methods


def with_defaults(params, kind):
    """Parameters as declared: the input and the options may be left out where nothing follows."""
    out = []
    for idx, prm in enumerate(params):
        rest_optional = all(x.endswith(" input") or x.endswith(" opts") for x in params[idx:])
        if rest_optional and (prm.endswith(" input") or prm.endswith(" opts")):
            out.append(prm + " = {}")
        else:
            out.append(prm)
    return ", ".join(out)


def emit_interface_h(model):
    svc = model.service
    ns = svc["namespace"]
    p = Printer()
    p(banner(model, "// $name$API: the interface of the $name$ client, every operation in all its forms in\n"
                    "// byte-wise order of their names, so that callers can hand in a stand-in.\n"
                    "//\n"
                    "//   void Use(::$ns$iface::$name$API& api);\n"), name=svc["name"], ns=ns)
    p("#pragma once\n\n#include <functional>\n#include <memory>\n#include <utility>\n#include <vector>\n\n"
      "#include \"errors/error.h\"\n#include \"qev/context.h\"\n#include \"qev/request/request.h\"\n"
      "#include \"qev/request/waiter.h\"\n#include \"service/$ns$/records.h\"\n\n"
      "namespace $ns$iface {\n\n// $name$API: every method of the client.\n"
      "class $name$API {\n public:\n  virtual ~$name$API() = default;\n\n", ns=ns, name=svc["name"])
    for name, ret, params, kind, _ in method_signatures(model):
        p("  virtual $ret$ $name$($params$) const = 0;\n", ret=ret, name=name,
          params=with_defaults(params, kind))
    p("};\n\n}  // namespace $ns$iface\n", ns=ns)
    return p.text()


def emit_api_h(model):
    svc = model.service
    ns = svc["namespace"]
    proto = PROTOCOLS[svc["protocol"]]
    p = Printer()
    p(banner(model, "// The $name$ client: made from a configuration provider (the session), it holds the\n"
                    "// generic client with the $protocol$ steps and offers every operation of the service.\n"
                    "//\n"
                    "//   auto client = ::$ns$::New(session);\n"
                    "//   auto [out, err] = client->$example$(input);\n"),
      name=svc["name"], protocol=svc["protocol"], ns=ns,
      example=sorted(model.operations)[0] if model.operations else "Operation")
    p("#pragma once\n\n#include <functional>\n#include <memory>\n#include <string>\n"
      "#include <string_view>\n#include <utility>\n#include <vector>\n\n"
      "#include \"errors/error.h\"\n#include \"qev/client/client.h\"\n#include \"qev/context.h\"\n"
      "#include \"qev/request/request.h\"\n#include \"qev/request/waiter.h\"\n"
      "#include \"service/$ns$/$ns$iface/interface.h\"\n#include \"service/$ns$/records.h\"\n\n"
      "namespace $ns$ {\n\n", ns=ns)
    p("// The service's fixed names.\n"
      "inline constexpr std::string_view kServiceName = $name$;\n"
      "inline constexpr std::string_view kServiceID = $id$;\n"
      "inline constexpr std::string_view kAPIVersion = $api$;\n"
      "inline constexpr std::string_view kEndpointsID = $ep$;\n"
      "inline constexpr std::string_view kSigningName = $sn$;\n"
      "inline constexpr std::string_view kJSONVersion = $jv$;\n"
      "inline constexpr std::string_view kTargetPrefix = $tp$;\n\n",
      name=cpp_string(svc.get("service-name", svc["name"])), id=cpp_string(svc["id"]),
      api=cpp_string(svc["api-version"]),
      ep=cpp_string(svc["endpoint-key"]), sn=cpp_string(svc["signing-name"]),
      jv=cpp_string(svc["json-version"]), tp=cpp_string(svc["target-prefix"]))
    p("// initClient / initRequest: hooks for hand-written customizations, called with every new\n"
      "// client and every new request; unset unless a customization sets them.\n"
      "inline void (*initClient)(::qev::client::Client& c) = nullptr;\n"
      "inline void (*initRequest)(::qev::request::Request& r) = nullptr;\n\n")
    p("// $name$: the client.\n"
      "class $name$ : public ::qev::client::Client, public ::$ns$iface::$name$API {\n public:\n"
      "  // kUnmarshalStep: the protocol's Unmarshal step, which operations without output\n"
      "  // members replace by \"qevsdk.shared.UnmarshalDiscardBody\".\n"
      "  static constexpr std::string_view kUnmarshalStep = $step$;\n\n"
      "  // newRequest: a request of this client for `op` (the request hook runs on it).\n"
      "  std::unique_ptr<::qev::request::Request> newRequest(::qev::request::Operation op,\n"
      "      ::qev::request::Record params, ::qev::request::Record data) const;\n\n",
      name=svc["name"], ns=ns, step=cpp_string(proto["unmarshal"]))
    for name, ret, params, kind, _ in method_signatures(model):
        p("  $ret$ $name$($params$) const override;\n", ret=ret, name=name,
          params=with_defaults(params, kind))
    p("};\n\n"
      "// New: the client with the configuration that `provider` gives for the endpoint key,\n"
      "// the configurations `cfgs` laid over it. Never fails: a problem shows in every request.\n"
      "std::shared_ptr<$name$> New(::qev::client::ConfigProvider& provider,\n"
      "    const std::vector<::qev::Config>& cfgs = {});\n\n"
      "// newClient: the client of a resolved configuration, with the signing and protocol steps.\n"
      "std::shared_ptr<$name$> newClient(const ::qev::Config& cfg,\n"
      "    const ::qev::request::Handlers& handlers, std::string partition_id, std::string endpoint,\n"
      "    std::string signing_region, std::string signing_name, std::string resolved_region);\n\n"
      "}  // namespace $ns$\n",
      name=svc["name"], ns=ns)
    return p.text()


def emit_api_methods(model):
    """The operation methods, as the text of the first file's share and the other files."""
    svc = model.service
    ns = svc["namespace"]
    ops = sorted(model.operations)
    for idx, name in enumerate(ops):
        model.operations[name].index = idx
    part_of = {}
    for i, part in enumerate(chunks(ops, OPERATIONS_PER_FILE)):
        for name in part:
            part_of[name] = i
    parts = [Printer() for _ in chunks(ops, OPERATIONS_PER_FILE)]
    for i, p in enumerate(parts[1:], start=1):
        p(banner(model, "// The $name$ client: operations, part $i$.\n"), name=svc["name"], i=i)
        p("#include \"service/$ns$/api.h\"\n\n#include \"service/support/support.h\"\n\n"
          "namespace $ns$ {\nnamespace detail {\n\n"
          "extern const ::service::support::OperationSpec kOperations[$n$];\n", ns=ns,
          n=max(len(ops), 1))
        for name in sorted(model.waiters):
            p("extern const ::service::support::WaiterSpec k$name$Waiter;\n", name=name)
        p("\n}  // namespace detail\n\nnamespace sup = ::service::support;\n")
    calls = {
        "call": "sup::Call<$out$>(*this, $spec$, std::move(input))",
        "request": "sup::MakeRequest<$out$>(*this, $spec$, std::move(input))",
        "context": "sup::CallWithContext<$out$>(*this, $spec$, std::move(ctx), std::move(input), opts)",
        "pages": "sup::Pages<$out$>(*this, $spec$, input, fn)",
        "pagesctx": "sup::PagesWithContext<$out$>(*this, $spec$, std::move(ctx), input, fn, opts)",
        "wait": "sup::Wait<$out$>(*this, $waiter$, $spec$, input)",
        "waitctx": "sup::WaitWithContext<$out$>(*this, $waiter$, $spec$, std::move(ctx), input, opts)",
    }
    for name, ret, params, kind, ref in method_signatures(model):
        op, w = (ref if isinstance(ref, tuple) else (ref, None))
        body = Printer()
        body(calls[kind], out=f"::{ns}::{op.output.name}", spec=f"detail::kOperations[{op.index}]",
             waiter=f"detail::k{w.name}Waiter" if w is not None else "")
        parts[part_of[op.name]]("\n$ret$ $cls$::$name$($params$) const {\n  return $body$;\n}\n",
                                ret=ret, cls=svc["name"], name=name, params=", ".join(params),
                                body=body.text())
    for p in parts[1:]:
        p("\n}  // namespace $ns$\n", ns=ns)
    return [p.text() for p in parts]


def emit_api_cc(model):
    svc = model.service
    ns = svc["namespace"]
    proto = PROTOCOLS[svc["protocol"]]
    p = Printer()
    p(banner(model, "// The $name$ client: its construction, operations, paginators and waiters.\n"),
      name=svc["name"])
    p("#include \"service/$ns$/api.h\"\n\n$typeinfo$#include \"$inc$\"\n"
      "#include \"private/protocol/unmarshal.h\"\n"
      "#include \"qev/signer/v4/v4.h\"\n#include \"service/support/support.h\"\n\n"
      "namespace $ns$ {\nnamespace {\n\nnamespace sup = ::service::support;\n\n",
      ns=ns, inc=proto["include"], typeinfo="#include <typeinfo>\n\n" if model.streams else "")
    method_files = emit_api_methods(model)
    ops = [model.operations[n] for n in sorted(model.operations)]
    for op in ops:
        if op.paginator is not None:
            pg = op.paginator
            p("constinit const sup::PaginatorSpec k$name$Paginator = {\n"
              "    .input_tokens = $i$, .output_tokens = $o$, .limit_token = $l$, "
              ".truncation_token = $t$};\n",
              name=op.name, i=cpp_string(pg["input"]), o=cpp_string(pg["output"]),
              l=cpp_string(pg["limit"]), t=cpp_string(pg["truncation"]))
    streams = []  # (name, event count), described in namespace detail below
    for name in sorted(model.streams):
        s = model.streams[name]
        events = sorted(s.events, key=lambda e: e[1].encode("utf-8"))
        streams.append((name, s.member.name, len(events)))
        p("\n// k$name$: the events of $name$, by event type.\n"
          "constinit const sup::EventTypeSpec k$name$Events[] = {\n", name=name)
        for _, etype, rname in events:
            more = ""
            if model.records[rname].role == "exception":
                more = f", .exception = &sup::ExceptionOf<::{ns}::{rname}>"
            elif model.records[rname].role == "output":
                more = ", .initial_response = true"
            p("    {.type = $t$, .shape = &::$ns$::$r$::kShape, .record_type = &typeid(::$ns$::$r$)$more$},\n",
              t=cpp_string(etype), ns=ns, r=rname, more=more)
        p("};\n", name=name)
    p("\n}  // namespace\n\nnamespace detail {\n\n")
    for name, member, n in streams:
        p("extern constinit const sup::EventStreamSpec k$name$ = {\n"
          "    .name = $sname$, .member = $member$, .events = k$name$Events, .event_count = $n$};\n\n",
          name=name, sname=cpp_string(name), member=cpp_string(member), n=n)
    p("// kOperations: every operation, by name.\n"
      "extern constinit const sup::OperationSpec kOperations[$n$] = {\n", n=max(len(ops), 1))
    for op in ops:  # numbered by emit_api_methods
        fields = [f".name = {cpp_string(op.name)}", f".method = {cpp_string(op.method)}",
                  f".path = {cpp_string(op.path)}"]
        if op.paginator is not None:
            fields.append(f".paginator = &k{op.name}Paginator")
        if op.flags["body"] == "discarded":
            fields.append(".discard_body = true")
        if "hostprefix" in op.flags:
            fields.append(f".host_prefix = {cpp_string(op.flags['hostprefix'])}")
        if op.flags.get("deprecated"):
            fields.append(".deprecated = true")
        if op.flags.get("contentmd5"):
            fields.append(".content_md5 = true")
        if "signer" in op.flags:
            fields.append(f".signer = {OPERATION_SIGNERS[op.flags['signer']]}")
        stream = next((m.type.stream for m in op.output.members if m.type.kind == "eventstream"),
                      None)
        if stream is not None:
            fields.append(f".event_stream = &k{stream}")
        if op.sensitive_body:
            fields.append(".sensitive_body = true")
        p("    {$fields$},\n", fields=", ".join(fields))
    p("};\n")
    for name in sorted(model.waiters):
        w = model.waiters[name]
        p("\nconstinit const sup::AcceptorSpec k$name$Acceptors[] = {\n", name=name)
        for a in w.acceptors:
            fields = [f".state = {ACCEPTOR_STATES[a['state']]}",
                      f".matcher = {ACCEPTOR_MATCHERS[a['matcher']]}",
                      f".argument = {cpp_string(a['argument'])}"]
            if a["kind"] == "integer":
                fields += [".kind = sup::ExpectedKind::kInteger", f".integer = {a['value']}"]
            elif a["kind"] == "bool":
                fields += [".kind = sup::ExpectedKind::kBool",
                           f".flag = {'true' if a['value'] else 'false'}"]
            else:
                fields += [".kind = sup::ExpectedKind::kText", f".text = {cpp_string(a['value'])}"]
            p("    {$fields$},\n", fields=", ".join(fields))
        p("};\nextern constinit const sup::WaiterSpec k$name$Waiter = {\n"
          "    .name = $wname$, .max_attempts = $att$, .delay_ms = $delay$,\n"
          "    .acceptors = k$name$Acceptors, .acceptor_count = $n$};\n",
          name=name, wname=cpp_string("WaitUntil" + name), att=w.attempts, delay=w.delay_ms,
          n=len(w.acceptors))
    p("\n}  // namespace detail\n\n")
    if svc.get("endpoint-resolution") == "none":
        get_config = (
            "  // The endpoint is the configured one: a provider that offers the endpoint-free\n"
            "  // configuration is never asked to resolve.\n"
            "  auto* no_resolve = dynamic_cast<::qev::client::ConfigNoResolveEndpointProvider*>(&provider);\n"
            "  ::qev::client::Config c = no_resolve != nullptr\n"
            "      ? no_resolve->ClientConfigNoResolveEndpoint(cfgs)\n"
            "      : provider.ClientConfig(kEndpointsID, cfgs);\n")
    else:
        get_config = "  ::qev::client::Config c = provider.ClientConfig(kEndpointsID, cfgs);\n"
    p("std::shared_ptr<$name$> New(::qev::client::ConfigProvider& provider,\n"
      "    const std::vector<::qev::Config>& cfgs) {\n"
      "$get_config$"
      "  std::string signing_name = c.SigningName;\n"
      "  if (c.SigningNameDerived || signing_name.empty()) signing_name = std::string(kSigningName);\n"
      "  return newClient(c.Config ? *c.Config : ::qev::Config{}, c.Handlers, c.PartitionID,\n"
      "                   c.Endpoint, c.SigningRegion, signing_name, c.ResolvedRegion);\n}\n\n",
      name=svc["name"], get_config=get_config)
    # Query and REST-XML errors are untyped: the protocol's own step reads the error document.
    if proto.get("untyped_errors"):
        error_step = f"{proto['ns']}::UnmarshalErrorHandler()"
    else:
        error_step = (f"\n      ::protocol::NewUnmarshalErrorHandler({proto['ns']}::NewUnmarshalTypedError("
                      "exceptionFromCode()))\n          .NamedHandler()")
    p("std::shared_ptr<$name$> newClient(const ::qev::Config& cfg,\n"
      "    const ::qev::request::Handlers& handlers, std::string partition_id, std::string endpoint,\n"
      "    std::string signing_region, std::string signing_name, std::string resolved_region) {\n"
      "  ::qev::client::metadata::ClientInfo info;\n"
      "  info.ServiceName = std::string(kServiceName);\n"
      "  info.ServiceID = std::string(kServiceID);\n"
      "  info.APIVersion = std::string(kAPIVersion);\n"
      "  info.PartitionID = std::move(partition_id);\n"
      "  info.Endpoint = std::move(endpoint);\n"
      "  info.SigningName = std::move(signing_name);\n"
      "  info.SigningRegion = std::move(signing_region);\n"
      "  info.JSONVersion = std::string(kJSONVersion);\n"
      "  info.TargetPrefix = std::string(kTargetPrefix);\n"
      "  info.ResolvedRegion = std::move(resolved_region);\n"
      "  auto svc = std::make_shared<$name$>();\n"
      "  static_cast<::qev::client::Client&>(*svc) = ::qev::client::New(cfg, std::move(info), handlers);\n"
      "  svc->Handlers.Sign.PushBackNamed($sign$);\n"
      "  svc->Handlers.Build.PushBackNamed($pns$::BuildHandler());\n"
      "  svc->Handlers.Unmarshal.PushBackNamed($pns$::UnmarshalHandler());\n"
      "  svc->Handlers.UnmarshalMeta.PushBackNamed($pns$::UnmarshalMetaHandler());\n"
      "  svc->Handlers.UnmarshalError.PushBackNamed($error_step$);\n"
      "$streams$"
      "  if (initClient != nullptr) initClient(*svc);\n"
      "  return svc;\n}\n\n", name=svc["name"], pns=proto["ns"], error_step=error_step,
      sign=("sup::SignHandler(sup::SignerKind::kUnescapedPath)" if svc.get("signer")
            else "::qev::signer::v4::SignRequestHandler"),
      # The steps that event streams write and read their payloads with.
      streams=(f"  svc->Handlers.BuildStream.PushBackNamed({proto['ns']}::BuildHandler());\n"
               f"  svc->Handlers.UnmarshalStream.PushBackNamed({proto['ns']}::UnmarshalHandler());\n"
               if model.streams else ""))
    p("std::unique_ptr<::qev::request::Request> $name$::newRequest(::qev::request::Operation op,\n"
      "    ::qev::request::Record params, ::qev::request::Record data) const {\n"
      "  auto req = NewRequest(std::move(op), std::move(params), std::move(data));\n"
      "  if (initRequest != nullptr) initRequest(*req);\n"
      "  return req;\n}\n", name=svc["name"])
    p(method_files[0])
    p("\n}  // namespace $ns$\n", ns=ns)
    return [p.text()] + method_files[1:]


def generate(model):
    ns = model.service["namespace"]
    return {
        "records.h": emit_records_h(model),
        **{chunk_file("records", i): emit_records_cc(model, part, i == 0)
           for i, part in enumerate(chunks(sorted(model.records), RECORDS_PER_FILE))},
        f"{ns}iface/interface.h": emit_interface_h(model),
        "api.h": emit_api_h(model),
        **{chunk_file("api", i): text for i, text in enumerate(emit_api_cc(model))},
    }


# ---------------------------------------------------------------------------------------------
# Entry


def write_outputs(files, out_dir):
    for rel, text in files.items():
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:  # leave unchanged files alone, so nothing rebuilds needlessly
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def check_outputs(files, golden_dir):
    """Compares with a checked-in folder; returns a list of differences."""
    problems = []
    have = set()
    for root, _, names in os.walk(golden_dir):
        for n in names:
            have.add(os.path.relpath(os.path.join(root, n), golden_dir).replace(os.sep, "/"))
    for rel in sorted(files):
        if rel not in have:
            problems.append(f"{rel}: missing from {golden_dir}")
            continue
        with open(os.path.join(golden_dir, rel), encoding="utf-8") as f:
            old = f.read().split("\n")
        new = files[rel].split("\n")
        for i in range(max(len(old), len(new))):
            a = old[i] if i < len(old) else "<end of file>"
            b = new[i] if i < len(new) else "<end of file>"
            if a != b:
                problems.append(f"{rel}:{i + 1}: golden has {a!r}, generator writes {b!r}")
                break
    for rel in sorted(have - set(files)):
        problems.append(f"{rel}: in {golden_dir} but no longer generated")
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--model", required=True, help="the model file")
    ap.add_argument("--source-name", help="the model's path as the banner names it")
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--out", help="the folder to write the generated files into")
    group.add_argument("--check", help="a folder of checked-in output to compare with")
    group.add_argument("--list-outputs", action="store_true",
                       help="print the paths of the files the model gives, one a line")
    args = ap.parse_args(argv)
    try:
        model = read_model(args.model, args.source_name or args.model)
        check_model(model)
        files = generate(model)
    except (ModelError, TemplateError) as e:
        print(f"qevgen: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"qevgen: {e}", file=sys.stderr)
        return 1
    if args.list_outputs:
        for rel in sorted(files):
            print(rel)
        return 0
    if args.check:
        problems = check_outputs(files, args.check)
        for pr in problems:
            print(f"qevgen: {pr}", file=sys.stderr)
        if problems:
            print("qevgen: regenerate with tools/qevgen.py --out and review the difference",
                  file=sys.stderr)
        return 1 if problems else 0
    write_outputs(files, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The model: its vocabulary (types, locations, rules, roles, protocols, the names the
generated code aliases) and the objects a model file is read into."""

import re


class ModelError(Exception):
    """A problem of the model, reported as file:line: message."""

    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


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
        self.sent = False  # derived: an input, or held by one at any depth
        self.validated = False  # derived: the record has Validate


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


# The C++ names that the model's words of operations, event streams and waiters stand for.

# OPERATION_SIGNERS: the signers an operation may choose in place of its client's.
OPERATION_SIGNERS = {"unsigned-payload": "sup::SignerKind::kUnsignedPayload"}


# EVENTSTREAM_NAMES: the settings of an eventstream line, each the service's name for one of
# the generic parts (service/support/eventstream.h) that the generated header aliases.
EVENTSTREAM_NAMES = {"unknown": "UnknownEvent", "event": "Event", "reader": "EventStreamReader"}
# STREAM_ACCESSOR: the output's accessor of its stream; an eventstream line's `accessor=` gives
# it a second name.
STREAM_ACCESSOR = "GetStream"


ACCEPTOR_STATES = {"success": "::qev::request::SuccessWaiterState",
                   "failure": "::qev::request::FailureWaiterState",
                   "retry": "::qev::request::RetryWaiterState"}
ACCEPTOR_MATCHERS = {"pathAll": "::qev::request::PathAllWaiterMatch",
                     "path": "::qev::request::PathWaiterMatch",
                     "pathAny": "::qev::request::PathAnyWaiterMatch",
                     "pathList": "::qev::request::PathListWaiterMatch",
                     "status": "::qev::request::StatusWaiterMatch",
                     "error": "::qev::request::ErrorWaiterMatch"}

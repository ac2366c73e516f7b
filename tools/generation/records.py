"""Emits records.h and records.cc: records, exceptions, descriptor tables, the error-code table."""

from .printer import cpp_string, Printer
from .model import (EVENTSTREAM_NAMES, FLAG_RULES, LOCATIONS, ROLES, STREAM_ACCESSOR,
    TIMESTAMP_FORMATS)
from .derivations import definition_order
from .cpp import banner, cpp_member_type, role_text, setter_param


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

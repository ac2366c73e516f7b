"""Emits api.h and api.cc: the client, its operations, paginators and waiters."""

from .printer import cpp_string, Printer
from .model import ACCEPTOR_MATCHERS, ACCEPTOR_STATES, OPERATION_SIGNERS, PROTOCOLS
from .cpp import banner, chunks, OPERATIONS_PER_FILE
from .interface import method_signatures, with_defaults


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
      "#include \"errors/error.h\"\n#include \"qev/client/client.h\"\n#include \"qev/context/context.h\"\n"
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
    """api.cc, section by section, and the other files of the operations' methods."""
    method_files = emit_api_methods(model)  # gives each operation its index in kOperations
    sections = [api_cc_head(model), api_cc_local_specs(model), api_cc_detail_specs(model),
                api_cc_new(model), api_cc_new_client(model),
                api_cc_methods(model, method_files[0])]
    return ["".join(sections)] + method_files[1:]


def api_cc_head(model):
    """The banner, the includes and the service's namespace opened."""
    svc = model.service
    p = Printer()
    p(banner(model, "// The $name$ client: its construction, operations, paginators and waiters.\n"),
      name=svc["name"])
    p("#include \"service/$ns$/api.h\"\n\n$typeinfo$#include \"$inc$\"\n"
      "#include \"private/protocol/unmarshal.h\"\n"
      "#include \"qev/signer/v4/v4.h\"\n#include \"service/support/support.h\"\n\n"
      "namespace $ns$ {\n",
      ns=svc["namespace"], inc=PROTOCOLS[svc["protocol"]]["include"],
      typeinfo="#include <typeinfo>\n\n" if model.streams else "")
    return p.text()


def api_cc_local_specs(model):
    """The anonymous namespace: the paginators and each event stream's table of events."""
    ns = model.service["namespace"]
    p = Printer()
    p("namespace {\n\nnamespace sup = ::service::support;\n\n")
    for op in sorted_operations(model):
        if op.paginator is not None:
            pg = op.paginator
            p("constinit const sup::PaginatorSpec k$name$Paginator = {\n"
              "    .input_tokens = $i$, .output_tokens = $o$, .limit_token = $l$, "
              ".truncation_token = $t$};\n",
              name=op.name, i=cpp_string(pg["input"]), o=cpp_string(pg["output"]),
              l=cpp_string(pg["limit"]), t=cpp_string(pg["truncation"]))
    for name in sorted(model.streams):
        p("\n// k$name$: the events of $name$, by event type.\n"
          "constinit const sup::EventTypeSpec k$name$Events[] = {\n", name=name)
        for _, etype, rname in sorted_events(model.streams[name]):
            more = ""
            if model.records[rname].role == "exception":
                more = f", .exception = &sup::ExceptionOf<::{ns}::{rname}>"
            elif model.records[rname].role == "output":
                more = ", .initial_response = true"
            p("    {.type = $t$, .shape = &::$ns$::$r$::kShape, .record_type = &typeid(::$ns$::$r$)$more$},\n",
              t=cpp_string(etype), ns=ns, r=rname, more=more)
        p("};\n")
    p("\n}  // namespace\n\n")
    return p.text()


def api_cc_detail_specs(model):
    """Namespace detail: the event streams, kOperations and the waiters, which records.h and
    the methods' other files name."""
    ops = sorted_operations(model)
    p = Printer()
    p("namespace detail {\n\n")
    for name in sorted(model.streams):
        s = model.streams[name]
        p("extern constinit const sup::EventStreamSpec k$name$ = {\n"
          "    .name = $sname$, .member = $member$, .events = k$name$Events, .event_count = $n$};\n\n",
          name=name, sname=cpp_string(name), member=cpp_string(s.member.name),
          n=len(s.events))
    p("// kOperations: every operation, by name.\n"
      "extern constinit const sup::OperationSpec kOperations[$n$] = {\n", n=max(len(ops), 1))
    for op in ops:  # numbered by emit_api_methods
        p("    {$fields$},\n", fields=", ".join(operation_fields(op)))
    p("};\n")
    for name in sorted(model.waiters):
        w = model.waiters[name]
        p("\nconstinit const sup::AcceptorSpec k$name$Acceptors[] = {\n", name=name)
        for a in w.acceptors:
            p("    {$fields$},\n", fields=", ".join(acceptor_fields(a)))
        p("};\nextern constinit const sup::WaiterSpec k$name$Waiter = {\n"
          "    .name = $wname$, .max_attempts = $att$, .delay_ms = $delay$,\n"
          "    .acceptors = k$name$Acceptors, .acceptor_count = $n$};\n",
          name=name, wname=cpp_string("WaitUntil" + name), att=w.attempts, delay=w.delay_ms,
          n=len(w.acceptors))
    p("\n}  // namespace detail\n\n")
    return p.text()


def api_cc_new(model):
    """New: the client of the configuration a provider gives."""
    if model.service.get("endpoint-resolution") == "none":
        get_config = (
            "  // The endpoint is the configured one: a provider that offers the endpoint-free\n"
            "  // configuration is never asked to resolve.\n"
            "  auto* no_resolve = dynamic_cast<::qev::client::ConfigNoResolveEndpointProvider*>(&provider);\n"
            "  ::qev::client::Config c = no_resolve != nullptr\n"
            "      ? no_resolve->ClientConfigNoResolveEndpoint(cfgs)\n"
            "      : provider.ClientConfig(kEndpointsID, cfgs);\n")
    else:
        get_config = "  ::qev::client::Config c = provider.ClientConfig(kEndpointsID, cfgs);\n"
    p = Printer()
    p("std::shared_ptr<$name$> New(::qev::client::ConfigProvider& provider,\n"
      "    const std::vector<::qev::Config>& cfgs) {\n"
      "$get_config$"
      "  std::string signing_name = c.SigningName;\n"
      "  if (c.SigningNameDerived || signing_name.empty()) signing_name = std::string(kSigningName);\n"
      "  return newClient(c.Config ? *c.Config : ::qev::Config{}, c.Handlers, c.PartitionID,\n"
      "                   c.Endpoint, c.SigningRegion, signing_name, c.ResolvedRegion);\n}\n\n",
      name=model.service["name"], get_config=get_config)
    return p.text()


def api_cc_new_client(model):
    """newClient: the client information, then the signing and protocol steps."""
    svc = model.service
    proto = PROTOCOLS[svc["protocol"]]
    # Query and REST-XML errors are untyped: the protocol's own step reads the error document.
    if proto.get("untyped_errors"):
        error_step = f"{proto['ns']}::UnmarshalErrorHandler()"
    else:
        error_step = (f"\n      ::protocol::NewUnmarshalErrorHandler({proto['ns']}::NewUnmarshalTypedError("
                      "exceptionFromCode()))\n          .NamedHandler()")
    p = Printer()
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
    return p.text()


def api_cc_methods(model, methods):
    """newRequest, the first file's share of the operations' methods (`methods`, their text),
    and the service's namespace closed."""
    svc = model.service
    p = Printer()
    p("std::unique_ptr<::qev::request::Request> $name$::newRequest(::qev::request::Operation op,\n"
      "    ::qev::request::Record params, ::qev::request::Record data) const {\n"
      "  auto req = NewRequest(std::move(op), std::move(params), std::move(data));\n"
      "  if (initRequest != nullptr) initRequest(*req);\n"
      "  return req;\n}\n$methods$\n}  // namespace $ns$\n",
      name=svc["name"], methods=methods, ns=svc["namespace"])
    return p.text()


def sorted_operations(model):
    return [model.operations[n] for n in sorted(model.operations)]


def sorted_events(stream):
    """A stream's events in byte-wise order of their types."""
    return sorted(stream.events, key=lambda e: e[1].encode("utf-8"))


def operation_fields(op):
    """The fields of an operation's OperationSpec, with its derived marks."""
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
    return fields


def acceptor_fields(a):
    """The fields of a waiter acceptor's AcceptorSpec."""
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
    return fields

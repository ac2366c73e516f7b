"""Emits <ns>iface/interface.h, the service interface; the client's method signatures."""

from .printer import Printer
from .model import ModelError
from .cpp import banner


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
      "#include \"errors/error.h\"\n#include \"qev/context/context.h\"\n#include \"qev/request/request.h\"\n"
      "#include \"qev/request/waiter.h\"\n#include \"service/$ns$/records.h\"\n\n"
      "namespace $ns$iface {\n\n// $name$API: every method of the client.\n"
      "class $name$API {\n public:\n  virtual ~$name$API() = default;\n\n", ns=ns, name=svc["name"])
    for name, ret, params, kind, _ in method_signatures(model):
        p("  virtual $ret$ $name$($params$) const = 0;\n", ret=ret, name=name,
          params=with_defaults(params, kind))
    p("};\n\n}  // namespace $ns$iface\n", ns=ns)
    return p.text()

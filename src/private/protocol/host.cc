/*
 * Validates endpoint hosts and builds the host prefixes of operations. HostLabelsOf turns tagged
 * record members into label texts, HostPrefixBuilder puts them into the prefix and prepends it to
 * the request's host, and ValidateEndpointHost splits off a port and checks the rest label by
 * label. Validation gathers its findings in one error instead of stopping at the first. The
 * validation step has to run after the prefix step if the prefixed host is to be checked.
 */
#include "private/protocol/host.h"

#include <fmt/format.h>

#include "private/protocol/number_text.h"
#include "qev/request/invalid_params.h"
#include "qev/request/request.h"

namespace protocol {
namespace {

// SplitHostPort: host name and port of "host:port" or "[host]:port"; the failure text names
// the problem.
bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port,
                   std::string& failure) {
  // Clears both outputs, so after a failure the caller sees empty texts and not a partial split.
  auto fail = [&](std::string_view why) {
    failure = fmt::format("address {}: {}", hostport, why);
    host.clear();
    port.clear();
    return false;
  };
  // The last colon is the only candidate for the port separator; any earlier one must sit inside
  // brackets.
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view h;
  if (!hostport.empty() && hostport[0] == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail("missing port in address");
    // The bracket must close right before the last colon. In "[::1]:80" the bracket is at 4 and
    // the colon at 5, which passes; "[::1]:80:90" has its last colon at 8 and gives "too many
    // colons".
    if (end + 1 != colon) {
      return fail(hostport[end + 1] == ':' ? "too many colons in address"
                                            : "missing port in address");
    }
    h = hostport.substr(1, end - 1);
    if (h.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  } else {
    h = hostport.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (h.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
    if (h.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  }
  if (hostport.substr(colon + 1).find_first_of("[]") != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  host = std::string(h);
  port = std::string(hostport.substr(colon + 1));
  return true;
}

}  // namespace

bool ValidHostLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ValidPortNumber(std::string_view port) {
  // The parse result is tested before it is dereferenced, so text that is no integer gives false.
  auto v = ParseInt(port);
  return v && *v >= 0 && *v <= 65535;
}

errors::Error ValidateEndpointHost(std::string_view operation_name, std::string_view host) {
  qev::request::ErrInvalidParams params{std::string(operation_name)};
  // Holds the whole host unless a colon is present, in which case the split replaces it with the
  // part before the port.
  std::string hostname(host);
  if (host.find(':') != std::string_view::npos) {
    std::string port;
    std::string failure;
    if (!SplitHostPort(host, hostname, port, failure)) {
      // There is no early return: the split has emptied hostname and port, so the checks below run
      // on empty text. "a:b:c" is therefore also reported as too short.
      params.Add(qev::request::NewErrParamFormat("endpoint", failure, host));
    }
    if (!ValidPortNumber(port)) {
      params.Add(qev::request::NewErrParamFormat("endpoint port number", "[0-65535]", port));
    }
  }
  // Labels between dots; an empty last label (one trailing dot) is allowed.
  size_t start = 0;
  while (true) {
    const size_t dot = hostname.find('.', start);
    const std::string_view label =
        std::string_view(hostname).substr(start, dot == std::string::npos ? std::string::npos
                                                                          : dot - start);
    const bool last = dot == std::string::npos;
    // "a.b." passes because its empty label is the last one, while "a..b" fails on the empty label
    // in the middle. An empty hostname also gets through here and is caught by the length check
    // below.
    if (!(last && label.empty()) && !ValidHostLabel(label)) {
      params.Add(qev::request::NewErrParamFormat("endpoint host label", "[a-zA-Z0-9-]{1,63}",
                                                 label));
    }
    if (last) break;
    start = dot + 1;
  }
  if (hostname.empty()) {
    params.Add(qev::request::NewErrParamMinLen("endpoint host", 1));
  } else if (hostname.size() > 255) {
    params.Add(qev::request::NewErrParamMaxLen("endpoint host", 255, host));
  }
  if (params.Len() == 0) return {};
  return params.AsError();
}

qev::request::NamedHandler ValidateEndpointHostHandler() {
  return {"qevsdk.protocol.ValidateEndpointHostHandler", [](qev::request::Request& r) {
            // The request's error is assigned only on a problem, so a valid host leaves an error
            // set earlier in place.
            if (auto err = ValidateEndpointHost(r.Operation.Name, r.HTTPRequest->url.host)) {
              r.Error = err;
            }
          }};
}

void HostPrefixBuilder::Build(qev::request::Request& r) const {
  // An unset option counts as false, so the prefix is applied by default.
  if (r.Config.DisableEndpointHostPrefix.value_or(false)) return;
  std::string prefix = Prefix;
  if (LabelsFn) {
    for (const auto& [name, value] : LabelsFn()) {
      const std::string placeholder = "{" + name + "}";
      // The search resumes behind the inserted value, so a value that contains its own placeholder
      // is not expanded again and the loop ends. A placeholder with no matching label stays in the
      // prefix as it is.
      for (size_t at = prefix.find(placeholder); at != std::string::npos;
           at = prefix.find(placeholder, at + value.size())) {
        prefix.replace(at, placeholder.size(), value);
      }
    }
  }
  // Prepends to whatever is there, so a second call on the same request would add the prefix
  // twice.
  r.HTTPRequest->url.host = prefix + r.HTTPRequest->url.host;
  // An empty Host value stays empty; prefixing it would leave a Host made of the prefix alone.
  if (!r.HTTPRequest->host.empty()) r.HTTPRequest->host = prefix + r.HTTPRequest->host;
}

qev::request::NamedHandler NewHostPrefixHandler(std::string prefix, HostLabelsFn labels_fn) {
  HostPrefixBuilder b{std::move(prefix), std::move(labels_fn)};
  // The handler owns its builder, and the labels function is called on each run, not when the
  // handler is made.
  return {"qevsdk.endpoint.HostPrefixHandler",
          [b = std::move(b)](qev::request::Request& r) { b.Build(r); }};
}

std::map<std::string, std::string> HostLabelsOf(const qev::shape::Record& shape,
                                                const void* record) {
  std::map<std::string, std::string> labels;
  for (const qev::shape::Member& m : shape.members) {
    if (!m.Has(qev::shape::kHostLabel)) continue;
    const qev::shape::Value v = qev::shape::Value{m.type, m.Slot(record)}.Deref();
    const std::string* s = v.As<std::string>();
    // An unset member still gets an entry, so its placeholder is replaced by nothing:
    // "{RequestRoute}." becomes ".", and the leading empty label then fails ValidateEndpointHost.
    labels[m.name] = s != nullptr ? *s : std::string();
  }
  return labels;
}

}  // namespace protocol

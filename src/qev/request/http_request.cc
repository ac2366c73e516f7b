/*
 * Prepares HTTP requests for sending: copies one with a fresh body and header map, drops a port
 * that the scheme implies, and looks for bytes that would break the header block. The host rules
 * rest on two view helpers, PortOf and HostOf, which portOnly and stripPort wrap with copies.
 * SanitizeHostForHeader uses the views directly and writes only the Host override.
 */
#include "qev/request/http_request.h"

#include "internal/asciicase/asciicase.h"
#include "qev/http/field_scan.h"
#include "qev/qeverr/qeverr.h"

namespace qev::request {

std::shared_ptr<http::Request> copyHTTPRequest(const http::Request& r,
                                               std::shared_ptr<http::Reader> body) {
  auto out = std::make_shared<http::Request>(r);
  out->body = std::move(body);
  // Cleared even when the source had it set, because the copy's body is the one passed in.
  out->no_body = false;
  http::Header header;
  for (const auto& [key, values] : r.header.values) {
    // Add files each value under the canonical key, so "x-prv-date" becomes "X-Prv-Date"; the
    // plain copy made above would keep the old spelling.
    for (const auto& v : values) header.Add(key, v);
  }
  out->header = std::move(header);
  return out;
}

namespace {

// PortOf / HostOf: the views that portOnly and stripPort give copies of.
std::string_view PortOf(std::string_view hostport) {
  auto colon = hostport.find(':');
  if (colon == std::string_view::npos) return {};
  // Tried before the plain colon rule because an IPv6 literal has colons of its own: "[::1]:8"
  // gives "8", while "[::1]" falls to the next line and gives none.
  if (auto i = hostport.find("]:"); i != std::string_view::npos) return hostport.substr(i + 2);
  if (hostport.find(']') != std::string_view::npos) return {};
  return hostport.substr(colon + 1);
}

std::string_view HostOf(std::string_view hostport) {
  auto colon = hostport.find(':');
  if (colon == std::string_view::npos) return hostport;
  auto bracket = hostport.find(']');
  // Without a bracket the first colon ends the host, so "a:b:c" gives "a".
  if (bracket == std::string_view::npos) return hostport.substr(0, colon);
  std::string_view h = hostport.substr(0, bracket);
  if (!h.empty() && h.front() == '[') h.remove_prefix(1);
  return h;
}

}  // namespace

std::string portOnly(std::string_view hostport) { return std::string(PortOf(hostport)); }

std::string stripPort(std::string_view hostport) { return std::string(HostOf(hostport)); }

bool isDefaultPort(std::string_view scheme, std::string_view port) {
  if (port.empty()) return true;
  return (port == "80" && ::internal::asciicase::EqualFold(scheme, "http")) ||
         (port == "443" && ::internal::asciicase::EqualFold(scheme, "https"));
}

void SanitizeHostForHeader(http::Request& r) {
  const std::string_view host = !r.host.empty() ? r.host : r.url.host;
  const std::string_view port = PortOf(host);
  // isDefaultPort accepts an empty port, so it is ruled out first; otherwise a host without a port
  // would be written into an unset override.
  if (port.empty() || !isDefaultPort(r.url.scheme, port)) return;
  const std::string_view bare = HostOf(host);
  // An IPv6 literal keeps its brackets: "::1" alone is not a valid Host header.
  std::string stripped;
  if (bare.find(':') != std::string_view::npos) {
    stripped.reserve(bare.size() + 2);
    stripped.append("[").append(bare).append("]");
  } else {
    stripped.assign(bare);
  }
  // host and bare may be views into r.host itself, which is why the result is built in a separate
  // string before this assignment.
  r.host = std::move(stripped);
}

namespace {

bool HasBreakingByte(std::string_view s) {
  return http::HasFieldByte(s, http::FieldBytes::kLineBreaks);
}

}  // namespace

errors::Error CheckHeaderFields(const http::Request& r) {
  for (const auto& [key, values] : r.header.values) {
    if (HasBreakingByte(key)) {
      return errors::New("a header name contains a CR, LF or NUL byte");
    }
    for (const auto& v : values) {
      if (HasBreakingByte(v)) {
        // The key passed the test above, so quoting it cannot bring a line break into the error
        // text.
        return errors::Errorf("the value of header {} contains a CR, LF or NUL byte", key);
      }
    }
  }
  if (HasBreakingByte(r.host)) return errors::New("the Host header contains a CR, LF or NUL byte");
  return {};
}

}  // namespace qev::request

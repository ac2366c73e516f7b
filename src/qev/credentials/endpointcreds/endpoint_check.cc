/*
 * Decides whether a credentials endpoint may be contacted. A relative URI only has to begin with a
 * slash before it is appended to the base. A full URI is parsed, and under the http scheme its
 * host goes to IsAllowedHost, which hands a literal address straight to IsIPAllowed and resolves a
 * name first. Addresses are compared as 16 bytes, so different spellings of one address match. No
 * state is kept between calls.
 */
#include "qev/credentials/endpointcreds/endpoint_check.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "internal/ostext/ostext.h"
#include "internal/quote/quote.h"
#include "qev/http/http.h"
#include "qev/qeverr/qeverr.h"

namespace qev::credentials::endpointcreds {

namespace {

// Ip16: an address in its 16-byte form (IPv4 as IPv4-in-IPv6).
using Ip16 = std::array<unsigned char, 16>;

std::optional<Ip16> ParseIP(std::string_view text) {
  std::string s(text);
  Ip16 out{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool IsLoopback(const Ip16& ip) {
  static constexpr Ip16 kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip == kV6Loopback) return true;
  // Without the prefix test, an ordinary IPv6 address whose thirteenth byte happens to be 127
  // would pass as loopback.
  const bool v4 =
      std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char b) { return b == 0; }) &&
      ip[10] == 0xff && ip[11] == 0xff;
  return v4 && ip[12] == 127;
}

errors::Error EndpointError(std::string message, errors::Error cause = {}) {
  return qeverr::New("CredentialsEndpointError", std::move(message), std::move(cause));
}

}  // namespace

errors::Result<std::vector<std::string>> LookupHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) {
    return errors::Unexpected(
        errors::Errorf("lookup {}: {}", host, ::internal::ostext::LookupText(rc)));
  }
  std::vector<std::string> out;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    // The address bytes sit at different offsets in the two socket structures, so the cast has to
    // follow ai_family.
    const void* src =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (inet_ntop(a->ai_family, src, buf, sizeof buf) != nullptr) out.emplace_back(buf);
  }
  freeaddrinfo(res);
  return out;
}

errors::Result<std::string> ContainerRelativeURL(std::string_view base,
                                                 std::string_view relative_uri) {
  if (!relative_uri.starts_with('/')) {
    return errors::Unexpected(EndpointError(
        fmt::format("invalid container credentials relative URI {}, it must begin with \"/\"",
                    ::internal::quote::Quote(relative_uri))));
  }
  return std::string(base) + std::string(relative_uri);
}

bool IsIPAllowed(std::string_view ip, const std::vector<std::string>& allowed) {
  auto parsed = ParseIP(ip);
  if (!parsed) return false;
  if (IsLoopback(*parsed)) return true;
  for (const std::string& a : allowed) {
    // An entry that is not an IP address is skipped and matches nothing.
    if (auto other = ParseIP(a); other && *other == *parsed) return true;
  }
  return false;
}

errors::Result<bool> IsAllowedHost(const std::string& host, const std::vector<std::string>& allowed,
                                   const LookupHostFn& lookup) {
  if (ParseIP(host)) return IsIPAllowed(host, allowed);
  // An empty `lookup` falls back to the system's resolver.
  auto addrs = lookup ? lookup(host) : LookupHost(host);
  if (!addrs) return errors::Unexpected(addrs.error());
  for (const std::string& a : *addrs) {
    if (!IsIPAllowed(a, allowed)) return false;
  }
  return true;
}

errors::Error CheckFullURI(std::string_view uri, const std::vector<std::string>& allowed,
                           const LookupHostFn& lookup) {
  auto url = http::Url::Parse(uri);
  if (!url) {
    errors::Error parse_err = errors::New(url.error());
    return EndpointError(fmt::format("invalid URL, {}", url.error()), parse_err);
  }
  std::string host = url->Hostname();
  // This comes before the scheme test, so a URI without a host is refused under any scheme.
  if (host.empty()) return EndpointError("unable to parse host from local HTTP cred provider URL");
  if (url->scheme != "http") return {};
  auto ok = IsAllowedHost(host, allowed, lookup);
  if (!ok) {
    return EndpointError(fmt::format("failed to resolve host {}, {}",
                                     ::internal::quote::Quote(host), ok.error().Text()));
  }
  // `ok` has two layers: the test above asks whether the look-up worked, this one reads the
  // verdict.
  if (!*ok) {
    return EndpointError(
        fmt::format("invalid endpoint host, {}, only loopback/jqd/kvn hosts are allowed.",
                    ::internal::quote::Quote(host)));
  }
  return {};
}

}  // namespace qev::credentials::endpointcreds

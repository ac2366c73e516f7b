#include "qev/http/url.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "internal/asciicase/asciicase.h"
#include "internal/percent/percent.h"
#include "internal/quote/quote.h"

namespace qev::http {

namespace {

using ::internal::asciicase::IsAlnum;
using ::internal::asciicase::IsAlpha;
using ::internal::asciicase::IsDigit;
using ::internal::asciicase::IsXDigit;
using ::internal::percent::DecodeEscape;
using ::internal::quote::Quote;

void AppendEscapedPathText(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  ::internal::percent::Append(out, s, ::internal::percent::kPathText);
}

std::string EscapePathText(std::string_view s) {
  return ::internal::percent::Escape(s, ::internal::percent::kPathText);
}

// Unescape: `s` with every escape decoded; an escape that is not whole is an error.
std::expected<std::string, std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (!DecodeEscape(s, i, c)) {
        return std::unexpected("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      i += 2;
    }
    out += c;
  }
  return out;
}

// UnescapesTo: Unescape(s) succeeds and gives `want` (compared as it goes, with no copy).
bool UnescapesTo(std::string_view s, std::string_view want) {
  // A text without escapes stands for itself.
  if (s.find('%') == std::string_view::npos) return s == want;
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++i, ++w) {
    char c = s[i];
    if (c == '%' && !DecodeEscape(s, i, c)) return false;
    if (s[i] == '%') i += 2;
    if (w == want.size() || want[w] != c) return false;
  }
  return w == want.size();
}

// AppendEscapedPath appends the URL's escaped path: raw_path when it is a valid escaping of
// path, else path escaped.
void AppendEscapedPath(const Url& u, std::string& out) {
  if (!u.raw_path.empty() && UnescapesTo(u.raw_path, u.path)) {
    out += u.raw_path;
  } else {
    AppendEscapedPathText(out, u.path);
  }
}

// IsNameByte: a byte a host name may hold as it is: the unreserved bytes, the sub-delimiters
// "!$&'()*+,;=" and any byte past ASCII.
bool IsNameByte(unsigned char c) {
  return c >= 0x80 || IsAlnum(static_cast<char>(c)) ||
         std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// NameProblem: what is wrong with the host name `name` of the host `host`, or nothing. An
// escape must be whole; with `any_escape` false (a registered name, not an IPv6 zone) it may
// stand only for "%" or for a byte past ASCII, since such a name writes ASCII as it is.
std::optional<std::string> NameProblem(std::string_view name, std::string_view host,
                                       bool any_escape) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    if (c == '%') {
      char byte;
      const bool ok = DecodeEscape(name, i, byte) &&
                      (any_escape || static_cast<unsigned char>(byte) >= 0x80 || byte == '%');
      if (!ok) {
        return "invalid URL escape " + Quote(name.substr(i, 3)) + " in host name " + Quote(host);
      }
      i += 2;
    } else if (!IsNameByte(c)) {
      return "invalid character " + Quote(name.substr(i, 1)) + " in host name " + Quote(host);
    }
  }
  return std::nullopt;
}

// HostProblem: what is wrong with the host and optional port of an authority, or nothing. The
// host is a registered name or an IPv4 address, or an IPv6 address (with an optional "%25" and
// zone) in brackets; a port is ":" and decimal digits, possibly none.
std::optional<std::string> HostProblem(std::string_view hostport) {
  for (size_t i = 0; i < hostport.size(); ++i) {
    const unsigned char c = hostport[i];
    if (c < 0x21 || c == 0x7f) {
      return "invalid character " + Quote(hostport.substr(i, 1)) + " in host name";
    }
  }
  std::string_view host = hostport, port;
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return "missing ']' in host " + Quote(hostport);
    host = hostport.substr(0, close + 1);
    port = hostport.substr(close + 1);
    if (!port.empty() && port[0] != ':') {
      return "unexpected " + Quote(port) + " after host " + Quote(host);
    }
    std::string_view address = host.substr(1, host.size() - 2);
    std::string_view zone;
    if (auto z = address.find("%25"); z != std::string_view::npos) {
      zone = address.substr(z + 3);
      address = address.substr(0, z);
    }
    for (size_t i = 0; i < address.size(); ++i) {
      const unsigned char c = address[i];
      if (!(IsXDigit(static_cast<char>(c)) || c == ':' || c == '.')) {
        return "invalid character " + Quote(address.substr(i, 1)) + " in host name " +
               Quote(host);
      }
    }
    if (auto bad = NameProblem(zone, host, true)) return bad;
  } else {
    if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      port = hostport.substr(colon);
    }
    if (auto bad = NameProblem(host, host, false)) return bad;
  }
  if (!std::all_of(port.begin() + (port.empty() ? 0 : 1), port.end(),
                   IsDigit)) {
    return "invalid port " + Quote(port) + " after host " + Quote(host);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Url, std::string> Url::Parse(std::string_view text) {
  Url u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is kept as written, but its escapes must be whole.
    u.fragment = std::string(rest.substr(hash + 1));
    if (auto fragment = Unescape(u.fragment); !fragment) return std::unexpected(fragment.error());
    rest = rest.substr(0, hash);
  }
  // Scheme: letters first, then letters, digits, "+", "-", "." up to ":".
  auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && IsAlpha(rest[0])) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) {
      const char c = rest[i];
      if (!(IsAlnum(c) || c == '+' || c == '-' || c == '.')) { ok = false; break; }
    }
    if (ok) {
      u.scheme = ::internal::asciicase::ToLower(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
    }
  } else if (colon == 0) {
    return std::unexpected("missing protocol scheme");
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!u.scheme.empty() && !rest.starts_with("/")) {
    u.opaque = std::string(rest);
    return u;
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.user = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (auto bad = HostProblem(authority)) return std::unexpected(std::move(*bad));
    u.host = std::string(authority);
  }
  auto path = Unescape(rest);
  if (!path) return std::unexpected(path.error());
  u.path = *path;
  if (std::string(rest) != EscapePathText(u.path)) u.raw_path = std::string(rest);
  return u;
}

std::string Url::EscapedPath() const {
  std::string out;
  AppendEscapedPath(*this, out);
  return out;
}

std::string Url::RequestUri() const {
  std::string out;
  AppendRequestUri(out);
  return out;
}

void Url::AppendRequestUri(std::string& out) const {
  const size_t start = out.size();
  if (opaque.empty()) {
    AppendEscapedPath(*this, out);
  } else {
    out += opaque;
  }
  if (out.size() == start) out += '/';
  if (!raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !user.empty()) {
      out += "//";
      if (!user.empty()) out += user + "@";
      out += host;
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += "/";
    out += p;
  }
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string Url::Hostname() const {
  std::string_view h = host;
  if (h.starts_with("[")) {
    auto end = h.find(']');
    return std::string(h.substr(1, end == std::string_view::npos ? h.npos : end - 1));
  }
  auto colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string Url::Port() const {
  std::string_view h = host;
  auto bracket = h.rfind(']');
  auto colon = h.rfind(':');
  if (colon == std::string_view::npos) return "";
  if (bracket != std::string_view::npos && colon < bracket) return "";
  return std::string(h.substr(colon + 1));
}

}  // namespace qev::http

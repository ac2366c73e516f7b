// The URL record of an HTTP request and its reader. http.h includes this header, so callers
// of the HTTP records get `Url` from there.
//
//   auto u = qev::http::Url::Parse("https://example.invalid:8443/a%2Fb?x=1");
//   u->Hostname();   // "example.invalid"
//   u->Port();       // "8443"
//   u->path;         // "/a/b"
//   u->RequestUri(); // "/a%2Fb?x=1"
//   qev::http::Url::Parse("http://[::1/x").error();  // "missing ']' in host \"[::1\""
//
// The texts that an error names (an escape, a character, a host, a port) stand in the
// quoted-text form of internal/quote.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qev::http {

// Url: the parts of an absolute URL. `path` is unescaped; `raw_path`, when not empty, is the
// escaped form to send (it must be a valid escaping of `path`); `opaque` replaces both.
struct Url {
  std::string scheme;
  std::string opaque;
  std::string user;  // "user" or "user:password", escaped
  std::string host;  // host or host:port
  std::string path;
  std::string raw_path;
  std::string raw_query;
  std::string fragment;

  // Parse reads an absolute or relative URL; the error text says what is wrong. The host is a
  // name of letters, digits, "-._~!$&'()*+,;=" and bytes past ASCII (as they are or escaped;
  // "%25" too), or an IPv6 address in brackets with an optional "%25" and zone; after it may
  // come ":" and a port of decimal digits. Every escape of the host, path and fragment must be
  // whole.
  static std::expected<Url, std::string> Parse(std::string_view text);
  // EscapedPath: raw_path when it is a valid escaping of path, else path escaped.
  std::string EscapedPath() const;
  // RequestUri: the escaped path (or opaque) and, when present, "?" and the query.
  std::string RequestUri() const;
  // AppendRequestUri: RequestUri() appended to `out`.
  void AppendRequestUri(std::string& out) const;
  // String: the URL reassembled.
  std::string String() const;
  // Hostname / Port: the host without the port, and the port text ("" when none).
  std::string Hostname() const;
  std::string Port() const;
};

}  // namespace qev::http

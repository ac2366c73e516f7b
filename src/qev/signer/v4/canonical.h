// The canonical request of a signing and the string to sign made from it, each a function of
// its inputs alone: the canonical path from the URL, the canonical request from the method,
// path, query, header lines, signed-header list and payload hash, the string to sign from the
// time, the credential scope and the canonical request, and the "Authorization" header from
// the scope, the signed-header list and the signature; beside them the query map that the
// canonical query is encoded from. The header lines and the signed-header list are written by
// CanonicalHeaders (canonical_headers.h). Package machinery of the signer, public only so that
// its tests can reach it.
//
//   namespace v4 = qev::signer::v4;
//   std::string canonical, scope, to_sign;
//   v4::AppendCanonicalRequest(canonical, {.method = "GET", .path = "/", .query = "",
//                                          .headers = "host:h.example.test",
//                                          .signed_headers = "host",
//                                          .payload_hash = v4::kEmptyStringSHA256});
//   v4::AppendCredentialScope(scope, "20150830", "qz-north-1", "iot");
//   v4::AppendStringToSign(to_sign, "20150830T123600Z", scope, canonical);
//
// These run inside every signing: the short ones are inline.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/percent/percent.h"
#include "qev/http/url.h"
#include "qev/signer/v4/crypto.h"
#include "qev/signer/v4/key_cache.h"
#include "qev/signer/v4/text.h"
#include "qev/signer/v4/v4.h"

namespace qev::signer::v4 {

// Query: a parsed query, names in byte order, each with its list of values.
using Query = std::map<std::string, std::vector<std::string>, std::less<>>;

// EncodeQuery sets `out` to the query's pairs in name order, escaped by `rule`: the canonical
// query with internal::percent::kComponent.
inline void EncodeQuery(const Query& q, ::internal::percent::Rule rule, std::string& out) {
  out.clear();
  ::internal::percent::AppendQuery(out, q, rule);
}

// SetQuery gives the query parameter `name` the single value `value`.
inline void SetQuery(Query& q, std::string_view name, std::string value) {
  auto it = q.find(name);
  if (it == q.end()) it = q.emplace(std::string(name), std::vector<std::string>{}).first;
  it->second.assign(1, std::move(value));
}

// CanonicalRequestParts: the six parts of a canonical request.
struct CanonicalRequestParts {
  std::string_view method;
  // path: the canonical path (CanonicalPath).
  std::string_view path;
  // query: the canonical query, name=value pairs in name order joined by "&".
  std::string_view query;
  // headers: the canonical header lines joined by line breaks, without a last one
  // (CanonicalHeaders).
  std::string_view headers;
  // signed_headers: the signed-header list, the lower-case names joined by ";".
  std::string_view signed_headers;
  // payload_hash: the body digest (the hex SHA-256 of the body, or "UNSIGNED-PAYLOAD").
  std::string_view payload_hash;
};

// AppendCanonicalRequest appends the canonical request of `p` to `out`: the method, the path,
// the query, the header lines and one more line break (an empty line), the signed-header
// list and the payload hash, joined by line breaks.
[[gnu::always_inline]] inline void AppendCanonicalRequest(std::string& out,
                                                          const CanonicalRequestParts& p) {
  text::Append(out, p.method, '\n', p.path, '\n', p.query, '\n', p.headers, '\n', '\n',
               p.signed_headers, '\n', p.payload_hash);
}

// CanonicalRequest: the canonical request of `p`.
std::string CanonicalRequest(const CanonicalRequestParts& p);

// AppendCredentialScope appends the credential scope to `out`: the short date, the region,
// the signing name and "qev4_request", joined by "/".
[[gnu::always_inline]] inline void AppendCredentialScope(std::string& out,
                                                         std::string_view short_date,
                                                         std::string_view region,
                                                         std::string_view service) {
  text::Append(out, short_date, '/', region, '/', service, '/', kScopeTerminator);
}

// AppendStringToSign appends the string to sign to `out`: "QEV4-HMAC-SHA256", the long time
// text, the credential scope and the lower-case hex SHA-256 of the canonical request, joined
// by line breaks.
[[gnu::always_inline]] inline void AppendStringToSign(std::string& out, std::string_view long_time,
                                                      std::string_view scope,
                                                      std::string_view canonical_request) {
  text::Append(out, kAuthorizationAlgorithm, '\n', long_time, '\n', scope, '\n');
  crypto::AppendHex(out, crypto::Sha256(canonical_request));
}

// StringToSign: the string to sign of a canonical request.
std::string StringToSign(std::string_view long_time, std::string_view scope,
                         std::string_view canonical_request);

// AppendAuthorization appends the "Authorization" header's value of the header form to
// `out`: "QEV4-HMAC-SHA256 Credential=", the access key id, "/" and the credential scope,
// ", SignedHeaders=" and the signed-header list, ", Signature=" and the signature.
[[gnu::always_inline]] inline void AppendAuthorization(std::string& out,
                                                       std::string_view access_key_id,
                                                       std::string_view scope,
                                                       std::string_view signed_headers,
                                                       std::string_view signature) {
  using namespace std::string_view_literals;
  text::Append(out, kAuthorizationAlgorithm, " Credential="sv, access_key_id, '/', scope,
               ", SignedHeaders="sv, signed_headers, ", Signature="sv, signature);
}

// IsPlainPath: every byte of `path` is unreserved or "/", so that no escaping changes it.
inline bool IsPlainPath(std::string_view path) {
  return !::internal::percent::NeedsEscape(path, ::internal::percent::kPath);
}

// EscapeCanonicalPath: the canonical form, kept in `store`, of a path that escaping may
// change: "/" for an empty one, and escaped again (a "%" becomes "%25") unless
// `escape_again` is false.
std::string_view EscapeCanonicalPath(std::string& store, bool escape_again);

// CanonicalPath: the canonical path of `u`; `store` holds it when it is not the URL's own path
// text. In opaque form ("//host/path") it is "/" and the part after the host; else the path
// as sent, "/" when empty, escaped once more unless `escape_again` is false. `is_plain(path)`
// tells whether a path is plain (IsPlainPath, or a memo of it), so that it stands as it is.
template <class IsPlain>
[[gnu::always_inline]] inline std::string_view CanonicalPath(const http::Url& u, bool escape_again,
                                                             IsPlain&& is_plain,
                                                             std::string& store) {
  if (!u.opaque.empty()) [[unlikely]] {
    // "//host/path": the part after the host.
    std::string_view o = u.opaque;
    size_t first = o.find('/');
    size_t second = first == o.npos ? o.npos : o.find('/', first + 1);
    size_t third = second == o.npos ? o.npos : o.find('/', second + 1);
    store = third == o.npos ? "/" : "/" + std::string(o.substr(third + 1));
  } else if ((u.raw_path.empty() || u.raw_path == u.path) && is_plain(u.path)) {
    // Neither the sending form nor the second escaping changes such a path.
    return u.path.empty() ? std::string_view("/") : std::string_view(u.path);
  } else {
    store = u.EscapedPath();
  }
  return EscapeCanonicalPath(store, escape_again);
}

}  // namespace qev::signer::v4

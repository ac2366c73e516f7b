#include "qev/http/curl_redirect.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "internal/asciicase/asciicase.h"
#include "qev/http/curl_failure.h"

namespace qev::http::internal {

namespace {

// RemoveDotSegments: "." and ".." removed from a path; ".." takes the segment before it, the
// first one too, and above the root stays at the root.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  bool trailing = false;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (i != 0 || !seg.empty()) {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing || result.empty()) result += '/';
  return result;
}

bool IsRedirectStatus(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

std::expected<Url, std::string> ResolveReference(const Url& base, std::string_view ref) {
  auto parsed = Url::Parse(ref);
  if (!parsed) return std::unexpected(parsed.error());
  Url u = *parsed;
  if (!u.scheme.empty()) {
    if (u.opaque.empty()) {
      u.raw_path.clear();
      u.path = RemoveDotSegments(u.path);
    }
    return u;
  }
  u.scheme = base.scheme;
  if (!u.host.empty()) {
    u.raw_path.clear();
    u.path = RemoveDotSegments(u.path);
    return u;
  }
  u.host = base.host;
  u.user = base.user;
  if (ref.starts_with("/")) {
    u.raw_path.clear();
    u.path = RemoveDotSegments(u.path);
    return u;
  }
  if (u.path.empty()) {
    u.path = base.path;
    u.raw_path = base.raw_path;
    if (!ref.starts_with("?")) u.raw_query = base.raw_query;
    return u;
  }
  std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  u.path = RemoveDotSegments(dir + u.path);
  u.raw_path.clear();
  return u;
}

bool SameOrSubdomain(const Url& src, const Url& dst) {
  const std::string s = ::internal::asciicase::ToLower(src.Hostname());
  const std::string d = ::internal::asciicase::ToLower(dst.Hostname());
  if (s == d) return true;
  return d.size() > s.size() && d.ends_with(s) && d[d.size() - s.size() - 1] == '.';
}

std::expected<std::optional<Request>, TransportError> RedirectRequest(
    const Request& current, const Url& original_url, int redirects, Response& resp,
    std::shared_ptr<Reader>& body) {
  const int code = resp.status_code;
  if (!IsRedirectStatus(code)) return std::nullopt;
  std::string location = resp.header.Get("Location");
  if (location.empty()) return std::nullopt;

  bool keep_body = code == 307 || code == 308;
  bool had_body = body != nullptr && current.content_length != 0;
  if (keep_body && had_body && !current.get_body)
    return std::nullopt;  // cannot send the body again

  TransportError err = ExchangeError(current.method, current.url, "");
  if (redirects + 1 > kMaxRedirects) {
    err.message = fmt::format("stopped after {} redirects", kMaxRedirects);
    return std::unexpected(err);
  }
  auto next = ResolveReference(current.url, location);
  if (!next) {
    err.message = fmt::format("failed to parse Location header \"{}\": {}", location, next.error());
    return std::unexpected(err);
  }
  resp.body->Close();

  Request hop = current;
  // A Host override survives only a redirect to a place on the same host.
  Url ref = Url::Parse(location).value_or(Url{});
  if (!ref.scheme.empty() || !ref.host.empty()) hop.host.clear();
  hop.url = *next;
  if (!SameOrSubdomain(original_url, hop.url)) {
    for (const char* h :
         {"Authorization", "Www-Authenticate", "Cookie", "Cookie2", "X-Prv-Security-Token"}) {
      hop.header.Del(h);
    }
  }
  if (keep_body) {
    if (had_body) {
      auto fresh = current.get_body();
      if (!fresh) {
        err.message = fresh.error();
        return std::unexpected(err);
      }
      if (*fresh == body) return std::nullopt;  // a body read as it goes cannot start over
      body = *fresh;
    }
  } else {
    if ((current.method != "GET" && current.method != "HEAD")) hop.method = "GET";
    body = nullptr;
    hop.content_length = 0;
    hop.get_body = nullptr;
    hop.header.Del("Content-Length");
  }
  return hop;
}

}  // namespace qev::http::internal

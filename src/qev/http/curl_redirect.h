// The redirects a CurlClient follows: which answers are redirects, the URL a Location names,
// and the request that goes to it.
//
//   auto next = internal::RedirectRequest(current, original_url, redirects, resp, body);
//   if (!next) return std::unexpected(next.error());  // the redirect cannot be followed
//   if (!*next) return resp;                           // the answer is the caller's
//   current = std::move(**next);                       // `body` is the one it sends
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qev/http/http.h"

namespace qev::http::internal {

// kMaxRedirects: the most redirects one exchange follows.
inline constexpr int kMaxRedirects = 10;

// ResolveReference: the URL that the reference `ref` (a Location value) names from `base`.
std::expected<Url, std::string> ResolveReference(const Url& base, std::string_view ref);

// SameOrSubdomain: whether `dst` is `src` or a domain below it, ignoring ports.
bool SameOrSubdomain(const Url& src, const Url& dst);

// RedirectRequest: the request that follows `resp`, the answer to `current` after
// `redirects` redirects from `original_url`, with `body` the body `current` was sent with.
// Gives nullopt when `resp` is the caller's answer: it is no redirect (301, 302, 303, 307,
// 308 with a Location), or it is a 307 or 308 whose body cannot be had again from its start.
// Gives an error past kMaxRedirects, for a Location that does not parse, and when the body
// cannot be had again. Otherwise it closes `resp`'s body, sets `body` to the body of the next
// request and gives that request: a 307 or 308 sends the method and the body again, the
// others send a GET (a HEAD stays a HEAD) without a body; a Host override stays only for a
// Location on the same host; a request to a host other than `original_url`'s (or a domain
// below it) goes without its credential headers.
std::expected<std::optional<Request>, TransportError> RedirectRequest(
    const Request& current, const Url& original_url, int redirects, Response& resp,
    std::shared_ptr<Reader>& body);

}  // namespace qev::http::internal

// HTTP request rules of the send loop: the copy of an HTTP request made before every retry,
// the rule that drops a default port from the Host header before signing, and the check that
// no header can split the request.
//
//   auto fresh = qev::request::copyHTTPRequest(*req->HTTPRequest, nullptr);
//   qev::request::SanitizeHostForHeader(*fresh);   // "h:443" over https -> Host "h"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/http/http.h"

namespace qev::request {

// copyHTTPRequest: a new HTTP request with every field of `r`, its own copy of the URL, `body`
// as its body (none when null) and a new header map holding every value under the canonical
// form of its key, the values of one key in their order.
std::shared_ptr<http::Request> copyHTTPRequest(const http::Request& r,
                                               std::shared_ptr<http::Reader> body);

// SanitizeHostForHeader: when the host (the Host override, else the URL's host) carries the
// scheme's default port, the Host override becomes the host without it (an IPv6 literal keeps
// its brackets). The URL is unchanged.
void SanitizeHostForHeader(http::Request& r);

// portOnly: the port text of a host ("" when none; IPv6 literals in brackets understood).
std::string portOnly(std::string_view hostport);
// stripPort: the host without its port (and without the brackets of an IPv6 literal).
std::string stripPort(std::string_view hostport);
// isDefaultPort: an empty port, or "80" for http, "443" for https (scheme in any case).
bool isDefaultPort(std::string_view scheme, std::string_view port);

// CheckHeaderFields: an error naming the first header whose name or value holds a CR, LF or
// NUL byte (such a header would split the request on the wire); none when all are clean.
// The value itself is never put into the error text.
errors::Error CheckHeaderFields(const http::Request& r);

}  // namespace qev::request

// The failures of a CurlClient exchange in the words of the SDK's transport: a transfer that
// libcurl ended with an error code becomes the message and the kind (a failed dial, a
// temporary failure, a time-out) that the retry rules look for, and a failed exchange
// becomes the TransportError that names the method and the URL.
//
//   internal::Failure f = internal::DescribeFailure(code, easy, errbuf, url, proxy,
//                                                   connected, headers_done);
//   TransportError err = internal::ExchangeError(method, url, f.message);
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "qev/http/http.h"

namespace qev::http::internal {

// The messages of a time limit that ran out before the answer's headers were complete, and
// while its body was read.
inline constexpr const char* kAwaitingHeaders =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
inline constexpr const char* kReadingBody =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

// Failure: what a failed transfer was, in the words the retry rules look for.
struct Failure {
  std::string message;
  bool dial_failed = false;
  bool temporary = false;
  bool timeout = false;
};

// DescribeFailure: the failure of the transfer on `easy` that ended with `code`; `errbuf` is
// the transfer's error text, `proxy` the proxy setting it used, `connected` whether a
// connection was ready for the request, `headers_done` whether the answer's head was complete.
Failure DescribeFailure(CURLcode code, CURL* easy, const std::string& errbuf, const Url& url,
                        const std::string& proxy, bool connected, bool headers_done);

// DroppedKeptConnection: whether a transfer that failed with `code` before any line of its
// answer's head went out on a connection kept from an earlier exchange (libcurl made none for
// it) and failed because the server had closed or reset that connection. libcurl sends such a
// request once more itself when the failure shows while it reads, but not when it shows while
// the request goes out.
bool DroppedKeptConnection(CURLcode code, CURL* easy);

// ExchangeError: the TransportError of an exchange of `method` ("" is GET) to `url` that
// failed with `message`; any password in the URL is masked.
TransportError ExchangeError(std::string_view method, const Url& url, std::string message);

}  // namespace qev::http::internal

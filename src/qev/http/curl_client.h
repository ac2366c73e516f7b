// CurlClient: the `Client` that sends the SDK's requests over libcurl.
//
// One CurlClient serves every service client of a session: it keeps a small pool of transfer
// handles whose connections are reused by later requests to the same host, and it may be used
// from several threads at once. Its settings are fixed when it is made:
//
//   qev::http::CurlClient::Options opts;
//   opts.extra_roots_pem = ca_bundle_bytes;       // trusted besides the system roots
//   opts.timeout = std::chrono::seconds(30);     // whole exchange, redirects included
//   auto client = qev::http::CurlClient::Create(opts);
//   if (!client) return client.error();         // a TlsConfigError says which input is bad
//   auto resp = (*client)->Do(req);              // std::expected<Response, TransportError>
//
// Proxies come from the environment when the client is made: HTTPS_PROXY / https_proxy for
// https URLs, HTTP_PROXY / http_proxy for http URLs, NO_PROXY / no_proxy for the hosts that
// are reached directly; `disable_proxy` ignores them all.
//
// The request goes out as built: the request line carries the URL's RequestUri() unchanged,
// the Host header is the request's Host override or the URL's host, the headers are the
// request's own (no Accept, Expect or Accept-Encoding of the transport's own), and a body is
// streamed from the request's reader with its content length (a body of at most 64 KiB and
// known length is read first and goes out in one write with the head). Failures before the
// answer's headers are complete come back as a TransportError; a failure while the answer's body
// arrives leaves the response in place and makes its body reader report the failure after
// the bytes that did arrive. Redirects (301, 302, 303, 307, 308; at most 10) are followed by
// this class when the request allows it: 307 and 308 send the body again through `get_body`.
// A request whose kept-alive connection turns out to be gone (closed or reset by the server
// before any byte of the answer) is sent once more, on a new connection, with a body from
// `get_body`; libcurl does that itself only for a failure seen while reading. A body that
// `get_body` cannot give afresh (none, or it gives back the reader being sent) is never sent
// again; a failure on the new connection is returned.
// A redirect to a host other than the original one (or a domain below it) drops the
// Authorization, Www-Authenticate, Cookie, Cookie2 and X-Prv-Security-Token headers.
// Connections speak HTTP/1.1.
//
// Bodies read whole or as they arrive. A request whose `stream_response` is false (the
// default) gets its answer read whole: Do returns once the exchange is over and the body is
// an in-memory reader. A request with `stream_response` set gets its answer as it arrives:
// Do returns as soon as the answer's headers are in, and the body is a `StreamedBody` that
// owns the rest of the transfer (its transfer handle, and through it the connection):
//   - No thread of its own: a Read that finds no bytes held drives the transfer on the
//     reader's thread (libcurl's perform and poll, as Do does) until some bytes arrive, the
//     answer ends or fails, the request's context ends or the body is closed. Reads are
//     serialized by a lock of the body.
//   - Bounded memory: at most `Options::stream_buffer_bytes` of the answer are held between
//     the connection and the reader. The write callback pauses the transfer once that much is
//     held (libcurl then stops reading the socket, and TCP flow control holds the server
//     back); the next Read that has drained the bytes unpauses it.
//   - Close, from any thread: marks the body closed and wakes a Read blocked in the poll
//     (curl_multi_wakeup, the one call libcurl allows from another thread), then, under the
//     read lock that the woken Read gives up at once, removes the unfinished transfer, which
//     closes its connection. Reads after Close report "read on closed response body".
//   - An answer read to its end hands its transfer handle and the kept connection back to
//     the client's pool; the body keeps the client alive until then. A failure or the end of
//     the request's context is reported by the Read after the bytes that did arrive, as for
//     bodies read whole. Destroying an unfinished body closes it.
// The request core sets `stream_response` for operations whose output is a stream; the
// credential endpoints set it to read their answers with a bound (http::ReadAllBounded).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/http/http.h"

namespace qev::http {

// TlsConfigError: the PEM data given to CurlClient::Create could not be used.
class TlsConfigError : public errors::ErrorValue {
 public:
  // Input: which of the options was at fault.
  enum class Input { kRoots, kClientCert };

  TlsConfigError(Input input, std::string text) : input_(input), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  Input input() const { return input_; }

 private:
  Input input_;
  std::string text_;
};

// ProxySettings: the proxies a client uses; empty texts mean none.
struct ProxySettings {
  std::string https_proxy;  // for https URLs
  std::string http_proxy;   // for http URLs
  std::string no_proxy;     // comma-separated hosts and domains reached directly; "*" for all

  // FromEnvironment: the settings the environment gives (upper-case names first).
  static ProxySettings FromEnvironment();
};

// StreamedBody: the body of an answer to a request with `stream_response` set (above).
class StreamedBody : public Reader {
 public:
  // held_peak: the most bytes of the answer the body has held at once; never above the
  // client's `stream_buffer_bytes`.
  virtual size_t held_peak() const = 0;
};

namespace internal {
struct TlsMaterial;
struct Slot;
struct Share;
struct Exchange;
}  // namespace internal

class CurlClient : public Client, public std::enable_shared_from_this<CurlClient> {
 public:
  // The bytes of a streamed answer held for its reader: by default, and at the least.
  static constexpr size_t kDefaultStreamBufferBytes = 256 * 1024;
  static constexpr size_t kMinStreamBufferBytes = 16 * 1024;

  // Options: the settings of one client, fixed when it is made.
  struct Options {
    // timeout: the time limit of one exchange, redirects and the reading of the answer's
    // body included (also a streamed one's); zero means none.
    std::chrono::milliseconds timeout{0};
    // disable_proxy: connect directly whatever the environment says.
    bool disable_proxy = false;
    // extra_roots_pem: PEM certificates trusted in addition to the system's roots.
    std::string extra_roots_pem;
    // replace_system_roots: trust only extra_roots_pem, not the system's roots.
    bool replace_system_roots = false;
    // client_cert_pem / client_key_pem: a client certificate (with any chain) and its key,
    // both PEM; either both or neither.
    std::string client_cert_pem;
    std::string client_key_pem;
    // stream_buffer_bytes: the most bytes of a streamed answer held for its reader (at least
    // kMinStreamBufferBytes, libcurl's largest write).
    size_t stream_buffer_bytes = kDefaultStreamBufferBytes;
  };

  // Create: a client with these options; a TlsConfigError when the PEM data is unusable.
  static errors::Result<std::shared_ptr<CurlClient>> Create(const Options& options);

  // Do: sends `req` and gives the answer, following redirects when the request allows it.
  std::expected<Response, TransportError> Do(Request& req) override;

  // proxy: the proxy settings in use (all empty when proxies are off).
  const ProxySettings& proxy() const { return proxy_; }
  // options: the options the client was made with.
  const Options& options() const { return options_; }

  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

 private:
  CurlClient() = default;

  class Stream;
  // Send makes one exchange of `req` with `body`, on a new connection when `fresh_connect` is
  // set; `dropped`, when given, tells of a failure whether it was the end of a kept-alive
  // connection before any byte of the answer.
  std::expected<Response, TransportError> Send(Request& req, std::shared_ptr<Reader> body,
                                               std::chrono::steady_clock::time_point deadline,
                                               bool fresh_connect, bool* dropped);
  // ResendOnNewConnection sends `req` once more on a new connection after its kept-alive one
  // was dropped, with `body` had afresh from the request; gives `failed` when the body cannot
  // be had again from its start.
  std::expected<Response, TransportError> ResendOnNewConnection(
      Request& req, std::shared_ptr<Reader>& body, std::chrono::steady_clock::time_point deadline,
      std::expected<Response, TransportError> failed);
  // StreamAnswer gives the answer whose head is in `exchange`, with a body that owns the rest
  // of the transfer on `slot`.
  Response StreamAnswer(const Request& req, std::unique_ptr<internal::Slot> slot,
                        std::unique_ptr<internal::Exchange> exchange, std::string_view key,
                        const std::string& proxy);
  std::unique_ptr<internal::Slot> Acquire(std::string_view key);
  void Release(std::unique_ptr<internal::Slot> slot);

  Options options_;
  ProxySettings proxy_;
  std::unique_ptr<internal::TlsMaterial> tls_;
  std::unique_ptr<internal::Share> share_;
  std::mutex mu_;
  std::vector<std::unique_ptr<internal::Slot>> idle_;
};

}  // namespace qev::http

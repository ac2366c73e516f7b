// Package sigvApiCore: one signed request to the harness backend. A SigVAPI holds the full
// address, the method, the signing name and region, the credentials and optional extra headers;
// Call signs the request once with signature version 4 and sends it through a client that
// retries transient failures with short waits.
//
//   auto api = qevutils::sigvApi::sigvApiCore::NewSigVAPIHandle(
//       creds, "https://backend.example/prod/checkversion?ProductVersion=2.1.0", "GET",
//       "us-east-1", "iot-rangefold", std::chrono::seconds(30), nullptr);
//   auto resp = api->Call();      // any status; judging it is the caller's task
//   if (!resp) return resp.error();
//
// The retrying client makes at most 4 attempts (3 retries). It retries transport failures
// except too many redirects, an unsupported scheme and a server certificate that does not
// verify, and answers with status 429, 0 or 500 and above except 501. Before retry i (from 0)
// it waits 100 ms * 2^i, at most 500 ms, or, for a 429 or 503 answer with "Retry-After" in
// whole seconds, that many seconds, never longer than one attempt's time limit. It writes
// nothing.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "errors/error.h"
#include "qev/credentials/credentials.h"
#include "qev/http/curl_client.h"
#include "qev/http/http.h"

namespace qevutils::sigvApi::sigvApiCore {

// Sleep: blocks the calling thread for the given time.
using Sleep = std::function<void(std::chrono::nanoseconds)>;

// kRetryMax: the retries after the first attempt.
inline constexpr int kRetryMax = 3;
// kRetryWaitMin / kRetryWaitMax: the bounds of the exponential wait between attempts.
inline constexpr std::chrono::milliseconds kRetryWaitMin{100};
inline constexpr std::chrono::milliseconds kRetryWaitMax{500};

// kUnreachable: the error of a request that got no answer worth returning.
inline constexpr const char* kUnreachable = "unable to reach rangefold service, please try again later";

// ClientOptions: how a handle's HTTP client is made. `transport` is the libcurl client's
// settings (proxies from the environment, pooled connections); its time limit is replaced by
// the handle's. `sleep` waits between attempts (a real sleep when empty).
struct ClientOptions {
  qev::http::CurlClient::Options transport;
  Sleep sleep;
};

// DefaultRetryPolicy: whether an attempt that gave `resp` or failed with `err` (exactly one of
// them is set) is tried again.
bool DefaultRetryPolicy(const qev::http::Response* resp, const qev::http::TransportError* err);

// DefaultBackoff: the wait before retry `attempt` (from 0) after the answer `resp` (null for a
// transport failure); a "Retry-After" wait is capped at `attempt_limit` when that is positive.
std::chrono::nanoseconds DefaultBackoff(int attempt, const qev::http::Response* resp,
                                        std::chrono::nanoseconds attempt_limit);

// RetryClient: sends one request up to kRetryMax + 1 times over a transport.
class RetryClient {
 public:
  // RetryClient: over `transport` (null: every call fails), whose exchanges are limited to
  // `attempt_limit`.
  RetryClient(std::shared_ptr<qev::http::Client> transport, std::chrono::nanoseconds attempt_limit,
              Sleep sleep);

  // Do: the first answer that is not retried, or an error after a failure that is not
  // retried or once the attempts are spent. A retried answer's body is closed before the wait.
  errors::Result<qev::http::Response> Do(qev::http::Request& req) const;

 private:
  std::shared_ptr<qev::http::Client> transport_;
  std::chrono::nanoseconds attempt_limit_;
  Sleep sleep_;
};

// SigVAPI: one prepared backend request.
struct SigVAPI {
  std::string uri;          // the full address: base address, path segment, query
  std::string serviceName;  // the signing name of the backend
  std::string httpMethod;   // "GET" for every request made here
  std::string qevRegion;    // the region the request is signed for
  qev::credentials::CredentialsPtr credentials;
  // header: extra request headers, or none.
  std::shared_ptr<const std::map<std::string, std::string>> header;
  std::shared_ptr<const RetryClient> client;

  // Call: signs the request (empty payload, the current time) and sends it. Errors: the
  // address parser's text unchanged; "signing HTTP request with QEV creds failed with error :
  // (<cause>)" (nothing sent); kUnreachable for any failed exchange. Otherwise the answer,
  // whatever its status.
  errors::Result<qev::http::Response> Call() const;
};

// NewSigVAPIHandle: a SigVAPI with these values and a retrying client whose attempts are
// limited to `httpTimeout`. Never fails: trusted roots that cannot be used (a custom CA bundle
// that cannot be read, PEM data that is none) leave it without a transport, so that its calls
// fail with kUnreachable, and the cause is logged once at error level.
std::shared_ptr<SigVAPI> NewSigVAPIHandle(
    qev::credentials::CredentialsPtr credentials, std::string uri, std::string httpMethod,
    std::string qevRegion, std::string serviceName, std::chrono::nanoseconds httpTimeout,
    std::shared_ptr<const std::map<std::string, std::string>> header,
    const ClientOptions& options = {});

// updateRequestWithHeader: sets every entry of `header` on `req` under its canonical name,
// replacing any earlier value.
void updateRequestWithHeader(qev::http::Request& req,
                             const std::map<std::string, std::string>& header);

}  // namespace qevutils::sigvApi::sigvApiCore

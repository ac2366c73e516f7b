/*
 * Signs an HTTP request and sends it, repeating it after failures that may pass. NewSigVAPIHandle
 * puts a transport inside a RetryClient and that inside the handle; Call parses the address, sets
 * the headers, signs, and passes the request to RetryClient::Do. Do loops over the transport,
 * DefaultRetryPolicy and DefaultBackoff until a result is final or the retries are used up.
 * Signing happens once per Call, so the attempts share one signature. A transport that can't be
 * made does not stop the handle from being returned; its calls fail instead.
 */
#include "qevutils/sigvApi/sigvApiCore/sigvApiCore.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <thread>

#include "e2eUtils/logging/logging.h"
#include "internal/numbertext/numbertext.h"
#include "qev/http/ca_bundle.h"
#include "qev/signer/v4/v4.h"

namespace qevutils::sigvApi::sigvApiCore {
namespace {

namespace nt = ::internal::numbertext;

// kNoTransport: the start of the line that tells why a handle has no transport.
constexpr const char* kNoTransport = "the harness backend client cannot make its HTTPS transport";

// kRetryAfterRules: a Retry-After wait in whole seconds, plain digits only. A larger number is
// held at 10^9 seconds, far below overflow as nanoseconds; the attempt limit caps it anyway.
constexpr nt::IntRules kRetryAfterRules{
    .sign = nt::Sign::kNone, .min = 0, .max = 1'000'000'000, .clamp = true};

// RetryAfterSeconds: the first "Retry-After" value when it is a whole number of seconds.
std::optional<int64_t> RetryAfterSeconds(const qev::http::Response& resp) {
  auto seconds = nt::ParseInt(resp.header.Get("Retry-After"), kRetryAfterRules);
  if (!seconds) return std::nullopt;
  return *seconds;
}

void CloseBody(qev::http::Response& resp) {
  if (resp.body) resp.body->Close();
}

}  // namespace

// A transport error is judged by its message text alone, so rewording one of these three messages
// in the transport would turn a final failure into a retried one. An error with other text is
// retried.
bool DefaultRetryPolicy(const qev::http::Response* resp, const qev::http::TransportError* err) {
  if (err != nullptr) {
    const std::string_view m = err->message;
    const bool too_many_redirects = m.starts_with("stopped after ") && m.ends_with(" redirects");
    const bool bad_scheme = m.starts_with("unsupported protocol scheme");
    const bool untrusted = m.starts_with("tls: failed to verify certificate");
    return !(too_many_redirects || bad_scheme || untrusted);
  }
  if (resp == nullptr) return false;
  const int status = resp->status_code;
  if (status == 429) return true;
  // 500 and 503 are retried, while 501 and 404 are final and go back to the caller as ordinary
  // responses.
  return status == 0 || (status >= 500 && status != 501);
}

std::chrono::nanoseconds DefaultBackoff(int attempt, const qev::http::Response* resp,
                                        std::chrono::nanoseconds attempt_limit) {
  if (resp != nullptr && (resp->status_code == 429 || resp->status_code == 503)) {
    if (auto seconds = RetryAfterSeconds(*resp)) {
      std::chrono::nanoseconds wait = std::chrono::seconds(*seconds);
      // With a limit of 30 seconds, a Retry-After of 120 waits 30 and one of 10 waits 10. A limit
      // of zero or less sets no cap, and kRetryWaitMax does not apply on this path.
      if (attempt_limit > std::chrono::nanoseconds::zero() && wait > attempt_limit) {
        wait = attempt_limit;
      }
      return wait;
    }
  }
  std::chrono::nanoseconds wait = kRetryWaitMin;
  // attempt counts from 0, so the first wait is kRetryWaitMin. Stopping at the maximum keeps a
  // large attempt number from overflowing the product, and the last doubling may overshoot, hence
  // the final clamp: bounds of 1 and 30 seconds would give 1, 2, 4, 8, 16, then 30 instead of 32.
  for (int i = 0; i < attempt && wait < kRetryWaitMax; ++i) wait *= 2;
  return wait > kRetryWaitMax ? std::chrono::nanoseconds(kRetryWaitMax) : wait;
}

RetryClient::RetryClient(std::shared_ptr<qev::http::Client> transport,
                         std::chrono::nanoseconds attempt_limit, Sleep sleep)
    : transport_(std::move(transport)), attempt_limit_(attempt_limit), sleep_(std::move(sleep)) {
  // Calling an empty std::function throws, so a missing sleep is replaced by a real one here.
  if (!sleep_) sleep_ = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

errors::Result<qev::http::Response> RetryClient::Do(qev::http::Request& req) const {
  if (!transport_) return errors::Unexpected(errors::New("no HTTP transport"));
  for (int attempt = 0;; ++attempt) {
    auto result = transport_->Do(req);
    // Exactly one of resp and err is set. Both point into result, which lives until the end of
    // this pass, so the backoff can still read the response.
    qev::http::Response* resp = result ? &*result : nullptr;
    const qev::http::TransportError* err = result ? nullptr : &result.error();
    if (!DefaultRetryPolicy(resp, err)) {
      if (err) return errors::Unexpected(errors::New(err->Text()));
      return std::move(*resp);
    }
    // This response is given up, so its body is closed before the next attempt; the backoff needs
    // only the status and headers.
    if (resp) CloseBody(*resp);
    // The count is tested after sending, so up to kRetryMax + 1 requests go out. A server that
    // keeps answering 503 ends as an error, not as its last response.
    if (attempt >= kRetryMax) {
      return errors::Unexpected(errors::Errorf("{} {} giving up after {} attempt(s)", req.method,
                                               req.url.String(), attempt + 1));
    }
    sleep_(DefaultBackoff(attempt, resp, attempt_limit_));
  }
}

errors::Result<qev::http::Response> SigVAPI::Call() const {
  auto url = qev::http::Url::Parse(uri);
  if (!url) return errors::Unexpected(errors::New(url.error()));
  qev::http::Request req;
  req.method = httpMethod;
  req.url = std::move(*url);
  // Headers go in before signing, so that the signer sees the request as it will be sent.
  if (header) updateRequestWithHeader(req, *header);

  const auto signer = qev::signer::v4::NewSigner(credentials);
  auto signed_headers = signer.Sign(req, nullptr, serviceName, qevRegion,
                                    std::chrono::system_clock::now());
  if (!signed_headers) {
    return errors::Unexpected(errors::Errorf(
        "signing HTTP request with QEV creds failed with error : ({})", signed_headers.error().Text()));
  }

  if (!client) return errors::Unexpected(errors::New(kUnreachable));
  auto resp = client->Do(req);
  // The detailed cause from RetryClient::Do is replaced by one fixed text, so callers can't tell a
  // refused connection from used-up retries.
  if (!resp) return errors::Unexpected(errors::New(kUnreachable));
  return std::move(*resp);
}

std::shared_ptr<SigVAPI> NewSigVAPIHandle(
    qev::credentials::CredentialsPtr credentials, std::string uri, std::string httpMethod,
    std::string qevRegion, std::string serviceName, std::chrono::nanoseconds httpTimeout,
    std::shared_ptr<const std::map<std::string, std::string>> header,
    const ClientOptions& options) {
  qev::http::CurlClient::Options transport_options = options.transport;
  transport_options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(httpTimeout);
  std::shared_ptr<qev::http::Client> transport;
  // The environment's custom CA bundle is trusted as by the session's clients. Unusable PEM
  // data in the options, or a bundle that cannot be read, leaves no transport: the client's
  // calls then fail as unreachable, and why is logged here, once.
  bool usable = true;
  // Roots given in the options take precedence; the environment is then not consulted.
  if (transport_options.extra_roots_pem.empty()) {
    auto bundle = qev::http::CABundleFromEnvironment();
    usable = bundle.has_value();
    if (usable) {
      transport_options.extra_roots_pem = std::move(*bundle);
    } else {
      e2eUtils::logging::StandardLogger().Errorf("{}: {}", kNoTransport, bundle.error().Text());
    }
  }
  if (usable) {
    if (auto made = qev::http::CurlClient::Create(transport_options)) {
      transport = std::move(*made);
    } else {
      e2eUtils::logging::StandardLogger().Errorf("{}: {}", kNoTransport, made.error().Text());
    }
  }

  auto api = std::make_shared<SigVAPI>();
  api->uri = std::move(uri);
  api->serviceName = std::move(serviceName);
  api->httpMethod = std::move(httpMethod);
  api->qevRegion = std::move(qevRegion);
  api->credentials = std::move(credentials);
  api->header = std::move(header);
  // Made even when transport is null: Do then returns an error at once, without retrying.
  // httpTimeout serves twice, as the transport's limit and as the cap on a Retry-After wait.
  api->client = std::make_shared<RetryClient>(std::move(transport), httpTimeout, options.sleep);
  return api;
}

void updateRequestWithHeader(qev::http::Request& req,
                             const std::map<std::string, std::string>& header) {
  for (const auto& [name, value] : header) req.header.Set(name, value);
}

}  // namespace qevutils::sigvApi::sigvApiCore

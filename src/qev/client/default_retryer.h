// DefaultRetryer: the retry policy a client uses when none is configured. It retries errors
// the classification counts as retryable or throttling, up to NumMaxRetries times, after an
// exponential back-off with jitter: ordinary retries wait 30-60 ms, 60-120 ms, 120-240 ms ...,
// throttled ones 0.5-1 s, 1-2 s, 2-4 s ... plus any Retry-After the service sent with a 429 or
// 503; a delay above the cap becomes one between half the cap and the cap.
//
//   auto retryer = std::make_shared<qev::client::DefaultRetryer>(3);
//   retryer->MinRetryDelay = std::chrono::microseconds(1);   // 0 keeps the default
//   cfg.Retryer = retryer;
//
// The policy holds no state between calls (every decision comes from the request), so one
// value may serve any number of requests and threads. Jitter comes from the SDK's
// process-wide random source.
#pragma once

#include <chrono>
#include <optional>

#include "qev/request/retryer.h"

namespace qev::request {
class Request;
}

namespace qev::client {

// The defaults of the policy's fields.
inline constexpr int DefaultRetryerMaxNumRetries = 3;
inline constexpr std::chrono::nanoseconds DefaultRetryerMinRetryDelay{30'000'000};
inline constexpr std::chrono::nanoseconds DefaultRetryerMinThrottleDelay{500'000'000};
inline constexpr std::chrono::nanoseconds DefaultRetryerMaxRetryDelay{300'000'000'000};
inline constexpr std::chrono::nanoseconds DefaultRetryerMaxThrottleDelay{300'000'000'000};

// DefaultRetryer: the exponential back-off policy. A delay field of 0 (or below) means its
// default constant.
class DefaultRetryer : public request::Retryer {
 public:
  DefaultRetryer() = default;
  explicit DefaultRetryer(int num_max_retries) : NumMaxRetries(num_max_retries) {}

  // NumMaxRetries: the number of retries; 0 disables retrying.
  int NumMaxRetries = 0;
  // MinRetryDelay / MaxRetryDelay: base and cap of ordinary retries.
  std::chrono::nanoseconds MinRetryDelay{0};
  std::chrono::nanoseconds MaxRetryDelay{0};
  // MinThrottleDelay / MaxThrottleDelay: base and cap after throttling.
  std::chrono::nanoseconds MinThrottleDelay{0};
  std::chrono::nanoseconds MaxThrottleDelay{0};

  // MaxRetries: NumMaxRetries.
  int MaxRetries() const override { return NumMaxRetries; }
  // RetryRules: the pause before the next attempt of `r` (0 when retrying is disabled).
  std::chrono::nanoseconds RetryRules(request::Request& r) const override;
  // ShouldRetry: the request's own decision when one is set, else whether its error is
  // retryable or throttling (false when retrying is disabled).
  bool ShouldRetry(request::Request& r) const override;
};

// getRetryAfterDelay: the Retry-After delay of a 429 or 503 response whose "Retry-After"
// header is a decimal number of seconds (optionally signed); none for any other answer or
// value (an HTTP date, for instance) and without a response.
std::optional<std::chrono::nanoseconds> getRetryAfterDelay(const request::Request& r);

}  // namespace qev::client

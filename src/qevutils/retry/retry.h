// Package retry: the two retry policies that the suite's cloud sessions use in place of the
// SDK's default retryer. Both allow at most 5 retries, retry server errors (status 500 and
// above) and throttling (status 429, or 400 with the error code "Throttling"), and wait a
// random whole number of seconds that grows with the retries made. custom400Retryer also
// retries every answer with status 400.
//
//   qev::Config cfg;
//   cfg.WithRetryer(std::make_shared<qevutils::retry::customRetryer>());
//   auto sess = qev::session::NewSession({cfg});
//
// Their lines go to the shared libraries' optional logger (logfacade); with none installed
// nothing is written. The policies are stateless and may serve every client and thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "errors/error.h"
#include "qev/request/retryer.h"

namespace qevutils::retry {

// MaxRetries: the most retries (not attempts) either policy allows.
inline constexpr int MaxRetries = 5;
// minWaitTime / maxWaitTime: the bounds of a delay, in seconds.
inline constexpr int64_t minWaitTime = 1;
inline constexpr int64_t maxWaitTime = 30;

// Draw: a uniform whole number in [0, n) for a positive n. The default is the process-wide
// generator (qevutils::Rand); tests give their own.
using Draw = std::function<int64_t(int64_t n)>;

// getWaitTime: 2^retryCount (for `interval` 2) computed in floating point and truncated to n,
// then a number drawn uniformly from 0 to n - 1 (0 when n is not positive).
int64_t getWaitTime(double interval, int retryCount, const Draw& draw = {});

// checkIfThrottling: whether `err` is a QEV error value whose code is exactly "Throttling".
bool checkIfThrottling(const errors::Error& err);

// customRetryer: the policy of the shared session and of every client made from it.
class customRetryer : public qev::request::Retryer {
 public:
  customRetryer() = default;
  // customRetryer: a policy whose delays draw from `draw` in place of the shared generator.
  explicit customRetryer(Draw draw) : draw_(std::move(draw)) {}

  // MaxRetries: 5.
  int MaxRetries() const override { return retry::MaxRetries; }
  // RetryRules: a drawn wait below 2^RetryCount seconds, at least 1 and at most 30.
  std::chrono::nanoseconds RetryRules(qev::request::Request& r) const override;
  // ShouldRetry: no beyond 5 retries; else yes for status 500 and above, 429, or 400 with
  // the code "Throttling".
  bool ShouldRetry(qev::request::Request& r) const override;

 private:
  Draw draw_;
};

// custom400Retryer: customRetryer that also retries every answer with status 400.
class custom400Retryer : public customRetryer {
 public:
  using customRetryer::customRetryer;
  // ShouldRetry: yes at once for status 400 (nothing written); otherwise customRetryer's.
  bool ShouldRetry(qev::request::Request& r) const override;
};

}  // namespace qevutils::retry

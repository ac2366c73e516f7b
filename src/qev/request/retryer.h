// Retryer: the retry policy interface a request runs under. The request offers the policy's
// operations too (Request::MaxRetries, RetryRules, ShouldRetry). A request made without a
// policy gets NoOpRetryer(), which never retries.
//
//   class Fixed : public qev::request::Retryer {
//     int MaxRetries() const override { return 2; }
//     std::chrono::nanoseconds RetryRules(qev::request::Request&) const override { ... }
//     bool ShouldRetry(qev::request::Request& r) const override { ... }
//   };
#pragma once

#include <chrono>
#include <memory>

#include "qev/config.h"

namespace qev::request {

class Request;

// Retryer: MaxRetries (retries after the first attempt), RetryRules (the pause before the next
// attempt), ShouldRetry (whether the failed attempt is worth retrying). Policies are shared
// between requests and threads, so they hold no mutable state.
class Retryer : public ::qev::RequestRetryer {
 public:
  virtual int MaxRetries() const = 0;
  virtual std::chrono::nanoseconds RetryRules(Request& r) const = 0;
  virtual bool ShouldRetry(Request& r) const = 0;
};

// NoOpRetryer: the policy that never retries (MaxRetries 0, RetryRules 0, ShouldRetry false).
std::shared_ptr<const Retryer> NoOpRetryer();

}  // namespace qev::request

/*
 * Provides a policy that refuses every retry, through one shared instance that holds no state.
 */
#include "qev/request/retryer.h"

namespace qev::request {

namespace {

// noOpRetryer: never retries.
class NoOp final : public Retryer {
 public:
  int MaxRetries() const override { return 0; }
  std::chrono::nanoseconds RetryRules(Request&) const override { return {}; }
  bool ShouldRetry(Request&) const override { return false; }
};

}  // namespace

std::shared_ptr<const Retryer> NoOpRetryer() {
  // Built on the first call; concurrent first calls still create just one.
  static const std::shared_ptr<const Retryer> noop = std::make_shared<NoOp>();
  return noop;
}

}  // namespace qev::request

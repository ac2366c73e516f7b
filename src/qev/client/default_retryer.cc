#include "qev/client/default_retryer.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "internal/numbertext/numbertext.h"
#include "internal/sdkrand/sdkrand.h"
#include "qev/request/request.h"

namespace qev::client {

namespace {

using std::chrono::nanoseconds;

// Draw: a uniform whole number in [0, x) from the SDK's random source; 0 when x is not
// positive (there is nothing to draw from).
int64_t Draw(int64_t x) { return x > 0 ? internal::sdkrand::SeededRand().Intn(x) : 0; }

nanoseconds OrDefault(nanoseconds v, nanoseconds def) { return v.count() > 0 ? v : def; }

// SaturatingAdd: a + b, held at the ends of the 64-bit range instead of overflowing.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

}  // namespace

nanoseconds DefaultRetryer::RetryRules(request::Request& r) const {
  if (NumMaxRetries == 0) return nanoseconds{0};

  const nanoseconds min_retry = OrDefault(MinRetryDelay, DefaultRetryerMinRetryDelay);
  const nanoseconds min_throttle = OrDefault(MinThrottleDelay, DefaultRetryerMinThrottleDelay);
  const nanoseconds max_retry = OrDefault(MaxRetryDelay, DefaultRetryerMaxRetryDelay);
  const nanoseconds max_throttle = OrDefault(MaxThrottleDelay, DefaultRetryerMaxThrottleDelay);

  int64_t base = min_retry.count();
  int64_t cap = max_retry.count();
  int64_t extra = 0;
  if (r.IsErrorThrottle()) {
    base = min_throttle.count();
    cap = max_throttle.count();
    if (auto after = getRetryAfterDelay(r)) extra = after->count();
  }

  const int n = r.RetryCount;
  int64_t delay;
  // The integer part of log2(base), plus one, below 63 - n keeps 2^n * (base + R(base)) under
  // 2^63.
  const int log2_plus_one = std::bit_width(static_cast<uint64_t>(base));
  if (n >= 0 && log2_plus_one < 63 - n) {
    delay = (int64_t{1} << n) * (base + Draw(base));
    if (delay > cap) delay = cap / 2 + Draw(cap / 2);
  } else {
    delay = cap / 2 + Draw(cap / 2);
  }
  return nanoseconds{SaturatingAdd(delay, extra)};
}

bool DefaultRetryer::ShouldRetry(request::Request& r) const {
  if (NumMaxRetries == 0) return false;
  if (r.Retryable.has_value()) return *r.Retryable;
  return r.IsErrorRetryable() || r.IsErrorThrottle();
}

std::optional<nanoseconds> getRetryAfterDelay(const request::Request& r) {
  if (!r.HTTPResponse) return std::nullopt;
  const int status = r.HTTPResponse->status_code;
  if (status != 429 && status != 503) return std::nullopt;
  const std::string value = r.HTTPResponse->header.Get("Retry-After");
  if (value.empty()) return std::nullopt;

  // A decimal integer with an optional sign and nothing else, within 64 bits.
  const auto parsed = ::internal::numbertext::ParseInt(value);
  if (!parsed) return std::nullopt;
  const int64_t seconds = *parsed;

  // Seconds to nanoseconds, held at the ends of the range for absurd values.
  int64_t ns;
  if (__builtin_mul_overflow(seconds, int64_t{1'000'000'000}, &ns)) {
    ns = seconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return nanoseconds{ns};
}

}  // namespace qev::client

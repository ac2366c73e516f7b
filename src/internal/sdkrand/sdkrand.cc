/*
 * A locked 64-bit Mersenne Twister whose bounded and floating-point draws are both derived from
 * Int63, the one place that advances the generator.
 */
#include "internal/sdkrand/sdkrand.h"

#include <chrono>
#include <stdexcept>

namespace internal::sdkrand {

int64_t LockedSource::Int63() {
  std::lock_guard lock(lk_);
  return static_cast<int64_t>(src_() >> 1);
}

void LockedSource::Seed(uint64_t seed) {
  std::lock_guard lock(lk_);
  src_.seed(seed);
}

int64_t LockedSource::Intn(int64_t n) {
  if (n <= 0) throw std::invalid_argument("invalid argument to Intn");
  // Rejection sampling over 63-bit draws keeps the result uniform.
  const uint64_t un = static_cast<uint64_t>(n);
  // The largest multiple of n up to 2^63. For n = 3 it is 2^63 - 2, so the top two draws are
  // retried and each remainder stays equally likely.
  const uint64_t limit = (uint64_t{1} << 63) - ((uint64_t{1} << 63) % un);
  while (true) {
    // Int63 takes lk_ itself, so holding that non-recursive mutex here would deadlock.
    uint64_t v = static_cast<uint64_t>(Int63());
    if (v < limit) return static_cast<int64_t>(v % un);
  }
}

double LockedSource::Float64() {
  // 53 random bits give every double in [0, 1) on a grid of 2^-53.
  return static_cast<double>(Int63() >> 10) / static_cast<double>(uint64_t{1} << 53);
}

LockedSource& SeededRand() {
  static LockedSource source(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()));
  return source;
}

}  // namespace internal::sdkrand

// The SDK's process-wide pseudo-random source: one generator seeded from the wall clock
// (nanoseconds since 1970-01-01 UTC) when first used, behind a lock so that every thread
// draws distinct values of one sequence. It serves retry jitter and credential providers'
// jitter; it is not for secrets.
//
//   int64_t jitter_ms = internal::sdkrand::SeededRand().Intn(1000);   // in [0, 1000)
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace internal::sdkrand {

// LockedSource: a generator whose state is guarded by a lock.
class LockedSource {
 public:
  explicit LockedSource(uint64_t seed) : src_(seed) {}

  // Int63: the next non-negative 63-bit value.
  int64_t Int63();
  // Seed restarts the sequence from `seed`.
  void Seed(uint64_t seed);
  // Intn: a uniform whole number in [0, n); n must be positive (a fault otherwise).
  int64_t Intn(int64_t n);
  // Float64: a uniform number in [0, 1).
  double Float64();

 private:
  std::mutex lk_;
  std::mt19937_64 src_;
};

// SeededRand: the process-wide source, seeded from the clock.
LockedSource& SeededRand();

}  // namespace internal::sdkrand

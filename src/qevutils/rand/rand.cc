#include "qevutils/rand/rand.h"

#include <chrono>
#include <cstdint>

namespace qevutils {
namespace {

uint64_t ClockSeed() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// kSeededAtStart: makes the generator before the entry point, so its seed is the start time.
[[maybe_unused]] const bool kSeededAtStart = (Rand(), true);

}  // namespace

internal::sdkrand::LockedSource& Rand() {
  static internal::sdkrand::LockedSource source(ClockSeed());
  return source;
}

}  // namespace qevutils

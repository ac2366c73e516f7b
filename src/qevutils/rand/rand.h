// The suite's process-wide pseudo-random generator: one generator behind a lock, seeded once
// from the wall clock (whole nanoseconds since the Unix epoch) while the program starts, and
// afterwards only drawn from. Resource names and the retry delays draw from it; it is not for
// secrets.
//
//   int64_t n = qevutils::Rand().Int63();     // uniform in [0, 2^63)
//   int64_t d = qevutils::Rand().Intn(8);     // uniform in [0, 8)
#pragma once

#include "internal/sdkrand/sdkrand.h"

namespace qevutils {

// Rand: the process-wide generator; draws are serialised, so any thread may draw.
internal::sdkrand::LockedSource& Rand();

}  // namespace qevutils

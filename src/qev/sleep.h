// SleepWithContext: a pause that a cancellation context cuts short.
//
//   if (auto err = qev::SleepWithContext(req.Context(), delay)) { /* context ended */ }
#pragma once

#include <chrono>

#include "errors/error.h"
#include "qev/context/context.h"

namespace qev {

// SleepWithContext waits for `d` and returns no error, or returns the context's error ("context
// canceled" / "context deadline exceeded") as soon as the context is done. A null context
// counts as the background context. Only the calling thread is blocked.
errors::Error SleepWithContext(const ContextPtr& ctx, std::chrono::nanoseconds d);

}  // namespace qev

// Small helpers that the Linux handle's source files share.
#pragma once

#include <string_view>

#include "e2eUtils/logging/logging.h"
#include "internal/blanks/blanks.h"

namespace dut::cliOperations::handle::linux::detail {

// Log: the logger the handle writes to.
inline e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

// Trim: `s` without leading and trailing ASCII white space.
using ::internal::blanks::Trim;

}  // namespace dut::cliOperations::handle::linux::detail

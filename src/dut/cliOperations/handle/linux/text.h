// Small helpers that the Linux handle's source files share.
#pragma once

#include <string_view>

#include "e2eUtils/logging/logging.h"

namespace dut::cliOperations::handle::linux::detail {

// Log: the logger the handle writes to.
inline e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

// TrimSpace: `s` without leading and trailing white space.
inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(kWhiteSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kWhiteSpace) - b + 1);
}

}  // namespace dut::cliOperations::handle::linux::detail

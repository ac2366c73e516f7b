// Package log/level: the levels of the shared libraries' logging facade.
//
//   logfacade::level::Level l = logfacade::level::Level::Error;
//   if (logfacade::level::Enabled(l, logfacade::level::Level::Info)) { ... }
#pragma once

#include <cstdint>
#include <string_view>

namespace logfacade::level {

// Level: a facade record's level; Off switches a logger off.
enum class Level : std::int32_t {
  Off = 1,
  Trace = 2,
  Debug = 3,
  Info = 4,
  Warn = 5,
  Error = 6,
  Fatal = 7,
};

// Name: "off", "trace", "debug", "info", "warn", "error" or "fatal" ("" for other values).
std::string_view Name(Level level);

// Enabled: whether a record of `record` passes a logger set to `threshold` (never for Off).
constexpr bool Enabled(Level threshold, Level record) {
  return threshold != Level::Off && record != Level::Off &&
         static_cast<std::int32_t>(record) >= static_cast<std::int32_t>(threshold);
}

}  // namespace logfacade::level

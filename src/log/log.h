// Package log (namespace logfacade, since `log` names the C library's logarithm): the shared
// libraries' optional process-wide logger. Every call first checks whether a logger is
// installed and does nothing when none is; the suite installs none, so what goes through
// here is not shown unless a program or a test installs one.
//
//   logfacade::Errorf("cleaning {} failed with error {}", name, err.Text());
//
//   // in a test:
//   auto rec = std::make_shared<MyRecordingLogger>();
//   logfacade::SetGlobalLogger(rec);
//   ...
//   logfacade::SetGlobalLogger(nullptr);
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/level/level.h"

namespace logfacade {

// Logger: what an installed logger offers; the facade hands it formatted messages.
class Logger {
 public:
  virtual ~Logger() = default;
  // Log writes one message at `level`; the logger decides whether to show it.
  virtual void Log(level::Level level, std::string_view message) = 0;
};

// SetGlobalLogger installs `logger` as the process-wide logger (null removes it).
void SetGlobalLogger(std::shared_ptr<Logger> logger);
// GlobalLogger: the installed logger, or null.
std::shared_ptr<Logger> GlobalLogger();

// Logf formats and logs through the installed logger; with none installed it does nothing
// (the arguments are not even formatted).
template <class... Args>
void Logf(level::Level l, fmt::format_string<Args...> f, Args&&... args) {
  if (auto logger = GlobalLogger()) logger->Log(l, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void Tracef(fmt::format_string<Args...> f, Args&&... args) {
  Logf(level::Level::Trace, f, std::forward<Args>(args)...);
}
template <class... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(level::Level::Debug, f, std::forward<Args>(args)...);
}
template <class... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  Logf(level::Level::Info, f, std::forward<Args>(args)...);
}
template <class... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(level::Level::Warn, f, std::forward<Args>(args)...);
}
template <class... Args>
void Errorf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(level::Level::Error, f, std::forward<Args>(args)...);
}
template <class... Args>
void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(level::Level::Fatal, f, std::forward<Args>(args)...);
}

}  // namespace logfacade

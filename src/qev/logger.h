// Logger: where all SDK debug text goes. `Log` takes a list of values, each a text or an
// error (an error prints as its text); the default logger writes them on one line to standard
// output after a local date-and-time prefix:
//
//   auto logger = qev::NewDefaultLogger();
//   logger->Log({"DEBUG: Retrying Request", err});   // "2024/05/01 10:20:30 DEBUG: ... <err>"
//
// Implementations must be safe for use from several threads; each call writes its line whole.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "errors/error.h"

namespace qev {

// LogValue: one value handed to a logger: a text or an error.
using LogValue = std::variant<std::string, errors::Error>;

// LogValueText: the printed form of one value (an error's text, a text unchanged).
std::string LogValueText(const LogValue& v);

// Logger: the SDK logger interface.
class Logger {
 public:
  virtual ~Logger() = default;
  // Log writes the values.
  virtual void Log(const std::vector<LogValue>& values) = 0;
};

// NewDefaultLogger: the default logger: a line logger writing to standard output with the
// "YYYY/MM/DD hh:mm:ss " prefix (local time), the values separated by one blank, then "\n".
std::shared_ptr<Logger> NewDefaultLogger();

// NewLineLogger: the same line logger writing to `out` (for tests and other outputs); the
// stream is not closed.
std::shared_ptr<Logger> NewLineLogger(std::FILE* out);

}  // namespace qev

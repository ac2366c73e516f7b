// LinesLogger: an SDK logger for tests that keeps every message it is given, one line each
// (the values joined without separator), in order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qev/logger.h"

namespace testing_fakes {

class LinesLogger : public qev::Logger {
 public:
  void Log(const std::vector<qev::LogValue>& values) override {
    std::lock_guard lock(mu_);
    std::string line;
    for (const auto& v : values) line += qev::LogValueText(v);
    lines.push_back(line);
  }
  // Starting: the lines that begin with `prefix`.
  std::vector<std::string> Starting(std::string_view prefix) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  std::mutex mu_;
  std::vector<std::string> lines;
};

}  // namespace testing_fakes

// LinesLogger: an SDK logger for tests that keeps every message it is given, one line each
// (the values joined without separator, or with the one given), in order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qev/logger.h"

namespace testing_fakes {

class LinesLogger : public qev::Logger {
 public:
  explicit LinesLogger(std::string separator = "") : separator_(std::move(separator)) {}
  void Log(const std::vector<qev::LogValue>& values) override {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += separator_;
      line += qev::LogValueText(values[i]);
    }
    std::lock_guard lock(mu_);
    lines.push_back(std::move(line));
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

 private:
  std::string separator_;
};

}  // namespace testing_fakes

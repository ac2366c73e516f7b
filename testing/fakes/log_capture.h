// LogCapture: collects what the standard logger writes while it lives, one "<level>: <msg>"
// text per record (the message unescaped), for tests that check log texts exactly.
//
//   testing_fakes::LogCapture logs;
//   handle.CheckDependencies();
//   EXPECT_TRUE(logs.Has("warning: Encountered failure running pretest validation with ..."));
//
// On destruction the standard logger writes to standard error at info level again.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "e2eUtils/logging/logging.h"

namespace testing_fakes {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    auto& log = e2eUtils::logging::StandardLogger();
    log.SetOutput(sink_);
    log.SetFormatter(std::make_shared<RawFormatter>());
    log.SetLevel(e2eUtils::logging::Level::kDebug);
  }
  ~LogCapture() {
    auto& log = e2eUtils::logging::StandardLogger();
    log.SetOutput(e2eUtils::logging::StderrOutput());
    log.SetFormatter(std::make_shared<e2eUtils::logging::TextFormatter>());
    log.SetLevel(e2eUtils::logging::Level::kInfo);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines: every record so far, "<level>: <message>".
  std::vector<std::string> Lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }
  // Has: whether a record reads exactly `line`.
  bool Has(std::string_view line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Count: how many records begin with `prefix`.
  size_t Count(std::string_view prefix) const {
    const auto lines = Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  }
  void Clear() {
    std::lock_guard lock(sink_->mu);
    sink_->lines.clear();
  }

 private:
  struct RawFormatter : e2eUtils::logging::Formatter {
    std::string Format(const e2eUtils::logging::Entry& entry) const override {
      return std::string(e2eUtils::logging::LevelName(entry.level)) + ": " +
             std::string(entry.message);
    }
  };
  struct Sink : e2eUtils::logging::Output {
    errors::Error Write(std::string_view line) override {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
      return {};
    }
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace testing_fakes

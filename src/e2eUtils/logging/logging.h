// Package logging: the suite's levelled loggers, their outputs and the line format.
//
// Three process-wide loggers exist: the standard logger (every part of the suite), LogFileOnly
// (only the test case's log file once it is open) and ConsoleOnly. Each writes one whole line
// per record under its own lock; levels are read and replaced atomically. A line is
//
//   time="2024-05-01T10:00:00+02:00" level=info msg="QMV2 Suite Info" hostArch=amd64 ...
//
// key=value pairs: time (local, RFC 3339), level, msg (left out when empty), then the record's
// fields sorted by key. A value is bare when it is empty or made only of ASCII letters, digits
// and - . _ / @ ^ +, otherwise double-quoted with backslash escapes.
//
//   using namespace e2eUtils::logging;
//   InitLogging();                                  // once, at start-up
//   InitFileLogging("group", "javaVersion");        // once the command line is read
//   StandardLogger().Infof("Running {}", name);
//   StandardLogger().Info("Deployed", {{"deploymentId", id}, {"attempt", 3}});
//   Flush();                                        // before a background task ends the process
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "errors/error.h"

namespace e2eUtils::logging {

// Level: a record's severity, most severe first. A logger shows a record when the record's
// level is at least as severe as the logger's (numerically not greater).
enum class Level : std::uint32_t {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// LevelName: "panic", "fatal", "error", "warning", "info", "debug" or "trace".
std::string_view LevelName(Level level);

// Field: one named value of a record, held in its plain text form (an error as its text).
struct Field {
  std::string key;
  std::string value;

  Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Field(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Field(std::string k, const errors::Error& e) : key(std::move(k)), value(e.Text()) {}
  Field(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  Field(std::string k, T v) : key(std::move(k)), value(fmt::to_string(v)) {}
};
using Fields = std::vector<Field>;

// QuoteValue: `value` as it appears after "key=" in a line: bare, or in the quoted-text form
// of internal/quote.
std::string QuoteValue(std::string_view value);

// Output: where a logger's lines go. Write gets one whole line (with its line feed).
class Output {
 public:
  virtual ~Output() = default;
  // Write writes the whole line or returns the failure.
  [[nodiscard]] virtual errors::Error Write(std::string_view line) = 0;
  // Flush pushes out anything the output holds back.
  virtual void Flush() {}
};
using OutputPtr = std::shared_ptr<Output>;

// StdoutOutput / StderrOutput: the process's standard output and standard error, written
// unbuffered, one write per line.
OutputPtr StdoutOutput();
OutputPtr StderrOutput();
// FileOutput: an open file descriptor the output does not close; -1 stands for a file that
// could not be opened, whose writes fail with "invalid argument". `name` names it in errors.
OutputPtr FileOutput(int fd, std::string name);
// FanOut: writes each line to every output in order; the first failure is returned after
// all outputs were tried.
OutputPtr FanOut(std::vector<OutputPtr> outputs);

// Entry: what a formatter turns into a line.
struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string_view message;
  const Fields* fields = nullptr;  // may be null
};

// Formatter: turns a record into one line ending in a line feed.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) const = 0;
};
using FormatterPtr = std::shared_ptr<const Formatter>;

// TextFormatter: the key=value line format above. The time is local time in RFC 3339 form
// with seconds and the zone offset ("Z" for UTC); colours are never written.
class TextFormatter : public Formatter {
 public:
  std::string Format(const Entry& entry) const override;
};

// FormatRfc3339: `t` in local time as "2006-01-02T15:04:05+07:00" ("Z" for a zero offset).
std::string FormatRfc3339(std::chrono::system_clock::time_point t);

// Logger: a levelled logger with replaceable output, formatter and level. Safe to use from
// several threads at once. When writing a record fails, "Failed to write to log, <failure>"
// goes to standard error and the logger goes on.
class Logger {
 public:
  Logger(OutputPtr output, FormatterPtr formatter, Level level);

  // SetOutput / SetFormatter replace them under the logger's lock; SetLevel atomically.
  void SetOutput(OutputPtr output);
  void SetFormatter(FormatterPtr formatter);
  void SetLevel(Level level);
  // IsLevelEnabled: whether a record of `level` would be written.
  bool IsLevelEnabled(Level level) const;

  // Log writes one record when its level is enabled.
  void Log(Level level, std::string_view message, const Fields& fields = {});
  // Logf formats the message with fmt first (only when the level is enabled).
  template <class... Args>
  void Logf(Level level, fmt::format_string<Args...> f, Args&&... args);

  void Error(std::string_view m, const Fields& fields = {}) { Log(Level::kError, m, fields); }
  void Warn(std::string_view m, const Fields& fields = {}) { Log(Level::kWarning, m, fields); }
  void Info(std::string_view m, const Fields& fields = {}) { Log(Level::kInfo, m, fields); }
  void Debug(std::string_view m, const Fields& fields = {}) { Log(Level::kDebug, m, fields); }
  template <class... Args>
  void Errorf(fmt::format_string<Args...> f, Args&&... args);
  template <class... Args>
  void Warnf(fmt::format_string<Args...> f, Args&&... args);
  template <class... Args>
  void Infof(fmt::format_string<Args...> f, Args&&... args);
  template <class... Args>
  void Debugf(fmt::format_string<Args...> f, Args&&... args);

  // Flush waits for a record being written by another thread and flushes the output.
  void Flush();

 private:
  mutable std::mutex mu_;
  OutputPtr output_;
  FormatterPtr formatter_;
  std::atomic<std::uint32_t> level_;
};

// StandardLogger: the process-wide logger every part of the suite uses. Until InitLogging it
// writes to standard error at info level.
Logger& StandardLogger();
// LogFileOnly: standard error at info level until InitFileLogging; then the test case's log
// file only.
Logger& LogFileOnly();
// ConsoleOnly: standard error at info level until InitLogging; then standard output.
Logger& ConsoleOnly();

// InitLogging: standard output for the standard logger and ConsoleOnly, debug level in a
// development build (info otherwise) for all three loggers, one shared text formatter, and
// the banner "QMV2 Suite Info" with hostArch, hostName and hostOs. Called once at start-up.
void InitLogging();

// LogFolderPath: the test case's log folder: `root`, `testGroupName` and `testName` joined
// with "/", empty pieces skipped and the result cleaned ("" when all are empty).
std::string LogFolderPath(std::string_view root, std::string_view testGroupName,
                          std::string_view testName);
// LogFilePath: the test case's log file "<testName>.log" in that folder, cleaned.
std::string LogFilePath(std::string_view root, std::string_view testGroupName,
                        std::string_view testName);

// IsPlainPathName: whether a test group or test name can stand as one folder name below the
// log root (no separator, not "." or ".."; empty is allowed and adds no folder).
bool IsPlainPathName(std::string_view name);
// InitFileLogging: opens (creating, appending) the log file of LogFilePath with the root from
// "LOG_FOLDER_PATH"; from then on the standard logger writes to the file and to standard
// output, LogFileOnly to the file only. When the file cannot be opened the standard logger
// writes to standard output only. Failures are reported on standard output, never returned.
void InitFileLogging(std::string_view testGroupName, std::string_view testName);

// Flush flushes every logger's output and the standard streams; call it before ending the
// process from a background task.
void Flush();

// ---------------------------------------------------------------------------------------
// Inline definitions.

template <class... Args>
void Logger::Logf(Level level, fmt::format_string<Args...> f, Args&&... args) {
  if (!IsLevelEnabled(level)) return;
  Log(level, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Logger::Errorf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::kError, f, std::forward<Args>(args)...);
}
template <class... Args>
void Logger::Warnf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::kWarning, f, std::forward<Args>(args)...);
}
template <class... Args>
void Logger::Infof(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::kInfo, f, std::forward<Args>(args)...);
}
template <class... Args>
void Logger::Debugf(fmt::format_string<Args...> f, Args&&... args) {
  Logf(Level::kDebug, f, std::forward<Args>(args)...);
}

}  // namespace e2eUtils::logging

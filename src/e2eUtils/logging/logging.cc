/*
 * Turns records into key=value lines and sends them to descriptors, for three process-wide
 * loggers. A record passes the level check, is formatted and written under its logger's lock, and
 * a write failure goes to standard error. InitLogging sets level, formatter and console outputs;
 * InitFileLogging then builds the log path from the test names, opens the file and swaps the
 * outputs of two loggers. Until these calls run, the loggers write to standard error at info
 * level.
 */
#include "e2eUtils/logging/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "buildConfigurations/buildConfigurations.h"
#include "e2eUtils/haFileSystemUtils/hostPath/hostPath.h"
#include "internal/ostext/ostext.h"
#include "internal/quote/quote.h"
#include "internal/timetext/timetext.h"

namespace e2eUtils::logging {
namespace {

using ::internal::ostext::ErrnoText;

// WriteAll writes every byte of `data` to `fd`; the failure's errno, or 0.
int WriteAll(int fd, std::string_view data) {
  // A write may take only part of the bytes, so the n bytes taken are cut off and the rest is
  // tried again. A call interrupted by a signal (EINTR) is repeated unchanged.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Holds no buffer, so the inherited Flush that does nothing is enough. The descriptor is borrowed:
// it has to stay open for as long as a logger may hold this output.
class FdOutput : public Output {
 public:
  FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  errors::Error Write(std::string_view line) override {
    // A negative descriptor is turned away before any system call, with a text that carries no
    // file name.
    if (fd_ < 0) return errors::New("invalid argument");
    if (int err = WriteAll(fd_, line); err != 0) {
      return errors::Errorf("write {}: {}", name_, ErrnoText(err));
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

class FanOutOutput : public Output {
 public:
  explicit FanOutOutput(std::vector<OutputPtr> outputs) : outputs_(std::move(outputs)) {}
  errors::Error Write(std::string_view line) override {
    errors::Error first;
    // Null entries are skipped, and a failure does not end the loop: when the log file cannot take
    // a line, the console still gets it.
    for (const auto& out : outputs_) {
      if (!out) continue;
      errors::Error err = out->Write(line);
      if (err && !first) first = std::move(err);
    }
    return first;
  }
  void Flush() override {
    for (const auto& out : outputs_) {
      if (out) out->Flush();
    }
  }

 private:
  std::vector<OutputPtr> outputs_;
};

// Plain ASCII ranges keep the answer independent of the locale. Bytes from 0x80 up are not bare,
// so one non-ASCII letter gets the whole value quoted.
bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

Logger* NewDefaultLogger() {
  return new Logger(StderrOutput(), std::make_shared<TextFormatter>(), Level::kInfo);
}

// MakeDirs creates `dir` and its missing parents with mode 0755; errno of the failure or 0.
int MakeDirs(const std::string& dir) {
  struct stat st {};
  // An existing path ends the recursion. For "/logs/g/t" with only "/logs" present, the calls
  // climb from t to g to logs, then g and t are made on the way back.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  size_t slash = dir.find_last_of('/');
  // A slash at position 0 means the parent is the root, which needs no creating; cutting there
  // would pass on an empty path.
  if (slash != std::string::npos && slash > 0) {
    if (int err = MakeDirs(dir.substr(0, slash)); err != 0) return err;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // Another process may create the folder between the stat and the mkdir, which counts as
    // success if it really is a folder. errno is saved first because the second stat can overwrite
    // it.
    int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
  }
  return 0;
}

using ::internal::ostext::HostArch;

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new level has no name here.
  return "unknown";
}

std::string QuoteValue(std::string_view value) {
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return IsBareChar(static_cast<unsigned char>(c)); })) {
    return std::string(value);
  }
  return internal::quote::Quote(value);
}

// The standard streams' outputs are never destroyed, so that threads still logging while
// the process exits find them intact.
OutputPtr StdoutOutput() {
  // The pointer is set up once, even with several threads calling, and callers get copies that
  // share one output object.
  static const OutputPtr* const out =
      new OutputPtr(std::make_shared<FdOutput>(STDOUT_FILENO, "/dev/stdout"));
  return *out;
}

OutputPtr StderrOutput() {
  static const OutputPtr* const out =
      new OutputPtr(std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr"));
  return *out;
}

OutputPtr FileOutput(int fd, std::string name) {
  return std::make_shared<FdOutput>(fd, std::move(name));
}

OutputPtr FanOut(std::vector<OutputPtr> outputs) {
  return std::make_shared<FanOutOutput>(std::move(outputs));
}

std::string FormatRfc3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; take whole seconds toward the past.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The C library counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and
  // leaves as 2024 and 3.
  return ::internal::timetext::FormatZoned({.year = tm.tm_year + 1900,
                                            .month = tm.tm_mon + 1,
                                            .day = tm.tm_mday,
                                            .hour = tm.tm_hour,
                                            .minute = tm.tm_min,
                                            .second = tm.tm_sec,
                                            .offset_seconds = tm.tm_gmtoff});
}

std::string TextFormatter::Format(const Entry& entry) const {
  std::string line = "time=";
  line += QuoteValue(FormatRfc3339(entry.time));
  line += " level=";
  line += LevelName(entry.level);
  if (!entry.message.empty()) {
    line += " msg=";
    line += QuoteValue(entry.message);
  }
  if (entry.fields != nullptr && !entry.fields->empty()) {
    // Pointers are sorted instead of the fields, so no strings are copied and the caller's list
    // keeps its order.
    std::vector<const Field*> sorted;
    sorted.reserve(entry.fields->size());
    for (const Field& f : *entry.fields) sorted.push_back(&f);
    // The stable sort leaves fields with equal keys in the order given. Keys compare by byte, so
    // "Mid" comes before "alpha".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Field* a, const Field* b) { return a->key < b->key; });
    for (const Field* f : sorted) {
      line += ' ';
      line += f->key;
      line += '=';
      line += QuoteValue(f->value);
    }
  }
  line += '\n';
  return line;
}

Logger::Logger(OutputPtr output, FormatterPtr formatter, Level level)
    : output_(std::move(output)),
      formatter_(std::move(formatter)),
      level_(static_cast<std::uint32_t>(level)) {}

// Waits for a record in progress, so each record goes whole to either the old or the new output.
void Logger::SetOutput(OutputPtr output) {
  std::lock_guard lock(mu_);
  output_ = std::move(output);
}

void Logger::SetFormatter(FormatterPtr formatter) {
  std::lock_guard lock(mu_);
  formatter_ = std::move(formatter);
}

void Logger::SetLevel(Level level) {
  level_.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

bool Logger::IsLevelEnabled(Level level) const {
  // Numbers grow as severity falls: at kInfo (4) a warning (3) passes and a debug record (5) does
  // not.
  return static_cast<std::uint32_t>(level) <= level_.load(std::memory_order_relaxed);
}

void Logger::Log(Level level, std::string_view message, const Fields& fields) {
  if (!IsLevelEnabled(level)) return;
  // The entry only borrows message and fields, which outlive this call. The time is taken before
  // the lock, so lines of competing threads can be slightly out of time order.
  Entry entry{std::chrono::system_clock::now(), level, message, &fields};
  errors::Error err;
  {
    // The lock spans formatting and writing, so lines of one logger do not mix and neither part is
    // replaced midway. It does not order two loggers that share an output.
    std::lock_guard lock(mu_);
    if (!formatter_ || !output_) return;
    err = output_->Write(formatter_->Format(entry));
  }
  // Reported after the lock is released and straight to the descriptor, so a failing output cannot
  // lead back into Log.
  if (err) {
    (void)WriteAll(STDERR_FILENO, fmt::format("Failed to write to log, {}\n", err.Text()));
  }
}

void Logger::Flush() {
  std::lock_guard lock(mu_);
  if (output_) output_->Flush();
}

Logger& StandardLogger() {
  static Logger* const logger = NewDefaultLogger();  // never destroyed: used until exit
  return *logger;
}

Logger& LogFileOnly() {
  static Logger* const logger = NewDefaultLogger();
  return *logger;
}

Logger& ConsoleOnly() {
  static Logger* const logger = NewDefaultLogger();
  return *logger;
}

void InitLogging() {
  StandardLogger().SetOutput(StdoutOutput());
  ConsoleOnly().SetOutput(StdoutOutput());
  const Level level =
      buildConfigurations::Config.IsDevelopmentBuild() ? Level::kDebug : Level::kInfo;
  auto formatter = std::make_shared<const TextFormatter>();
  // Level and formatter are set before the banner below is logged. One formatter can serve all
  // three loggers because it has no state.
  for (Logger* l : {&StandardLogger(), &LogFileOnly(), &ConsoleOnly()}) {
    l->SetLevel(level);
    l->SetFormatter(formatter);
  }
  // The zeroed buffer and the length of one less keep a final NUL even when a long host name is
  // cut.
  char host[256] = {};
  std::string host_name = "hostName";
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') host_name = host;
  StandardLogger().Info("QMV2 Suite Info",
                        {{"hostOs", "linux"}, {"hostArch", std::string(HostArch())}, {"hostName", host_name}});
}

std::string LogFolderPath(std::string_view root, std::string_view testGroupName,
                          std::string_view testName) {
  return haFileSystemUtils::JoinPath({root, testGroupName, testName});
}

std::string LogFilePath(std::string_view root, std::string_view testGroupName,
                        std::string_view testName) {
  const std::string file_name = fmt::format("{}.log", testName);
  return haFileSystemUtils::JoinPath({root, testGroupName, testName, file_name});
}

bool IsPlainPathName(std::string_view name) {
  if (name.empty()) return true;  // an empty name adds no folder
  if (name == "." || name == "..") return false;
  // The explicit length 2 is needed to include the NUL in the search set. A NUL inside a name
  // would end the path early once it is passed as a C string.
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

void InitFileLogging(std::string_view testGroupName, std::string_view testName) {
  const char* root_env = std::getenv("LOG_FOLDER_PATH");
  // Without the variable the root is empty and gets skipped in joining, so the path is relative to
  // the working directory.
  const std::string root = root_env ? root_env : "";
  // The names come from the harness's command line and become folder names below the log
  // root: a name that would lead out of it ("..", a separator) gets no log file at all.
  for (std::string_view name : {testGroupName, testName}) {
    if (!IsPlainPathName(name)) {
      std::cout << fmt::format(
          "not able to init logger with error: the name \"{}\" cannot be used as a folder name",
          name);
      // Log lines bypass the buffer of std::cout, so unflushed text could show up after lines
      // logged later.
      std::cout.flush();
      // With descriptor -1 the file-only records fail with a note on standard error instead of
      // appearing on the console.
      LogFileOnly().SetOutput(FileOutput(-1, ""));
      StandardLogger().SetOutput(StdoutOutput());
      return;
    }
  }
  const std::string file_path = LogFilePath(root, testGroupName, testName);
  // Taken from the file path, so that empty root and names give "." for ".log", a folder that
  // MakeDirs can find, and not an empty path.
  const std::string folder = haFileSystemUtils::DirPath(file_path);

  // A failure here is only reported; the result of the open below decides which outputs are set.
  if (MakeDirs(folder) != 0) {
    std::cout << fmt::format("Could not create test case log folder {}.\n", folder);
    std::cout.flush();
  }
  // O_APPEND keeps the lines of earlier runs and puts each write at the current end. O_CLOEXEC
  // closes the descriptor in programs started through exec.
  int fd = ::open(file_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    std::cout << fmt::format("not able to init logger with error: open {}: {}", file_path,
                             ErrnoText(err));
    std::cout.flush();
  }
  // The file stays open until the process ends.
  OutputPtr file = FileOutput(fd, file_path);
  LogFileOnly().SetOutput(file);
  if (fd >= 0) {
    // Both loggers share one file output, so their lines reach the file through the same
    // descriptor.
    StandardLogger().SetOutput(FanOut({file, StdoutOutput()}));
  } else {
    StandardLogger().SetOutput(StdoutOutput());
  }
}

void Flush() {
  for (Logger* l : {&StandardLogger(), &LogFileOnly(), &ConsoleOnly()}) l->Flush();
  std::cout.flush();
  std::cerr.flush();
  // A null argument flushes all open C output streams, which the C++ flushes above need not cover.
  std::fflush(nullptr);
}

}  // namespace e2eUtils::logging

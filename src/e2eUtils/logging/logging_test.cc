/*
 * Tests the logging code at three levels: formatting and path building on fixed inputs, single
 * loggers with in-memory or failing outputs, and the process-wide loggers with real files and
 * captured streams. The helpers at the top supply those outputs, a chosen time zone and a
 * temporary folder that is cleaned up afterwards. The process-wide loggers keep their state until
 * exit, so they are driven by one test alone, which calls InitLogging before InitFileLogging and
 * checks what reached each stream.
 */
#include "e2eUtils/logging/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buildConfigurations/buildConfigurations.h"

namespace e2eUtils::logging {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Keeps each line in memory. The tests read the lines without taking the lock, so they must do so
// only after the writing threads are joined.
class CaptureOutput : public Output {
 public:
  errors::Error Write(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    return {};
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Refuses each line with a fixed text, so a test can tell which of several outputs an error came
// from.
class FailingOutput : public Output {
 public:
  explicit FailingOutput(std::string text = "disk full") : text_(std::move(text)) {}
  errors::Error Write(std::string_view) override { return errors::New(text_); }

 private:
  std::string text_;
};

// ScopedTz switches the local time zone for one test.
class ScopedTz {
 public:
  // The zone is process-wide state, so no other thread should be formatting times meanwhile. The
  // tzset call makes the C library take up the changed variable, which localtime_r alone is not
  // required to do.
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

// A file that cannot be opened reads as "", the same as an empty one, so callers should check the
// content they expect.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// TempDir: a fresh folder removed at the end of the test.
class TempDir {
 public:
  // mkdtemp replaces the six X characters in place, so it needs the writable buffer of a string
  // and not a literal.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "logging_test_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  // The error_code overloads keep the destructor from throwing. Owner rights are given back first,
  // since a folder without them could not be emptied.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(TextFormatter, Lines) {
  // The fixed zone makes the expected times end in "Z". The time below carries 999 extra
  // milliseconds while the expected second stays 08, which shows that fractions are cut and not
  // rounded up.
  ScopedTz tz("UTC0");
  // 2024-03-05T06:07:08Z
  const auto t = std::chrono::system_clock::from_time_t(1709618828) + std::chrono::milliseconds(999);
  struct Case {
    const char* name;
    Level level;
    std::string msg;
    Fields fields;
    std::string want;
  };
  // The sorting case mixes upper and lower case: "Mid" precedes "alpha" because 'M' is a smaller
  // byte than 'a'. In the escape cases a line feed becomes a backslash and an n, so a message
  // cannot split its record into two lines.
  const std::vector<Case> cases = {
      {"bare message", Level::kInfo, "Running", {},
       "time=\"2024-03-05T06:07:08Z\" level=info msg=Running\n"},
      {"blank forces quotes", Level::kError, "Running test case", {},
       "time=\"2024-03-05T06:07:08Z\" level=error msg=\"Running test case\"\n"},
      {"empty message leaves msg out", Level::kWarning, "", {{"k", "v"}},
       "time=\"2024-03-05T06:07:08Z\" level=warning k=v\n"},
      {"fields sorted by key, empty value bare", Level::kDebug, "m",
       {{"zeta", "1"}, {"alpha", ""}, {"Mid", "x y"}},
       "time=\"2024-03-05T06:07:08Z\" level=debug msg=m Mid=\"x y\" alpha= zeta=1\n"},
      {"bare characters", Level::kInfo, "a-b.c_d/e@f^g+h09AZ", {},
       "time=\"2024-03-05T06:07:08Z\" level=info msg=a-b.c_d/e@f^g+h09AZ\n"},
      {"colon is quoted", Level::kInfo, "k:v", {},
       "time=\"2024-03-05T06:07:08Z\" level=info msg=\"k:v\"\n"},
      {"escapes", Level::kInfo, "say \"hi\"\\\n\t\x01", {},
       "time=\"2024-03-05T06:07:08Z\" level=info msg=\"say \\\"hi\\\"\\\\\\n\\t\\x01\"\n"},
      {"printable non-ASCII kept, invalid bytes escaped", Level::kInfo, "gr\xc3\xbc\xc3\x9f \xff",
       {}, "time=\"2024-03-05T06:07:08Z\" level=info msg=\"gr\xc3\xbc\xc3\x9f \\xff\"\n"},
      {"field kinds", Level::kInfo, "x",
       {{"n", 42}, {"ok", true}, {"err", errors::New("boom: bad")}, {"f", 2.5}},
       "time=\"2024-03-05T06:07:08Z\" level=info msg=x err=\"boom: bad\" f=2.5 n=42 ok=true\n"},
      {"level names", Level::kTrace, "t", {}, "time=\"2024-03-05T06:07:08Z\" level=trace msg=t\n"},
      {"panic", Level::kPanic, "p", {}, "time=\"2024-03-05T06:07:08Z\" level=panic msg=p\n"},
      {"fatal", Level::kFatal, "f", {}, "time=\"2024-03-05T06:07:08Z\" level=fatal msg=f\n"},
  };
  TextFormatter f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry points into the case itself, which is fine because the line is built before the
    // case goes away.
    EXPECT_EQ(f.Format(Entry{t, c.level, c.msg, &c.fields}), c.want);
  }
}

TEST(FormatRfc3339, ZoneOffsets) {
  const auto t = std::chrono::system_clock::from_time_t(1709618828);
  struct Case {
    const char* tz;
    const char* want;
  };
  // Signs in a POSIX TZ value count westward, the reverse of the printed offset: "EST5" prints
  // -05:00, and "IST-5:30" prints +05:30, moving 06:07 to 11:37.
  for (const Case& c : {Case{"UTC0", "2024-03-05T06:07:08Z"},
                        Case{"EST5", "2024-03-05T01:07:08-05:00"},
                        Case{"IST-5:30", "2024-03-05T11:37:08+05:30"}}) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    EXPECT_EQ(FormatRfc3339(t), c.want);
  }
}

TEST(Logger, LevelsFilterRecords) {
  auto out = std::make_shared<CaptureOutput>();
  Logger logger(out, std::make_shared<TextFormatter>(), Level::kInfo);
  logger.Debug("hidden");
  logger.Info("shown");
  logger.Warnf("count {}", 2);
  logger.Error("bad", {{"code", 7}});
  logger.Debugf("hidden {}", 1);
  logger.SetLevel(Level::kDebug);
  logger.Debug("now shown");
  logger.SetLevel(Level::kError);
  logger.Warn("hidden again");
  // Seven records are logged and four kept: three at info level, then the debug one after the
  // level is lowered. The check is fatal because the lines below index into the vector.
  ASSERT_EQ(out->lines.size(), 4u);
  EXPECT_THAT(out->lines[0], HasSubstr(" level=info msg=shown\n"));
  EXPECT_THAT(out->lines[1], HasSubstr(" level=warning msg=\"count 2\"\n"));
  EXPECT_THAT(out->lines[2], HasSubstr(" level=error msg=bad code=7\n"));
  EXPECT_THAT(out->lines[3], HasSubstr(" level=debug msg=\"now shown\"\n"));
}

TEST(Logger, WriteFailureIsReportedOnStandardError) {
  Logger logger(std::make_shared<FailingOutput>(), std::make_shared<TextFormatter>(),
                Level::kInfo);
  // The capture redirects the descriptor itself, so it also catches the logger's note, which does
  // not pass through std::cerr.
  testing::internal::CaptureStderr();
  logger.Info("lost");
  // A second record shows that the logger keeps working after a failure and reports each loss
  // separately.
  logger.Info("lost too");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to write to log, disk full\nFailed to write to log, disk full\n");
}

TEST(Logger, ConcurrentRecordsStayWhole) {
  auto out = std::make_shared<CaptureOutput>();
  Logger logger(out, std::make_shared<TextFormatter>(), Level::kInfo);
  constexpr int kThreads = 8, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) logger.Info("record", {{"t", t}, {"i", i}});
    });
  }
  // Replacing the level and formatter meanwhile must be safe too.
  for (int i = 0; i < 100; ++i) {
    // Replacing the formatter can release the old one at once, so this checks that the swap and a
    // running Format call exclude each other.
    logger.SetFormatter(std::make_shared<TextFormatter>());
    logger.SetLevel(Level::kInfo);
  }
  for (auto& th : threads) th.join();
  // Eight threads with 200 records each must give exactly 1600 lines, none lost or doubled.
  ASSERT_EQ(out->lines.size(), static_cast<size_t>(kThreads * kPerThread));
  for (const std::string& line : out->lines) {
    // The fields are passed as t, i and expected as i, t, since the formatter sorts them. One
    // digit is enough for t, which runs from 0 to 7.
    EXPECT_THAT(line, MatchesRegex("time=\"[^\"]+\" level=info msg=record i=[0-9]+ t=[0-9]\n"));
  }
}

TEST(FanOut, WritesEveryOutputAndReportsTheFirstFailure) {
  auto a = std::make_shared<CaptureOutput>();
  auto b = std::make_shared<CaptureOutput>();
  // The second capture sits behind a failing output, so its line proves that the loop goes on. Two
  // different failure texts show that the earlier one is returned.
  OutputPtr fan = FanOut(
      {a, std::make_shared<FailingOutput>(), b, std::make_shared<FailingOutput>("stream closed")});
  errors::Error err = fan->Write("line\n");
  EXPECT_EQ(err.Text(), "disk full");
  EXPECT_EQ(a->lines, std::vector<std::string>{"line\n"});
  EXPECT_EQ(b->lines, std::vector<std::string>{"line\n"});
}

TEST(LogFilePath, Joins) {
  struct Case {
    const char* root;
    const char* group;
    const char* test;
    const char* want_folder;
    const char* want_file;
  };
  // With all parts empty the folder is "" but the file is still ".log", because the suffix is
  // added before joining. For root "/" and group ".." the joined text "//../t" cleans to "/t":
  // these functions only join, and refusing such names is left to InitFileLogging.
  const Case cases[] = {
      {"/var/log/xrb", "group1", "javaVersion", "/var/log/xrb/group1/javaVersion",
       "/var/log/xrb/group1/javaVersion/javaVersion.log"},
      {"", "group1", "javaVersion", "group1/javaVersion", "group1/javaVersion/javaVersion.log"},
      {"", "", "", "", ".log"},
      {"/logs/", "", "t", "/logs/t", "/logs/t/t.log"},
      {"logs//a/./b/..", "g", "t", "logs/a/g/t", "logs/a/g/t/t.log"},
      {"/", "..", "t", "/t", "/t/t.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.root << "|" << c.group << "|" << c.test);
    EXPECT_EQ(LogFolderPath(c.root, c.group, c.test), c.want_folder);
    EXPECT_EQ(LogFilePath(c.root, c.group, c.test), c.want_file);
  }
}

// The process-wide loggers are set up once per process, as in the executable: InitLogging,
// then InitFileLogging, then records through each logger.
TEST(ProcessLoggers, OneRun) {
  TempDir dir;
  const fs::path root = dir.path() / "logs";
  ::setenv("LOG_FOLDER_PATH", root.c_str(), 1);
  const fs::path file = root / "grp" / "javaVersion" / "javaVersion.log";
  // The file exists with one line before logging starts, so the test can tell appending from
  // truncating.
  fs::create_directories(file.parent_path());
  { std::ofstream(file) << "earlier run\n"; }

  // Capturing starts before InitLogging so that the banner, its first record, is caught as well.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  InitLogging();
  // Logged before the file is opened, so this record and the next may appear on standard output
  // only.
  StandardLogger().Info("Running test case");
  StandardLogger().Debug("With debug log level enabled");
  InitFileLogging("grp", "javaVersion");
  StandardLogger().Info("Setting up device for testing");
  LogFileOnly().Info("status", {{"deploymentId", "d-1"}});
  ConsoleOnly().Warn("console only");
  // Run while the capture is still active, so that text held in stream buffers lands in the
  // captured output.
  Flush();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("LOG_FOLDER_PATH");

  // The debug record is expected only in a development build, where InitLogging picks debug level;
  // otherwise the list is one line shorter.
  const bool dev = buildConfigurations::Config.IsDevelopmentBuild();
  const std::string time = "time=\"[0-9T:+-]+(Z|[+-][0-9][0-9]:[0-9][0-9])\" ";
  std::vector<std::string> want_out = {
      time + "level=info msg=\"QMV2 Suite Info\" hostArch=[a-z0-9]+ hostName=.+ hostOs=linux",
      time + "level=info msg=\"Running test case\"",
  };
  if (dev) want_out.push_back(time + "level=debug msg=\"With debug log level enabled\"");
  want_out.push_back(time + "level=info msg=\"Setting up device for testing\"");
  want_out.push_back(time + "level=warning msg=\"console only\"");

  std::vector<std::string> out_lines;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) out_lines.push_back(line);
  // Fatal, since the loop below would read past the end of a shorter list; the whole output is
  // printed on a mismatch.
  ASSERT_EQ(out_lines.size(), want_out.size()) << out;
  for (size_t i = 0; i < want_out.size(); ++i) {
    SCOPED_TRACE(i);
    // The pattern has to match the entire line, so an unexpected extra field fails too.
    EXPECT_THAT(out_lines[i], MatchesRegex(want_out[i]));
  }
#if defined(__x86_64__)
  EXPECT_THAT(out_lines[0], HasSubstr(" hostArch=amd64 "));
#endif
  EXPECT_EQ(err, "");

  // The file was appended to, and holds only what came after InitFileLogging.
  const std::string content = ReadFile(file);
  std::vector<std::string> file_lines;
  std::istringstream fsr(content);
  for (std::string line; std::getline(fsr, line);) file_lines.push_back(line);
  // The old line plus two records: the standard logger's after the file was opened and the
  // file-only one. The console-only warning must be absent.
  ASSERT_EQ(file_lines.size(), 3u) << content;
  EXPECT_EQ(file_lines[0], "earlier run");
  EXPECT_THAT(file_lines[1], MatchesRegex(time + "level=info msg=\"Setting up device for testing\""));
  EXPECT_THAT(file_lines[2], MatchesRegex(time + "level=info msg=status deploymentId=d-1"));

  // A log file that cannot be opened: the standard logger falls back to standard output and
  // LogFileOnly loses its records with a note on standard error.
  const fs::path blocked = dir.path() / "blocked";
  { std::ofstream(blocked) << "a file, not a folder\n"; }
  ::setenv("LOG_FOLDER_PATH", blocked.c_str(), 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Here the root is a regular file. MakeDirs climbs to it and returns ENOTDIR, then the open
  // fails for the same reason, so both messages are printed. The call also replaces the outputs
  // set by the first one.
  InitFileLogging("g", "t");
  StandardLogger().Info("still shown");
  LogFileOnly().Info("lost");
  const std::string out2 = testing::internal::GetCapturedStdout();
  const std::string err2 = testing::internal::GetCapturedStderr();
  ::unsetenv("LOG_FOLDER_PATH");
  EXPECT_THAT(out2, HasSubstr("Could not create test case log folder " + blocked.string() +
                              "/g/t.\n"));
  EXPECT_THAT(out2, HasSubstr("not able to init logger with error: open " + blocked.string() +
                              "/g/t/t.log: not a directory"));
  EXPECT_THAT(out2, HasSubstr("level=info msg=\"still shown\"\n"));
  // The exact comparison shows that only the file-only record was lost; "still shown" caused no
  // failure note.
  EXPECT_EQ(err2, "Failed to write to log, invalid argument\n");
}

}  // namespace
}  // namespace e2eUtils::logging

namespace {

// A dot inside a name, as in "grp-1.b", is allowed; only the exact names "." and ".." are refused.
// "../x" and "/abs" fail because of their slash, and an empty name passes since it adds no folder.
TEST(LogPath, NamesThatWouldLeaveTheLogRootAreRefused) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"javaVersion", true}, {"", true},      {"grp-1.b", true}, {"..", false},
      {".", false},          {"a/b", false},  {"../x", false},   {"/abs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e2eUtils::logging::IsPlainPathName(c.name), c.plain);
  }
}

}  // namespace

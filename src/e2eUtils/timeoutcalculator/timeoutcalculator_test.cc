/*
 * Checks how the multiplier text is read and how it scales the base durations. Multiplier tests
 * hand ReadMultiplier a logger of their own whose output is collected in memory, so that the
 * returned number and the exact log line are compared together. Duration tests build tables with
 * chosen multipliers, independent of the environment. Only the last test touches the process-wide
 * table, whose multiplier depends on how the test program was started.
 */
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2eUtils/logging/logging.h"

namespace e2eUtils::timeoutcalculator {
namespace {

using namespace std::chrono_literals;

// Keeps a copy of each line, since the view passed in need not outlive the call. The empty error
// returned tells the logger that the write succeeded.
class CaptureOutput : public logging::Output {
 public:
  errors::Error Write(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

// StripTime drops the leading time pair of a line.
std::string StripTime(const std::string& line) {
  // The search includes the blank before "level=", and the + 1 drops it, so the result starts at
  // "level=". A line without that text comes back whole and then fails the comparison visibly.
  auto pos = line.find(" level=");
  return pos == std::string::npos ? line : line.substr(pos + 1);
}

constexpr const char* kRangeWarning =
    "level=warning msg=\"timeout multiplier must be in the range of 1.0 to 1000.0, setting it "
    "to default value 1\"\n";

// The logged message stands in quotes, so quotes and backslashes inside it are escaped: parsing
// "abc" is expected as parsing \"abc\".
std::string ParseWarning(const std::string& description) {
  std::string quoted;
  for (char c : description) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "level=warning msg=\"parsing timeout multiplier value from env variable "
         "TIMEOUT_MULTIPLIER failed with error " +
         quoted + ", default value 1\"\n";
}

TEST(ReadMultiplier, Values) {
  struct Case {
    std::optional<std::string> value;
    double want;
    std::string want_line;  // "" for none (at info level)
  };
  // Hexadecimal values need an exponent: 0x1p3 is 1 times 2 to the 3rd, or 8, and 0x1.8p1 is 1.5
  // times 2, or 3, while 0x10 does not parse. The two extremes differ: 1e-400 becomes zero and
  // gets the range warning, but 1e999 is a parse failure.
  const std::vector<Case> cases = {
      {std::nullopt, 1, ""},  // the debug note is below the start-up level
      {"1", 1, ""},
      {"1000", 1000, ""},
      {"2.5", 2.5, ""},
      {"+3", 3, ""},
      {"1e2", 100, ""},
      {"15E-1", 1.5, ""},
      {"0x1p3", 8, ""},
      {"0x1.8p1", 3, ""},
      {"1000.5", 1, kRangeWarning},
      {"0.5", 1, kRangeWarning},
      {"0.9999999", 1, kRangeWarning},
      {"0", 1, kRangeWarning},
      {"-3", 1, kRangeWarning},
      {"inf", 1, kRangeWarning},
      {"-Infinity", 1, kRangeWarning},
      {"nan", 1, kRangeWarning},
      {"NaN", 1, kRangeWarning},
      {"1e-400", 1, kRangeWarning},  // underflows to zero: a number, out of range
      {"abc", 1, ParseWarning("parsing \"abc\": invalid syntax")},
      {"", 1, ParseWarning("parsing \"\": invalid syntax")},
      {" 2", 1, ParseWarning("parsing \" 2\": invalid syntax")},
      {"2 ", 1, ParseWarning("parsing \"2 \": invalid syntax")},
      {"0x10", 1, ParseWarning("parsing \"0x10\": invalid syntax")},
      {"+nan", 1, ParseWarning("parsing \"+nan\": invalid syntax")},
      {"1_000", 1, ParseWarning("parsing \"1_000\": invalid syntax")},
      {"1e999", 1, ParseWarning("parsing \"1e999\": value out of range")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    auto out = std::make_shared<CaptureOutput>();
    logging::Logger logger(out, std::make_shared<logging::TextFormatter>(), logging::Level::kInfo);
    // Unset and empty must stay apart: an unset variable is silent at this level, while "" is a
    // parse failure with a warning.
    std::optional<std::string_view> v;
    if (c.value) v = *c.value;
    EXPECT_EQ(ReadMultiplier(v, logger), c.want);
    if (c.want_line.empty()) {
      EXPECT_TRUE(out->lines.empty());
    } else {
      ASSERT_EQ(out->lines.size(), 1u);
      EXPECT_EQ(StripTime(out->lines[0]), c.want_line);
    }
  }
}

// Makes the same call as the unset row above, but with a logger that lets debug lines through.
TEST(ReadMultiplier, UnsetIsNotedAtDebug) {
  auto out = std::make_shared<CaptureOutput>();
  logging::Logger logger(out, std::make_shared<logging::TextFormatter>(), logging::Level::kDebug);
  EXPECT_EQ(ReadMultiplier(std::nullopt, logger), 1);
  ASSERT_EQ(out->lines.size(), 1u);
  EXPECT_EQ(StripTime(out->lines[0]),
            "level=debug msg=\"env variable TIMEOUT_MULTIPLIER is not set, switching to default "
            "value 1\"\n");
}

TEST(TimeoutTable, Durations) {
  struct Case {
    double multiplier;
    TimeoutType kind;
    std::chrono::nanoseconds want;
  };
  // Kind 42 is outside the table and takes the default 10 s, times 2.5 gives 25 s. In the last row
  // 5 s times 1.3333333333333333 is about 6666666666.67 ns, and truncation gives 6666666666 where
  // rounding would give one more.
  const Case cases[] = {
      {1, TimeoutType::JavaVersionCommandTimeout, 30s},
      {1, TimeoutType::VerifyPublishPollingTimeout, 5s},
      {1, TimeoutType::FunctionVerificationWaitTimeout, 300s},
      {2.5, TimeoutType::DeploymentVerificationTimeout, 1500s},
      {2.5, static_cast<TimeoutType>(42), 25s},
      {1, static_cast<TimeoutType>(-1), 10s},
      {1000, TimeoutType::CorvaneUnZipTimeout, 600000s},
      // 10 s times 1.00000000015 is 10000000001.5 ns: the half nanosecond is cut off.
      {1.00000000015, TimeoutType::DefaultTimeout, 10000000001ns},
      {1.3333333333333333, TimeoutType::VerifyPublishPollingTimeout, 6666666666ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.multiplier << " x kind " << static_cast<int>(c.kind));
    EXPECT_EQ(TimeoutTable(c.multiplier).Duration(c.kind), c.want);
  }
}

TEST(TimeoutTable, EveryKindAtMultiplierOneIsItsBase) {
  // The durations are written out again in the order of the enum's numbers, so a shifted or
  // changed table entry shows up here.
  const std::chrono::seconds bases[kKindCount] = {30s, 10s, 600s, 600s, 15s, 60s, 10s, 30s, 600s,
                                                  30s, 180s, 10s, 10s, 10s, 5s, 30s, 10s, 300s};
  TimeoutTable table(1);
  for (std::size_t k = 0; k < kKindCount; ++k) {
    SCOPED_TRACE(k);
    auto kind = static_cast<TimeoutType>(k);
    EXPECT_EQ(table.Duration(kind), bases[k]);
    EXPECT_EQ(BaseDuration(kind), std::chrono::nanoseconds(bases[k]));
  }
  // One past the last kind: BaseDuration gives nothing, whereas Duration falls back to the default
  // entry.
  EXPECT_EQ(BaseDuration(static_cast<TimeoutType>(kKindCount)), std::nullopt);
}

// The environment may set a multiplier for the test run, so the expected value is computed from
// the multiplier in force instead of a fixed 30 s. The range check holds for any setting, because
// unusable values become 1.
TEST(GetTimeoutDuration, UsesTheProcessMultiplier) {
  double m = ProcessMultiplier();
  EXPECT_GE(m, 1);
  EXPECT_LE(m, 1000);
  EXPECT_EQ(GetTimeoutDuration(TimeoutType::CtsVersionCheckAPICallTimeout),
            TimeoutTable(m).Duration(TimeoutType::CtsVersionCheckAPICallTimeout));
}

}  // namespace
}  // namespace e2eUtils::timeoutcalculator

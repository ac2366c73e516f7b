#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "e2eUtils/logging/logging.h"
#include "internal/asciicase/asciicase.h"

namespace e2eUtils::timeoutcalculator {
namespace {

using std::chrono::seconds;

// timeOutDeclaration: every kind's base duration, indexed by kind.
constexpr std::array<std::chrono::nanoseconds, kKindCount> kTimeOutDeclaration = {
    seconds(30),   // JavaVersionCommandTimeout
    seconds(10),   // DefaultPollingWaitTimeout
    seconds(600),  // CorvaneUnZipTimeout
    seconds(600),  // QmCliUnzipTimeout
    seconds(15),   // CorvaniStopSleepTimeout
    seconds(60),   // KernelStartTimeout
    seconds(10),   // KernelStopTimeout
    seconds(30),   // DeploymentWaitTimeout
    seconds(600),  // DeploymentVerificationTimeout
    seconds(30),   // CtsVersionCheckAPICallTimeout
    seconds(180),  // ComponentDeploymentTimeout
    seconds(10),   // DefaultTimeout
    seconds(10),   // PublishWaitTimeout
    seconds(10),   // VerifyPublishInitialTimeout
    seconds(5),    // VerifyPublishPollingTimeout
    seconds(30),   // PublishVerificationWaitTimeout
    seconds(10),   // CheckRoleWaitTime
    seconds(300),  // FunctionVerificationWaitTimeout
};

using ::internal::asciicase::EqualFold;

bool IsDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// WellFormed: whether `s` is a floating-point literal as the multiplier accepts it: an
// optional sign, then decimal digits with an optional point and "e" exponent, or "0x" hex
// digits with an optional point and a required "p" exponent; underscores may separate
// digits only after a base prefix.
bool WellFormed(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  bool digits = false, point = false;
  char prev = hex ? 'x' : '\0';
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c, hex)) {
      digits = true;
    } else if (c == '_' && hex && (IsDigit(prev, true) || prev == 'x') &&
               i + 1 < s.size() && IsDigit(s[i + 1], true)) {
      // separator
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    prev = c;
  }
  if (!digits) return false;
  if (i == s.size()) return !hex;  // a hex mantissa needs an exponent
  char e = s[i];
  if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool exp_digits = false;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i], false)) return false;
    exp_digits = true;
  }
  return exp_digits;
}

// ParseFloat64: the value of `s`, or the description of why it is not a number.
std::expected<double, std::string> ParseFloat64(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (body.size() == s.size() && EqualFold(body, "nan")) return std::nan("");
  if (!WellFormed(s)) return std::unexpected(fmt::format("parsing \"{}\": invalid syntax", s));
  std::string text;
  text.reserve(s.size());
  for (char c : s) {
    if (c != '_') text += c;
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) {
    return std::unexpected(fmt::format("parsing \"{}\": invalid syntax", s));
  }
  if (errno == ERANGE && std::isinf(v)) {
    return std::unexpected(fmt::format("parsing \"{}\": value out of range", s));
  }
  return v;
}

struct ProcessTable {
  TimeoutTable table;
};

const ProcessTable& Process() {
  static const ProcessTable* const table = [] {
    const char* value = std::getenv(kTimeoutMultiplierVariable);
    std::optional<std::string_view> v;
    if (value != nullptr) v = value;
    return new ProcessTable{TimeoutTable(ReadMultiplier(v, logging::StandardLogger()))};
  }();
  return *table;
}

// Reads the multiplier when the program starts, so that its warnings come before anything
// else is logged.
[[maybe_unused]] const bool kTableBuiltAtStartUp = (InitTimeoutTable(), true);

}  // namespace

std::optional<std::chrono::nanoseconds> BaseDuration(TimeoutType kind) {
  auto index = static_cast<std::int32_t>(kind);
  if (index < 0 || static_cast<std::size_t>(index) >= kKindCount) return std::nullopt;
  return kTimeOutDeclaration[static_cast<std::size_t>(index)];
}

double ReadMultiplier(std::optional<std::string_view> value, logging::Logger& logger) {
  if (!value) {
    logger.Debugf("env variable {} is not set, switching to default value 1",
                  kTimeoutMultiplierVariable);
    return 1;
  }
  auto parsed = ParseFloat64(*value);
  if (!parsed) {
    logger.Warnf(
        "parsing timeout multiplier value from env variable {} failed with error {}, default "
        "value 1",
        kTimeoutMultiplierVariable, parsed.error());
    return 1;
  }
  double m = *parsed;
  if (std::isnan(m) || m < 1 || m > 1000) {
    logger.Warn(
        "timeout multiplier must be in the range of 1.0 to 1000.0, setting it to default value 1");
    return 1;
  }
  return m;
}

TimeoutTable::TimeoutTable(double multiplier) : multiplier_(multiplier), base_(kTimeOutDeclaration) {}

std::chrono::nanoseconds TimeoutTable::Duration(TimeoutType kind) const {
  auto index = static_cast<std::int32_t>(kind);
  std::chrono::nanoseconds base = base_[static_cast<std::size_t>(TimeoutType::DefaultTimeout)];
  if (index >= 0 && static_cast<std::size_t>(index) < kKindCount) {
    base = base_[static_cast<std::size_t>(index)];
  }
  double ns = static_cast<double>(base.count()) * multiplier_;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::trunc(ns)));
}

void InitTimeoutTable() { (void)Process(); }

std::chrono::nanoseconds GetTimeoutDuration(TimeoutType kind) {
  return Process().table.Duration(kind);
}

double ProcessMultiplier() { return Process().table.multiplier(); }

}  // namespace e2eUtils::timeoutcalculator

#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "e2eUtils/logging/logging.h"
#include "internal/numbertext/numbertext.h"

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
  // The multiplier is any 64-bit floating-point text: hexadecimal ones and the words of the
  // special values too; a number too small for 64 bits is zero, then out of the range below.
  auto parsed = ::internal::numbertext::ParseFloat(
      *value, {.hex = true, .special_words = true, .underflow_to_zero = true});
  if (!parsed) {
    logger.Warnf(
        "parsing timeout multiplier value from env variable {} failed with error {}, default "
        "value 1",
        kTimeoutMultiplierVariable, parsed.error().Text());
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

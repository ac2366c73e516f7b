// Package timeoutcalculator: the suite's timeout kinds and their durations.
//
// Each test step names a kind; its duration is the kind's base duration times one
// process-wide multiplier read once from "TIMEOUT_MULTIPLIER" (1 to 1000, default 1), so that
// slow devices get more time. A kind missing from the table takes the entry of DefaultTimeout.
//
//   using namespace e2eUtils::timeoutcalculator;
//   std::chrono::nanoseconds limit = GetTimeoutDuration(TimeoutType::CorvaneUnZipTimeout);
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace e2eUtils::logging {
class Logger;
}

namespace e2eUtils::timeoutcalculator {

// TimeoutType: a timeout kind. Values outside the named ones are allowed and resolve to the
// entry of DefaultTimeout.
enum class TimeoutType : std::int32_t {
  JavaVersionCommandTimeout = 0,
  DefaultPollingWaitTimeout = 1,
  CorvaneUnZipTimeout = 2,
  QmCliUnzipTimeout = 3,
  CorvaniStopSleepTimeout = 4,
  KernelStartTimeout = 5,
  KernelStopTimeout = 6,
  DeploymentWaitTimeout = 7,
  DeploymentVerificationTimeout = 8,
  CtsVersionCheckAPICallTimeout = 9,
  ComponentDeploymentTimeout = 10,
  DefaultTimeout = 11,
  PublishWaitTimeout = 12,
  VerifyPublishInitialTimeout = 13,
  VerifyPublishPollingTimeout = 14,
  PublishVerificationWaitTimeout = 15,
  CheckRoleWaitTime = 16,
  FunctionVerificationWaitTimeout = 17,
};

// kTimeoutMultiplierVariable: the environment variable holding the multiplier.
inline constexpr const char* kTimeoutMultiplierVariable = "TIMEOUT_MULTIPLIER";

// kKindCount: the number of kinds in the table.
inline constexpr std::size_t kKindCount = 18;

// BaseDuration: the kind's base duration, or nothing for a kind outside the table.
std::optional<std::chrono::nanoseconds> BaseDuration(TimeoutType kind);

// ReadMultiplier: the multiplier for the environment value `value` (nothing when the
// variable is unset), logging through `logger` exactly as start-up does: at debug when it is
// unset, at warning when it does not parse as a number or lies outside 1 to 1000 (NaN
// included); every such case gives 1.
double ReadMultiplier(std::optional<std::string_view> value, logging::Logger& logger);

// TimeoutTable: every kind's base duration with one multiplier.
class TimeoutTable {
 public:
  explicit TimeoutTable(double multiplier);
  // Duration: base duration times the multiplier, truncated toward zero to whole
  // nanoseconds; a kind outside the table uses DefaultTimeout's base duration.
  std::chrono::nanoseconds Duration(TimeoutType kind) const;
  double multiplier() const { return multiplier_; }

 private:
  double multiplier_;
  std::array<std::chrono::nanoseconds, kKindCount> base_;
};

// InitTimeoutTable builds the process-wide table, reading "TIMEOUT_MULTIPLIER" and logging
// through the standard logger. It runs when the program starts (and at the latest on the
// first GetTimeoutDuration); later calls do nothing.
void InitTimeoutTable();

// GetTimeoutDuration: the kind's duration from the process-wide table. Any thread.
std::chrono::nanoseconds GetTimeoutDuration(TimeoutType kind);

// ProcessMultiplier: the multiplier of the process-wide table.
double ProcessMultiplier();

}  // namespace e2eUtils::timeoutcalculator

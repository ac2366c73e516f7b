// Package javaVersion: the test case "javaVersion", which checks that the device's Java is
// 1.8.0 or later.
//
//   tests::javaVersion::javaVersionTest test(ctx);   // ctx.CliHandle reaches the device
//   errors::Error err = test.Run();
//   // err.Text() == "The java version on your device 1.7.0 does not meet minimum version
//   //                requirement of 1.8.0" on a device with Java 1.7.0
#pragma once

#include <string_view>

#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace tests::javaVersion {

// kMinimumJavaVersion: the oldest Java the runtime supports.
inline constexpr const char* kMinimumJavaVersion = "1.8.0";

// javaVersionTest: asks the device handle for the Java version and compares it with
// kMinimumJavaVersion; Setup and Cleanup do nothing.
class javaVersionTest : public testUtils::Test {
 public:
  explicit javaVersionTest(types::testExecutionContext::TestCaseExecutionContext& ctx) : ctx_(ctx) {}

  errors::Error Cleanup() override { return {}; }
  // Run: "Encountered error while fetching java version on the device: <text>" when the
  // version cannot be read; "The java version on your device <v> does not meet minimum
  // version requirement of 1.8.0" when it is older.
  errors::Error Run() override;
  errors::Error Setup() override { return {}; }

 private:
  types::testExecutionContext::TestCaseExecutionContext& ctx_;
};

// hasRecommendedVersion: whether `version` meets `minimum`, compared number by number over
// the dot-separated pieces (a piece that is not a number counts as 0) up to the shorter
// length; equal up to there counts as meeting it ("1.8" meets "1.8.0").
bool hasRecommendedVersion(std::string_view version, std::string_view minimum);

}  // namespace tests::javaVersion

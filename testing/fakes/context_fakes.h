// Fixed command-line and environment accessors for tests that hand a test case its run's
// context.
//
//   TestCaseExecutionContext ctx;
//   ctx.CliArgs = std::make_shared<testing_fakes::FixedArgs>("zephylDeploymentTest", "/tmp/art");
//   ctx.EnvArgs = std::make_shared<testing_fakes::FixedEnv>("linux");
#pragma once

#include <string>
#include <utility>

#include "models/cliArgs/cliArgs.h"
#include "models/envConfig/envConfig.h"

namespace testing_fakes {

// FixedArgs: the test-case name and test-artifacts folder given; group "group".
class FixedArgs : public models::cliArgs::CliArgsI {
 public:
  explicit FixedArgs(std::string test, std::string artifacts = "")
      : test_(std::move(test)), artifacts_(std::move(artifacts)) {}
  std::string GetTestCaseArtifactsPath() const override { return artifacts_; }
  std::string GetTestCaseName() const override { return test_; }
  std::string GetTestGroupName() const override { return "group"; }

 private:
  std::string test_;
  std::string artifacts_;
};

// FixedEnv: the device system given; everything else empty.
class FixedEnv : public models::envConfig::EnvConfigI {
 public:
  explicit FixedEnv(std::string os) : os_(std::move(os)) {}
  std::string DutOs() const override { return os_; }
  types::qevConfig::QevConfig GetQevEnvCredentials() const override { return {}; }
  qev::credentials::ValueResult GetQevSdkCredentials() const override { return {}; }
  std::string LogFolderPath() const override { return ""; }
  std::string TimeOutMultiplier() const override { return ""; }

 private:
  std::string os_;
};

}  // namespace testing_fakes

// Package dockerDependency: the test case "dockerDependencyCheck", which checks that a
// container engine runs on the device.
//
//   tests::dockerDependency::DockerDependencyCheck test(ctx);
//   errors::Error err = test.Run();   // "Docker is expected to be running on device, to
//                                     //  support Docker Application Manager" when it does not
#pragma once

#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace tests::dockerDependency {

// DockerDependencyCheck: the device handle's CheckDocker; Setup and Cleanup do nothing.
class DockerDependencyCheck : public testUtils::Test {
 public:
  explicit DockerDependencyCheck(types::testExecutionContext::TestCaseExecutionContext& ctx)
      : ctx(ctx) {}
  errors::Error Cleanup() override { return {}; }
  // Run: CheckDocker's error unchanged.
  errors::Error Run() override;
  errors::Error Setup() override { return {}; }

 private:
  types::testExecutionContext::TestCaseExecutionContext& ctx;
};

}  // namespace tests::dockerDependency

// Package preTestValidation: the test case "preTestValidation", which runs the device's
// prerequisite checks (root rights and basic commands on Linux; .NET, Visual C++ and PsExec
// on Windows).
//
//   tests::preTestValidation::PreTestValidationTest test(ctx);
//   if (auto err = test.Setup()) { ... }   // the device's temporary folder, set up again
//   errors::Error failed = test.Run();      // "Test execution environment check failed"
//   (void)test.Cleanup();                   // the temporary folder removed
#pragma once

#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace tests::preTestValidation {

// PreTestValidationTest: the device handle's CheckDependencies between a Setup and a CleanUp
// of the device's temporary folder (DutTestResourceDirectory of the device settings).
class PreTestValidationTest : public testUtils::Test {
 public:
  explicit PreTestValidationTest(types::testExecutionContext::TestCaseExecutionContext& ctx)
      : ctx(ctx) {}

  // Cleanup: the device handle's CleanUp of the temporary folder; its error unchanged.
  errors::Error Cleanup() override;
  // Run: the device handle's CheckDependencies; its error unchanged.
  errors::Error Run() override;
  // Setup: the device handle's Setup of the temporary folder; its error unchanged.
  errors::Error Setup() override;

 private:
  types::testExecutionContext::TestCaseExecutionContext& ctx;
};

}  // namespace tests::preTestValidation

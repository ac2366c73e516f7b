// Package mlDependencies: the test cases "ztkDependencyCheck" and
// "tensorflowlitedependencycheck", which check that the device has Python 3 and pip 3 for the
// machine-learning runtimes.
//
//   tests::mlDependencies::MlZtkDependenciesTest test(ctx);
//   errors::Error err = test.Run();
//   // without pip 3: "ML ZTK dependency check failed with following reasons:  \n your device
//   //                 doesn't have pip3 installed"
#pragma once

#include <string_view>

#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace tests::mlDependencies {

// checkDependency: CheckPython("3") and CheckPip("3") of the device handle, both always;
// `label` ("ZTK" or "TensorFlow") names the runtime in the log and the error.
errors::Error checkDependency(types::testExecutionContext::TestCaseExecutionContext& ctx,
                              std::string_view label);

// MlZtkDependenciesTest: checkDependency for "ZTK"; Setup and Cleanup do nothing.
class MlZtkDependenciesTest : public testUtils::Test {
 public:
  explicit MlZtkDependenciesTest(types::testExecutionContext::TestCaseExecutionContext& ctx)
      : ctx(ctx) {}
  errors::Error Cleanup() override { return {}; }
  errors::Error Run() override { return checkDependency(ctx, "ZTK"); }
  errors::Error Setup() override { return {}; }

 private:
  types::testExecutionContext::TestCaseExecutionContext& ctx;
};

// MlTensorDependenciesTest: checkDependency for "TensorFlow"; Setup and Cleanup do nothing.
class MlTensorDependenciesTest : public testUtils::Test {
 public:
  explicit MlTensorDependenciesTest(types::testExecutionContext::TestCaseExecutionContext& ctx)
      : ctx(ctx) {}
  errors::Error Cleanup() override { return {}; }
  errors::Error Run() override { return checkDependency(ctx, "TensorFlow"); }
  errors::Error Setup() override { return {}; }

 private:
  types::testExecutionContext::TestCaseExecutionContext& ctx;
};

}  // namespace tests::mlDependencies

// Package testUtils: the test-case interface every test case of the suite implements.
//
// The runner calls Setup once after the device's own set-up, Run once after a successful
// set-up, and Cleanup from whichever flow cleans up first (the main flow, the signal watcher
// or the cancellation poller), possibly while Setup or Run still runs in the main flow:
//
//   class DockerCheck : public tests::testUtils::Test {
//    public:
//     errors::Error Cleanup() override { return {}; }
//     errors::Error Run() override { return ctx_.CliHandle->CheckDocker(); }
//     errors::Error Setup() override { return {}; }
//   };
#pragma once

#include <memory>

#include "errors/error.h"

namespace tests::testUtils {

// Test: one test case; each operation returns its failure or no error.
class Test {
 public:
  virtual ~Test() = default;
  // Cleanup removes what the test case made; it may be called again after a failure.
  virtual errors::Error Cleanup() = 0;
  // Run runs the test case; an error is the failed result the runner reports.
  virtual errors::Error Run() = 0;
  // Setup prepares the test case; an error is a set-up failure.
  virtual errors::Error Setup() = 0;
};

using TestPtr = std::shared_ptr<Test>;

}  // namespace tests::testUtils

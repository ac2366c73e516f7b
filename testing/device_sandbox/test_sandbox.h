// OpenTestSandbox: the sandboxed device for a unit test, skipped on a machine that cannot
// host one.
//
//   void SetUp() override {
//     device_sandbox::OpenTestSandbox(folder, sandbox_);   // sandbox_: shared_ptr<const Sandbox>
//     if (!sandbox_) return;                               // skipped or failed
//   }
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "device_sandbox/sandbox.h"

namespace device_sandbox {

// OpenTestSandbox: a sandbox in `folder` for the running test, in `out`. A machine that cannot
// host one skips the test (called from SetUp, the test body is then not run); another failure
// fails it.
inline void OpenTestSandbox(const std::string& folder, std::shared_ptr<const Sandbox>& out) {
  auto sandbox = Sandbox::Create({.folder = folder});
  if (!sandbox) {
    if (sandbox.error().As<SandboxUnavailable>()) GTEST_SKIP() << sandbox.error().Text();
    FAIL() << sandbox.error().Text();
  }
  out = std::move(*sandbox);
}

}  // namespace device_sandbox

// Package windows: the device handle of a device under test that runs Windows.
//
// On Windows the suite only checks prerequisites; the runner's set-up and clean-up of the
// temporary folder do nothing here, and the device's path separator is a backslash:
//
//   auto handle = std::make_shared<dut::cliOperations::handle::windows::WindowsHandle>(client);
//   handle->OsPathSeparator();     // "\"
//   (void)handle->Setup(folder);   // nothing to do
#pragma once

#include <memory>
#include <string>

#include "dut/cliOperations/handle/common/commonActions.h"

namespace dut::cliOperations::handle::windows {

// WindowsHandle: CliActionsI for a Windows device.
class WindowsHandle : public common::CommonActions {
 public:
  explicit WindowsHandle(std::shared_ptr<xrbclient::Client> client)
      : CommonActions(std::move(client)) {}

  // CheckDependencies: the prerequisite checks are not built yet; faults.
  errors::Error CheckDependencies() override { Unsupported(); }
  // CleanUp: nothing to remove; no error.
  errors::Error CleanUp(const std::string&) override { return {}; }
  // OsPathSeparator: one backslash.
  std::string OsPathSeparator() override { return "\\"; }
  // Setup: nothing to prepare; no error.
  errors::Error Setup(const std::string&) override { return {}; }
  // SetBusyBoxPath (inherited) faults: Windows devices have no busybox.
};

}  // namespace dut::cliOperations::handle::windows

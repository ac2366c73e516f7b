// Package product/corvane: the runtime's core process, the Corvane, on the device under test,
// and the two readers of the runtime's version (the host archive, the installed runtime).
//
// `QmCorvane` installs the runtime from its archive on the tester's host, removes it, starts
// it through the runtime's loader and stops it. Every device action goes through the device
// handle; install, removal, start and stop need the Linux handle.
//
//   auto corvane = product::corvane::NewQmCorvane(cliHandle, userData);
//   if (!corvane) return corvane.error();
//   if (auto err = (*corvane)->Install()) return err;
//   if (auto err = (*corvane)->Start()) return err;   // the loader's process id is kept
//   ...
//   (void)(*corvane)->Stop();
#pragma once

#include <memory>
#include <string>

#include "dut/cliOperations/cliActions.h"
#include "errors/error.h"
#include "models/userData/userData.h"

namespace product::corvane {

// QmCorvaneI: the core process on the device; operations in slot order.
class QmCorvaneI {
 public:
  virtual ~QmCorvaneI() = default;
  // GetCorvaneVersionVersion: the runtime version in the host archive (HaCorvaneZipPath).
  virtual errors::Result<std::string> GetCorvaneVersionVersion() = 0;
  // GetPreInstalledCorvaneVersionVersion: the version of the runtime installed on the device,
  // read from its effective configuration; `dutOs` is the device's system name in any case.
  virtual errors::Result<std::string> GetPreInstalledCorvaneVersionVersion(
      const std::string& dutOs) = 0;
  // Install: copies the archive to the device, unpacks it below the install root and runs the
  // installer without starting the runtime.
  virtual errors::Error Install() = 0;
  // SetKernelProvisioning: stores the flag; nothing reads it.
  virtual void SetKernelProvisioning(bool provision) = 0;
  // Start: starts the runtime through its loader, once; a second call while running only logs.
  virtual errors::Error Start() = 0;
  // Stop: interrupts the started loader; a stopped object runs no device command.
  virtual errors::Error Stop() = 0;
  // UnInstall: stops every runtime process on the device, then deletes the install root.
  virtual errors::Error UnInstall() = 0;
};

using QmCorvanePtr = std::shared_ptr<QmCorvaneI>;

// NewQmCorvane: the core-process object over `cliHandle` with a copy of the device settings.
errors::Result<QmCorvanePtr> NewQmCorvane(dut::cliOperations::CliActionsPtr cliHandle,
                                          models::userData::UserDataConfig userDataConfig);

}  // namespace product::corvane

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

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dut/cliOperations/cliActions.h"
#include "e2eUtils/haFileSystemUtils/haFileSystemUtils.h"
#include "e2eUtils/sleep/sleep.h"
#include "errors/error.h"
#include "models/userData/userData.h"
#include "product/corvane/version.h"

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
  // Stop: interrupts the started loader; a stopped object runs no device command. A process
  // that is still there a few seconds after the interrupt is an error, and the object stays
  // running.
  virtual errors::Error Stop() = 0;
  // UnInstall: stops every runtime process on the device, then deletes the install root.
  virtual errors::Error UnInstall() = 0;
};

using QmCorvanePtr = std::shared_ptr<QmCorvaneI>;

// StopCheck: how long Stop watches for the interrupted process to go: `interval` between the
// checks, `limit` in all.
struct StopCheck {
  std::chrono::nanoseconds interval = std::chrono::milliseconds(500);
  std::chrono::nanoseconds limit = std::chrono::seconds(5);
};

// QmCorvane: QmCorvaneI over a device handle. Start and Stop hold the object's lock for their
// whole run; the state and the process id are read and written only under it.
class QmCorvane : public QmCorvaneI {
 public:
  // QmCorvane: the object for the archive named `zipFileName`; `sleeper` paces Stop's check,
  // which must run to its end after the run's stop request (e2eUtils::sleep::OnStop::kRunOn).
  QmCorvane(dut::cliOperations::CliActionsPtr cliHandle,
            models::userData::UserDataConfig userDataConfig, std::string zipFileName,
            std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleeper, StopCheck stopCheck = {});

  errors::Result<std::string> GetCorvaneVersionVersion() override;
  errors::Result<std::string> GetPreInstalledCorvaneVersionVersion(const std::string& dutOs) override;
  errors::Error Install() override;
  void SetKernelProvisioning(bool provision) override;
  errors::Error Start() override;
  errors::Error Stop() override;
  errors::Error UnInstall() override;

  // Device paths the object works with.
  const std::string& CorvaneZipFileName() const { return corvaneZipFileName_; }
  const std::string& InstalledCorvaneAbsFilePath() const { return installedCorvaneAbsFilePath_; }
  const std::string& CorvaneDutZipDirPath() const { return corvaneDutZipDirPath_; }
  const std::string& CorvaneDutZipFilePath() const { return corvaneDutZipFilePath_; }
  // Pid / Running: the recorded process id (0 before the first start) and the state.
  std::int64_t Pid();
  bool Running();

 private:
  enum class State { kStopped = 0, kRunning = 1 };
  // checkStopped: none once the device answers that `pid` no longer exists, watched for the
  // StopCheck's limit; else the error that it still runs or that the check could not run.
  errors::Error checkStopped(std::int64_t pid);

  std::string corvaneZipFileName_;
  std::string installedCorvaneAbsFilePath_;
  models::userData::UserDataConfig userDataConfig_;
  dut::cliOperations::CliActionsPtr cliHandle_;
  std::shared_ptr<e2eUtils::haFileSystemUtils::FileSystemUtilsI> fileSystemUtil_;
  std::string corvaneDutZipDirPath_;
  std::string corvaneDutZipFilePath_;
  std::int64_t corvanePid_ = 0;
  State corvaneProcessState_ = State::kStopped;
  bool withProvisioning_ = false;
  std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleeper_;
  StopCheck stopCheck_;
  std::mutex mu_;
};

// NewQmCorvane: the core-process object over `cliHandle` with a copy of the device settings;
// the archive's file name is the last piece of the host archive path split at the host's "/".
errors::Result<QmCorvanePtr> NewQmCorvane(dut::cliOperations::CliActionsPtr cliHandle,
                                          models::userData::UserDataConfig userDataConfig);

}  // namespace product::corvane

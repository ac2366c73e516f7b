#include "product/corvane/corvane.h"

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "xrbclient/errors.h"

namespace product::corvane {
namespace {

e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

// JoinDevicePath: the pieces joined with the device's separator.
std::string JoinDevicePath(std::initializer_list<std::string_view> pieces,
                           const std::string& separator) {
  std::string joined;
  for (std::string_view piece : pieces) {
    if (!joined.empty()) joined += separator;
    joined += piece;
  }
  return joined;
}

// NoSuchProcess: whether a failed check is the device's answer that `pid` does not exist (busybox
// kill prints "can't kill pid <pid>: No such process" and ends with exit code 1).
bool NoSuchProcess(const errors::Error& err) {
  const auto* failed = err.As<xrbclient::ExecuteOnDeviceCommandFailedError>();
  if (failed == nullptr || failed->Response().ExitCode != 1) return false;
  const auto& response = failed->Response();
  constexpr std::string_view kAnswer = "No such process";
  auto holds = [&](const auto& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
               .find(kAnswer) != std::string_view::npos;
  };
  return holds(response.StdErr) || holds(response.StdOut);
}

}  // namespace

QmCorvane::QmCorvane(dut::cliOperations::CliActionsPtr cliHandle,
                     models::userData::UserDataConfig userDataConfig, std::string zipFileName,
                     std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleeper, StopCheck stopCheck)
    : corvaneZipFileName_(std::move(zipFileName)),
      userDataConfig_(std::move(userDataConfig)),
      cliHandle_(std::move(cliHandle)),
      fileSystemUtil_(std::make_shared<e2eUtils::haFileSystemUtils::FileSystemUtils>()),
      sleeper_(std::move(sleeper)),
      stopCheck_(stopCheck) {
  const std::string separator = cliHandle_->OsPathSeparator();
  installedCorvaneAbsFilePath_ = JoinDevicePath(
      {userDataConfig_.ProductInstallRootPath, "first-install", "lib", "Quillmarsh.jar"}, separator);
  corvaneDutZipDirPath_ = JoinDevicePath({userDataConfig_.DutTestResourceDirectory, "corvane"}, separator);
  corvaneDutZipFilePath_ = JoinDevicePath({corvaneDutZipDirPath_, corvaneZipFileName_}, separator);
}

errors::Result<QmCorvanePtr> NewQmCorvane(dut::cliOperations::CliActionsPtr cliHandle,
                                          models::userData::UserDataConfig userDataConfig) {
  const e2eUtils::haFileSystemUtils::FileSystemUtils files;
  // The archive path is a path on the tester's host, so it splits at the host's separator.
  auto name = files.GetFileNameFromPath(userDataConfig.HaCorvaneZipPath, "/");
  if (!name) return errors::Unexpected(name.error());
  // Stop's check runs to its end after the run's stop request: its answer is what the clean-up
  // needs, and a check cut short would report a process that has gone as still running.
  return std::make_shared<QmCorvane>(
      std::move(cliHandle), std::move(userDataConfig), std::move(*name),
      std::make_shared<e2eUtils::sleep::TimeoutSleep>(e2eUtils::sleep::OnStop::kRunOn));
}

errors::Result<std::string> QmCorvane::GetCorvaneVersionVersion() {
  return ParseCorvaneVersion(userDataConfig_.HaCorvaneZipPath);
}

errors::Result<std::string> QmCorvane::GetPreInstalledCorvaneVersionVersion(
    const std::string& dutOs) {
  return ParsePreInstalledCorvaneVersionConnected(userDataConfig_.ProductInstallRootPath, dutOs,
                                                  *cliHandle_);
}

errors::Error QmCorvane::Install() {
  if (auto err = cliHandle_->StopAllCorvaneInstance()) return err;
  Log().Info("Copying Corvane zip to DUT");
  if (auto err = cliHandle_->CreateDirectory(corvaneDutZipDirPath_, false)) return err;
  if (auto err = cliHandle_->CopyFileToDut(userDataConfig_.HaCorvaneZipPath, corvaneDutZipFilePath_)) {
    return err;
  }
  const std::string target = JoinDevicePath({userDataConfig_.ProductInstallRootPath, "first-install"},
                                            cliHandle_->OsPathSeparator());
  if (auto err = cliHandle_->UnzipFileInDut(
          corvaneDutZipFilePath_, target,
          e2eUtils::timeoutcalculator::GetTimeoutDuration(
              e2eUtils::timeoutcalculator::TimeoutType::CorvaneUnZipTimeout))) {
    return err;
  }
  return cliHandle_->InitCorvaneInstall(userDataConfig_.ProductInstallRootPath,
                                        installedCorvaneAbsFilePath_);
}

void QmCorvane::SetKernelProvisioning(bool provision) { withProvisioning_ = provision; }

errors::Error QmCorvane::Start() {
  std::lock_guard lock(mu_);
  if (corvaneProcessState_ == State::kRunning) {
    Log().Infof("Quillmarsh Corvane is already running in dut with PID {}", corvanePid_);
    return {};
  }
  auto pid = cliHandle_->StartKernelWithLoader(userDataConfig_.ProductInstallRootPath);
  if (!pid) return pid.error();
  corvanePid_ = *pid;
  corvaneProcessState_ = State::kRunning;
  return {};
}

errors::Error QmCorvane::checkStopped(std::int64_t pid) {
  // The check asks the Linux handle, with the busybox the handle keeps, the one the interrupt
  // ran; only its answer that the process does not exist counts as gone. A check that cannot
  // run is tried again until the limit.
  auto* device = dynamic_cast<dut::cliOperations::handle::linux::LinuxHandle*>(cliHandle_.get());
  if (device == nullptr) throw dut::cliOperations::UnsupportedOsAction();
  errors::Error lastFailure;
  auto check = [device, pid, &lastFailure]() -> e2eUtils::sleep::CallbackResult {
    auto response = device->CheckProcess(pid);
    if (response) {
      lastFailure = {};
      return {};  // the process is still there: not yet
    }
    if (NoSuchProcess(response.error())) return {.value = true, .err = {}};
    if (!lastFailure) {
      Log().Warnf("Cannot check whether process {} has stopped: {}", pid, response.error().Text());
    }
    lastFailure = response.error();
    return {};
  };
  const auto result = sleeper_->PollWithTimeout(std::chrono::nanoseconds(0), stopCheck_.interval,
                                                stopCheck_.limit, check);
  if (result.value.has_value()) return {};
  if (lastFailure) {
    return errors::Errorf("Cannot check whether Corvane process {} has stopped in dut: {}", pid,
                          lastFailure.Text());
  }
  return errors::Errorf("Corvane process {} is still running in dut after the interrupt", pid);
}

errors::Error QmCorvane::Stop() {
  std::lock_guard lock(mu_);
  if (corvaneProcessState_ == State::kStopped) {
    Log().Debug("Corvane has already been stopped in dut");
    return {};
  }
  if (auto err = cliHandle_->InterruptProcess(corvanePid_)) return err;
  if (auto err = checkStopped(corvanePid_)) return err;
  corvaneProcessState_ = State::kStopped;
  return {};
}

errors::Error QmCorvane::UnInstall() {
  if (auto err = cliHandle_->StopAllCorvaneInstance()) return err;
  return cliHandle_->Delete(userDataConfig_.ProductInstallRootPath);
}

std::int64_t QmCorvane::Pid() {
  std::lock_guard lock(mu_);
  return corvanePid_;
}

bool QmCorvane::Running() {
  std::lock_guard lock(mu_);
  return corvaneProcessState_ == State::kRunning;
}

}  // namespace product::corvane

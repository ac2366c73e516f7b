// Package linux: the device handle of a device under test that runs Linux.
//
// Almost every command runs through a busybox binary that the handle keeps in the device's
// temporary resource folder, most of them behind "sudo". The runner gives the handle the
// busybox path before it sets the device up:
//
//   auto handle = dut::cliOperations::handle::linux::NewLinuxHandle(client);
//   (*handle)->SetBusyBoxPath("/tmp/xrb/busybox");
//   if (auto err = (*handle)->Setup("/tmp/xrb")) { ... }   // folder made, busybox copied
//   ...
//   (void)(*handle)->CleanUp("/tmp/xrb");                  // "sudo rm -rf /tmp/xrb"
#pragma once

#include <memory>
#include <string>

#include "dut/cliOperations/handle/common/commonActions.h"
#include "models/envConfig/envConfig.h"

// GNU dialects predefine `linux` as a macro; the package keeps its name all the same.
#ifdef linux
#undef linux
#endif

namespace dut::cliOperations::handle::linux {

// kArchContextPath: the harness context path of the device's processor architecture.
inline constexpr const char* kArchContextPath = "devicePool.features[?(@.name == 'arch')][0].value";

// LinuxHandle: CliActionsI for a Linux device.
class LinuxHandle : public common::CommonActions {
 public:
  explicit LinuxHandle(std::shared_ptr<xrbclient::Client> client);

  // CheckDependencies: the prerequisite checks are not built yet; faults.
  errors::Error CheckDependencies() override;
  // CleanUp: "rm -rf <dir>" behind "sudo"; a failure becomes "deleting directory <dir>
  // failed with error: <text>".
  errors::Error CleanUp(const std::string& tempTestDir) override;
  // CopyBusyBoxToDevice: asks the harness for the device's architecture, checks it, makes the
  // busybox folder, copies "suite/resources/busybox/busybox-<arch>" from below the
  // executable's folder to the busybox path and makes it executable.
  errors::Error CopyBusyBoxToDevice() override;
  // OsPathSeparator: "/".
  std::string OsPathSeparator() override { return "/"; }
  // SetBusyBoxPath: stores the device path of the busybox binary.
  void SetBusyBoxPath(const std::string& busyBoxPath) override { busyBoxPath_ = busyBoxPath; }
  // Setup: removes `tempTestDir` ("rm -rf", behind "sudo") and makes it again ("mkdir -p"),
  // ignoring both results, then copies busybox into place (CopyBusyBoxToDevice).
  errors::Error Setup(const std::string& tempTestDir) override;

  // BusyBoxPath: the stored busybox path.
  const std::string& BusyBoxPath() const { return busyBoxPath_; }

 private:
  // ExecuteCommandWithBusyBox: runs `cmd` as "<busybox> <command>".
  errors::Result<ExecuteResponse> ExecuteCommandWithBusyBox(CliCommand cmd);
  // createLinuxDirectory: "mkdir -p <path>", behind "sudo" when `withSudo`, through busybox
  // when `withBusybox`.
  errors::Error createLinuxDirectory(const std::string& path, bool withSudo, bool withBusybox);
  // deleteLinuxPath: "rm -rf <path>" behind "sudo", through busybox when `withBusyBox`.
  errors::Error deleteLinuxPath(const std::string& path, bool withBusyBox);

  std::string busyBoxPath_;
  // envCfg_: the environment accessor (the installer reads the cloud region through it).
  models::envConfig::EnvConfig envCfg_;
};

// NewLinuxHandle: a Linux handle over `client`, with an empty busybox path.
errors::Result<std::shared_ptr<CliActionsI>> NewLinuxHandle(std::shared_ptr<xrbclient::Client> client);

// SupportedArchitectures: the processor architectures busybox binaries exist for, in the
// order the error text names them.
inline constexpr const char* kSupportedArchitectures[] = {"x86_64", "armv6l", "armv7l", "aarch64"};

}  // namespace dut::cliOperations::handle::linux

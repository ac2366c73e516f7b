// Package cliOperations: the device handle, the suite's only road to the device under test.
//
// Every device action is a command line that the harness runs on the device or a file that
// the harness copies to it. `CliActionsI` lists the thirty operations; the Linux and Windows
// handles implement them (handle/linux, handle/windows) over the common base of
// handle/common. An operation that the device's system does not support faults: it throws
// `UnsupportedOsAction` ("Unsupported OS action called"), which stops the main flow and is
// caught only at the entry point.
//
//   CliCommand cmd{.Command = "ls /tmp", .CommandPrefix = "sudo"};
//   auto response = handle->Execute(cmd);        // the device runs "sudo ls /tmp"
//   if (!response) return response.error();
//   const std::string& out = response->StdOut;
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/error.h"
#include "xrbclient/models/models.h"

namespace dut::cliOperations {

// Bytes: file contents and command output, as the harness carries them.
using Bytes = xrbclient::models::Bytes;

// CliCommand: one device command line.
struct CliCommand {
  // Command: the command line as the device's shell runs it.
  std::string Command;
  // EnvVars: environment variables for the command, passed to the harness unchanged.
  std::optional<std::map<std::string, std::string>> EnvVars;
  // Timeout: time limit passed to the harness unchanged; zero leaves it to the harness.
  std::chrono::nanoseconds Timeout{0};
  // CommandPrefix: when not empty, put in front of Command with one blank ("sudo").
  std::string CommandPrefix;
  // DisableStdoutDebugLogging / DisableStdErrDebugLogging: keep the command's standard
  // output / standard error out of the debug log.
  bool DisableStdoutDebugLogging = false;
  bool DisableStdErrDebugLogging = false;
};

// ExecuteResponse: what a device command gave back (standard output and error, exit code,
// time-out flag).
using ExecuteResponse = xrbclient::models::ExecuteOnDeviceResponse;

// kUnsupportedOsAction: the text of the fault of an operation the device's system lacks.
inline constexpr const char* kUnsupportedOsAction = "Unsupported OS action called";

// UnsupportedOsAction: the fault thrown by an operation the device's system does not support.
class UnsupportedOsAction : public std::logic_error {
 public:
  UnsupportedOsAction() : std::logic_error(kUnsupportedOsAction) {}
};

// CliActionsI: the device handle; operations in slot order.
class CliActionsI {
 public:
  virtual ~CliActionsI() = default;

  // CheckCommands: whether the basic shell commands the runtime needs are present.
  virtual errors::Error CheckCommands() = 0;
  // CheckDependencies: the device's prerequisite checks as one result.
  virtual errors::Error CheckDependencies() = 0;
  // CheckDocker: whether a container engine runs on the device.
  virtual errors::Error CheckDocker() = 0;
  // CheckPip: whether pip of `version` ("3") is installed.
  virtual errors::Error CheckPip(const std::string& version) = 0;
  // CheckPython: whether python of `version` ("3") is installed.
  virtual errors::Error CheckPython(const std::string& version) = 0;
  // CheckSudo: whether the device grants root rights through sudo.
  virtual errors::Error CheckSudo() = 0;
  // CleanUp: removes the device's temporary resource folder `tempTestDir`.
  virtual errors::Error CleanUp(const std::string& tempTestDir) = 0;
  // CopyBusyBoxToDevice: places the busybox binary of the device's architecture at the
  // busybox path.
  virtual errors::Error CopyBusyBoxToDevice() = 0;
  // CopyFileFromDut: reads the device file `sourceDutPath`, writes it to the host file
  // `targetPcPath` and returns its bytes.
  virtual errors::Result<Bytes> CopyFileFromDut(const std::string& sourceDutPath,
                                                const std::string& targetPcPath) = 0;
  // CopyFileToDut: copies the host file `sourcePcPath` to the device path `targetDutPath`.
  virtual errors::Error CopyFileToDut(const std::string& sourcePcPath,
                                      const std::string& targetDutPath) = 0;
  // CopyFileWithinDUT: copies a device file to another device path.
  virtual errors::Error CopyFileWithinDUT(const std::string& sourceDutPath,
                                          const std::string& destinationDutPath) = 0;
  // CreateDirectory: makes the device folder `path` with its parents.
  virtual errors::Error CreateDirectory(const std::string& path, bool withSudo) = 0;
  // CreateSystemUserAndGroup: makes the runtime's system group and user.
  virtual errors::Error CreateSystemUserAndGroup() = 0;
  // Delete: removes the device path `path` and everything below it.
  virtual errors::Error Delete(const std::string& path) = 0;
  // DeleteSystemUserNameAndGroup: removes the runtime's system group and user.
  virtual errors::Error DeleteSystemUserNameAndGroup(bool ignoreErr) = 0;
  // Execute: runs `cmd` on the device; a non-zero exit code or a time-out is the harness
  // client's error, which carries the response.
  virtual errors::Result<ExecuteResponse> Execute(const CliCommand& cmd) = 0;
  // GetQmCliExecutable: the path of the runtime's command-line tool below `kernelRootPath`.
  virtual std::string GetQmCliExecutable(const std::string& kernelRootPath) = 0;
  // GetJavaVersion: the device's Java version ("11.0.2").
  virtual errors::Result<std::string> GetJavaVersion() = 0;
  // InitCorvaneInstall: runs the runtime's installer into `kernelRootPath`.
  virtual errors::Error InitCorvaneInstall(const std::string& kernelRootPath,
                                           const std::string& installedCorvaneAbsFilePath) = 0;
  // InterruptProcess: sends the terminate signal to the device process `pid`.
  virtual errors::Error InterruptProcess(std::int64_t pid) = 0;
  // IsQmCliInstalled: whether the device finds `cliExecutable`.
  virtual bool IsQmCliInstalled(const std::string& cliExecutable) = 0;
  // OsPathSeparator: the device's path separator: "/" on Linux, "\" on Windows.
  virtual std::string OsPathSeparator() = 0;
  // ParseVersion: the dotted version number in the first line of a command's output.
  virtual errors::Result<std::string> ParseVersion(const std::string& output) = 0;
  // ReadFileFromDut: the bytes of the device file `dutFilePath`.
  virtual errors::Result<Bytes> ReadFileFromDut(const std::string& dutFilePath) = 0;
  // SetBusyBoxPath: the device path of the busybox binary; set once, before Setup.
  virtual void SetBusyBoxPath(const std::string& busyBoxPath) = 0;
  // Setup: prepares the device's temporary resource folder `tempTestDir`.
  virtual errors::Error Setup(const std::string& tempTestDir) = 0;
  // StartKernelWithLoader: starts the runtime through its loader; the loader's process id.
  virtual errors::Result<std::int64_t> StartKernelWithLoader(const std::string& kernelRootPath) = 0;
  // StopAllCorvaneInstance: interrupts every running runtime process.
  virtual errors::Error StopAllCorvaneInstance() = 0;
  // UnzipFileInDut: unpacks a device archive into `targetDirPath` ("" = the working folder).
  virtual errors::Error UnzipFileInDut(const std::string& sourceZipPath,
                                       const std::string& targetDirPath,
                                       std::chrono::nanoseconds timeout) = 0;
  // WriteFileToDut: puts `bytes` into the device file `targetDutPath`.
  virtual errors::Error WriteFileToDut(const Bytes& bytes, const std::string& targetDutPath) = 0;
};

using CliActionsPtr = std::shared_ptr<CliActionsI>;

}  // namespace dut::cliOperations

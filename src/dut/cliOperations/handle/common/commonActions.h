// Package common: what the Linux and Windows device handles share.
//
// `CommonActions` holds the harness client and answers the operations that work the same on
// every device system: `Execute` (a command line run through the harness), `CopyFileToDut`
// (a host file copied through the harness), `WriteFileToDut` (bytes sent by way of a host
// temporary file) and `ParseVersion` (the dotted version in a command's output). Every other
// operation it knows faults with "Unsupported OS action called" unless a handle supplies its
// own; `CheckDependencies` and `OsPathSeparator` it leaves to the handles.
//
//   class LinuxHandle : public common::CommonActions {
//    public:
//     using CommonActions::CommonActions;
//     std::string OsPathSeparator() override { return "/"; }
//     errors::Error CheckDependencies() override { ... }
//   };
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dut/cliOperations/cliActions.h"
#include "types/qevConfig/qevConfig.h"
#include "xrbclient/client.h"

namespace dut::cliOperations::handle::common {

// CommonActions: the common base of the device handles.
class CommonActions : public CliActionsI {
 public:
  explicit CommonActions(std::shared_ptr<xrbclient::Client> client);

  errors::Error CheckCommands() override;
  errors::Error CheckDocker() override;
  errors::Error CheckPip(const std::string& version) override;
  errors::Error CheckPython(const std::string& version) override;
  errors::Error CheckSudo() override;
  errors::Error CleanUp(const std::string& tempTestDir) override;
  errors::Error CopyBusyBoxToDevice() override;
  errors::Result<Bytes> CopyFileFromDut(const std::string& sourceDutPath,
                                        const std::string& targetPcPath) override;
  // CopyFileToDut: the harness's copy with an empty device name and elevated rights off;
  // its error is returned unchanged.
  errors::Error CopyFileToDut(const std::string& sourcePcPath,
                              const std::string& targetDutPath) override;
  errors::Error CopyFileWithinDUT(const std::string& sourceDutPath,
                                  const std::string& destinationDutPath) override;
  errors::Error CreateDirectory(const std::string& path, bool withSudo) override;
  errors::Error CreateSystemUserAndGroup() override;
  errors::Error Delete(const std::string& path) override;
  errors::Error DeleteSystemUserNameAndGroup(bool ignoreErr) override;
  // Execute: puts the prefix in front of the command line, logs the command (and its
  // environment, when given) at debug level, runs it through the harness with an empty device
  // name and no standard input, and logs its output at debug level unless switched off. The
  // harness client's error is returned unchanged.
  errors::Result<ExecuteResponse> Execute(const CliCommand& cmd) override;
  std::string GetQmCliExecutable(const std::string& kernelRootPath) override;
  errors::Result<std::string> GetJavaVersion() override;
  errors::Error InitCorvaneInstall(const std::string& kernelRootPath,
                                   const std::string& installedCorvaneAbsFilePath) override;
  errors::Error InterruptProcess(std::int64_t pid) override;
  bool IsQmCliInstalled(const std::string& cliExecutable) override;
  // ParseVersion: the leftmost "<n>.<n>.<n>" (or else "<n>.<n>") in the first line of the
  // trimmed output; "Failed to parse Java version from output: <line>" when there is none.
  errors::Result<std::string> ParseVersion(const std::string& output) override;
  errors::Result<Bytes> ReadFileFromDut(const std::string& dutFilePath) override;
  void SetBusyBoxPath(const std::string& busyBoxPath) override;
  errors::Error Setup(const std::string& tempTestDir) override;
  errors::Result<std::int64_t> StartKernelWithLoader(const std::string& kernelRootPath) override;
  errors::Error StopAllCorvaneInstance() override;
  errors::Error UnzipFileInDut(const std::string& sourceZipPath, const std::string& targetDirPath,
                               std::chrono::nanoseconds timeout) override;
  // WriteFileToDut: writes `bytes` to a host temporary file "xrb-component<random>" in the
  // host's temporary folder, copies it to `targetDutPath` as CopyFileToDut does and removes
  // it again (a failed removal is only logged). The host or harness error is returned.
  errors::Error WriteFileToDut(const Bytes& bytes, const std::string& targetDutPath) override;

  // RemoveBusyBoxFromDevice: not supported by any device system.
  errors::Error RemoveBusyBoxFromDevice();

  // Client: the harness client, shared with the execution context.
  const std::shared_ptr<xrbclient::Client>& Client() const { return client_; }

 protected:
  // Unsupported: throws the fault of an operation the device's system does not support.
  [[noreturn]] static void Unsupported();

  // javaVersion: runs `cmd` (the handle's "java -version" command line) and gives ParseVersion
  // of its output. When the command fails, the failure "Failed to run Java version command
  // with error: <failure>" is logged at warning and returned wrapped around the failure, and
  // the device's PATH (read by `fetchPath`) or the failure to read it is logged at warning.
  errors::Result<std::string> javaVersion(
      const CliCommand& cmd, const std::function<errors::Result<std::string>()>& fetchPath);

 private:
  std::shared_ptr<xrbclient::Client> client_;
  // qevConfig_: cloud settings of the handle; nothing sets or reads them.
  types::qevConfig::QevConfig qevConfig_;
};

// QuotedText: `text` in the quoted-text form of internal/quote (the detailed form in which
// the command's environment is logged).
std::string QuotedText(const std::string& text);
// EnvVarsDetail: a command's environment in its detailed form,
// map[string]string{"A":"1", "B":"2"} with the keys in order.
std::string EnvVarsDetail(const std::map<std::string, std::string>& env);

}  // namespace dut::cliOperations::handle::common

// Package linux: the device handle of a device under test that runs Linux.
//
// Almost every command runs through a busybox binary that the handle keeps in the device's
// temporary resource folder, most of them behind "sudo". The runner gives the handle the
// busybox path before it sets the device up:
//
//   auto handle = dut::cliOperations::handle::linux::NewLinuxHandle(client);
//   (*handle)->SetBusyBoxPath("/tmp/xrb/busybox");
//   if (auto err = (*handle)->Setup("/tmp/xrb")) { ... }   // folder made, busybox copied
//   auto content = (*handle)->ReadFileFromDut("/opt/qm/config/effectiveConfig.yaml");
//   // the device ran "sudo /tmp/xrb/busybox cat /opt/qm/config/effectiveConfig.yaml"
//   (void)(*handle)->CleanUp("/tmp/xrb");                  // "sudo rm -rf /tmp/xrb"
//
// Every value that comes from outside the program (paths, the busybox path, the region) goes
// into a command line as one shell word (common::PosixShellQuote): ordinary paths read as in
// the templates, anything else is single-quoted. A recursive removal of an empty path or of
// the root folder is refused before any command runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dut/cliOperations/handle/common/commonActions.h"
#include "e2eUtils/qevUtils/sts/sts.h"
#include "models/envConfig/envConfig.h"

// GNU dialects predefine `linux` as a macro; the package keeps its name all the same.
#ifdef linux
#undef linux
#endif

namespace dut::cliOperations::handle::linux {

// kArchContextPath: the harness context path of the device's processor architecture.
inline constexpr const char* kArchContextPath = "devicePool.features[?(@.name == 'arch')][0].value";
// kSupportedArchitectures: the processor architectures busybox binaries exist for, in the
// order the error text names them.
inline constexpr const char* kSupportedArchitectures[] = {"x86_64", "armv6l", "armv7l", "aarch64"};
// kRequiredCommands: the shell commands CheckCommands looks for, in order.
inline constexpr const char* kRequiredCommands[] = {"ps",    "kill", "sh",    "cp", "uname", "mkfifo",
                                                    "grep",  "chmod", "rm",   "ln", "echo"};

// kQmGroup / kQmUser: the runtime's system group and user; kQmInstallUser: the installer's
// "user:group" value.
inline constexpr const char* kQmGroup = "xrb_qmc_group";
inline constexpr const char* kQmUser = "xrb_qmc_user";
inline constexpr const char* kQmInstallUser = "xrb_qmc_user:xrb_qmc_group";
// kQmCliExecutable: the runtime's command-line tool, in "bin" below the install root.
inline constexpr const char* kQmCliExecutable = "quillmarsh-cli";
// kCorvaneProcessPattern / kLoaderProcessPattern: what the process listings look for.
inline constexpr const char* kCorvaneProcessPattern = "quillmarsh.jar";
inline constexpr const char* kLoaderProcessPattern = "bin/loader";
// kProcessIdPattern: group 1 is the process id at the start of a process-listing line.
inline constexpr const char* kProcessIdPattern = R"(^(\d+).+)";

// RefusedDeletionError: a recursive removal of an empty path or of "/" was asked for; no
// command ran.
class RefusedDeletionError : public errors::ErrorValue {
 public:
  explicit RefusedDeletionError(std::string path) : path_(std::move(path)) {}
  std::string Text() const override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// LinuxHandle: CliActionsI for a Linux device.
class LinuxHandle : public common::CommonActions {
 public:
  // LinuxHandle: a handle over `client` without an STS helper (StartKernelWithLoader then
  // refuses to run); NewLinuxHandle gives one with the helper.
  explicit LinuxHandle(std::shared_ptr<xrbclient::Client> client);
  // LinuxHandle: a handle over `client` that keeps `stsClient`.
  LinuxHandle(std::shared_ptr<xrbclient::Client> client,
              std::shared_ptr<e2eUtils::qevUtils::sts::StsUtilsI> stsClient);

  // --- Prerequisite checks and the busybox copy (prerequisites.cc) ---

  // CheckCommands: "<busybox> which <command>" for each of kRequiredCommands; the missing
  // ones give "The following command(s) are not present in your device - a, b. Please make
  // sure these commands are present in your device.".
  errors::Error CheckCommands() override;
  // CheckDependencies: CheckSudo and CheckCommands, both always; any failure is logged at
  // warning level and gives "Test execution environment check failed".
  errors::Error CheckDependencies() override;
  // CheckDocker: "sudo docker ps"; a failure gives "Docker is expected to be running on
  // device, to support Docker Application Manager".
  errors::Error CheckDocker() override;
  // CheckPip: "sudo pip<version> --version"; "your device doesn't have pip<version> installed".
  errors::Error CheckPip(const std::string& version) override;
  // CheckPython: "sudo python<version> --version"; "your device doesn't have
  // python<version> installed".
  errors::Error CheckPython(const std::string& version) override;
  // CheckSudo: "sudo id -u" must print 0: a failed command gives "your device doesn't have
  // sudo permissions", another number "your device doesn't have root permissions".
  errors::Error CheckSudo() override;
  // CopyBusyBoxToDevice: asks the harness for the device's architecture, checks it, makes the
  // busybox folder, copies "suite/resources/busybox/busybox-<arch>" from below the
  // executable's folder to the busybox path and makes it executable.
  errors::Error CopyBusyBoxToDevice() override;
  // GetJavaVersion: "java -version 2>&1" with the Java time limit, parsed by ParseVersion; a
  // failed command logs the device's PATH and gives "Failed to run Java version command with
  // error: <text>".
  errors::Result<std::string> GetJavaVersion() override;

  // --- Files, folders, users, processes (linuxHandle.cc) ---

  // CheckProcess: "sudo <busybox> kill -0 <pid>", the device's answer on the process `pid`:
  // success while it exists; the failed command otherwise (busybox ends with exit code 1 and
  // "can't kill pid <pid>: No such process" once it has gone).
  errors::Result<ExecuteResponse> CheckProcess(std::int64_t pid);
  // CleanUp: "sudo rm -rf <dir>"; a failure becomes "deleting directory <dir> failed with
  // error: <text>".
  errors::Error CleanUp(const std::string& tempTestDir) override;
  // CopyFileFromDut: ReadFileFromDut, then the bytes into the host file `targetPcPath`
  // (created or truncated, 0644).
  errors::Result<Bytes> CopyFileFromDut(const std::string& sourceDutPath,
                                        const std::string& targetPcPath) override;
  // CopyFileWithinDUT: "sudo cp <source> <destination>".
  errors::Error CopyFileWithinDUT(const std::string& sourceDutPath,
                                  const std::string& destinationDutPath) override;
  // CreateDirectory: "<busybox> mkdir -p <path>", behind "sudo" when `withSudo`.
  errors::Error CreateDirectory(const std::string& path, bool withSudo) override;
  // CreateSystemUserAndGroup: the system group kQmGroup, then the system user kQmUser in it;
  // one that exists already ("in use") is no failure.
  errors::Error CreateSystemUserAndGroup() override;
  // Delete: "sudo <busybox> rm -rf <path>"; an empty path or "/" is refused.
  errors::Error Delete(const std::string& path) override;
  // DeleteMatching: "sudo <busybox> rm -rf <prefix>*": every path that begins with
  // `pathPrefix`. The prefix is one quoted shell word and the "*" stays outside the quotes, so
  // that it still expands. A prefix whose last element is empty ("", "/", "/tmp/") would
  // match a whole folder and is refused.
  errors::Error DeleteMatching(const std::string& pathPrefix);
  // DeleteSystemUserNameAndGroup: removes the user, then the group (busybox keeps a group
  // that is still a user's primary group); with `ignoreErr` every failure is ignored,
  // otherwise the user's failure is returned and the group left alone.
  errors::Error DeleteSystemUserNameAndGroup(bool ignoreErr) override;
  // GetQmCliExecutable: "<root>/bin/quillmarsh-cli"; "" when the path cannot be formed.
  std::string GetQmCliExecutable(const std::string& kernelRootPath) override;
  // InitCorvaneInstall: runs the runtime's installer into `kernelRootPath` behind "sudo",
  // for the region of "QEV_REGION" and the runtime's system user.
  errors::Error InitCorvaneInstall(const std::string& kernelRootPath,
                                   const std::string& installedCorvaneAbsFilePath) override;
  // InterruptProcess: "sudo <busybox> kill -SIGTERM <pid>"; exit code 1 (the process is gone)
  // is logged and counts as success.
  errors::Error InterruptProcess(std::int64_t pid) override;
  // IsQmCliInstalled: whether "type <path>" succeeds.
  bool IsQmCliInstalled(const std::string& cliExecutable) override;
  // OsPathSeparator: "/".
  std::string OsPathSeparator() override { return "/"; }
  // ReadFileFromDut: "sudo <busybox> cat <path>"; the whole standard output, which is kept out
  // of the debug log.
  errors::Result<Bytes> ReadFileFromDut(const std::string& dutFilePath) override;
  // SetBusyBoxPath: stores the device path of the busybox binary.
  void SetBusyBoxPath(const std::string& busyBoxPath) override { busyBoxPath_ = busyBoxPath; }
  // Setup: removes `tempTestDir` ("rm -rf", behind "sudo") and makes it again ("mkdir -p"),
  // ignoring both results, then copies busybox into place (CopyBusyBoxToDevice).
  errors::Error Setup(const std::string& tempTestDir) override;
  // StartKernelWithLoader: without an STS helper "Linux CLI service client has not been
  // initialized" and no command; otherwise writes and starts "runLoader.sh", which starts the
  // runtime's loader below `kernelRootPath` in the background; the loader's process id from
  // the loader's own line of the process listing (never the line of grep, of a shell
  // pipeline, of sudo or of the start script), listed again within the ListingWait while the
  // loader is not there yet.
  errors::Result<std::int64_t> StartKernelWithLoader(const std::string& kernelRootPath) override;
  // StopAllCorvaneInstance: interrupts every process whose listing line names
  // "quillmarsh.jar"; the interrupts' results are ignored.
  errors::Error StopAllCorvaneInstance() override;
  // UnzipFileInDut: "sudo <busybox> unzip <archive> -d <folder>" with `timeout`, after making
  // the folder; with an empty folder "sudo <busybox> unzip <archive>" alone.
  errors::Error UnzipFileInDut(const std::string& sourceZipPath, const std::string& targetDirPath,
                               std::chrono::nanoseconds timeout) override;

  // ExecuteCommandWithBusyBox: runs `cmd` as "<busybox> <command>", every other field as given.
  errors::Result<ExecuteResponse> ExecuteCommandWithBusyBox(CliCommand cmd);
  // ExecuteCommandWithBusyBoxAndSudo: the busybox form behind "sudo".
  errors::Result<ExecuteResponse> ExecuteCommandWithBusyBoxAndSudo(CliCommand cmd);
  // ExecuteCommandWithSudo: `cmd` behind "sudo", without busybox.
  errors::Result<ExecuteResponse> ExecuteCommandWithSudo(CliCommand cmd);

  // ListingWait: how long StartKernelWithLoader lists the processes again while the loader,
  // started in the background, is not in the listing yet.
  struct ListingWait {
    std::chrono::nanoseconds interval = std::chrono::milliseconds(500);
    std::chrono::nanoseconds limit = std::chrono::seconds(10);
  };
  void SetLoaderListingWait(ListingWait wait) { loaderWait_ = wait; }

  // BusyBoxPath: the stored busybox path.
  const std::string& BusyBoxPath() const { return busyBoxPath_; }

 private:
  // createLinuxDirectory: "mkdir -p <path>", behind "sudo" when `withSudo`, through busybox
  // when `withBusybox`.
  errors::Error createLinuxDirectory(const std::string& path, bool withSudo, bool withBusybox);
  // deleteLinuxPath: "rm -rf <path>" behind "sudo", through busybox when `withBusyBox`; an
  // empty path or "/" gives RefusedDeletionError.
  errors::Error deleteLinuxPath(const std::string& path, bool withBusyBox);
  // fetchEnvVariable: "sudo <busybox> printenv <name>"; the standard output, untrimmed.
  errors::Result<std::string> fetchEnvVariable(const std::string& enVariable);
  // createGroup / createUserInGroup: "addgroup [-S] <group>" / "adduser -G <group> [-S]
  // <user>" through busybox behind "sudo"; "in use" counts as success.
  errors::Error createGroup(const std::string& groupName, bool isSystemGroup);
  errors::Error createUserInGroup(const std::string& userName, bool isSystemUser,
                                  const std::string& groupName);
  // deleteGroup / deleteUser: "delgroup <group>" / "deluser <user>" through busybox behind
  // "sudo".
  errors::Error deleteGroup(const std::string& groupName);
  errors::Error deleteUser(const std::string& userName);
  // busyBox: the busybox path as the first word of a command line.
  std::string busyBox() const;

  std::string busyBoxPath_;
  ListingWait loaderWait_;
  // stsClient_: the STS helper made with the handle; only its presence is tested.
  std::shared_ptr<e2eUtils::qevUtils::sts::StsUtilsI> stsClient_;
  // envCfg_: the environment accessor (the installer reads the cloud region through it).
  std::shared_ptr<const models::envConfig::EnvConfigI> envCfg_;
};

// NewLinuxHandle: a Linux handle over `client`, with an empty busybox path and an STS helper
// on the STS client of a new service-client manager (a session for the region of
// "QEV_REGION", default credentials, the shared retry policy). A session that cannot be
// made gives its error and no handle.
errors::Result<std::shared_ptr<CliActionsI>> NewLinuxHandle(std::shared_ptr<xrbclient::Client> client);

}  // namespace dut::cliOperations::handle::linux

#include "dut/cliOperations/handle/linux/linuxHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "dut/cliOperations/handle/common/shellQuote.h"
#include "dut/cliOperations/handle/linux/text.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/stringUtils/stringUtils.h"
#include "internal/blanks/blanks.h"
#include "internal/cleanpath/cleanpath.h"
#include "internal/numbertext/numbertext.h"
#include "internal/ostext/ostext.h"
#include "qevutils/qevutils.h"
#include "xrbclient/errors.h"

namespace dut::cliOperations::handle::linux {
namespace {

using common::EscapeForSingleQuotes;
using common::PosixShellQuote;

using detail::Log;
using detail::Trim;
using ::internal::numbertext::ParseInt;
using ::internal::ostext::ErrnoText;

errors::Error AsError(const errors::Result<ExecuteResponse>& response) {
  return response ? errors::Error() : response.error();
}

// IsRecursiveDeleteRefused: an empty path, or one that names the root folder ("/", "//",
// "/.", "/..").
bool IsRecursiveDeleteRefused(const std::string& path) {
  if (path.empty()) return true;
  return ::internal::cleanpath::Clean(path) == "/";
}

// IsFieldBlank: a blank or a tab, what separates the fields of a process listing.
bool IsFieldBlank(char c) {
  return ::internal::blanks::IsBlank(c, ::internal::blanks::Set::kSpaceTab);
}

// FirstField: `text` up to its first blank or tab.
std::string_view FirstField(std::string_view text) {
  return text.substr(0, static_cast<size_t>(std::find_if(text.begin(), text.end(), IsFieldBlank) -
                                            text.begin()));
}

// SkipField: `text` after its first blank-separated field and the blanks that follow it.
std::string_view SkipField(std::string_view text) {
  text.remove_prefix(FirstField(text).size());
  return text.substr(
      static_cast<size_t>(std::find_if_not(text.begin(), text.end(), IsFieldBlank) - text.begin()));
}

// StartsWithWord: whether `text` begins with `word` followed by a blank or the end.
bool StartsWithWord(std::string_view text, std::string_view word) {
  return text.starts_with(word) && (text.size() == word.size() || IsFieldBlank(text[word.size()]));
}

// LoaderProcessId: the process id of the first line of a "ps -ef" listing (PID USER [TIME]
// COMMAND) whose command is the loader at `loader`, run directly or as a script by a shell;
// "" when no line is. The lines of grep, of "sh -c" pipelines, of sudo and of the start
// script name the loader too, but are other processes.
std::string LoaderProcessId(std::string_view listing, std::string_view loader) {
  static constexpr std::string_view kShells[] = {"sh", "ash", "bash", "dash"};
  while (!listing.empty()) {
    const auto newline = listing.find('\n');
    const std::string_view line = Trim(listing.substr(0, newline));
    listing = newline == std::string_view::npos ? std::string_view() : listing.substr(newline + 1);
    const std::string_view pid = FirstField(line);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string_view command = SkipField(SkipField(line));  // PID USER
    // Busybox builds with the TIME column ("0:02") put it before the command.
    const std::string_view time = FirstField(command);
    if (time.find(':') != std::string_view::npos &&
        time.find_first_not_of("0123456789:.") == std::string_view::npos) {
      command = SkipField(command);
    }
    if (StartsWithWord(command, loader)) return std::string(pid);
    const std::string_view program = FirstField(command);
    const std::string_view name = program.substr(program.rfind('/') + 1);
    const bool shell =
        std::find(std::begin(kShells), std::end(kShells), name) != std::end(kShells);
    if (shell && StartsWithWord(SkipField(command), loader)) return std::string(pid);
  }
  return {};
}

// Installer and loader templates; their values are shell-quoted before filling.
constexpr const char* kInstallTemplate =
    "java -Droot={{.corvaneRootDir}} -Dlog.store=FILE -jar  -Dlog.level=DEBUG "
    "{{.installJarPath}} --qev-region {{.QEV_REGION}} -u {{.qmUser}} --start false";
constexpr const char* kLoaderTemplate =
    "echo 'sudo chmod +x {{.rootPath}}/alts/current/distro/bin/loader && sudo "
    "{{.rootPath}}/alts/current/distro/bin/loader &' > runLoader.sh && sudo chmod +x "
    "./runLoader.sh && sudo ./runLoader.sh </dev/null >/dev/null 2>&1 &";
// kLinuxCliLabel: the handle's label in the "not initialized" error.
constexpr const char* kLinuxCliLabel = "Linux CLI";
constexpr const char* kQmCliTemplate = "{{.rootPath}}/bin/{{.qmCliExecutable}}";

}  // namespace

std::string RefusedDeletionError::Text() const {
  return fmt::format(
      "refusing to remove \"{}\": an empty path or the root folder is never removed recursively",
      path_);
}

LinuxHandle::LinuxHandle(std::shared_ptr<xrbclient::Client> client)
    : LinuxHandle(std::move(client), nullptr) {}

LinuxHandle::LinuxHandle(std::shared_ptr<xrbclient::Client> client,
                         std::shared_ptr<e2eUtils::qevUtils::sts::StsUtilsI> stsClient)
    : CommonActions(std::move(client)),
      stsClient_(std::move(stsClient)),
      envCfg_(std::make_shared<models::envConfig::EnvConfig>()) {}

errors::Result<std::shared_ptr<CliActionsI>> NewLinuxHandle(
    std::shared_ptr<xrbclient::Client> client) {
  auto manager = qevutils::NewQevClientManager();
  if (!manager) return errors::Unexpected(manager.error());
  auto sts_helper = e2eUtils::qevUtils::sts::NewSTSUtilsClient(**manager);
  return std::make_shared<LinuxHandle>(std::move(client), std::move(sts_helper));
}

std::string LinuxHandle::busyBox() const { return PosixShellQuote(busyBoxPath_); }

errors::Result<ExecuteResponse> LinuxHandle::ExecuteCommandWithBusyBox(CliCommand cmd) {
  cmd.Command = fmt::format("{} {}", busyBox(), cmd.Command);
  return Execute(cmd);
}

errors::Result<ExecuteResponse> LinuxHandle::ExecuteCommandWithBusyBoxAndSudo(CliCommand cmd) {
  cmd.CommandPrefix = "sudo";
  return ExecuteCommandWithBusyBox(std::move(cmd));
}

errors::Result<ExecuteResponse> LinuxHandle::ExecuteCommandWithSudo(CliCommand cmd) {
  cmd.CommandPrefix = "sudo";
  return Execute(cmd);
}

errors::Error LinuxHandle::createLinuxDirectory(const std::string& path, bool withSudo,
                                                bool withBusybox) {
  CliCommand cmd;
  cmd.Command = fmt::format("mkdir -p {}", PosixShellQuote(path));
  if (withSudo) cmd.CommandPrefix = "sudo";
  return AsError(withBusybox ? ExecuteCommandWithBusyBox(std::move(cmd)) : Execute(cmd));
}

errors::Error LinuxHandle::deleteLinuxPath(const std::string& path, bool withBusyBox) {
  if (IsRecursiveDeleteRefused(path)) {
    auto err = errors::Error::Make<RefusedDeletionError>(path);
    Log().Error(err.Text());
    return err;
  }
  CliCommand cmd;
  cmd.Command = fmt::format("rm -rf {}", PosixShellQuote(path));
  cmd.CommandPrefix = "sudo";
  return AsError(withBusyBox ? ExecuteCommandWithBusyBox(std::move(cmd)) : Execute(cmd));
}

errors::Result<std::string> LinuxHandle::fetchEnvVariable(const std::string& enVariable) {
  CliCommand cmd;
  cmd.Command = fmt::format("printenv {}", PosixShellQuote(enVariable));
  cmd.CommandPrefix = "sudo";
  auto response = ExecuteCommandWithBusyBox(std::move(cmd));
  if (!response) return errors::Unexpected(response.error());
  return std::move(response->StdOut);
}

errors::Result<Bytes> LinuxHandle::ReadFileFromDut(const std::string& dutFilePath) {
  CliCommand cmd;
  cmd.Command = fmt::format("{} cat {}", busyBox(), PosixShellQuote(dutFilePath));
  cmd.CommandPrefix = "sudo";
  cmd.DisableStdoutDebugLogging = true;
  auto response = Execute(cmd);
  if (!response) return errors::Unexpected(response.error());
  return std::move(response->StdOut);
}

errors::Result<Bytes> LinuxHandle::CopyFileFromDut(const std::string& sourceDutPath,
                                                   const std::string& targetPcPath) {
  auto bytes = ReadFileFromDut(sourceDutPath);
  if (!bytes) return bytes;
  const int fd = ::open(targetPcPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return errors::Unexpected(errors::Errorf("open {}: {}", targetPcPath, ErrnoText(errno)));
  }
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return errors::Unexpected(errors::Errorf("write {}: {}", targetPcPath, ErrnoText(err)));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    return errors::Unexpected(errors::Errorf("close {}: {}", targetPcPath, ErrnoText(errno)));
  }
  return bytes;
}

errors::Error LinuxHandle::UnzipFileInDut(const std::string& sourceZipPath,
                                          const std::string& targetDirPath,
                                          std::chrono::nanoseconds timeout) {
  std::string command = fmt::format("{} unzip {}", busyBox(), PosixShellQuote(sourceZipPath));
  if (!targetDirPath.empty()) {
    if (auto err = createLinuxDirectory(targetDirPath, true, true)) return err;
    command = fmt::format("{} -d {}", command, PosixShellQuote(targetDirPath));
  }
  CliCommand cmd;
  cmd.Command = std::move(command);
  cmd.CommandPrefix = "sudo";
  cmd.Timeout = timeout;
  return AsError(Execute(cmd));
}

errors::Error LinuxHandle::CreateDirectory(const std::string& path, bool withSudo) {
  return createLinuxDirectory(path, withSudo, true);
}

errors::Error LinuxHandle::Delete(const std::string& path) { return deleteLinuxPath(path, true); }

errors::Error LinuxHandle::DeleteMatching(const std::string& pathPrefix) {
  const auto slash = pathPrefix.rfind('/');
  const std::string_view namePrefix = slash == std::string::npos
                                          ? std::string_view(pathPrefix)
                                          : std::string_view(pathPrefix).substr(slash + 1);
  if (namePrefix.empty()) {
    auto err = errors::Error::Make<RefusedDeletionError>(pathPrefix + "*");
    Log().Error(err.Text());
    return err;
  }
  CliCommand cmd;
  cmd.Command = fmt::format("rm -rf {}*", PosixShellQuote(pathPrefix));
  cmd.CommandPrefix = "sudo";
  return AsError(ExecuteCommandWithBusyBox(std::move(cmd)));
}

errors::Error LinuxHandle::CopyFileWithinDUT(const std::string& sourceDutPath,
                                             const std::string& destinationDutPath) {
  CliCommand cmd;
  cmd.Command = fmt::format("cp {} {}", PosixShellQuote(sourceDutPath),
                            PosixShellQuote(destinationDutPath));
  cmd.CommandPrefix = "sudo";
  return AsError(Execute(cmd));
}

std::string LinuxHandle::GetQmCliExecutable(const std::string& kernelRootPath) {
  auto path = e2eUtils::stringUtils::FormatString(
      kQmCliTemplate, {{"rootPath", kernelRootPath}, {"qmCliExecutable", kQmCliExecutable}});
  return path ? *path : std::string();
}

bool LinuxHandle::IsQmCliInstalled(const std::string& cliExecutable) {
  CliCommand cmd;
  cmd.Command = fmt::format("type {}", PosixShellQuote(cliExecutable));
  return Execute(cmd).has_value();
}

errors::Error LinuxHandle::InterruptProcess(std::int64_t pid) {
  CliCommand cmd;
  cmd.Command = fmt::format("kill -SIGTERM {}", pid);
  cmd.CommandPrefix = "sudo";
  auto response = ExecuteCommandWithBusyBox(std::move(cmd));
  if (response) return {};
  if (auto* failed = response.error().As<xrbclient::ExecuteOnDeviceCommandFailedError>();
      failed != nullptr && failed->Response().ExitCode == 1) {
    Log().Warnf("Cannot interrupt process with pid {}, it might have stopped already", pid);
    return {};
  }
  return response.error();
}

errors::Result<ExecuteResponse> LinuxHandle::CheckProcess(std::int64_t pid) {
  CliCommand cmd;
  cmd.Command = fmt::format("kill -0 {}", pid);
  cmd.CommandPrefix = "sudo";
  return ExecuteCommandWithBusyBox(std::move(cmd));
}

errors::Error LinuxHandle::StopAllCorvaneInstance() {
  CliCommand cmd;
  cmd.Command = fmt::format("{} ps -ef | grep -i {}", busyBox(), kCorvaneProcessPattern);
  cmd.CommandPrefix = "sudo";
  auto response = Execute(cmd);
  if (!response) return response.error();

  static const RE2 kProcessId(kProcessIdPattern);
  std::string_view listing = response->StdOut;
  while (!listing.empty()) {
    const auto newline = listing.find('\n');
    const std::string_view line = Trim(listing.substr(0, newline));
    listing = newline == std::string_view::npos ? std::string_view() : listing.substr(newline + 1);
    std::string digits;
    if (!RE2::PartialMatch(line, kProcessId, &digits)) continue;
    auto pid = ParseInt(digits);
    if (!pid) return pid.error();
    // A process that cannot be interrupted is no reason to leave the others running.
    (void)InterruptProcess(*pid);
  }
  return {};
}

errors::Error LinuxHandle::InitCorvaneInstall(const std::string& kernelRootPath,
                                              const std::string& installedCorvaneAbsFilePath) {
  const std::string region = envCfg_->GetQevEnvCredentials().QEVRegion;
  auto command = e2eUtils::stringUtils::FormatString(
      kInstallTemplate, {{"corvaneRootDir", PosixShellQuote(kernelRootPath)},
                         {"installJarPath", PosixShellQuote(installedCorvaneAbsFilePath)},
                         {"qmUser", kQmInstallUser},
                         {"QEV_REGION", PosixShellQuote(region)}});
  if (!command) return command.error();
  CliCommand cmd;
  cmd.Command = std::move(*command);
  cmd.CommandPrefix = "sudo";
  return AsError(Execute(cmd));
}

errors::Result<std::int64_t> LinuxHandle::StartKernelWithLoader(const std::string& kernelRootPath) {
  if (!stsClient_) {
    return errors::Unexpected(
        e2eUtils::qevUtils::sts::NewServiceNotInitializedError(kLinuxCliLabel));
  }
  // The root path stands inside the single-quoted script text that echo writes; the script
  // itself reads it as one shell word.
  auto command = e2eUtils::stringUtils::FormatString(
      kLoaderTemplate, {{"rootPath", EscapeForSingleQuotes(PosixShellQuote(kernelRootPath))}});
  if (!command) return errors::Unexpected(command.error());
  CliCommand start;
  start.Command = std::move(*command);
  start.CommandPrefix = "sudo";
  if (auto response = Execute(start); !response) return errors::Unexpected(response.error());

  CliCommand list;
  list.Command = fmt::format("{} ps -ef | grep -i {}", busyBox(), kLoaderProcessPattern);
  list.CommandPrefix = "sudo";
  const std::string loader = kernelRootPath + "/alts/current/distro/bin/loader";
  // The loader starts in the background: the first listing may come before it.
  const auto until = std::chrono::steady_clock::now() + loaderWait_.limit;
  std::string output;
  std::string match;
  while (true) {
    auto listing = Execute(list);
    if (!listing) return errors::Unexpected(listing.error());
    output = std::move(listing->StdOut);
    match = LoaderProcessId(output, loader);
    if (!match.empty() || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(loaderWait_.interval);
  }
  if (match.empty()) {
    return errors::Unexpected(errors::Errorf("unable to find process Id from {}", output));
  }
  auto pid = ParseInt(match);
  if (!pid) {
    return errors::Unexpected(
        errors::Errorf("unable to convert process Id {} derived from {}, with error {}", match,
                       output, pid.error().Text()));
  }
  return *pid;
}

errors::Error LinuxHandle::createGroup(const std::string& groupName, bool isSystemGroup) {
  CliCommand cmd;
  cmd.Command = isSystemGroup ? fmt::format("addgroup -S {}", PosixShellQuote(groupName))
                              : fmt::format("addgroup {}", PosixShellQuote(groupName));
  cmd.CommandPrefix = "sudo";
  auto err = AsError(ExecuteCommandWithBusyBox(std::move(cmd)));
  if (err && err.Text().find("in use") != std::string::npos) return {};
  return err;
}

errors::Error LinuxHandle::createUserInGroup(const std::string& userName, bool isSystemUser,
                                             const std::string& groupName) {
  CliCommand cmd;
  cmd.Command = isSystemUser ? fmt::format("adduser -G {} -S {}", PosixShellQuote(groupName),
                                           PosixShellQuote(userName))
                             : fmt::format("adduser -G {} {}", PosixShellQuote(groupName),
                                           PosixShellQuote(userName));
  cmd.CommandPrefix = "sudo";
  auto err = AsError(ExecuteCommandWithBusyBox(std::move(cmd)));
  if (err && err.Text().find("in use") != std::string::npos) return {};
  return err;
}

errors::Error LinuxHandle::deleteGroup(const std::string& groupName) {
  CliCommand cmd;
  cmd.Command = fmt::format("delgroup {}", PosixShellQuote(groupName));
  cmd.CommandPrefix = "sudo";
  return AsError(ExecuteCommandWithBusyBox(std::move(cmd)));
}

errors::Error LinuxHandle::deleteUser(const std::string& userName) {
  CliCommand cmd;
  cmd.Command = fmt::format("deluser {}", PosixShellQuote(userName));
  cmd.CommandPrefix = "sudo";
  return AsError(ExecuteCommandWithBusyBox(std::move(cmd)));
}

errors::Error LinuxHandle::CreateSystemUserAndGroup() {
  if (auto err = createGroup(kQmGroup, true)) return err;
  return createUserInGroup(kQmUser, true, kQmGroup);
}

errors::Error LinuxHandle::DeleteSystemUserNameAndGroup(bool ignoreErr) {
  // The user goes first: busybox keeps a group that is still a user's primary group.
  if (auto err = deleteUser(kQmUser); err && !ignoreErr) return err;
  auto err = deleteGroup(kQmGroup);
  return ignoreErr ? errors::Error() : err;
}

errors::Error LinuxHandle::Setup(const std::string& tempTestDir) {
  // The folder may not exist yet and is made again at once, so neither result matters.
  (void)deleteLinuxPath(tempTestDir, false);
  (void)createLinuxDirectory(tempTestDir, false, false);
  return CopyBusyBoxToDevice();
}

errors::Error LinuxHandle::CleanUp(const std::string& tempTestDir) {
  if (auto err = deleteLinuxPath(tempTestDir, false)) {
    return errors::WrapText(
        fmt::format("deleting directory {} failed with error: {}", tempTestDir, err.Text()), err);
  }
  return {};
}

}  // namespace dut::cliOperations::handle::linux

// The Linux device's prerequisite checks and the busybox copy.
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dut/cliOperations/handle/common/shellQuote.h"
#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/linux/text.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/stringUtils/stringUtils.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "internal/asciicase/asciicase.h"

namespace dut::cliOperations::handle::linux {
namespace {

using common::PosixShellQuote;

using detail::Log;
using detail::Trim;

// TrimQuotes: `text` without the double-quote characters at its start and end.
std::string TrimQuotes(const std::string& text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

// ParentOnDevice: `path` split at "/" with its last piece dropped, joined again with "/".
std::string ParentOnDevice(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash);
}

// JoinFailures: the failures' texts, each after a blank, a line feed and a blank.
std::string JoinFailures(const std::vector<errors::Error>& failures) {
  std::string text;
  for (const errors::Error& failure : failures) text = fmt::format("{} \n {}", text, failure.Text());
  return text;
}

// Sudo: `command` behind "sudo", no busybox.
CliCommand Sudo(std::string command) {
  CliCommand cmd;
  cmd.Command = std::move(command);
  cmd.CommandPrefix = "sudo";
  return cmd;
}

}  // namespace

errors::Error LinuxHandle::CheckSudo() {
  auto response = Execute(Sudo("id -u"));
  if (!response) return errors::WrapText("your device doesn't have sudo permissions", response.error());
  if (Trim(response->StdOut) != "0") return errors::New("your device doesn't have root permissions");
  return {};
}

errors::Error LinuxHandle::CheckCommands() {
  std::vector<std::string> missing;
  for (const char* command : kRequiredCommands) {
    CliCommand cmd;
    cmd.Command = fmt::format("{} which {}", busyBox(), command);
    if (!Execute(cmd)) missing.push_back(command);
  }
  if (missing.empty()) return {};
  return errors::Errorf(
      "The following command(s) are not present in your device - {}. Please make sure these "
      "commands are present in your device.",
      fmt::join(missing, ", "));
}

errors::Error LinuxHandle::CheckPython(const std::string& version) {
  if (auto response = Execute(Sudo(fmt::format("python{} --version", PosixShellQuote(version))));
      !response) {
    return errors::WrapText(fmt::format("your device doesn't have python{} installed", version),
                            response.error());
  }
  return {};
}

errors::Error LinuxHandle::CheckPip(const std::string& version) {
  if (auto response = Execute(Sudo(fmt::format("pip{} --version", PosixShellQuote(version))));
      !response) {
    return errors::WrapText(fmt::format("your device doesn't have pip{} installed", version),
                            response.error());
  }
  return {};
}

errors::Error LinuxHandle::CheckDocker() {
  if (auto response = Execute(Sudo("docker ps")); !response) {
    return errors::WrapText(
        "Docker is expected to be running on device, to support Docker Application Manager",
        response.error());
  }
  return {};
}

errors::Error LinuxHandle::CheckDependencies() {
  std::vector<errors::Error> failures;
  if (auto err = CheckSudo()) failures.push_back(err);
  if (auto err = CheckCommands()) failures.push_back(err);
  if (failures.empty()) return {};
  Log().Warnf("Encountered failure running pretest validation with {}", JoinFailures(failures));
  return errors::New("Test execution environment check failed");
}

errors::Result<std::string> LinuxHandle::GetJavaVersion() {
  CliCommand cmd;
  cmd.Command = "java -version 2>&1";
  cmd.Timeout = e2eUtils::timeoutcalculator::GetTimeoutDuration(
      e2eUtils::timeoutcalculator::TimeoutType::JavaVersionCommandTimeout);
  return javaVersion(cmd, [this] { return fetchEnvVariable("PATH"); });
}

errors::Error LinuxHandle::CopyBusyBoxToDevice() {
  xrbclient::models::GetContextValueRequest query;
  query.JsonPath = kArchContextPath;
  auto arch_value = Client()->GetContextValue(std::move(query));
  if (!arch_value) return arch_value.error();

  const std::string arch = TrimQuotes(arch_value->Value);
  Log().Info("Device architecture: " + arch);
  const std::string lower = ::internal::asciicase::ToLower(arch);
  if (std::find(std::begin(kSupportedArchitectures), std::end(kSupportedArchitectures), lower) ==
      std::end(kSupportedArchitectures)) {
    return errors::Errorf("only the following CPU architectures are supported : {}, {}, {}, {}",
                          kSupportedArchitectures[0], kSupportedArchitectures[1],
                          kSupportedArchitectures[2], kSupportedArchitectures[3]);
  }

  auto executable = e2eUtils::stringUtils::ExecutablePath();
  if (!executable) return executable.error();
  // The architecture is one of the four names (in some letter case), so it adds no folder.
  const std::filesystem::path source = std::filesystem::path(*executable).parent_path() /
                                       "suite" / "resources" / "busybox" / ("busybox-" + arch);

  if (auto err = createLinuxDirectory(ParentOnDevice(busyBoxPath_), false, false)) return err;
  if (auto err = CopyFileToDut(source.string(), busyBoxPath_)) return err;

  CliCommand chmod;
  chmod.Command = fmt::format("chmod +x {}", busyBox());
  if (auto response = Execute(chmod); !response) {
    return errors::WrapText("error setting busybox to run as executable", response.error());
  }
  return {};
}

}  // namespace dut::cliOperations::handle::linux

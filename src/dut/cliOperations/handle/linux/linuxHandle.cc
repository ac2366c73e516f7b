#include "dut/cliOperations/handle/linux/linuxHandle.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "e2eUtils/logging/logging.h"
#include "e2eUtils/stringUtils/stringUtils.h"

namespace dut::cliOperations::handle::linux {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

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

}  // namespace

LinuxHandle::LinuxHandle(std::shared_ptr<xrbclient::Client> client)
    : CommonActions(std::move(client)) {}

errors::Result<std::shared_ptr<CliActionsI>> NewLinuxHandle(
    std::shared_ptr<xrbclient::Client> client) {
  return std::make_shared<LinuxHandle>(std::move(client));
}

errors::Error LinuxHandle::CheckDependencies() { Unsupported(); }

errors::Result<ExecuteResponse> LinuxHandle::ExecuteCommandWithBusyBox(CliCommand cmd) {
  cmd.Command = fmt::format("{} {}", busyBoxPath_, cmd.Command);
  return Execute(cmd);
}

errors::Error LinuxHandle::createLinuxDirectory(const std::string& path, bool withSudo,
                                                bool withBusybox) {
  CliCommand cmd;
  cmd.Command = fmt::format("mkdir -p {}", path);
  if (withSudo) cmd.CommandPrefix = "sudo";
  auto response = withBusybox ? ExecuteCommandWithBusyBox(std::move(cmd)) : Execute(cmd);
  if (!response) return response.error();
  return {};
}

errors::Error LinuxHandle::deleteLinuxPath(const std::string& path, bool withBusyBox) {
  CliCommand cmd;
  cmd.Command = fmt::format("rm -rf {}", path);
  cmd.CommandPrefix = "sudo";
  auto response = withBusyBox ? ExecuteCommandWithBusyBox(std::move(cmd)) : Execute(cmd);
  if (!response) return response.error();
  return {};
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

errors::Error LinuxHandle::CopyBusyBoxToDevice() {
  xrbclient::models::GetContextValueRequest query;
  query.JsonPath = kArchContextPath;
  auto arch_value = Client()->GetContextValue(std::move(query));
  if (!arch_value) return arch_value.error();

  const std::string arch = TrimQuotes(arch_value->Value);
  e2eUtils::logging::StandardLogger().Info("Device architecture: " + arch);
  const std::string lower = Lower(arch);
  if (std::find(std::begin(kSupportedArchitectures), std::end(kSupportedArchitectures), lower) ==
      std::end(kSupportedArchitectures)) {
    return errors::Errorf("only the following CPU architectures are supported : {}, {}, {}, {}",
                          kSupportedArchitectures[0], kSupportedArchitectures[1],
                          kSupportedArchitectures[2], kSupportedArchitectures[3]);
  }

  auto executable = e2eUtils::stringUtils::ExecutablePath();
  if (!executable) return executable.error();
  const std::filesystem::path source = std::filesystem::path(*executable).parent_path() /
                                       "suite" / "resources" / "busybox" / ("busybox-" + arch);

  if (auto err = createLinuxDirectory(ParentOnDevice(busyBoxPath_), false, false)) return err;
  if (auto err = CopyFileToDut(source.string(), busyBoxPath_)) return err;

  CliCommand chmod;
  chmod.Command = fmt::format("chmod +x {}", busyBoxPath_);
  if (auto response = Execute(chmod); !response) {
    return errors::WrapText("error setting busybox to run as executable", response.error());
  }
  return {};
}

}  // namespace dut::cliOperations::handle::linux

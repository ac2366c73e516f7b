#include "dut/cliOperations/handle/common/commonActions.h"

#include <fmt/format.h>

#include "e2eUtils/logging/logging.h"

namespace dut::cliOperations::handle::common {
namespace {

e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

}  // namespace

CommonActions::CommonActions(std::shared_ptr<xrbclient::Client> client)
    : client_(std::move(client)) {}

void CommonActions::Unsupported() { throw UnsupportedOsAction(); }

errors::Result<ExecuteResponse> CommonActions::Execute(const CliCommand& cmd) {
  std::string command_line = cmd.Command;
  if (!cmd.CommandPrefix.empty()) command_line = cmd.CommandPrefix + " " + command_line;
  Log().Debugf("Command executing on DUT: {}", command_line);
  if (cmd.EnvVars) {
    Log().Debugf("Envars for command executing on DUT: {}", EnvVarsDetail(*cmd.EnvVars));
  }
  xrbclient::models::ExecuteOnDeviceRequest req;
  req.Command.CommandLine = std::move(command_line);
  req.Command.EnvVars = cmd.EnvVars;
  req.Command.Timeout = cmd.Timeout;
  auto response = client_->ExecuteOnDevice(std::move(req));
  if (!response) return errors::Unexpected(response.error());
  if (!cmd.DisableStdoutDebugLogging) {
    Log().Debugf("Command stdout response: {}", response->StdOut);
  }
  if (!cmd.DisableStdErrDebugLogging) {
    Log().Debugf("Command stderr response: {}", response->StdErr);
  }
  return std::move(*response);
}

errors::Error CommonActions::CopyFileToDut(const std::string& sourcePcPath,
                                           const std::string& targetDutPath) {
  xrbclient::models::CopyToDeviceRequest req;
  req.SourcePath = sourcePcPath;
  req.TargetPath = targetDutPath;
  req.UseSudo = false;
  auto response = client_->CopyToDevice(std::move(req));
  if (!response) return response.error();
  return {};
}

// Operations that a device handle supplies when its system supports them.
errors::Error CommonActions::CheckCommands() { Unsupported(); }
errors::Error CommonActions::CheckDocker() { Unsupported(); }
errors::Error CommonActions::CheckPip(const std::string&) { Unsupported(); }
errors::Error CommonActions::CheckPython(const std::string&) { Unsupported(); }
errors::Error CommonActions::CheckSudo() { Unsupported(); }
errors::Error CommonActions::CleanUp(const std::string&) { Unsupported(); }
errors::Error CommonActions::CopyBusyBoxToDevice() { Unsupported(); }
errors::Result<Bytes> CommonActions::CopyFileFromDut(const std::string&, const std::string&) {
  Unsupported();
}
errors::Error CommonActions::CopyFileWithinDUT(const std::string&, const std::string&) {
  Unsupported();
}
errors::Error CommonActions::CreateDirectory(const std::string&, bool) { Unsupported(); }
errors::Error CommonActions::CreateSystemUserAndGroup() { Unsupported(); }
errors::Error CommonActions::Delete(const std::string&) { Unsupported(); }
errors::Error CommonActions::DeleteSystemUserNameAndGroup(bool) { Unsupported(); }
std::string CommonActions::GetQmCliExecutable(const std::string&) { Unsupported(); }
errors::Result<std::string> CommonActions::GetJavaVersion() { Unsupported(); }
errors::Error CommonActions::InitCorvaneInstall(const std::string&, const std::string&) {
  Unsupported();
}
errors::Error CommonActions::InterruptProcess(std::int64_t) { Unsupported(); }
bool CommonActions::IsQmCliInstalled(const std::string&) { Unsupported(); }
errors::Result<std::string> CommonActions::ParseVersion(const std::string&) { Unsupported(); }
errors::Result<Bytes> CommonActions::ReadFileFromDut(const std::string&) { Unsupported(); }
void CommonActions::SetBusyBoxPath(const std::string&) { Unsupported(); }
errors::Error CommonActions::Setup(const std::string&) { Unsupported(); }
errors::Result<std::int64_t> CommonActions::StartKernelWithLoader(const std::string&) {
  Unsupported();
}
errors::Error CommonActions::StopAllCorvaneInstance() { Unsupported(); }
errors::Error CommonActions::UnzipFileInDut(const std::string&, const std::string&,
                                            std::chrono::nanoseconds) {
  Unsupported();
}
errors::Error CommonActions::WriteFileToDut(const Bytes&, const std::string&) { Unsupported(); }
errors::Error CommonActions::RemoveBusyBoxFromDevice() { Unsupported(); }

std::string QuotedText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string EnvVarsDetail(const std::map<std::string, std::string>& env) {
  std::string out = "map[string]string{";
  bool first = true;
  for (const auto& [key, value] : env) {
    if (!first) out += ", ";
    first = false;
    out += QuotedText(key) + ":" + QuotedText(value);
  }
  out += "}";
  return out;
}

}  // namespace dut::cliOperations::handle::common

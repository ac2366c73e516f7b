#include "dut/cliOperations/handle/common/commonActions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <re2/re2.h>

#include "e2eUtils/logging/logging.h"
#include "internal/blanks/blanks.h"
#include "internal/ostext/ostext.h"
#include "internal/quote/quote.h"

namespace dut::cliOperations::handle::common {
namespace {

e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

errors::Error ErrnoError(std::string_view op, const std::string& path, int err) {
  return errors::Errorf("{} {}: {}", op, path, ::internal::ostext::ErrnoText(err));
}

// cleanupTempFile: closes and removes the host temporary file; failures are only logged.
void cleanupTempFile(int fd, const std::string& path) {
  if (::close(fd) != 0) {
    Log().Debugf("Close file with error: {}", ErrnoError("close", path, errno).Text());
  }
  if (::unlink(path.c_str()) != 0) {
    Log().Debugf("Remove file with error: {}", ErrnoError("remove", path, errno).Text());
    Log().Warnf("Temporary file {} was not removed successfully", path);
  }
}

// WriteAll: writes every byte of `bytes` to `fd` from its start, replacing its content.
errors::Error WriteAll(int fd, const std::string& path, const Bytes& bytes) {
  if (::ftruncate(fd, 0) != 0) return ErrnoError("write", path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("write", path, errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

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

errors::Error CommonActions::WriteFileToDut(const Bytes& bytes,
                                            const std::string& targetDutPath) {
  // The host's default temporary folder: TMPDIR when set, else /tmp.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string path = (folder / "xrb-componentXXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return ErrnoError("open", path, errno);
  if (auto err = WriteAll(fd, path, bytes)) {
    cleanupTempFile(fd, path);
    return err;
  }
  if (auto err = CopyFileToDut(path, targetDutPath)) {
    cleanupTempFile(fd, path);
    return err;
  }
  cleanupTempFile(fd, path);
  return {};
}

errors::Result<std::string> CommonActions::javaVersion(
    const CliCommand& cmd, const std::function<errors::Result<std::string>()>& fetchPath) {
  auto response = Execute(cmd);
  if (!response) {
    const std::string why = response.error().Text();
    Log().Warnf("Failed to run Java version command with error: {}", why);
    if (auto path = fetchPath(); !path) {
      Log().Warnf("Encountered error looking into PATH variable: {}", path.error().Text());
    } else {
      Log().Warnf("Please ensure java is available in the PATH that XRB SSH session inherits: {}",
                  *path);
    }
    return errors::Unexpected(errors::WrapText(
        fmt::format("Failed to run Java version command with error: {}", why), response.error()));
  }
  return ParseVersion(response->StdOut);
}

errors::Result<std::string> CommonActions::ParseVersion(const std::string& output) {
  static const RE2 kVersion(R"((\d+\.\d+\.\d+|\d+\.\d+))");
  const std::string_view text = internal::blanks::Trim(output);
  const std::string_view line = text.substr(0, text.find('\n'));
  std::string version;
  if (RE2::PartialMatch(line, kVersion, &version)) return version;
  const std::string message = fmt::format("Failed to parse Java version from output: {}", line);
  Log().Error(message);
  return errors::Unexpected(errors::New(message));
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
errors::Error CommonActions::RemoveBusyBoxFromDevice() { Unsupported(); }

std::string QuotedText(const std::string& text) { return ::internal::quote::Quote(text); }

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

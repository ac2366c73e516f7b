#include "dut/cliOperations/handle/windows/windowsHandle.h"

#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "e2eUtils/logging/logging.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "internal/blanks/blanks.h"

namespace dut::cliOperations::handle::windows {
namespace {

e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

using ::internal::blanks::Trim;

CliCommand Plain(std::string command) {
  CliCommand cmd;
  cmd.Command = std::move(command);
  return cmd;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t newline = text.find('\n', start);
    lines.push_back(text.substr(start, newline - start));
    if (newline == std::string::npos) break;
    start = newline + 1;
  }
  return lines;
}

bool IsVariableName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool WindowsHandle::isPowershellDefault() { return Execute(Plain(kPowershellProbe)).has_value(); }

CliCommand WindowsHandle::addCommandLinePrefix(CliCommand cmd) {
  if (isPowershellDefault()) cmd.Command = fmt::format("{} '{}'", "Cmd.exe /c", cmd.Command);
  return cmd;
}

CliCommand WindowsHandle::addPowershellPrefix(CliCommand cmd) {
  if (!isPowershellDefault()) cmd.Command = fmt::format("{} {}", "Powershell.exe", cmd.Command);
  return cmd;
}

errors::Result<std::string> WindowsHandle::fetchEnvVariable(const std::string& enVariable) {
  if (!IsVariableName(enVariable)) {
    return errors::Unexpected(errors::Errorf("invalid environment variable name \"{}\"", enVariable));
  }
  auto response = Execute(addPowershellPrefix(Plain(fmt::format("$env:{}", enVariable))));
  if (!response) return errors::Unexpected(response.error());
  return std::move(response->StdOut);
}

errors::Result<std::string> WindowsHandle::GetJavaVersion() {
  CliCommand cmd = Plain("java -version 2>&1");
  cmd.Timeout = e2eUtils::timeoutcalculator::GetTimeoutDuration(
      e2eUtils::timeoutcalculator::TimeoutType::JavaVersionCommandTimeout);
  return javaVersion(addCommandLinePrefix(std::move(cmd)),
                     [this] { return fetchEnvVariable("path"); });
}

errors::Error WindowsHandle::checkDotnet() {
  auto response = Execute(Plain(kDotnetCheck));
  if (!response) return response.error();
  if (Trim(response->StdOut) != "True") {
    return errors::New("your device doesn't have dotnet framework 4.6.1 or above installed");
  }
  return {};
}

errors::Error WindowsHandle::checkVisualCpp() {
  auto response = Execute(addPowershellPrefix(Plain(kVisualCppQuery)));
  if (!response) {
    return errors::WrapText("error determining Visual C++ version installed on device",
                            response.error());
  }
  auto found = parseVisualCppVersion(SplitLines(response->StdOut));
  if (!found) return found.error();
  if (!*found) {
    return errors::New("your device doesn't have Visual C++ 2017 or later versions installed");
  }
  return {};
}

errors::Error WindowsHandle::checkPsExec() {
  if (auto response = Execute(Plain(kPsExecCheck)); !response) {
    return errors::WrapText(
        "PsExec was not found in your device, please ensure that PsTools is installed and PsExec "
        "is copied onto your executable path",
        response.error());
  }
  return {};
}

errors::Error WindowsHandle::CheckDependencies() {
  std::vector<errors::Error> failures;
  if (auto err = checkDotnet()) failures.push_back(err);
  if (auto err = checkVisualCpp()) failures.push_back(err);
  if (auto err = checkPsExec()) failures.push_back(err);
  if (failures.empty()) return {};
  std::string text;
  for (const errors::Error& failure : failures) text = fmt::format("{} \n {}", text, failure.Text());
  Log().Errorf("Encountered failure running pretest validation - {}", text);
  return errors::New("Test execution environment check failed");
}

errors::Result<bool> parseVisualCppVersion(const std::vector<std::string>& lines) {
  static const RE2 kRuntime(R"(Microsoft Visual C\+\+ (2017|2019|2022))");
  if (!kRuntime.ok()) return errors::Unexpected(errors::New(kRuntime.error()));
  for (const std::string& line : lines) {
    if (RE2::PartialMatch(Trim(line), kRuntime)) return true;
  }
  return false;
}

}  // namespace dut::cliOperations::handle::windows

// Package windows: the device handle of a device under test that runs Windows.
//
// On Windows the suite only checks prerequisites (the Java version, the .NET Framework, the
// Visual C++ runtime libraries and PsExec); the runner's set-up and clean-up of the temporary
// folder do nothing here, and the device's path separator is a backslash. Commands run
// without busybox and without "sudo"; before each command that depends on it the handle
// probes whether the device's default shell is PowerShell and adapts the command line:
//
//   auto handle = std::make_shared<dut::cliOperations::handle::windows::WindowsHandle>(client);
//   auto java = handle->GetJavaVersion();   // "$PSVersionTable.PSVersion.Major", then
//                                           // "Cmd.exe /c 'java -version 2>&1'" on PowerShell
//   if (auto err = handle->CheckDependencies()) { ... }   // "Test execution environment ..."
//
// Every other device operation faults with "Unsupported OS action called". The command
// lines hold no value from outside the program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dut/cliOperations/handle/common/commonActions.h"

namespace dut::cliOperations::handle::windows {

// kPowershellProbe: succeeds only where PowerShell is the default shell.
inline constexpr const char* kPowershellProbe = "$PSVersionTable.PSVersion.Major";
// kDotnetCheck: prints True when the .NET Framework release is 4.6.1 (394254) or later.
inline constexpr const char* kDotnetCheck =
    R"(Powershell.exe (Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full').Release -ge 394254)";
// kVisualCppQuery: the captions of the installed products (a PowerShell command).
inline constexpr const char* kVisualCppQuery = "$(Get-WmiObject -Class Win32_Product).Caption";
// kPsExecCheck: finds PsExec on the search path.
inline constexpr const char* kPsExecCheck = "Powershell.exe get-command psexec";

// WindowsHandle: CliActionsI for a Windows device.
class WindowsHandle : public common::CommonActions {
 public:
  explicit WindowsHandle(std::shared_ptr<xrbclient::Client> client)
      : CommonActions(std::move(client)) {}

  // CheckDependencies: the .NET, Visual C++ and PsExec checks, all three always; any failure
  // is logged at error level and gives "Test execution environment check failed".
  errors::Error CheckDependencies() override;
  // CleanUp: nothing to remove; no error.
  errors::Error CleanUp(const std::string&) override { return {}; }
  // GetJavaVersion: "java -version 2>&1" (through "Cmd.exe /c" on a PowerShell device) with the
  // Java time limit, parsed by ParseVersion; a failed command logs the device's path and gives
  // "Failed to run Java version command with error: <text>".
  errors::Result<std::string> GetJavaVersion() override;
  // OsPathSeparator: one backslash.
  std::string OsPathSeparator() override { return "\\"; }
  // Setup: nothing to prepare; no error.
  errors::Error Setup(const std::string&) override { return {}; }
  // SetBusyBoxPath (inherited) faults: Windows devices have no busybox.

  // isPowershellDefault: whether the probe command succeeds.
  bool isPowershellDefault();
  // addCommandLinePrefix: on a PowerShell device the command becomes "Cmd.exe /c '<command>'".
  CliCommand addCommandLinePrefix(CliCommand cmd);
  // addPowershellPrefix: on a Cmd device the command becomes "Powershell.exe <command>".
  CliCommand addPowershellPrefix(CliCommand cmd);
  // fetchEnvVariable: "$env:<name>" as a PowerShell command; the standard output, untrimmed.
  // A name that is not made of letters, digits and underscores is refused.
  errors::Result<std::string> fetchEnvVariable(const std::string& enVariable);
  // checkDotnet / checkVisualCpp / checkPsExec: the three prerequisite checks.
  errors::Error checkDotnet();
  errors::Error checkVisualCpp();
  errors::Error checkPsExec();
};

// parseVisualCppVersion: whether a line, trimmed, names the 2017, 2019 or 2022 Visual C++
// runtime libraries ("Microsoft Visual C++ 2019 ...").
errors::Result<bool> parseVisualCppVersion(const std::vector<std::string>& lines);

}  // namespace dut::cliOperations::handle::windows

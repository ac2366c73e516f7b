#include "dut/cliOperations/handle/windows/windowsHandle.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/log_capture.h"
#include "harness_standin/standin.h"
#include "xrbclient/client.h"

namespace dut::cliOperations::handle::windows {
namespace {

using harness_standin::ScriptEntry;

constexpr const char* kProbe = "$PSVersionTable.PSVersion.Major";
constexpr const char* kDotnet =
    R"(Powershell.exe (Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full').Release -ge 394254)";
constexpr const char* kWmi = "$(Get-WmiObject -Class Win32_Product).Caption";
constexpr const char* kPsExec = "Powershell.exe get-command psexec";

// Recorder: the scripted answers, remembering every command line in order.
class Recorder : public harness_standin::CommandAnswerer {
 public:
  explicit Recorder(std::vector<ScriptEntry> script) : script_(std::move(script)) {}
  std::optional<harness_standin::DeviceAnswer> Answer(
      const harness_standin::DeviceRequest& request) override {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(request.command);
    }
    return script_.Answer(request);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  harness_standin::ScriptedAnswerer script_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

ScriptEntry Says(std::string command, std::string out, bool repeat = false) {
  ScriptEntry entry;
  entry.command = std::move(command);
  entry.answer.stdout_bytes = std::move(out);
  entry.repeat = repeat;
  return entry;
}
ScriptEntry Fails(std::string command, std::string message, bool repeat = false) {
  ScriptEntry entry;
  entry.command = std::move(command);
  entry.answer.exit_code = 1;
  entry.answer.error_message = std::move(message);
  entry.repeat = repeat;
  return entry;
}
// Shell: the probe's answer on a device whose default shell is PowerShell or Cmd.
ScriptEntry PowerShellDevice() { return Says(kProbe, "5\r\n", true); }
ScriptEntry CmdDevice() {
  return Fails(kProbe, "'$PSVersionTable.PSVersion.Major' is not recognized", true);
}

// WindowsDevice: the handle over a real harness client that talks to the stand-in, whose
// device answers from a script.
class WindowsDevice {
 public:
  explicit WindowsDevice(std::vector<ScriptEntry> script)
      : recorder_(std::make_shared<Recorder>(std::move(script))) {
    harness_standin::Options options;
    options.secret = "sec";
    options.unique_id = "uid";
    options.answerer = recorder_;
    standin_ = std::make_unique<harness_standin::Standin>(std::move(options));
    auto port = standin_->Start();
    if (!port) throw std::runtime_error(port.error().Text());
    auto client = xrbclient::NewClient(std::to_string(*port), "sec", "uid");
    if (!client) throw std::runtime_error(client.error().Text());
    handle_ = std::make_unique<WindowsHandle>(*client);
  }
  WindowsHandle& handle() { return *handle_; }
  std::vector<std::string> Lines() const { return recorder_->Lines(); }
  bool AnyUnexpected() const {
    for (const auto& r : standin_->Requests()) {
      if (r.unexpected) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::unique_ptr<harness_standin::Standin> standin_;
  std::unique_ptr<WindowsHandle> handle_;
};

TEST(WindowsHandle, GetJavaVersionAdaptsToTheDefaultShell) {
  testing_fakes::LogCapture logs;
  struct Case {
    const char* name;
    std::vector<ScriptEntry> script;
    const char* want_version;
    const char* want_error;
    std::vector<std::string> want_lines;
    std::vector<std::string> want_warnings;
  };
  const Case cases[] = {
      {"PowerShell device",
       {PowerShellDevice(),
        Says("Cmd.exe /c 'java -version 2>&1'", "java version \"1.8.0_292\"\r\nJava(TM) SE\r\n")},
       "1.8.0", "", {kProbe, "Cmd.exe /c 'java -version 2>&1'"}, {}},
      {"Cmd device", {CmdDevice(), Says("java -version 2>&1", "openjdk version \"17.0.1\"\r\n")},
       "17.0.1", "", {kProbe, "java -version 2>&1"}, {}},
      {"PowerShell device without java",
       {PowerShellDevice(), Fails("Cmd.exe /c 'java -version 2>&1'", "exit status 1"),
        Says("$env:path", "C:\\Windows;C:\\Tools\r\n")},
       "", "Failed to run Java version command with error: exit status 1",
       {kProbe, "Cmd.exe /c 'java -version 2>&1'", kProbe, "$env:path"},
       {"warning: Failed to run Java version command with error: exit status 1",
        "warning: Please ensure java is available in the PATH that XRB SSH session inherits: "
        "C:\\Windows;C:\\Tools\r\n"}},
      {"Cmd device without java or path",
       {CmdDevice(), Fails("java -version 2>&1", "exit status 9009"),
        Fails("Powershell.exe $env:path", "no PowerShell")},
       "", "Failed to run Java version command with error: exit status 9009",
       {kProbe, "java -version 2>&1", kProbe, "Powershell.exe $env:path"},
       {"warning: Failed to run Java version command with error: exit status 9009",
        "warning: Encountered error looking into PATH variable: no PowerShell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    WindowsDevice device(c.script);
    auto version = device.handle().GetJavaVersion();
    if (*c.want_error == '\0') {
      ASSERT_TRUE(version) << version.error().Text();
      EXPECT_EQ(*version, c.want_version);
    } else {
      ASSERT_FALSE(version);
      EXPECT_EQ(version.error().Text(), c.want_error);
    }
    EXPECT_EQ(device.Lines(), c.want_lines);
    std::vector<std::string> warnings;
    for (const auto& line : logs.Lines()) {
      if (line.starts_with("warning:")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, c.want_warnings);
    EXPECT_FALSE(device.AnyUnexpected());
  }
}

TEST(WindowsHandle, CheckDependenciesRunsAllThreeChecks) {
  testing_fakes::LogCapture logs;
  const std::string wmi_on_cmd = std::string("Powershell.exe ") + kWmi;
  const std::string runtimes_2019 =
      "Microsoft Visual C++ 2013 x64 Minimum Runtime - 12.0.21005\r\n"
      "  Microsoft Visual C++ 2019 X64 Additional Runtime - 14.29.30133  \r\nPython 3.9\r\n";
  const std::string runtimes_2015 =
      "Microsoft Visual C++ 2015 x86 Minimum Runtime - 14.0.24215\r\nJava 8 Update 291\r\n";
  struct Case {
    const char* name;
    std::vector<ScriptEntry> script;
    const char* want_logged;  // "" : passes
    std::vector<std::string> want_lines;
  };
  const Case cases[] = {
      {"everything there on a PowerShell device",
       {PowerShellDevice(), Says(kDotnet, "True\r\n"), Says(kWmi, runtimes_2019),
        Says(kPsExec, "Application PsExec.exe\r\n")},
       "", {kDotnet, kProbe, kWmi, kPsExec}},
      {"everything there on a Cmd device",
       {CmdDevice(), Says(kDotnet, "True"), Says(wmi_on_cmd, "Microsoft Visual C++ 2022 X86\n"),
        Says(kPsExec, "")},
       "", {kDotnet, kProbe, wmi_on_cmd, kPsExec}},
      {"old .NET only",
       {PowerShellDevice(), Says(kDotnet, "False\r\n"), Says(kWmi, runtimes_2019),
        Says(kPsExec, "")},
       "error: Encountered failure running pretest validation -  \n your device doesn't have "
       "dotnet framework 4.6.1 or above installed",
       {kDotnet, kProbe, kWmi, kPsExec}},
      {"all three missing",
       {PowerShellDevice(), Fails(kDotnet, "exit status 1"), Says(kWmi, runtimes_2015),
        Fails(kPsExec, "not recognized")},
       "error: Encountered failure running pretest validation -  \n exit status 1 \n your device "
       "doesn't have Visual C++ 2017 or later versions installed \n PsExec was not found in your "
       "device, please ensure that PsTools is installed and PsExec is copied onto your executable "
       "path",
       {kDotnet, kProbe, kWmi, kPsExec}},
      {"product query fails",
       {PowerShellDevice(), Says(kDotnet, "True"), Fails(kWmi, "access denied"), Says(kPsExec, "")},
       "error: Encountered failure running pretest validation -  \n error determining Visual C++ "
       "version installed on device",
       {kDotnet, kProbe, kWmi, kPsExec}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    WindowsDevice device(c.script);
    const errors::Error err = device.handle().CheckDependencies();
    if (*c.want_logged == '\0') {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(logs.Count("error:"), 0u);
    } else {
      EXPECT_EQ(err.Text(), "Test execution environment check failed");
      EXPECT_TRUE(logs.Has(c.want_logged)) << ::testing::PrintToString(logs.Lines());
    }
    EXPECT_EQ(device.Lines(), c.want_lines);
    EXPECT_FALSE(device.AnyUnexpected());
  }
}

TEST(WindowsHandle, ParseVisualCppVersionLooksForTheSupportedRuntimes) {
  struct Case {
    std::vector<std::string> lines;
    bool want;
  };
  const Case cases[] = {
      {{"Microsoft Visual C++ 2017 Redistributable (x64)"}, true},
      {{"Java 8", "   Microsoft Visual C++ 2022 X64 Minimum Runtime   "}, true},
      {{"Microsoft Visual C++ 2015 Redistributable", "Microsoft Visual C++ 2012"}, false},
      {{"Microsoft Visual C 2019"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    auto found = parseVisualCppVersion(c.lines);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.want);
  }
}

TEST(WindowsHandle, OnlyItsOwnAndTheCommonOperationsAreSupported) {
  WindowsDevice device({});
  WindowsHandle& h = device.handle();
  EXPECT_FALSE(h.Setup("C:\\xrb"));
  EXPECT_FALSE(h.CleanUp("C:\\xrb"));
  EXPECT_EQ(h.OsPathSeparator(), "\\");
  const std::pair<const char*, std::function<void()>> unsupported[] = {
      {"CheckCommands", [&] { (void)h.CheckCommands(); }},
      {"CheckDocker", [&] { (void)h.CheckDocker(); }},
      {"CheckPip", [&] { (void)h.CheckPip("3"); }},
      {"CheckPython", [&] { (void)h.CheckPython("3"); }},
      {"CheckSudo", [&] { (void)h.CheckSudo(); }},
      {"CopyBusyBoxToDevice", [&] { (void)h.CopyBusyBoxToDevice(); }},
      {"CopyFileFromDut", [&] { (void)h.CopyFileFromDut("C:\\a", "/tmp/a"); }},
      {"CopyFileWithinDUT", [&] { (void)h.CopyFileWithinDUT("C:\\a", "C:\\b"); }},
      {"CreateDirectory", [&] { (void)h.CreateDirectory("C:\\a", false); }},
      {"CreateSystemUserAndGroup", [&] { (void)h.CreateSystemUserAndGroup(); }},
      {"Delete", [&] { (void)h.Delete("C:\\a"); }},
      {"DeleteSystemUserNameAndGroup", [&] { (void)h.DeleteSystemUserNameAndGroup(true); }},
      {"GetQmCliExecutable", [&] { (void)h.GetQmCliExecutable("C:\\qm"); }},
      {"InitCorvaneInstall", [&] { (void)h.InitCorvaneInstall("C:\\qm", "C:\\qm.jar"); }},
      {"InterruptProcess", [&] { (void)h.InterruptProcess(1); }},
      {"IsQmCliInstalled", [&] { (void)h.IsQmCliInstalled("C:\\qm"); }},
      {"ReadFileFromDut", [&] { (void)h.ReadFileFromDut("C:\\a"); }},
      {"SetBusyBoxPath", [&] { h.SetBusyBoxPath("C:\\busybox"); }},
      {"StartKernelWithLoader", [&] { (void)h.StartKernelWithLoader("C:\\qm"); }},
      {"StopAllCorvaneInstance", [&] { (void)h.StopAllCorvaneInstance(); }},
      {"UnzipFileInDut", [&] { (void)h.UnzipFileInDut("C:\\a.zip", "", {}); }},
  };
  for (const auto& [name, call] : unsupported) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no fault";
    } catch (const UnsupportedOsAction& fault) {
      EXPECT_STREQ(fault.what(), "Unsupported OS action called");
    }
  }
  EXPECT_TRUE(device.Lines().empty());
}

}  // namespace
}  // namespace dut::cliOperations::handle::windows

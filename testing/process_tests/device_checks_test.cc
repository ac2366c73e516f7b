// Process tests of the five device-check test cases: the built executable started as a child
// process against the harness stand-in on loopback, whose device either answers from a script
// or is the sandboxed local device (device_sandbox), where the commands run for real.
//
// The executable is copied into the test's own folder together with the busybox binary the
// Linux handle copies to the device ("suite/resources/busybox/busybox-<arch>" beside it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_sandbox/sandbox.h"
#include "device_sandbox/sandbox_answerer.h"
#include "harness_standin/standin.h"
#include "process_tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness_standin::ScriptEntry;

constexpr const char* kSecret = "dev1ce-checks-sekret";
constexpr const char* kUniqueId = "run-device-checks";
constexpr const char* kArchPath = "devicePool.features[?(@.name == 'arch')][0].value";
// The same folder is also spelled out in LinuxSetup, in the scripted "which" commands and, with a
// trailing slash, in LinuxOptions; all of them have to change together.
constexpr const char* kDutFolder = "/tmp/qmv-dut";

using process_tests::Contains;
using process_tests::Exit;
using process_tests::Failed;
using process_tests::Passed;
using process_tests::ReadFile;

// Creates missing parent folders and replaces earlier content. The stream is a temporary, so it is
// flushed and closed at the end of its statement, before the permissions are set and before anyone
// runs the file.
void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

ScriptEntry Says(std::string command, std::string out = "", bool repeat = false) {
  ScriptEntry entry;
  entry.command = std::move(command);
  entry.answer.stdout_bytes = std::move(out);
  entry.repeat = repeat;
  return entry;
}
ScriptEntry Fails(std::string command, int64_t code, std::string message = "") {
  ScriptEntry entry;
  entry.command = std::move(command);
  entry.answer.exit_code = code;
  entry.answer.error_message = std::move(message);
  return entry;
}

// LinuxSetup: the runner's preparation and removal of the device's temporary folder.
std::vector<ScriptEntry> LinuxSetup() {
  // For a copy, the command field holds the destination path on the device; the operation field is
  // what sets it apart from a command to run.
  ScriptEntry copy = Says(std::string(kDutFolder) + "/busybox", "", true);
  copy.operation = "copyToDevice";
  return {Says("sudo rm -rf /tmp/qmv-dut", "", true), Says("mkdir -p /tmp/qmv-dut", "", true),
          copy, Says("chmod +x /tmp/qmv-dut/busybox", "", true)};
}

class DeviceChecksTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and dir_
    // may be taken from it only after the call.
    std::string templ = (fs::temp_directory_path() / "qmv-device-checks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The suite as installed: the executable with its busybox binaries beside it.
    fs::create_directories(dir_ / "suite");
    fs::copy_file(QMV_TESTCASE_BIN, Binary());
  }
  void TearDown() override {
    if (standin_) standin_->Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path Binary() const { return dir_ / "suite" / "qmv2-testcase"; }
  // The first "suite" is the folder the executable sits in, the second begins the resource path
  // relative to it: for x86_64 this gives suite/suite/resources/busybox/busybox-x86_64 under dir_.
  fs::path BusyBoxResource(const std::string& arch) const {
    return dir_ / "suite" / "suite" / "resources" / "busybox" / ("busybox-" + arch);
  }

  harness_standin::Options Options(const std::string& user_data) {
    harness_standin::Options options;
    options.secret = kSecret;
    options.unique_id = kUniqueId;
    options.context["userData"] = user_data;
    return options;
  }
  harness_standin::Options LinuxOptions(const std::string& arch = "x86_64") {
    harness_standin::Options options = Options(R"({"TempResourcesDirOnDevice":"/tmp/qmv-dut/"})");
    // The quotes are part of the stored value: x86_64 is put in as "x86_64" with its quotation
    // marks, while userData above is the bare text of an object.
    options.context[kArchPath] = "\"" + arch + "\"";
    return options;
  }
  void StartStandin(harness_standin::Options options) {
    if (standin_) standin_->Stop();
    standin_ = std::make_unique<harness_standin::Standin>(std::move(options));
    auto port = standin_->Start();
    ASSERT_TRUE(port) << port.error().Text();
    port_ = *port;
  }

  // Run: the executable for test case `test` on a device of system `os`; waits for its end.
  Exit Run(const std::string& test, const std::string& os) {
    std::vector<std::string> env = {
        "XRB_SERVER_PORT=" + std::to_string(port_), std::string("XRB_SECRET=") + kSecret,
        std::string("XRB_UNIQUE_ID=") + kUniqueId,  "DUT_OPERATING_SYSTEM=" + os,
        "LOG_FOLDER_PATH=" + (dir_ / "logs").string(), "PATH=/usr/bin:/bin",
    };
    return process_tests::RunChild({.binary = Binary().string(),
                                    .args = {"-testGroup", "checks", "-test", test,
                                             "-test-artifacts-path", (dir_ / "artifacts").string()},
                                    .env = env,
                                    .folder = dir_});
  }

  // The path mirrors what Run passes: LOG_FOLDER_PATH, then the test group "checks", then the
  // test's name twice, as in logs/checks/javaVersion/javaVersion.log.
  std::string LogFile(const std::string& test) {
    return ReadFile(dir_ / "logs" / "checks" / test / (test + ".log"));
  }
  bool AnyUnexpected() const {
    for (const auto& r : standin_->Requests()) {
      if (r.unexpected) return true;
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<harness_standin::Standin> standin_;
  int port_ = 0;
};

// ---- Scripted devices ----

TEST_F(DeviceChecksTest, ScriptedLinuxDevice) {
  // The trailing space matters: a command name is appended directly, giving for example
  // "/tmp/qmv-dut/busybox which ps".
  const std::string which = "/tmp/qmv-dut/busybox which ";
  std::vector<ScriptEntry> all_commands;
  for (const char* c : {"ps", "kill", "sh", "cp", "uname", "mkfifo", "grep", "chmod", "rm", "ln",
                        "echo"}) {
    all_commands.push_back(Says(which + c));
  }
  struct Case {
    const char* test;
    std::vector<ScriptEntry> script;
    std::string want_result;
  };
  std::vector<ScriptEntry> validation = all_commands;
  validation.push_back(Says("sudo id -u", "0\n"));
  std::vector<ScriptEntry> validation_fails = all_commands;
  // The index depends on the order of the list above: ps 0, kill 1, sh 2, cp 3, uname 4, mkfifo 5.
  // The succeeding entry has to go, since the failing one added next answers the very same
  // command.
  validation_fails.erase(validation_fails.begin() + 5);  // mkfifo
  validation_fails.push_back(Fails(which + "mkfifo", 1));
  validation_fails.push_back(Says("sudo id -u", "0\n"));
  // The Java cases show the comparison: 17.0.15 passes against 1.8.0, while 1.7.0_80 fails and is
  // reported as 1.7.0, without its suffix. In the ztk case python3 answers and pip3 exits with
  // 127, so the reason names pip3 alone. The tensorflow case passes although both commands print
  // nothing.
  const Case cases[] = {
      {"javaVersion", {Says("java -version 2>&1", "openjdk version \"17.0.15\" 2025-04-15\n")},
       Passed()},
      {"javaVersion", {Says("java -version 2>&1", "java version \"1.7.0_80\"\n")},
       Failed("The java version on your device 1.7.0 does not meet minimum version requirement "
              "of 1.8.0")},
      {"preTestValidation", validation, Passed()},
      {"preTestValidation", validation_fails, Failed("Test execution environment check failed")},
      {"ztkDependencyCheck",
       {Says("sudo python3 --version", "Python 3.11.2\n"), Fails("sudo pip3 --version", 127)},
       Failed("ML ZTK dependency check failed with following reasons:  \n your device doesn't "
              "have pip3 installed")},
      {"tensorflowlitedependencycheck",
       {Says("sudo python3 --version"), Says("sudo pip3 --version")}, Passed()},
      {"dockerDependencyCheck", {Says("sudo docker ps", "CONTAINER ID\n")}, Passed()},
      {"dockerDependencyCheck", {Fails("sudo docker ps", 1, "exit status 1")},
       Failed("Docker is expected to be running on device, to support Docker Application "
              "Manager")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.test) + " " + c.want_result);
    // Every Linux run prepares the device's folder first, so these entries precede the ones
    // belonging to the case.
    std::vector<ScriptEntry> script = LinuxSetup();
    script.insert(script.end(), c.script.begin(), c.script.end());
    // The test keeps its own shared pointer beside the one in the options, so that it can still
    // ask for unused entries once the run is over.
    auto answers = std::make_shared<harness_standin::ScriptedAnswerer>(script);
    harness_standin::Options options = LinuxOptions();
    options.answerer = answers;
    StartStandin(std::move(options));
    const Exit exit = Run(c.test, "linux");
    // A failed check still ends with exit code 0; the failure shows only in the result that was
    // reported.
    EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
    EXPECT_EQ(standin_->Results(), std::vector<std::string>{c.want_result});
    EXPECT_FALSE(AnyUnexpected());
    // Guards against a check that skips a command: the right result alone would not reveal that a
    // scripted answer was never asked for.
    EXPECT_TRUE(answers->Unused().empty());
  }
}

TEST_F(DeviceChecksTest, ScriptedWindowsDevice) {
  const std::string probe = "$PSVersionTable.PSVersion.Major";
  // A raw string, so the backslashes and quotes reach the comparison exactly as written.
  const std::string dotnet =
      R"(Powershell.exe (Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full').Release -ge 394254)";
  struct Case {
    const char* test;
    std::vector<ScriptEntry> script;
    std::string want_result;  // "" : the run faults
  };
  // The last three cases have an empty script because their runs are expected to fault without any
  // device command being answered. No case has entries for preparing a folder, unlike the Linux
  // ones.
  const Case cases[] = {
      {"javaVersion",
       {Says(probe, "5", true), Says("Cmd.exe /c 'java -version 2>&1'", "java version \"1.8.0_301\"")},
       Passed()},
      {"preTestValidation",
       {Says(probe, "5", true), Says(dotnet, "False"),
        Says("$(Get-WmiObject -Class Win32_Product).Caption", "Microsoft Visual C++ 2019 X64"),
        Says("Powershell.exe get-command psexec")},
       Failed("Test execution environment check failed")},
      {"dockerDependencyCheck", {}, ""},
      {"ztkDependencyCheck", {}, ""},
      {"tensorflowlitedependencycheck", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    auto answers = std::make_shared<harness_standin::ScriptedAnswerer>(c.script);
    // The doubled backslashes are JSON escapes inside a raw string; once parsed, the folder reads
    // C:\xrb\.
    harness_standin::Options options = Options(R"({"TempResourcesDirOnDevice":"C:\\xrb\\"})");
    options.answerer = answers;
    StartStandin(std::move(options));
    const Exit exit = Run(c.test, "Windows");
    EXPECT_FALSE(AnyUnexpected());
    EXPECT_TRUE(answers->Unused().empty());
    if (c.want_result.empty()) {
      EXPECT_EQ(exit.code, 1) << exit.out << exit.err;
      EXPECT_TRUE(standin_->Results().empty());
      EXPECT_TRUE(Contains(exit.err, "Test case halted unexpectedly: Unsupported OS action called"))
          << exit.err;
    } else {
      EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
      EXPECT_EQ(standin_->Results(), std::vector<std::string>{c.want_result});
    }
  }
  EXPECT_TRUE(Contains(LogFile("preTestValidation"),
                       "Encountered failure running pretest validation - "))
      << LogFile("preTestValidation");
}

// ---- The sandboxed local device ----

class SandboxedDeviceTest : public DeviceChecksTest {
 protected:
  // The base set-up must succeed first, because the sandbox lives under dir_. A fatal assertion
  // there only returns from that function, hence the explicit HasFatalFailure check before going
  // on.
  void SetUp() override {
    DeviceChecksTest::SetUp();
    if (HasFatalFailure()) return;
    auto sandbox = device_sandbox::Sandbox::Create({.folder = (dir_ / "device").string()});
    if (!sandbox) {
      // Only a machine that cannot offer a sandbox skips the test; any other error in creating one
      // is a failure.
      if (sandbox.error().As<device_sandbox::SandboxUnavailable>() != nullptr) {
        GTEST_SKIP() << "no sandboxed device on this machine: " << sandbox.error().Text();
      }
      FAIL() << sandbox.error().Text();
    }
    // Ownership moves into a shared pointer because the answerer of each run holds the sandbox as
    // well.
    sandbox_ = std::shared_ptr<const device_sandbox::Sandbox>(std::move(*sandbox));
    arch_ = device_sandbox::MachineArchitecture();
    if (!fs::exists("/usr/bin/busybox")) GTEST_SKIP() << "no busybox on this machine";
    InstallBusyBox("exec /usr/bin/busybox \"$@\"\n");
  }

  // InstallBusyBox: the suite's busybox binary for this machine, a script around the
  // machine's own busybox whose body is `body`.
  void InstallBusyBox(const std::string& body) {
    // The file name uses arch_, so that has to be set first. Calling this again replaces the
    // script, and a later run then copies the new one to the device.
    WriteFile(BusyBoxResource(arch_), "#!/bin/sh\n" + body, fs::perms::owner_all |
                                                               fs::perms::group_read |
                                                               fs::perms::others_read);
  }
  // Shadow: a command of that name first on the device's search path.
  void Shadow(const std::string& name, const std::string& script) {
    // The device path is translated to its place on the host, where the script is written. It
    // stays there for the rest of the test, so it affects later runs too.
    auto path = sandbox_->HostPath(std::string(device_sandbox::Sandbox::kStandinBin) + "/" + name);
    ASSERT_TRUE(path) << path.error().Text();
    WriteFile(*path, "#!/bin/sh\n" + script, fs::perms::owner_all);
  }
  Exit RunOnDevice(const std::string& test, const std::string& arch = "") {
    harness_standin::Options options = LinuxOptions(arch.empty() ? arch_ : arch);
    options.answerer = std::make_shared<device_sandbox::SandboxAnswerer>(sandbox_);
    StartStandin(std::move(options));
    Exit exit = Run(test, "linux");
    EXPECT_FALSE(AnyUnexpected());
    return exit;
  }
  // DutFolderGone: the runner removed the device's temporary folder again.
  bool DutFolderGone() const {
    // A path that cannot be translated counts as not gone, so an error here cannot pass for a
    // successful removal.
    auto path = sandbox_->HostPath(kDutFolder);
    return path && !fs::exists(*path);
  }

  std::shared_ptr<const device_sandbox::Sandbox> sandbox_;
  std::string arch_;
};

TEST_F(SandboxedDeviceTest, AllFivePassOnThisMachine) {
  // The call returns an error, which is false when there is none; the argument true goes with a
  // passing Docker check, and false with the failing one in the next test.
  ASSERT_FALSE(sandbox_->InstallDockerStandin(true));
  for (const char* test : {"javaVersion", "preTestValidation", "ztkDependencyCheck",
                           "tensorflowlitedependencycheck", "dockerDependencyCheck"}) {
    SCOPED_TRACE(test);
    const Exit exit = RunOnDevice(test);
    EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
    EXPECT_EQ(standin_->Results(), std::vector<std::string>{Passed()}) << exit.out;
    EXPECT_TRUE(DutFolderGone());
  }
  // These texts are matched as the suite logs them, spelling included.
  EXPECT_TRUE(Contains(LogFile("javaVersion"), "Sucessfully validated the java version on Device"));
  EXPECT_TRUE(Contains(LogFile("dockerDependencyCheck"), "Docker dependency check passed"));
  EXPECT_TRUE(Contains(LogFile("preTestValidation"),
                       "Temporary resources on DUT are successfully removed"));
}

TEST_F(SandboxedDeviceTest, MissingPrerequisitesFailWithTheirTexts) {
  ASSERT_FALSE(sandbox_->InstallDockerStandin(false));
  Exit exit = RunOnDevice("dockerDependencyCheck");
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  EXPECT_EQ(standin_->Results(),
            std::vector<std::string>{Failed(
                "Docker is expected to be running on device, to support Docker Application "
                "Manager")});

  // python3 is not on the device's search path.
  Shadow("python3", "echo 'sh: python3: not found' >&2\nexit 127\n");
  // The shadow imitates a shell that finds no such command: a message on standard error and exit
  // code 127. pip3 is left alone, so the expected reason names only python3.
  exit = RunOnDevice("ztkDependencyCheck");
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  EXPECT_EQ(standin_->Results(),
            std::vector<std::string>{Failed("ML ZTK dependency check failed with following "
                                            "reasons:  \n your device doesn't have python3 "
                                            "installed")});

  // The device's busybox finds no mkfifo.
  InstallBusyBox(
      "if [ \"$1\" = which ] && [ \"$2\" = mkfifo ]; then exit 1; fi\n"
      "exec /usr/bin/busybox \"$@\"\n");
  // The wrapper fails just for "which mkfifo" and hands every other call to the real busybox, so
  // one command alone is missing.
  exit = RunOnDevice("preTestValidation");
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  EXPECT_EQ(standin_->Results(),
            std::vector<std::string>{Failed("Test execution environment check failed")});
  // The reported result is general; only the log names the missing command.
  EXPECT_TRUE(Contains(LogFile("preTestValidation"),
                       "The following command(s) are not present in your device - mkfifo. Please "
                       "make sure these commands are present in your device."))
      << LogFile("preTestValidation");
  EXPECT_TRUE(DutFolderGone());
}

TEST_F(SandboxedDeviceTest, UnsupportedArchitectureIsASetUpFailure) {
  // Only the architecture told to the suite changes; the sandbox and the installed busybox script
  // stay those of this machine.
  const Exit exit = RunOnDevice("javaVersion", "mips");
  // Unlike a failed check, a failed set-up ends with exit code 1, yet it still reports a result,
  // here marked "Setup Error".
  EXPECT_EQ(exit.code, 1) << exit.out << exit.err;
  EXPECT_EQ(standin_->Results(),
            std::vector<std::string>{Failed("only the following CPU architectures are supported "
                                            ": x86_64, armv6l, armv7l, aarch64",
                                            "Setup Error")});
  EXPECT_TRUE(DutFolderGone());
}

}  // namespace

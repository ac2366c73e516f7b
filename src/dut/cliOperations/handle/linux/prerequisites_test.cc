// The Linux prerequisite checks against scripted device answers.
#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"

namespace dut::cliOperations::handle::linux {
namespace {

using testing_fakes::DeviceAnswer;
using testing_fakes::Exit;
using testing_fakes::Output;

constexpr const char* kBusyBox = "/tmp/xrb/busybox";

class PrerequisitesTest : public testing::Test {
 protected:
  // Answer: a fresh handle whose device answers from `answers` (anything else succeeds
  // silently).
  void Answer(std::map<std::string, DeviceAnswer> answers) {
    client_ = std::make_shared<testing_fakes::FakeXrbClient>();
    handle_ = LinuxHandle(client_);
    handle_.SetBusyBoxPath(kBusyBox);
    client_->on_execute = testing_fakes::DeviceAnswers(std::move(answers));
  }
  static std::string Which(const std::string& command) {
    return std::string(kBusyBox) + " which " + command;
  }

  std::shared_ptr<testing_fakes::FakeXrbClient> client_;
  LinuxHandle handle_{nullptr};
  testing_fakes::LogCapture logs_;
};

TEST_F(PrerequisitesTest, SingleChecksAndTheirTexts) {
  struct Case {
    const char* name;
    std::map<std::string, DeviceAnswer> answers;
    std::function<errors::Error(LinuxHandle&)> check;
    const char* want;  // "" passes
  };
  auto sudo = [](LinuxHandle& h) { return h.CheckSudo(); };
  auto python = [](LinuxHandle& h) { return h.CheckPython("3"); };
  auto pip = [](LinuxHandle& h) { return h.CheckPip("3"); };
  auto docker = [](LinuxHandle& h) { return h.CheckDocker(); };
  auto commands = [](LinuxHandle& h) { return h.CheckCommands(); };
  const Case cases[] = {
      {"root through sudo", {{"sudo id -u", Output("0\n")}}, sudo, ""},
      {"sudo gives another user", {{"sudo id -u", Output("1000\n")}}, sudo,
       "your device doesn't have root permissions"},
      {"sudo prints nothing", {{"sudo id -u", Output("")}}, sudo,
       "your device doesn't have root permissions"},
      {"no sudo", {{"sudo id -u", Exit(1, "sudo: a password is required")}}, sudo,
       "your device doesn't have sudo permissions"},
      {"python 3 there", {}, python, ""},
      {"python 3 missing", {{"sudo python3 --version", Exit(127, "not found")}}, python,
       "your device doesn't have python3 installed"},
      {"pip 3 missing", {{"sudo pip3 --version", Exit(127)}}, pip,
       "your device doesn't have pip3 installed"},
      {"container engine runs", {}, docker, ""},
      {"container engine down", {{"sudo docker ps", Exit(1, "Cannot connect to the daemon")}},
       docker, "Docker is expected to be running on device, to support Docker Application Manager"},
      {"every command there", {}, commands, ""},
      {"mkfifo and ln missing", {{Which("mkfifo"), Exit(1)}, {Which("ln"), Exit(1)}}, commands,
       "The following command(s) are not present in your device - mkfifo, ln. Please make sure "
       "these commands are present in your device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answers);
    EXPECT_EQ(c.check(handle_).Text(), c.want);
  }
}

TEST_F(PrerequisitesTest, CheckDependenciesLogsEveryFailureAndReportsOne) {
  Answer({{"sudo id -u", Output("0\n")}});
  EXPECT_FALSE(handle_.CheckDependencies());
  EXPECT_EQ(logs_.Count("warning:"), 0u);

  Answer({{"sudo id -u", Output("501\n")}, {Which("ps"), Exit(1)}});
  EXPECT_EQ(handle_.CheckDependencies().Text(), "Test execution environment check failed");
  EXPECT_TRUE(logs_.Has(
      "warning: Encountered failure running pretest validation with  \n your device doesn't have "
      "root permissions \n The following command(s) are not present in your device - ps. Please "
      "make sure these commands are present in your device."));
  // Both checks ran: the sudo probe and all eleven command probes.
  EXPECT_EQ(client_->CommandLines().size(), 12u);
}

TEST_F(PrerequisitesTest, GetJavaVersionParsesOrExplainsThePath) {
  struct Case {
    const char* name;
    std::map<std::string, DeviceAnswer> answers;
    const char* want_version;
    const char* want_error;
    std::vector<std::string> want_warnings;
  };
  const std::string printenv = "sudo /tmp/xrb/busybox printenv PATH";
  const Case cases[] = {
      {"java 17", {{"java -version 2>&1", Output("openjdk version \"17.0.1\" 2021-10-19\nmore\n")}},
       "17.0.1", "", {}},
      {"no version in the output", {{"java -version 2>&1", Output("bash: java: not found\n")}}, "",
       "Failed to parse Java version from output: bash: java: not found", {}},
      {"no java",
       {{"java -version 2>&1", Exit(127, "exit status 127")},
        {printenv, Output("/usr/sbin:/usr/bin\n")}},
       "", "Failed to run Java version command with error: exit status 127",
       {"warning: Failed to run Java version command with error: exit status 127",
        "warning: Please ensure java is available in the PATH that XRB SSH session inherits: "
        "/usr/sbin:/usr/bin\n"}},
      {"timed out and no PATH",
       {{"java -version 2>&1", testing_fakes::TimedOut("command timed out")},
        {printenv, Exit(1, "no PATH")}},
       "", "Failed to run Java version command with error: command timed out",
       {"warning: Failed to run Java version command with error: command timed out",
        "warning: Encountered error looking into PATH variable: no PATH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    Answer(c.answers);
    auto version = handle_.GetJavaVersion();
    if (*c.want_error == '\0') {
      ASSERT_TRUE(version) << version.error().Text();
      EXPECT_EQ(*version, c.want_version);
    } else {
      ASSERT_FALSE(version);
      EXPECT_EQ(version.error().Text(), c.want_error);
    }
    std::vector<std::string> warnings;
    for (const auto& line : logs_.Lines()) {
      if (line.starts_with("warning:")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, c.want_warnings);
  }
}

TEST_F(PrerequisitesTest, FailedChecksKeepTheHarnessErrorAsTheirCause) {
  Answer({{"sudo docker ps", Exit(1, "daemon down")}});
  const errors::Error err = handle_.CheckDocker();
  auto* failed = err.As<xrbclient::ExecuteOnDeviceCommandFailedError>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Text(), "daemon down");
}

}  // namespace
}  // namespace dut::cliOperations::handle::linux

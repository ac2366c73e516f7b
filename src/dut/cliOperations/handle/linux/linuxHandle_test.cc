#include "dut/cliOperations/handle/linux/linuxHandle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/files.h"
#include "fakes/log_capture.h"
#include "fakes/no_call_sts.h"
#include "qev/session/session_test_util.h"

namespace dut::cliOperations::handle::linux {
namespace {

using xrbclient::models::ExecuteOnDeviceRequest;
using xrbclient::models::ExecuteOnDeviceResponse;
using xrbclient::models::GetContextValueRequest;
using xrbclient::models::GetContextValueResponse;

using testing_fakes::NoCallStsHelper;

class LinuxHandleTest : public testing::Test {
 protected:
  void SetUp() override {
    handle_.SetBusyBoxPath("/tmp/xrb/busybox");
    handle_.SetLoaderListingWait({.interval = {}, .limit = {}});
    Arch("\"x86_64\"");
  }
  // Arch: the JSON text the harness gives for the device's architecture.
  void Arch(std::string value) {
    client_->on_context = [value](const GetContextValueRequest&) {
      GetContextValueResponse response;
      response.Value = value;
      return errors::Result<GetContextValueResponse>(response);
    };
  }
  // FailCommand: the device command `line` exits with 1 and the text `message`.
  void FailCommand(std::string line, std::string message) {
    client_->on_execute = [line, message](const ExecuteOnDeviceRequest& req) {
      if (req.Command.CommandLine == line) {
        return errors::Result<ExecuteOnDeviceResponse>(
            errors::Unexpected(testing_fakes::FakeXrbClient::Failed(1, message)));
      }
      return errors::Result<ExecuteOnDeviceResponse>(ExecuteOnDeviceResponse{});
    };
  }

  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
  std::shared_ptr<e2eUtils::qevUtils::sts::StsUtilsI> sts_ = std::make_shared<NoCallStsHelper>();
  LinuxHandle handle_{client_, sts_};
};

TEST_F(LinuxHandleTest, SetupRemakesTheFolderAndPlacesBusyBox) {
  Arch("\"X86_64\"");
  ASSERT_FALSE(handle_.Setup("/tmp/xrb"));
  EXPECT_EQ(client_->CommandLines(),
            (std::vector<std::string>{"sudo rm -rf /tmp/xrb", "mkdir -p /tmp/xrb",
                                      "mkdir -p /tmp/xrb", "chmod +x /tmp/xrb/busybox"}));
  ASSERT_EQ(client_->Contexts().size(), 1u);
  EXPECT_EQ(client_->Contexts()[0].JsonPath, "devicePool.features[?(@.name == 'arch')][0].value");
  ASSERT_EQ(client_->Copies().size(), 1u);
  const auto copy = client_->Copies()[0];
  // The host file keeps the architecture's letter case as the harness wrote it.
  EXPECT_TRUE(copy.SourcePath.ends_with("/suite/resources/busybox/busybox-X86_64"))
      << copy.SourcePath;
  EXPECT_EQ(copy.TargetPath, "/tmp/xrb/busybox");
  EXPECT_FALSE(copy.UseSudo);
}

TEST_F(LinuxHandleTest, SetupIgnoresTheFolderCommandsButNotTheCopy) {
  client_->on_execute = [](const ExecuteOnDeviceRequest& req) {
    if (req.Command.CommandLine.starts_with("chmod")) {
      return errors::Result<ExecuteOnDeviceResponse>(ExecuteOnDeviceResponse{});
    }
    return errors::Result<ExecuteOnDeviceResponse>(
        errors::Unexpected(testing_fakes::FakeXrbClient::Failed(1, "denied")));
  };
  // The first two failures are ignored; the busybox folder's mkdir failure is returned.
  EXPECT_EQ(handle_.Setup("/tmp/xrb").Text(), "denied");
  EXPECT_EQ(client_->CommandLines().size(), 3u);
  EXPECT_TRUE(client_->Copies().empty());
}

TEST_F(LinuxHandleTest, CopyBusyBoxToDeviceFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* want;
    size_t want_copies;
  };
  const Case cases[] = {
      {"unsupported architecture", [&] { Arch("\"mips\""); },
       "only the following CPU architectures are supported : x86_64, armv6l, armv7l, aarch64", 0},
      {"context query fails",
       [&] {
         client_->on_context = [](const GetContextValueRequest&) {
           return errors::Result<GetContextValueResponse>(
               errors::Unexpected(errors::New("no such path")));
         };
       },
       "no such path", 0},
      {"chmod fails", [&] { FailCommand("chmod +x /tmp/xrb/busybox", "read-only"); },
       "error setting busybox to run as executable", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = std::make_shared<testing_fakes::FakeXrbClient>();
    handle_ = LinuxHandle(client_, sts_);
    handle_.SetBusyBoxPath("/tmp/xrb/busybox");
    Arch("\"aarch64\"");
    c.arrange();
    EXPECT_EQ(handle_.CopyBusyBoxToDevice().Text(), c.want);
    EXPECT_EQ(client_->Copies().size(), c.want_copies);
  }
}

TEST_F(LinuxHandleTest, CleanUpRemovesTheFolderAndNamesAFailure) {
  ASSERT_FALSE(handle_.CleanUp("/tmp/xrb"));
  EXPECT_EQ(client_->CommandLines(), std::vector<std::string>{"sudo rm -rf /tmp/xrb"});

  FailCommand("sudo rm -rf /tmp/xrb", "busy");
  EXPECT_EQ(handle_.CleanUp("/tmp/xrb").Text(),
            "deleting directory /tmp/xrb failed with error: busy");
}

// The values in the table below hold a quote, a blank and a semicolon; each must reach the
// device as one shell word.
constexpr const char* kOddPath = "/dut/it's a;dir";
constexpr const char* kOddBusyBox = "/tmp/q'x; y/busybox";
#define QP R"('/dut/it'\''s a;dir')"
#define BB R"('/tmp/q'\''x; y/busybox')"

class CommandLinesTest : public LinuxHandleTest {
 protected:
  void SetUp() override {
    handle_.SetBusyBoxPath(kOddBusyBox);
    Arch("\"x86_64\"");
    client_->on_execute = testing_fakes::DeviceAnswers({
        {"sudo id -u", testing_fakes::Output("0\n")},
        {"java -version 2>&1", testing_fakes::Output("openjdk version \"11.0.2\"\n")},
        {"sudo " BB " ps -ef | grep -i bin/loader",
         testing_fakes::Output("77 root 0:00 /dut/it's a;dir/alts/current/distro/bin/loader\n")},
    });
    if (const char* region = std::getenv("QEV_REGION")) old_region_ = region;
    ::setenv("QEV_REGION", "eu-x; y", 1);
  }
  void TearDown() override {
    if (old_region_) {
      ::setenv("QEV_REGION", old_region_->c_str(), 1);
    } else {
      ::unsetenv("QEV_REGION");
    }
  }
  std::optional<std::string> old_region_;
};

TEST_F(CommandLinesTest, EveryOperationSendsItsCommandLineWithValuesQuoted) {
  using std::chrono::nanoseconds;
  const std::string host_file =
      (std::filesystem::temp_directory_path() / "qmv-linux-copy-test").string();
  const nanoseconds java_limit = e2eUtils::timeoutcalculator::GetTimeoutDuration(
      e2eUtils::timeoutcalculator::TimeoutType::JavaVersionCommandTimeout);
  std::vector<std::string> which;
  for (const char* command : kRequiredCommands) which.push_back(BB " which " + std::string(command));
  std::vector<std::string> dependencies = which;
  dependencies.insert(dependencies.begin(), "sudo id -u");

  struct Case {
    const char* name;
    std::function<bool()> call;  // whether the operation succeeded
    std::vector<std::string> want;
    std::vector<nanoseconds> timeouts = {};  // empty: every time limit 0
  };
  auto ok = [](const errors::Error& err) { return !err; };
  const Case cases[] = {
      {"ReadFileFromDut", [&] { return handle_.ReadFileFromDut(kOddPath).has_value(); },
       {"sudo " BB " cat " QP}},
      {"CopyFileFromDut",
       [&] { return handle_.CopyFileFromDut(kOddPath, host_file).has_value(); },
       {"sudo " BB " cat " QP}},
      {"CopyFileWithinDUT",
       [&] { return ok(handle_.CopyFileWithinDUT(kOddPath, std::string(kOddPath) + "2")); },
       {R"(sudo cp '/dut/it'\''s a;dir' '/dut/it'\''s a;dir2')"}},
      {"CreateDirectory with sudo", [&] { return ok(handle_.CreateDirectory(kOddPath, true)); },
       {"sudo " BB " mkdir -p " QP}},
      {"CreateDirectory without sudo",
       [&] { return ok(handle_.CreateDirectory(kOddPath, false)); }, {BB " mkdir -p " QP}},
      {"Delete", [&] { return ok(handle_.Delete(kOddPath)); }, {"sudo " BB " rm -rf " QP}},
      {"DeleteMatching",
       [&] { return ok(handle_.DeleteMatching(std::string(kOddPath) + "/xrb-")); },
       {"sudo " BB R"( rm -rf '/dut/it'\''s a;dir/xrb-'*)"}},
      {"UnzipFileInDut into a folder",
       [&] {
         return ok(handle_.UnzipFileInDut(std::string(kOddPath) + ".zip", kOddPath,
                                          std::chrono::seconds(5)));
       },
       {"sudo " BB " mkdir -p " QP, "sudo " BB R"( unzip '/dut/it'\''s a;dir.zip' -d )" QP},
       {nanoseconds(0), std::chrono::seconds(5)}},
      {"UnzipFileInDut here",
       [&] {
         return ok(handle_.UnzipFileInDut(std::string(kOddPath) + ".zip", "",
                                          std::chrono::seconds(7)));
       },
       {"sudo " BB R"( unzip '/dut/it'\''s a;dir.zip')"},
       {std::chrono::seconds(7)}},
      {"IsQmCliInstalled", [&] { return handle_.IsQmCliInstalled(kOddPath); }, {"type " QP}},
      {"InterruptProcess", [&] { return ok(handle_.InterruptProcess(42)); },
       {"sudo " BB " kill -SIGTERM 42"}},
      {"StopAllCorvaneInstance", [&] { return ok(handle_.StopAllCorvaneInstance()); },
       {"sudo " BB " ps -ef | grep -i quillmarsh.jar"}},
      {"InitCorvaneInstall",
       [&] {
         return ok(handle_.InitCorvaneInstall(kOddPath, std::string(kOddPath) + "/lib/Corvane.jar"));
       },
       {"sudo java -Droot=" QP " -Dlog.store=FILE -jar  -Dlog.level=DEBUG "
        R"('/dut/it'\''s a;dir/lib/Corvane.jar' --qev-region 'eu-x; y' )"
        "-u xrb_qmc_user:xrb_qmc_group --start false"}},
      {"StartKernelWithLoader", [&] { return handle_.StartKernelWithLoader(kOddPath) == 77; },
       {R"(sudo echo 'sudo chmod +x '\''/dut/it'\''\'\'''\''s a;dir'\''/alts/current/distro/bin/loader && sudo '\''/dut/it'\''\'\'''\''s a;dir'\''/alts/current/distro/bin/loader &' > runLoader.sh && sudo chmod +x ./runLoader.sh && sudo ./runLoader.sh </dev/null >/dev/null 2>&1 &)",
        "sudo " BB " ps -ef | grep -i bin/loader"}},
      {"CreateSystemUserAndGroup", [&] { return ok(handle_.CreateSystemUserAndGroup()); },
       {"sudo " BB " addgroup -S xrb_qmc_group",
        "sudo " BB " adduser -G xrb_qmc_group -S xrb_qmc_user"}},
      {"DeleteSystemUserNameAndGroup",
       [&] { return ok(handle_.DeleteSystemUserNameAndGroup(false)); },
       {"sudo " BB " deluser xrb_qmc_user", "sudo " BB " delgroup xrb_qmc_group"}},
      {"Setup", [&] { return ok(handle_.Setup(kOddPath)); },
       {"sudo rm -rf " QP, "mkdir -p " QP, R"(mkdir -p '/tmp/q'\''x; y')", "chmod +x " BB}},
      {"CleanUp", [&] { return ok(handle_.CleanUp(kOddPath)); }, {"sudo rm -rf " QP}},
      {"CheckSudo", [&] { return ok(handle_.CheckSudo()); }, {"sudo id -u"}},
      {"CheckCommands", [&] { return ok(handle_.CheckCommands()); }, which},
      {"CheckDependencies", [&] { return ok(handle_.CheckDependencies()); }, dependencies},
      {"CheckPython", [&] { return ok(handle_.CheckPython("3; reboot")); },
       {"sudo python'3; reboot' --version"}},
      {"CheckPip", [&] { return ok(handle_.CheckPip("3")); }, {"sudo pip3 --version"}},
      {"CheckDocker", [&] { return ok(handle_.CheckDocker()); }, {"sudo docker ps"}},
      {"GetJavaVersion", [&] { return handle_.GetJavaVersion() == "11.0.2"; },
       {"java -version 2>&1"}, {java_limit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = client_->Executes().size();
    EXPECT_TRUE(c.call());
    const auto executes = client_->Executes();
    std::vector<std::string> lines;
    std::vector<nanoseconds> timeouts;
    for (size_t i = before; i < executes.size(); ++i) {
      lines.push_back(executes[i].Command.CommandLine);
      timeouts.push_back(executes[i].Command.Timeout);
      EXPECT_FALSE(executes[i].Command.EnvVars.has_value());
      EXPECT_EQ(executes[i].DeviceName, "");
    }
    EXPECT_EQ(lines, c.want);
    EXPECT_EQ(timeouts, c.timeouts.empty() ? std::vector<nanoseconds>(c.want.size()) : c.timeouts);
  }
  std::filesystem::remove(host_file);
}

TEST_F(CommandLinesTest, LoaderScriptNamesTheInstallRootAsOneWord) {
  ASSERT_TRUE(handle_.StartKernelWithLoader(kOddPath));
  // Let /bin/sh run the part of the command that writes the script, in a scratch folder.
  std::string line = client_->CommandLines().at(0);
  ASSERT_TRUE(line.starts_with("sudo "));
  line = line.substr(5, line.find(" && sudo chmod +x ./runLoader.sh") - 5);
  std::string templ = (std::filesystem::temp_directory_path() / "qmv-loader-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const std::string command = "cd '" + templ + "' && " + line;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(std::filesystem::path(templ) / "runLoader.sh");
  std::stringstream script;
  script << in.rdbuf();
  EXPECT_EQ(script.str(),
            "sudo chmod +x " QP "/alts/current/distro/bin/loader && sudo " QP
            "/alts/current/distro/bin/loader &\n");
  std::filesystem::remove_all(templ);
}

#undef QP
#undef BB

TEST_F(LinuxHandleTest, ReadFileFromDutKeepsTheBytesAndOutOfTheLog) {
  testing_fakes::LogCapture logs;
  client_->on_execute = testing_fakes::DeviceAnswers(
      {{"sudo /tmp/xrb/busybox cat /opt/a.yaml", testing_fakes::Output("secret: 1\n\n")}});
  auto bytes = handle_.ReadFileFromDut("/opt/a.yaml");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "secret: 1\n\n");
  EXPECT_EQ(logs.Count("debug: Command stdout response"), 0u);
  EXPECT_TRUE(logs.Has("debug: Command executing on DUT: sudo /tmp/xrb/busybox cat /opt/a.yaml"));
}

TEST_F(LinuxHandleTest, CopyFileFromDutWritesTheHostFile) {
  const auto host_file = std::filesystem::temp_directory_path() / "qmv-linux-copy-from";
  {
    std::ofstream old(host_file);
    old << "older and longer content";
  }
  client_->on_execute = testing_fakes::DeviceAnswers({}, testing_fakes::Output("log line\n"));
  auto bytes = handle_.CopyFileFromDut("/opt/qm/logs/quillmarsh.log", host_file.string());
  ASSERT_TRUE(bytes) << bytes.error().Text();
  std::ifstream in(host_file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "log line\n");
  std::filesystem::remove(host_file);

  auto unwritable = handle_.CopyFileFromDut("/opt/x", "/nonexistent-folder/x");
  ASSERT_FALSE(unwritable);
  // The system's text of the error number, first letter lower-cased (internal/ostext).
  EXPECT_EQ(unwritable.error().Text(), "open /nonexistent-folder/x: no such file or directory");

  client_->on_execute = testing_fakes::DeviceAnswers({}, testing_fakes::Exit(1, "no such file"));
  auto unreadable = handle_.CopyFileFromDut("/opt/x", host_file.string());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Text(), "no such file");
  EXPECT_FALSE(std::filesystem::exists(host_file));
}

TEST_F(LinuxHandleTest, RecursiveDeletionOfNothingOrTheRootIsRefused) {
  for (const char* path : {"", "/", "//", "/.", "/tmp/.."}) {
    SCOPED_TRACE(path);
    const errors::Error err = handle_.Delete(path);
    ASSERT_NE(err.As<RefusedDeletionError>(), nullptr);
    EXPECT_EQ(err.Text(), fmt::format("refusing to remove \"{}\": an empty path or the root folder "
                                      "is never removed recursively",
                                      path));
    EXPECT_EQ(handle_.CleanUp(path).Text(),
              fmt::format("deleting directory {} failed with error: {}", path, err.Text()));
  }
  EXPECT_TRUE(client_->Executes().empty());
  EXPECT_FALSE(handle_.Delete("/tmp/x"));
}

TEST_F(LinuxHandleTest, PatternDeletionExpandsOnlyTheStar) {
  // Run the command line in a scratch folder, with "env" in place of busybox and no sudo.
  testing_fakes::TempDir dir("qmv it's a;dir");
  for (const char* name : {"xrb-quillmarsh-initialDeployment.log", "xrb-quillmarsh-up.log",
                           "other.log", "xrb-quillmarsh"}) {
    std::ofstream(dir.path / name) << "x";
  }
  handle_.SetBusyBoxPath("env");
  ASSERT_FALSE(handle_.DeleteMatching((dir.path / "xrb-quillmarsh-").string()));
  std::string line = client_->CommandLines().at(0);
  ASSERT_TRUE(line.starts_with("sudo env rm -rf ")) << line;
  line = line.substr(5);
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
  EXPECT_EQ(testing_fakes::Entries(dir.path), (std::vector<std::string>{"other.log", "xrb-quillmarsh"}));

  // A pattern that would take a whole folder is refused without a command.
  for (const char* prefix : {"", "/", "/tmp/"}) {
    SCOPED_TRACE(prefix);
    EXPECT_NE(handle_.DeleteMatching(prefix).As<RefusedDeletionError>(), nullptr);
  }
  EXPECT_EQ(client_->CommandLines().size(), 1u);
}

TEST_F(LinuxHandleTest, UserAndGroupOperationsTolerateWhatTheyMay) {
  const std::string group_add = "sudo /tmp/xrb/busybox addgroup -S xrb_qmc_group";
  const std::string user_add = "sudo /tmp/xrb/busybox adduser -G xrb_qmc_group -S xrb_qmc_user";
  const std::string group_del = "sudo /tmp/xrb/busybox delgroup xrb_qmc_group";
  const std::string user_del = "sudo /tmp/xrb/busybox deluser xrb_qmc_user";
  struct Case {
    const char* name;
    std::map<std::string, testing_fakes::DeviceAnswer> answers;
    std::function<errors::Error()> call;
    const char* want_error;
    std::vector<std::string> want_lines;
  };
  const Case cases[] = {
      {"both exist already",
       {{group_add, testing_fakes::Exit(1, "addgroup: group 'xrb_qmc_group' in use")},
        {user_add, testing_fakes::Exit(1, "adduser: user 'xrb_qmc_user' in use")}},
       [&] { return handle_.CreateSystemUserAndGroup(); }, "", {group_add, user_add}},
      {"group cannot be made",
       {{group_add, testing_fakes::Exit(1, "addgroup: permission denied")}},
       [&] { return handle_.CreateSystemUserAndGroup(); }, "addgroup: permission denied",
       {group_add}},
      {"user cannot be made", {{user_add, testing_fakes::Exit(1, "adduser: bad name")}},
       [&] { return handle_.CreateSystemUserAndGroup(); }, "adduser: bad name",
       {group_add, user_add}},
      {"nothing to delete, errors ignored",
       {{group_del, testing_fakes::Exit(1, "unknown group")},
        {user_del, testing_fakes::Exit(1, "unknown user")}},
       [&] { return handle_.DeleteSystemUserNameAndGroup(true); }, "", {user_del, group_del}},
      {"nothing to delete, errors count",
       {{group_del, testing_fakes::Exit(1, "unknown group")},
        {user_del, testing_fakes::Exit(1, "unknown user")}},
       [&] { return handle_.DeleteSystemUserNameAndGroup(false); }, "unknown user", {user_del}},
      {"group deletion fails", {{group_del, testing_fakes::Exit(1, "unknown group")}},
       [&] { return handle_.DeleteSystemUserNameAndGroup(false); }, "unknown group",
       {user_del, group_del}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = std::make_shared<testing_fakes::FakeXrbClient>();
    handle_ = LinuxHandle(client_, sts_);
    handle_.SetBusyBoxPath("/tmp/xrb/busybox");
    client_->on_execute = testing_fakes::DeviceAnswers(c.answers);
    EXPECT_EQ(c.call().Text(), c.want_error);
    EXPECT_EQ(client_->CommandLines(), c.want_lines);
  }
}

TEST_F(LinuxHandleTest, InterruptProcessToleratesOnlyAGoneProcess) {
  testing_fakes::LogCapture logs;
  const std::string kill = "sudo /tmp/xrb/busybox kill -SIGTERM 31";
  client_->on_execute = testing_fakes::DeviceAnswers({{kill, testing_fakes::Exit(1, "no process")}});
  EXPECT_FALSE(handle_.InterruptProcess(31));
  EXPECT_TRUE(logs.Has("warning: Cannot interrupt process with pid 31, it might have stopped already"));

  client_->on_execute = testing_fakes::DeviceAnswers({{kill, testing_fakes::Exit(2, "bad signal")}});
  EXPECT_EQ(handle_.InterruptProcess(31).Text(), "bad signal");
  client_->on_execute = testing_fakes::DeviceAnswers({{kill, testing_fakes::TimedOut("timed out")}});
  EXPECT_EQ(handle_.InterruptProcess(31).Text(), "timed out");
}

// CheckProcess asks the handle's own busybox and gives the device's answer as it is.
TEST_F(LinuxHandleTest, CheckProcessAsksTheHandlesBusyBox) {
  const std::string check = "sudo /tmp/xrb/busybox kill -0 31";
  client_->on_execute = testing_fakes::DeviceAnswers({{check, testing_fakes::Output("")}});
  EXPECT_TRUE(handle_.CheckProcess(31));
  client_->on_execute = testing_fakes::DeviceAnswers(
      {{check, testing_fakes::Exit(1, "gone", "kill: can't kill pid 31: No such process\n")}});
  auto gone = handle_.CheckProcess(31);
  ASSERT_FALSE(gone);
  const auto* failed = gone.error().As<xrbclient::ExecuteOnDeviceCommandFailedError>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Response().ExitCode, 1);
  EXPECT_EQ(client_->CommandLines(), (std::vector<std::string>{check, check}));
}

TEST_F(LinuxHandleTest, StopAllCorvaneInstanceInterruptsEveryListedProcess) {
  const std::string ps = "sudo /tmp/xrb/busybox ps -ef | grep -i quillmarsh.jar";
  struct Case {
    const char* name;
    std::string listing;
    const char* want_error;
    std::vector<std::string> want_kills;
  };
  const Case cases[] = {
      {"two runtimes",
       "  101 root  0:03 java -jar quillmarsh.jar\n  202 qmc   0:00 grep -i quillmarsh.jar\n",
       "", {"sudo /tmp/xrb/busybox kill -SIGTERM 101", "sudo /tmp/xrb/busybox kill -SIGTERM 202"}},
      {"lines beginning with words", "root 101 java -jar quillmarsh.jar\nPID USER\n", "", {}},
      {"empty listing", "", "", {}},
      {"a number too large", "7 a\n99999999999999999999 b\n8 c\n",
       "parsing \"99999999999999999999\": value out of range",
       {"sudo /tmp/xrb/busybox kill -SIGTERM 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = std::make_shared<testing_fakes::FakeXrbClient>();
    handle_ = LinuxHandle(client_, sts_);
    handle_.SetBusyBoxPath("/tmp/xrb/busybox");
    // Interrupts fail as for a process that is gone; that stops nothing.
    client_->on_execute = testing_fakes::DeviceAnswers({{ps, testing_fakes::Output(c.listing)}},
                                                       testing_fakes::Exit(1));
    EXPECT_EQ(handle_.StopAllCorvaneInstance().Text(), c.want_error);
    std::vector<std::string> want = c.want_kills;
    want.insert(want.begin(), ps);
    EXPECT_EQ(client_->CommandLines(), want);
  }
  client_->on_execute = testing_fakes::DeviceAnswers({{ps, testing_fakes::Exit(1, "no busybox")}});
  EXPECT_EQ(handle_.StopAllCorvaneInstance().Text(), "no busybox");
}

TEST_F(LinuxHandleTest, StartKernelWithLoaderFindsTheLoadersProcessId) {
  const std::string ps = "sudo /tmp/xrb/busybox ps -ef | grep -i bin/loader";
  struct Case {
    std::string listing;
    std::string want_error;  // "" for success
    int64_t want_pid;
  };
  const Case cases[] = {
      {"PID   USER     TIME  COMMAND\n  4242 root      0:00 /opt/qm/alts/current/distro/bin/loader\n",
       "", 4242},
      // The lines of the listing's own pipeline, of sudo and of the start script come first;
      // the loader runs as a script of /bin/sh.
      {"  4100 root      0:00 sh -c /tmp/xrb/busybox ps -ef | grep -i bin/loader\n"
       "  4101 root      0:00 grep -i bin/loader\n"
       "  4090 root      0:00 sudo ./runLoader.sh\n"
       "  4091 root      0:00 /bin/sh ./runLoader.sh\n"
       "  4092 root      0:00 sudo /opt/qm/alts/current/distro/bin/loader\n"
       "  4093 root      0:02 /bin/sh /opt/qm/alts/current/distro/bin/loader "
       "/opt/qm/alts/current/distro/lib/Quillmarsh.jar\n",
       "", 4093},
      // Busybox builds without the TIME column: the sudo line must not pass for the loader.
      {"PID   USER     COMMAND\n"
       "  4092 root     sudo /opt/qm/alts/current/distro/bin/loader\n"
       "  4093 root     /bin/sh /opt/qm/alts/current/distro/bin/loader "
       "/opt/qm/alts/current/distro/lib/Quillmarsh.jar\n",
       "", 4093},
      // A loader below another install root is not this one.
      {"  501 root 0:00 /bin/sh /opt/other/alts/current/distro/bin/loader\n"
       "  502 root 0:00 /opt/qm/alts/current/distro/bin/loader-old\n",
       "unable to find process Id from   501 root 0:00 /bin/sh /opt/other/alts/current/distro/bin/"
       "loader\n  502 root 0:00 /opt/qm/alts/current/distro/bin/loader-old\n",
       0},
      {"  17 root 0:00 grep -i bin/loader\n",
       "unable to find process Id from   17 root 0:00 grep -i bin/loader\n", 0},
      {"", "unable to find process Id from ", 0},
      {"99999999999999999999 root 0:00 /opt/qm/alts/current/distro/bin/loader",
       "unable to convert process Id 99999999999999999999 derived from 99999999999999999999 root "
       "0:00 /opt/qm/alts/current/distro/bin/loader, with error parsing "
       "\"99999999999999999999\": value out of range",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    client_->on_execute = testing_fakes::DeviceAnswers({{ps, testing_fakes::Output(c.listing)}});
    auto pid = handle_.StartKernelWithLoader("/opt/qm");
    if (c.want_error.empty()) {
      ASSERT_TRUE(pid) << pid.error().Text();
      EXPECT_EQ(*pid, c.want_pid);
    } else {
      ASSERT_FALSE(pid);
      EXPECT_EQ(pid.error().Text(), c.want_error);
    }
  }
  EXPECT_EQ(client_->CommandLines().at(0),
            "sudo echo 'sudo chmod +x /opt/qm/alts/current/distro/bin/loader && sudo "
            "/opt/qm/alts/current/distro/bin/loader &' > runLoader.sh && sudo chmod +x "
            "./runLoader.sh && sudo ./runLoader.sh </dev/null >/dev/null 2>&1 &");

  client_ = std::make_shared<testing_fakes::FakeXrbClient>();
  handle_ = LinuxHandle(client_, sts_);
  client_->on_execute = testing_fakes::DeviceAnswers({}, testing_fakes::Exit(127, "sh: not found"));
  EXPECT_EQ(handle_.StartKernelWithLoader("/opt/qm").error().Text(), "sh: not found");
  EXPECT_EQ(client_->CommandLines().size(), 1u);
}

TEST_F(LinuxHandleTest, StartKernelWithLoaderListsAgainUntilTheLoaderIsThere) {
  const std::string ps = "sudo /tmp/xrb/busybox ps -ef | grep -i bin/loader";
  int listings = 0;
  client_->on_execute = [&](const ExecuteOnDeviceRequest& req) {
    ExecuteOnDeviceResponse response;
    if (req.Command.CommandLine == ps && ++listings == 3) {
      response.StdOut = "  88 root 0:00 /opt/qm/alts/current/distro/bin/loader\n";
    } else if (req.Command.CommandLine == ps) {
      response.StdOut = "  87 root 0:00 grep -i bin/loader\n";
    }
    return errors::Result<ExecuteOnDeviceResponse>(response);
  };
  handle_.SetLoaderListingWait({.interval = std::chrono::milliseconds(1), .limit = std::chrono::seconds(30)});
  EXPECT_EQ(handle_.StartKernelWithLoader("/opt/qm"), 88);
  EXPECT_EQ(listings, 3);

  // Within a limit: a loader that never shows is an error.
  handle_.SetLoaderListingWait({.interval = std::chrono::milliseconds(1), .limit = std::chrono::milliseconds(20)});
  listings = -1000;
  EXPECT_EQ(handle_.StartKernelWithLoader("/opt/qm").error().Text(),
            "unable to find process Id from   87 root 0:00 grep -i bin/loader\n");
}

TEST_F(LinuxHandleTest, StartKernelWithLoaderNeedsTheStsHelper) {
  LinuxHandle without(client_);
  without.SetBusyBoxPath("/tmp/xrb/busybox");
  auto pid = without.StartKernelWithLoader("/opt/qm");
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().Text(), "Linux CLI service client has not been initialized");
  EXPECT_TRUE(client_->Executes().empty());
}

// NewLinuxHandleTest: an environment cleared of every SDK variable, with fake keys; making
// the session sends nothing.
class NewLinuxHandleTest : public testing::Test {
 protected:
  NewLinuxHandleTest() {
    env_.Set("QEV_ACCESS_KEY_ID", "AKIDHANDLETEST");
    env_.Set("QEV_SECRET_ACCESS_KEY", "sekrit");
  }
  qev::session::testutil::ScopedEnv env_;
  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
};

TEST_F(NewLinuxHandleTest, MakesAHandleWithTheStsHelper) {
  for (const char* region : {"qz-north-1", ""}) {
    SCOPED_TRACE(region);
    env_.Set("QEV_REGION", region);
    auto handle = NewLinuxHandle(client_);
    ASSERT_TRUE(handle) << handle.error().Text();
    auto* linux_handle = dynamic_cast<LinuxHandle*>(handle->get());
    ASSERT_NE(linux_handle, nullptr);
    EXPECT_EQ(linux_handle->BusyBoxPath(), "");
    // The helper is there: the start goes on to the device.
    client_->on_execute = testing_fakes::DeviceAnswers(
        {{"sudo '' ps -ef | grep -i bin/loader", testing_fakes::Output("4242 root 0:00 /opt/qm/alts/current/distro/bin/loader")}});
    auto pid = (*handle)->StartKernelWithLoader("/opt/qm");
    ASSERT_TRUE(pid) << pid.error().Text();
    EXPECT_EQ(*pid, 4242);
  }
  EXPECT_TRUE(client_->Contexts().empty());
}

TEST_F(NewLinuxHandleTest, SessionFailureMakesNoHandle) {
  env_.Set("QEV_REGION", "qz-north-1");
  env_.Set("QEV_CA_BUNDLE", env_.home() + "/no-such-bundle.pem");
  auto handle = NewLinuxHandle(client_);
  ASSERT_FALSE(handle);
  auto sess = qevutils::NewQevSession();
  ASSERT_FALSE(sess);
  EXPECT_EQ(handle.error().Text(), sess.error().Text());
  EXPECT_TRUE(client_->Executes().empty());
}

TEST_F(LinuxHandleTest, GetQmCliExecutableJoinsTheInstallRoot) {
  EXPECT_EQ(handle_.GetQmCliExecutable("/opt/qm"), "/opt/qm/bin/quillmarsh-cli");
  EXPECT_EQ(handle_.GetQmCliExecutable("/opt/it's"), "/opt/it's/bin/quillmarsh-cli");
  EXPECT_TRUE(client_->Executes().empty());
  EXPECT_EQ(handle_.OsPathSeparator(), "/");
}

TEST_F(LinuxHandleTest, IsQmCliInstalledFollowsTheCommand) {
  EXPECT_TRUE(handle_.IsQmCliInstalled("/opt/qm/bin/quillmarsh-cli"));
  client_->on_execute = testing_fakes::DeviceAnswers({}, testing_fakes::Exit(1));
  EXPECT_FALSE(handle_.IsQmCliInstalled("/opt/qm/bin/quillmarsh-cli"));
}

TEST_F(LinuxHandleTest, RemovingTheBusyBoxIsNotSupported) {
  EXPECT_THROW((void)handle_.RemoveBusyBoxFromDevice(), UnsupportedOsAction);
}

}  // namespace
}  // namespace dut::cliOperations::handle::linux

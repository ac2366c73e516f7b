// Process tests: the built executable (and its twin with fake test cases) started as a child
// process against the harness stand-in on loopback, with its own temporary folder, working
// folder and environment per test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness_standin/standin.h"
#include "process_tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecret = "sekrit-value-9f2c";
constexpr const char* kUniqueId = "run-42";
constexpr const char* kArchPath = "devicePool.features[?(@.name == 'arch')][0].value";

using process_tests::Contains;
using process_tests::Exit;
using process_tests::ReadFile;

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qmv-process-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    if (standin_) standin_->Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Options: a stand-in with the test's secret and the device settings of a Windows device.
  harness_standin::Options Options() {
    harness_standin::Options options;
    options.secret = kSecret;
    options.unique_id = kUniqueId;
    options.context["userData"] = R"({"TempResourcesDirOnDevice":"C:\\xrb\\"})";
    return options;
  }
  void StartStandin(harness_standin::Options options) {
    standin_ = std::make_unique<harness_standin::Standin>(std::move(options));
    auto port = standin_->Start();
    ASSERT_TRUE(port) << port.error().Text();
    port_ = *port;
  }

  // Env: the child's whole environment: the harness's variables for the stand-in, a Windows
  // device, the log folder and the fakes' events file; `changes` replace or (with an empty
  // value after "=") empty them, and a bare name removes one.
  std::vector<std::string> Env(const std::vector<std::string>& changes = {}) {
    std::map<std::string, std::string> env = {
        {"XRB_SERVER_PORT", std::to_string(port_)},
        {"XRB_SECRET", kSecret},
        {"XRB_UNIQUE_ID", kUniqueId},
        {"DUT_OPERATING_SYSTEM", "windows"},
        {"LOG_FOLDER_PATH", (dir_ / "logs").string()},
        {"QMV_FAKE_EVENTS", (dir_ / "events").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    for (const std::string& change : changes) {
      const auto eq = change.find('=');
      if (eq == std::string::npos) {
        env.erase(change);
      } else {
        env[change.substr(0, eq)] = change.substr(eq + 1);
      }
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
  }

  // Run: starts `binary` with `args` in the test's folder, calls `during` with its process id
  // while it runs, and waits for it to end.
  Exit Run(const char* binary, std::vector<std::string> args, std::vector<std::string> env,
           const std::function<void(pid_t)>& during = {}) {
    return process_tests::RunChild({.binary = binary,
                                    .args = std::move(args),
                                    .env = std::move(env),
                                    .folder = dir_,
                                    .give_up = std::chrono::seconds(60),
                                    .during = during});
  }

  // Events: the lines the fake test cases wrote.
  std::vector<std::string> Events() {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "events");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // WaitForEvent: waits until the fakes wrote `event`.
  void WaitForEvent(const std::string& event) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      for (const auto& e : Events()) {
        if (e == event) return;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no event " << event;
  }
  std::string LogFile(const std::string& group, const std::string& test) {
    return ReadFile(dir_ / "logs" / group / test / (test + ".log"));
  }
  // ExpectNoSecret: the harness secret shows nowhere the program writes.
  void ExpectNoSecret(const Exit& exit) {
    EXPECT_FALSE(Contains(exit.out, kSecret));
    EXPECT_FALSE(Contains(exit.err, kSecret));
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_ / "logs", ec);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) {
        EXPECT_FALSE(Contains(ReadFile(it->path()), kSecret)) << it->path();
      }
    }
  }

  fs::path dir_;
  std::unique_ptr<harness_standin::Standin> standin_;
  int port_ = 0;
};

std::vector<std::string> TestArgs(const std::string& test) {
  return {"-testGroup", "group", "--test=" + test, "-test-artifacts-path", "artifacts"};
}

const std::vector<std::string> kFullRun = {"setup", "run", "cleanup"};

TEST_F(ProcessTest, DeliversOneResultAndExitsZero) {
  struct Case {
    const char* test;
    const char* want_result;
  };
  const Case cases[] = {
      {"fakePassed",
       R"({"duration":null,"error":null,"failure":null,"passed":true,"skipped":null,)"
       R"("testCaseName":"","testCategoryName":""})"},
      {"fakeFailed",
       R"({"duration":null,"error":{"message":"fake check found <nothing> & failed",)"
       R"("type":"Example Error Type"},"failure":null,"passed":false,"skipped":null,)"
       R"("testCaseName":"","testCategoryName":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    fs::remove(dir_ / "events");
    StartStandin(Options());
    const Exit exit = Run(QMV_FAKES_BIN, TestArgs(c.test), Env());
    EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
    EXPECT_EQ(standin_->Results(), std::vector<std::string>{c.want_result});
    EXPECT_EQ(Events(), kFullRun);
    const std::string log = LogFile("group", c.test);
    EXPECT_TRUE(Contains(log, "msg=\"Cleaning up test resources...\"")) << log;
    EXPECT_TRUE(Contains(log, "msg=\"Finished running test case\"")) << log;
    EXPECT_TRUE(Contains(exit.out, "msg=\"Finished running test case\""));
    ExpectNoSecret(exit);
    standin_->Stop();
  }
}

TEST_F(ProcessTest, StartUpFailuresSendNothingAndExitOne) {
  struct Case {
    const char* name;
    const char* binary;
    const char* test;
    std::vector<std::string> env;
    const char* want_out;
    bool want_requests;  // whether the harness was reached at all
  };
  const Case cases[] = {
      {"port unset", QMV_FAKES_BIN, "fakePassed", {"XRB_SERVER_PORT"},
       "XRB_SERVER_PORT isn't set in the environment or is empty", false},
      {"port empty", QMV_FAKES_BIN, "fakePassed", {"XRB_SERVER_PORT="},
       "XRB_SERVER_PORT isn't set in the environment or is empty", false},
      {"port not a number", QMV_FAKES_BIN, "fakePassed", {"XRB_SERVER_PORT=abc"},
       "Failed to create client", false},
      {"port zero", QMV_FAKES_BIN, "fakePassed", {"XRB_SERVER_PORT=0"}, "Failed to create client",
       false},
      {"port too large", QMV_FAKES_BIN, "fakePassed", {"XRB_SERVER_PORT=65536"},
       "Failed to create client", false},
      {"operating system empty", QMV_FAKES_BIN, "fakePassed", {"DUT_OPERATING_SYSTEM="},
       "DUT operating system has not been provided in device.json", false},
      {"operating system unset", QMV_FAKES_BIN, "fakePassed", {"DUT_OPERATING_SYSTEM"},
       "DUT operating system has not been provided in device.json", false},
      {"operating system unsupported", QMV_FAKES_BIN, "fakePassed",
       {"DUT_OPERATING_SYSTEM=plan9"},
       "provided operating system \\\"plan9\\\" is not supported by tool", false},
      {"product table has no such test", QMV_TESTCASE_BIN, "noSuchTestCase", {},
       "specified test case was not found", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "events");
    StartStandin(Options());
    const Exit exit = Run(c.binary, TestArgs(c.test), Env(c.env));
    EXPECT_EQ(exit.code, 1) << exit.out << exit.err;
    EXPECT_TRUE(Contains(exit.out, c.want_out)) << exit.out;
    EXPECT_TRUE(Contains(LogFile("group", c.test), c.want_out));
    EXPECT_TRUE(standin_->Results().empty());
    EXPECT_EQ(!standin_->Requests().empty(), c.want_requests);
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(Contains(exit.out, "Cleaning up"));
    ExpectNoSecret(exit);
    standin_->Stop();
  }
}

TEST_F(ProcessTest, SetUpFailureReportsSetupErrorAndExitsOne) {
  StartStandin(Options());
  const Exit exit = Run(QMV_FAKES_BIN, TestArgs("fakeSetupError"), Env());
  EXPECT_EQ(exit.code, 1) << exit.out << exit.err;
  EXPECT_EQ(standin_->Results(),
            std::vector<std::string>{
                R"({"duration":null,"error":{"message":"fake set-up could not prepare",)"
                R"("type":"Setup Error"},"failure":null,"passed":false,"skipped":null,)"
                R"("testCaseName":"","testCategoryName":""})"});
  EXPECT_EQ(Events(), (std::vector<std::string>{"setup", "cleanup"}));
  EXPECT_TRUE(Contains(exit.out, "Setting up device for testing failed with error fake set-up"));
}

TEST_F(ProcessTest, CommandLineProblemsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int want_code;
    const char* want_err;  // in standard output or standard error
  };
  const Case cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-testGroup", "g", "-test"}, 2, "flag needs an argument: -test"},
      {{"-h"}, 0, "flag to pass testGroup in"},
      {{"-help"}, 0, "flag to pass the test artifacts path"},
      {{"--help"}, 0, "flag to pass test in"},
  };
  StartStandin(Options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Exit exit = Run(QMV_TESTCASE_BIN, c.args, Env());
    EXPECT_EQ(exit.code, c.want_code) << exit.out << exit.err;
    EXPECT_TRUE(Contains(exit.out + exit.err, c.want_err)) << exit.out << exit.err;
    EXPECT_TRUE(Contains(exit.out + exit.err, "Usage of "));
    if (c.want_code == 2) {
      EXPECT_TRUE(Contains(exit.err, c.want_err)) << exit.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "logs")) << "no log file before the options are read";
  }
  EXPECT_TRUE(standin_->Requests().empty());
}

TEST_F(ProcessTest, SignalDuringTheRunCleansUpOnceAndExitsZero) {
  const std::pair<const char*, int> signals[] = {
      {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGALRM", SIGALRM}, {"SIGTTIN", SIGTTIN}};
  for (const auto& [name, sig] : signals) {
    SCOPED_TRACE(name);
    fs::remove(dir_ / "events");
    StartStandin(Options());
    const Exit exit = Run(QMV_FAKES_BIN, TestArgs("fakeSlow"), Env(), [&](pid_t pid) {
      WaitForEvent("run");
      kill(pid, sig);
    });
    EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
    EXPECT_EQ(Events(), kFullRun);
    EXPECT_TRUE(standin_->Results().empty());
    EXPECT_TRUE(Contains(LogFile("group", "fakeSlow"), "Cleaning up QEV resources..."));
    // Whoever stopped it is told at once what the stop waits for.
    EXPECT_TRUE(Contains(exit.out, "level=info msg=\"Stopping the run: waiting up to 120s for "
                                   "the test case's run to return, then cleaning up\""))
        << exit.out;
    standin_->Stop();
  }
}

TEST_F(ProcessTest, CancellationFromTheHarnessCleansUpOnceAndExitsZero) {
  harness_standin::Options options = Options();
  options.cancel_after = 1;
  StartStandin(std::move(options));
  const Exit exit = Run(QMV_FAKES_BIN, TestArgs("fakeSlow"), Env());
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  EXPECT_EQ(Events(), kFullRun);
  EXPECT_TRUE(standin_->Results().empty());
  EXPECT_GE(standin_->Polls(), 2);
}

// A run that has ended ends the process, whatever its poll is doing: the harness holds the
// poller's first request back (6 s, or for ever) from before the set-up goes on, and the
// process still ends within a second of its result with its own exit code, the result
// delivered and the clean-up done. A fault sends no result; it is timed from the set-up.
TEST_F(ProcessTest, EndedRunExitsAtOnceWhileAPollIsHeld) {
  // Well under the 6 s a poll is held; the clean-up after the result takes a fraction of it.
  constexpr auto kPromptly = 1s;
  struct Case {
    const char* name;
    const char* test;
    std::optional<std::chrono::milliseconds> hold_for;  // none: the poll is never answered
    int want_code;
    std::vector<std::string> want_results;
    std::vector<std::string> want_events;
  };
  const Case cases[] = {
      {"passes, a poll held 6 s", "fakePassed", 6s, 0, {process_tests::Passed()}, kFullRun},
      {"passes, a poll never answered", "fakePassed", std::nullopt, 0, {process_tests::Passed()},
       kFullRun},
      {"set-up fails, a poll never answered", "fakeSetupError", std::nullopt, 1,
       {process_tests::Failed("fake set-up could not prepare", "Setup Error")},
       {"setup", "cleanup"}},
      {"run faults, a poll never answered", "fakeFault", std::nullopt, 1, {}, kFullRun},
  };
  const fs::path go_file = dir_ / "go";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "events");
    fs::remove(go_file);
    harness_standin::Options options = Options();
    options.hold_polls = 1;
    options.hold_for = c.hold_for;
    StartStandin(std::move(options));
    std::chrono::steady_clock::time_point went_on;
    const Exit exit =
        Run(QMV_FAKES_BIN, TestArgs(c.test), Env({"QMV_FAKE_GO=" + go_file.string()}), [&](pid_t) {
          const auto give_up = std::chrono::steady_clock::now() + 30s;
          while (standin_->HeldPolls() == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(5ms);
          }
          EXPECT_EQ(standin_->HeldPolls(), 1) << "no poll came";
          went_on = std::chrono::steady_clock::now();
          std::ofstream{go_file};
        });
    EXPECT_EQ(exit.code, c.want_code) << exit.out << exit.err;
    EXPECT_EQ(standin_->Results(), c.want_results);
    EXPECT_EQ(Events(), c.want_events);
    EXPECT_EQ(standin_->HeldPolls(), 1) << "the process waited for its poll's answer";

    auto since = went_on;
    for (const auto& request : standin_->Requests()) {
      if (request.path == "/sendResult/v1") since = request.arrived;
    }
    EXPECT_LT(exit.ended - since, kPromptly)
        << std::chrono::duration_cast<std::chrono::milliseconds>(exit.ended - since).count()
        << " ms";
    const std::string log = LogFile("group", c.test);
    EXPECT_TRUE(Contains(log, "msg=\"Cleaning up QEV resources... This may take a while...\""))
        << log;
    EXPECT_EQ(Contains(log, "msg=\"Finished running test case\""), c.want_code == 0) << log;
    standin_->Stop();
  }
}

TEST_F(ProcessTest, FaultInTheRunCleansUpPrintsThreeTextsAndExitsOne) {
  StartStandin(Options());
  const Exit exit = Run(QMV_FAKES_BIN, TestArgs("fakeFault"), Env());
  EXPECT_EQ(exit.code, 1) << exit.out << exit.err;
  EXPECT_TRUE(Contains(exit.err, "Test case halted unexpectedly: Unsupported OS action called\n"))
      << exit.err;
  EXPECT_TRUE(Contains(exit.out,
                       "level=error msg=\"Execution failed due to error: Unsupported OS action "
                       "called\""))
      << exit.out;
  EXPECT_TRUE(Contains(exit.out, "\nExecution failed due to error: Unsupported OS action called\n"))
      << exit.out;
  EXPECT_EQ(Events(), kFullRun);
  EXPECT_TRUE(standin_->Results().empty());
  EXPECT_FALSE(Contains(exit.out, "Finished running test case"));
}

TEST_F(ProcessTest, LinuxDeviceIsPreparedAndCleanedThroughTheHarness) {
  harness_standin::Options options = Options();
  options.context["userData"] = R"({"TempResourcesDirOnDevice":"/tmp/qmv-dut//"})";
  options.context[kArchPath] = R"("aarch64")";
  auto device_command = [](std::string command) {
    harness_standin::ScriptEntry entry;
    entry.command = std::move(command);
    return entry;
  };
  harness_standin::ScriptEntry copy;
  copy.operation = "copyToDevice";
  copy.command = "/tmp/qmv-dut/busybox";
  auto script = std::make_shared<harness_standin::ScriptedAnswerer>(
      std::vector<harness_standin::ScriptEntry>{
          device_command("sudo rm -rf /tmp/qmv-dut"), device_command("mkdir -p /tmp/qmv-dut"),
          device_command("mkdir -p /tmp/qmv-dut"), copy,
          device_command("chmod +x /tmp/qmv-dut/busybox"),
          device_command("sudo rm -rf /tmp/qmv-dut")});
  options.answerer = script;
  StartStandin(std::move(options));

  const Exit exit = Run(QMV_FAKES_BIN, TestArgs("fakePassed"), Env({"DUT_OPERATING_SYSTEM=Linux"}));
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  EXPECT_EQ(standin_->Results().size(), 1u);
  EXPECT_TRUE(script->Unused().empty());
  EXPECT_TRUE(Contains(exit.out, "msg=\"Device architecture: aarch64\"")) << exit.out;
  bool copied = false;
  for (const auto& request : standin_->Requests()) {
    EXPECT_FALSE(request.unexpected) << request.body;
    if (request.path == "/copyToDevice/v1") {
      copied = true;
      EXPECT_TRUE(Contains(request.body, "/suite/resources/busybox/busybox-aarch64\"")) << request.body;
    }
  }
  EXPECT_TRUE(copied);
}

}  // namespace

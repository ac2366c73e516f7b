#include "device_sandbox/sandbox_answerer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/files.h"
#include "fakes/processes.h"
#include "internal/base64/base64.h"
#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"

extern char** environ;

namespace device_sandbox {
namespace {
using testing_fakes::ProcessWithMarker;
using testing_fakes::ReadFile;
using testing_fakes::TempDir;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using harness_standin::DeviceAnswer;
using harness_standin::DeviceRequest;
using ::testing::HasSubstr;

// Scripted answers for what the sandbox does not answer.
class HostScript : public harness_standin::CommandAnswerer {
 public:
  // Exit code 7 is one that no sandboxed command here exits with, so a 7 shows who answered. Other
  // operations get nullopt, which Ask reports as a failure.
  std::optional<DeviceAnswer> Answer(const DeviceRequest& request) override {
    if (request.operation != "executeOnHost") return std::nullopt;
    DeviceAnswer a;
    a.exit_code = 7;
    return a;
  }
};

class SandboxAnswererTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the bodies use sandbox_
  // and answerer_ without checking them for null.
  void SetUp() override {
    auto sandbox = Sandbox::Create({.folder = (dir_.path / "device").string()});
    if (!sandbox) {
      if (sandbox.error().As<SandboxUnavailable>()) GTEST_SKIP() << sandbox.error().Text();
      FAIL() << sandbox.error().Text();
    }
    sandbox_ = std::move(*sandbox);
    answerer_ = std::make_unique<SandboxAnswerer>(sandbox_, std::make_shared<HostScript>());
  }

  // A missing answer is a non-fatal failure and comes back as a default DeviceAnswer, so the
  // caller's own checks still run without reading an empty optional.
  DeviceAnswer Ask(DeviceRequest request) {
    auto a = answerer_->Answer(request);
    EXPECT_TRUE(a.has_value());
    return a.value_or(DeviceAnswer{});
  }

  static DeviceRequest Command(std::string line, std::chrono::nanoseconds timeout = 30s) {
    DeviceRequest r;
    r.operation = "executeOnDevice";
    r.command = std::move(line);
    r.timeout_ns = timeout.count();
    return r;
  }

  // Declared first and so destroyed last: answerer_ and sandbox_ let go of the device before dir_
  // goes away.
  TempDir dir_;
  std::shared_ptr<Sandbox> sandbox_;
  std::unique_ptr<SandboxAnswerer> answerer_;
};

TEST_F(SandboxAnswererTest, AnswersDeviceCommandsLikeTheHarness) {
  // Want: the parts of an answer that matter here.
  struct Want {
    int status = 200;
    std::string error_message{};
    std::string stdout_bytes{};
    std::string stderr_bytes{};
    int64_t exit_code = 0;
    bool timed_out = false;
  };
  struct Case {
    std::string name;
    DeviceRequest request;
    Want want;
  };
  DeviceRequest with_env = Command(R"(printf %s "$NAME"; cat)");
  with_env.env_vars = {{"NAME", "dut-"}};
  with_env.stdin_bytes = "input";
  DeviceRequest bad_env = Command("true");
  bad_env.env_vars = {{"1BAD", "x"}};
  // A command that ran keeps status 200 even when it fails or times out; 500 is for one that could
  // not start. The message takes the error output without its final newline, and with no error
  // output it ends after the number: "exit 2" gives "command exited with code 2", with no colon.
  // On a time limit the output written so far is kept and the exit code is -1.
  const Case cases[] = {
      {"success", Command("echo ok"), {.stdout_bytes = "ok\n"}},
      {"environment and input", with_env, {.stdout_bytes = "dut-input"}},
      {"failure carries the error output",
       Command("echo \"addgroup: group 'xrb_qmc_group' in use\" >&2; exit 1"),
       {.error_message = "command exited with code 1: addgroup: group 'xrb_qmc_group' in use",
        .stderr_bytes = "addgroup: group 'xrb_qmc_group' in use\n",
        .exit_code = 1}},
      {"failure without output",
       Command("exit 2"),
       {.error_message = "command exited with code 2", .exit_code = 2}},
      {"time limit",
       Command("echo begun; sleep 30", 200ms),
       {.error_message = "command timed out after 200 ms",
        .stdout_bytes = "begun\n",
        .exit_code = -1,
        .timed_out = true}},
      {"command that cannot start",
       bad_env,
       {.status = 500,
        .error_message =
            "cannot run the command on the device: the environment variable name \"1BAD\" is "
            "not valid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceAnswer a = Ask(c.request);
    EXPECT_EQ(a.status, c.want.status);
    EXPECT_EQ(a.error_message, c.want.error_message);
    EXPECT_EQ(a.stdout_bytes, c.want.stdout_bytes);
    EXPECT_EQ(a.stderr_bytes, c.want.stderr_bytes);
    EXPECT_EQ(a.exit_code, c.want.exit_code);
    EXPECT_EQ(a.timed_out, c.want.timed_out);
  }
}

TEST_F(SandboxAnswererTest, CopiesAndReadsGoToTheSandbox) {
  fs::path source = dir_.path / "busybox-arch";
  std::ofstream(source) << "binary";
  // A copy does not create folders, so the target's folder has to exist first.
  ASSERT_EQ(Ask(Command("mkdir -p /tmp/qmv-local-dut")).exit_code, 0);

  DeviceRequest copy;
  copy.operation = "copyToDevice";
  copy.source_path = source.string();
  copy.target_path = "/tmp/qmv-local-dut/busybox";
  copy.command = copy.target_path;
  DeviceAnswer a = Ask(copy);
  EXPECT_EQ(a.status, 200) << a.error_message;
  EXPECT_EQ(ReadFile(sandbox_->RootFolder() + "/tmp/qmv-local-dut/busybox"), "binary");

  copy.target_path = "/../../../etc/qmv-answerer-escape";
  a = Ask(copy);
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.error_message, HasSubstr("copying to the device failed: "));
  EXPECT_THAT(a.error_message, HasSubstr("leaves the device's root"));
  EXPECT_FALSE(fs::exists("/etc/qmv-answerer-escape"));

  DeviceRequest read;
  read.operation = "readFromDevice";
  read.command = "cat /tmp/qmv-local-dut/busybox";
  a = Ask(read);
  EXPECT_EQ(a.bytes, "binary");
  EXPECT_TRUE(a.eof);
  // A failing read is a 500, unlike executeOnDevice, where a non-zero exit still answers 200.
  read.command = "cat /nonexistent";
  EXPECT_EQ(Ask(read).status, 500);

  DeviceRequest host;
  host.operation = "executeOnHost";
  host.command = "ls";
  EXPECT_EQ(Ask(host).exit_code, 7);  // from the other answerer
  EXPECT_FALSE(SandboxAnswerer(sandbox_).Answer(host).has_value());
}

// ---- the stand-in program with --sandbox -------------------------------------------------

// UnB64: the bytes of a base64 text in the stand-in's answer, or the decoder's error in "<>".
std::string UnB64(std::string_view in) {
  auto bytes = ::internal::base64::Decode(in);
  return bytes ? *bytes : "<" + bytes.error().Text() + ">";
}

TEST(StandinWithSandbox, AnswersADeviceCommand) {
  TempDir dir;
  {
    // Skip where the machine cannot host a sandbox at all.
    auto probe = Sandbox::Create({.folder = (dir.path / "probe").string()});
    if (!probe && probe.error().As<SandboxUnavailable>()) GTEST_SKIP() << probe.error().Text();
    ASSERT_TRUE(probe.has_value()) << probe.error().Text();
  }
  const fs::path port_file = dir.path / "port";
  const std::string device = (dir.path / "device").string();
  std::vector<std::string> args = {
      HARNESS_STANDIN_EXE, "--port-file", port_file.string(), "--secret", "sk",
      "--unique-id",       "u1",          "--sandbox",        device};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn; the null
  // pointer ends the list, as posix_spawn requires.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (pid <= 0) return;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  int port = 0;
  // Polls for up to 1000 x 10 ms = 10 s. A missing file, or text that does not parse as a number
  // up to 65535, leaves port at 0 and the loop goes on.
  for (int i = 0; i < 1000 && port == 0; ++i) {
    if (fs::exists(port_file)) {
      namespace nt = ::internal::numbertext;
      auto n = nt::ParseInt(::internal::blanks::Trim(ReadFile(port_file)),
                            {.sign = nt::Sign::kNone, .max = 65535});
      port = n ? static_cast<int>(*n) : 0;
    }
    if (port == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(port, 0) << "the stand-in did not start";

  httplib::Client client("127.0.0.1", port);
  // The && chain reaches "exit 4" only if the steps before it succeed, and the 0 on the second
  // output line shows that sudo gave root. The timeout is in nanoseconds: 30000000000 is 30 s.
  auto res = client.Post(
      "/executeOnDevice/v1",
      R"({"command":{"commandLine":"echo hi && sudo id -u && echo oops >&2 && exit 4",)"
      R"("envVars":null,"timeout":30000000000},"deviceName":"","secret":"sk","stdin":"",)"
      R"("uniqueId":"u1"})",
      "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  simdjson::dom::parser parser;
  simdjson::dom::element body = parser.parse(res->body);
  EXPECT_EQ(UnB64(std::string_view(body["data"]["stdout"])), "hi\n0\n");
  EXPECT_EQ(UnB64(std::string_view(body["data"]["stderr"])), "oops\n");
  EXPECT_EQ(int64_t(body["data"]["exitCode"]), 4);
  EXPECT_EQ(std::string_view(body["errorMessage"]), "command exited with code 4: oops");

  res = client.Post(
      "/getContextValue/v1",
      R"({"extraDefs":null,"jsonPath":"devicePool.features[?(@.name == 'arch')][0].value",)"
      R"("secret":"sk","uniqueId":"u1"})",
      "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // Parsing again with the same parser reuses its buffers, so body must not be read after this
  // point.
  simdjson::dom::element ctx = parser.parse(res->body);
  EXPECT_EQ(UnB64(std::string_view(ctx["data"]["value"])), "\"" + MachineArchitecture() + "\"");

  // What runs on the device ends with the stand-in, even when it is killed outright.
  const std::string sleeper = fmt::format("sleep 5{}", 56400 + getpid() % 10000);
  // For a pid of 1234 the sleeper is "sleep 557634", which cannot run out during the test and is
  // easy to find among the processes. Its streams go to /dev/null, so the background process holds
  // none of the command's own. The doubled braces are literal ones for fmt.
  res = client.Post("/executeOnDevice/v1",
                    fmt::format(R"({{"command":{{"commandLine":"{} </dev/null >/dev/null 2>&1 &",)"
                                R"("envVars":null,"timeout":30000000000}},"deviceName":"",)"
                                R"("secret":"sk","stdin":"","uniqueId":"u1"}})",
                                sleeper),
                    "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  ASSERT_TRUE(ProcessWithMarker(sleeper));
  kill(stop.pid, SIGKILL);
  waitpid(stop.pid, nullptr, 0);
  stop.pid = -1;
  for (int i = 0; i < 500 && ProcessWithMarker(sleeper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ProcessWithMarker(sleeper));
}

}  // namespace
}  // namespace device_sandbox

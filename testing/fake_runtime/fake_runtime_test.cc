// The fake runtime on the sandboxed device, driven by the command lines the suite sends: the
// archive unpacked with busybox, the installer run as the suite runs it, the command-line
// tool, and the loader started through the suite's start script, delivering mailbox messages
// to a component and stopping on SIGTERM.
#include "fake_runtime/fake_runtime.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device_sandbox/sandbox.h"
#include "device_sandbox/test_sandbox.h"
#include "fakes/files.h"

namespace testing::fake_runtime {
namespace {

using device_sandbox::CommandResult;
using device_sandbox::Sandbox;
using testing_fakes::ReadFile;
using testing_fakes::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kRoot = "/opt/qm";
constexpr const char* kMailbox = "/srv/mailbox";
constexpr const char* kHandler = "com.qev.iot.xrb.test.XrbQualificationZephyl::handleRequest";

// The suite's installer command, as the Linux handle fills it.
std::string InstallCommand(const std::string& root) {
  return fmt::format(
      "sudo java -Droot={0} -Dlog.store=FILE -jar  -Dlog.level=DEBUG "
      "{0}/first-install/lib/Quillmarsh.jar --qev-region us-west-2 -u "
      "xrb_qmc_user:xrb_qmc_group --start false",
      root);
}

class FakeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_sandbox::OpenTestSandbox((dir_.path / "device").string(), sandbox_);
  }

  CommandResult Run(const std::string& command_line, std::map<std::string, std::string> env = {}) {
    auto done = sandbox_->Execute(
        {.command_line = command_line, .env_vars = std::move(env), .timeout = 60s});
    EXPECT_TRUE(done.has_value()) << done.error().Text();
    return done.value_or(CommandResult{.exit_code = -1});
  }

  std::string Host(const std::string& device_path) {
    return sandbox_->HostPath(device_path).value_or("/nonexistent");
  }

  void WriteHost(const std::string& device_path, const std::string& text) {
    fs::create_directories(fs::path(Host(device_path)).parent_path());
    std::ofstream(Host(device_path), std::ios::binary | std::ios::trunc) << text;
  }

  // Unpack the archive under <root>/first-install, as the suite does.
  void Unpack() {
    ASSERT_FALSE(sandbox_->CopyToDevice(std::string(kArchivePath), "/tmp/corvane.zip"));
    CommandResult r = Run(fmt::format(
        "sudo busybox mkdir -p {0}/first-install && sudo busybox unzip /tmp/corvane.zip -d "
        "{0}/first-install",
        kRoot));
    ASSERT_EQ(r.exit_code, 0) << r.stderr_bytes;
  }

  void Install() {
    Unpack();
    CommandResult r = Run(InstallCommand(kRoot));
    ASSERT_EQ(r.exit_code, 0) << r.stdout_bytes << r.stderr_bytes;
  }

  // Poll: runs `done` until it holds or `limit` has passed.
  template <typename F>
  static bool Eventually(F done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  TempDir dir_;
  std::shared_ptr<const Sandbox> sandbox_;
};

TEST_F(FakeRuntimeTest, ArchiveHoldsTheVersionEntries) {
  Unpack();
  EXPECT_EQ(ReadFile(Host(fmt::format("{}/first-install/conf/corvane-build.properties", kRoot))),
            fmt::format("corvane.build.kind=fake\ncorvane.version={}\n", kVersion));
  EXPECT_THAT(ReadFile(Host(fmt::format("{}/first-install/conf/recipe.yaml", kRoot))),
              HasSubstr(fmt::format("ComponentVersion: \"{}\"\n", kVersion)));
}

TEST_F(FakeRuntimeTest, InstallerLaysOutTheRootAndRefusesBadCalls) {
  Unpack();
  const std::string jar = fmt::format("{}/first-install/lib/Quillmarsh.jar", kRoot);
  struct Case {
    std::string name;
    std::string command;
    std::string want_stderr;
  };
  const Case refused[] = {
      {"no install root", fmt::format("java -jar {} --start false", jar), "give -Droot="},
      {"relative install root", fmt::format("java -Droot=opt/qm -jar {} --start false", jar),
       "must be an absolute path"},
      {"runtime started by the installer",
       fmt::format("java -Droot={} -jar {} --start true", kRoot, jar), "give --start false"},
      {"unknown option", fmt::format("java -Droot={} -jar {} --frobnicate x --start false", kRoot, jar),
       "unknown option --frobnicate"},
      {"option without its value", fmt::format("java -Droot={} -jar {} --start", kRoot, jar),
       "option --start needs a value"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    CommandResult r = Run(c.command);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.stderr_bytes, HasSubstr(c.want_stderr));
  }
  EXPECT_FALSE(fs::exists(Host(fmt::format("{}/alts", kRoot))));

  CommandResult r = Run(InstallCommand(kRoot));
  ASSERT_EQ(r.exit_code, 0) << r.stderr_bytes;
  r = Run(fmt::format(
      "cd {} && test -x alts/current/distro/bin/loader && test -f alts/current/distro/lib/Quillmarsh.jar "
      "&& test -x bin/quillmarsh-cli && test -d config && test -d logs && echo laid-out",
      kRoot));
  EXPECT_EQ(r.stdout_bytes, "laid-out\n") << r.stderr_bytes;
  EXPECT_THAT(ReadFile(Host(fmt::format("{}/config/effectiveConfig.yaml", kRoot))),
              HasSubstr(fmt::format("  qev.quillmarsh.Corvane:\n    version: \"{}\"\n", kVersion)));
  EXPECT_THAT(ReadFile(Host(fmt::format("{}/logs/quillmarsh.log", kRoot))),
              HasSubstr(fmt::format("installed Corvane {}", kVersion)));
}

TEST_F(FakeRuntimeTest, CommandLineToolAnswersTheLocalDeploymentCalls) {
  Install();
  if (HasFatalFailure()) return;
  const std::string cli = fmt::format("sudo {}/bin/quillmarsh-cli", kRoot);
  const std::string rooted = fmt::format("{} --qmcRootPath {}", cli, kRoot);
  struct Step {
    std::string command;
    int64_t want_exit;
    std::vector<std::string> want_stdout;
  };
  // In order, on one installation.
  const Step steps[] = {
      {cli + " component details --name comp", 1, {}},
      {rooted + " deployment create --recipeDir /tmp/c/recipes --artifactDir /tmp/c/artifacts "
                "--merge comp=1.0.0",
       0,
       {"Deployment Id: "}},
      {cli + " component details --name comp", 0, {"1.0.0", "State: RUNNING"}},
      {cli + " component stop --names comp", 0, {}},
      {cli + " component details --name comp", 0, {"1.0.0", "State: FINISHED"}},
      {rooted + " component restart --names comp", 0, {}},
      {rooted + " deployment create --merge comp=2.0.0", 0, {"Deployment Id: "}},
      {cli + " component details --name comp", 0, {"2.0.0", "State: RUNNING"}},
      {cli + " component stop --names other", 1, {}},
      {rooted + " deployment create --merge 'comp=1;x'", 1, {}},
      {cli + " component frobnicate", 2, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    CommandResult r = Run(step.command);
    EXPECT_EQ(r.exit_code, step.want_exit) << r.stderr_bytes;
    for (const std::string& text : step.want_stdout) EXPECT_THAT(r.stdout_bytes, HasSubstr(text));
  }
}

TEST_F(FakeRuntimeTest, LoaderDeliversMailboxMessagesUntilStopped) {
  Install();
  if (HasFatalFailure()) return;
  const std::map<std::string, std::string> env = {{"XRB_CLOUD_MAILBOX", kMailbox}};
  WriteHost(fmt::format("{}/config/config.yaml", kRoot),
            "---\nsystem:\n  rootpath: /opt/qm\n  thingName: 'thing-1'\nservices:\n");
  ASSERT_FALSE(sandbox_->CopyToDevice(std::string(kComponentJarPath), "/tmp/fn.jar"));
  ASSERT_EQ(Run(fmt::format("mkdir -p {0}/code && cp /tmp/fn.jar {0}/code/fn.jar", kMailbox))
                .exit_code,
            0);
  const std::string component = fmt::format("topic=xrb/test\ncode={}/code/fn.jar\nhandler={}\n",
                                            kMailbox, kHandler);
  WriteHost(fmt::format("{}/things/thing-1/components/fn", kMailbox), component);
  // Not to be run: another thing's component, and code outside the mailbox.
  WriteHost(fmt::format("{}/things/thing-2/components/elsewhere", kMailbox), component);
  WriteHost(fmt::format("{}/things/thing-1/components/outside", kMailbox),
            fmt::format("topic=xrb/test\ncode=/tmp/fn.jar\nhandler={}\n", kHandler));
  WriteHost(fmt::format("{}/topics/xrb/test/0000000001.msg", kMailbox), R"({"n":"first"})");
  WriteHost(fmt::format("{}/topics/xrb/test/0000000002.msg.tmp", kMailbox), R"({"n":"partial"})");

  // Started the way the suite starts it, then found in the listing the way the suite finds it.
  const std::string loader = fmt::format("{}/alts/current/distro/bin/loader", kRoot);
  CommandResult r = Run(fmt::format(
      "echo 'sudo chmod +x {0} && sudo {0} &' > runLoader.sh && sudo chmod +x ./runLoader.sh && "
      "sudo ./runLoader.sh </dev/null >/dev/null 2>&1 &",
      loader), env);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_bytes;
  const std::string command_line =
      fmt::format("/bin/sh {} {}/alts/current/distro/lib/Quillmarsh.jar", loader, kRoot);
  // Both of the suite's patterns find it; the process id is the first field of its first line
  // (a later one may be a passing subshell of the loader).
  std::string pid;
  ASSERT_TRUE(Eventually([&] {
    for (const std::string pattern : {"bin/loader", "quillmarsh.jar"}) {
      std::istringstream listing(Run("sudo busybox ps -ef | grep -i " + pattern).stdout_bytes);
      std::string line;
      while (std::getline(listing, line) && line.find(command_line) == std::string::npos) {
      }
      if (line.find(command_line) == std::string::npos) return false;
      std::istringstream(line) >> pid;
    }
    return true;
  })) << Run("busybox ps -ef").stdout_bytes;
  ASSERT_FALSE(pid.empty());

  const std::string log = Host(fmt::format("{}/logs/fn.log", kRoot));
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("first") != std::string::npos; }))
      << ReadFile(Host(fmt::format("{}/logs/quillmarsh.log", kRoot)));
  EXPECT_THAT(ReadFile(log), HasSubstr(R"(received event: {"n":"first"})"));
  // A later message is delivered too, an earlier one not again.
  WriteHost(fmt::format("{}/topics/xrb/test/0000000003.msg", kMailbox), R"({"n":"third"})");
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("third") != std::string::npos; }));
  const std::string delivered = ReadFile(log);
  EXPECT_EQ(delivered.find("first"), delivered.rfind("first")) << delivered;
  EXPECT_THAT(delivered, Not(HasSubstr("partial")));
  EXPECT_FALSE(fs::exists(Host(fmt::format("{}/logs/elsewhere.log", kRoot))));
  EXPECT_FALSE(fs::exists(Host(fmt::format("{}/logs/outside.log", kRoot))));
  EXPECT_THAT(ReadFile(Host(fmt::format("{}/logs/quillmarsh.log", kRoot))),
              HasSubstr("running as thing thing-1"));

  // SIGTERM, as the suite interrupts it, ends it.
  r = Run(fmt::format("sudo busybox kill -SIGTERM {}", pid));
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  EXPECT_TRUE(Eventually([&] { return Run(fmt::format("kill -0 {}", pid)).exit_code != 0; }));
  EXPECT_THAT(Run("busybox ps -ef").stdout_bytes, Not(HasSubstr(command_line)));
  EXPECT_THAT(ReadFile(Host(fmt::format("{}/logs/quillmarsh.log", kRoot))),
              HasSubstr("Corvane stopped"));
}

}  // namespace
}  // namespace testing::fake_runtime

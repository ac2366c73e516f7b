// Process tests of the two cloud test cases, end to end with real parts: the built executable
// started as the harness starts it, against the harness stand-in with the sandboxed local
// device (one long-lived set of namespaces, so the runtime's loader keeps running between
// commands), the stateful cloud stand-in behind its CONNECT proxy (every signature checked,
// the wire forms read and written by the stand-in itself), and the fake runtime archive that
// the build makes (an installer, a loader that delivers published messages to deployed
// components, the runtime's command-line tool).
//
// Each run ends with the same question: does the cloud still hold anything the run made (the
// shared thing group aside), and does the device still hold the runtime's user, group, install
// root or loader process? The fault runs interrupt the executable at chosen cloud calls (a
// signal, or a cancellation by the harness), make calls fail the way services throttle and
// fail, make the deployment fail, or take the runtime archive away.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_standin/standin.h"
#include "device_sandbox/sandbox.h"
#include "device_sandbox/sandbox_answerer.h"
#include "fake_runtime/fake_runtime.h"
#include "harness_standin/standin.h"
#include "internal/numbertext/numbertext.h"
#include "process_tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecret = "cloud-cases-sekret";
constexpr const char* kUniqueId = "run-cloud-cases";
constexpr const char* kArchPath = "devicePool.features[?(@.name == 'arch')][0].value";
constexpr const char* kDutFolder = "/tmp/qmv-dut/";
constexpr const char* kInstallRoot = "/opt/quillmarsh/v2";
constexpr const char* kHarnessVersion = "4.2.0";
// The suite's folder as the harness lays it out: "<harness>/tests/<type>_<version>/".
constexpr const char* kSuiteFolder = "QMV2Q_2.5.4";

using process_tests::Contains;
using process_tests::Exit;
using process_tests::Failed;
using process_tests::JsonText;
using process_tests::Passed;
using process_tests::ReadFile;

// Trigger: what a fault run does to the executable when a given cloud call arrives: the first
// call of `operation`, or else the `nth_call`-th call of any operation.
struct Trigger {
  std::string operation;  // "" : by `nth_call`
  int signal = 0;         // SIGINT or SIGTERM; 0 : the harness reports a cancellation
  int nth_call = 0;       // with no operation: 0 : nothing
};

class CloudCasesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qmv-cloud-cases-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The harness's folder: its version file, and the suite with its resources.
    const fs::path harness = dir_ / "xrb";
    fs::create_directories(SuiteDir());
    std::ofstream(harness / "version") << kHarnessVersion << "\n";
    fs::copy_file(QMV_TESTCASE_BIN, Binary());
    const fs::path built_resources = fs::path(QMV_TESTCASE_BIN).parent_path() / "suite";
    fs::copy(built_resources, SuiteDir() / "suite", fs::copy_options::recursive);
    // The sandboxed device needs the account applets Debian's busybox lacks.
    const fs::path busybox = SuiteDir() / "suite" / "resources" / "busybox" /
                             ("busybox-" + device_sandbox::MachineArchitecture());
    fs::copy_file(std::string(testing::fake_runtime::kDeviceBusyboxPath), busybox, fs::copy_options::overwrite_existing);
    fs::permissions(busybox, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);

    auto sandbox = device_sandbox::Sandbox::Create({.folder = (dir_ / "device").string()});
    if (!sandbox) {
      if (sandbox.error().As<device_sandbox::SandboxUnavailable>() != nullptr) {
        GTEST_SKIP() << "no sandboxed device on this machine: " << sandbox.error().Text();
      }
      FAIL() << sandbox.error().Text();
    }
    sandbox_ = std::move(*sandbox);
    auto mailbox = sandbox_->HostPath("/var/lib/xrb-cloud");
    ASSERT_TRUE(mailbox) << mailbox.error().Text();
    mailbox_ = *mailbox;
    fs::create_directories(mailbox_);
  }

  void TearDown() override {
    if (harness_) harness_->Stop();
    cloud_.reset();
    sandbox_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path SuiteDir() const { return dir_ / "xrb" / "tests" / kSuiteFolder; }
  fs::path Binary() const { return SuiteDir() / "qmv2-testcase"; }
  fs::path Artifacts() const { return dir_ / "artifacts"; }

  // StartCloud: the cloud stand-in with `options` over the device's mailbox; the shared
  // thing group is kept in a state file of the test's folder across the test's runs.
  void StartCloud(testing::cloud_standin::Options options, Trigger trigger = {}) {
    options.mailbox_dir = mailbox_;
    options.state_file = (dir_ / "cloud-state.json").string();
    options.log_calls = false;
    if (!trigger.operation.empty() || trigger.nth_call > 0) {
      calls_ = 0;
      options.faults.on_call = [this, trigger](const std::string&, const std::string& op) {
        const int n = ++calls_;
        const bool now = trigger.operation.empty() ? n == trigger.nth_call : op == trigger.operation;
        if (!now || triggered_.exchange(true)) return;
        if (trigger.signal != 0) {
          const pid_t pid = child_.load();
          if (pid > 0) ::kill(pid, trigger.signal);
        } else if (harness_) {
          harness_->Cancel();
        }
      };
    }
    cloud_.reset();
    cloud_ = std::make_unique<testing::cloud_standin::CloudStandin>(std::move(options));
    std::ofstream(dir_ / "cloud-ca.pem") << cloud_->ca_pem();
  }

  // StartHarness: the harness stand-in whose device is the sandbox and whose device settings
  // name the runtime archive `archive`.
  void StartHarness(const std::string& archive, const std::string& pre_installed = "No") {
    harness_standin::Options options;
    options.secret = kSecret;
    options.unique_id = kUniqueId;
    options.context["userData"] =
        std::string(R"({"TempResourcesDirOnDevice":")") + kDutFolder +
        R"(","InstallationDirRootOnDevice":")" + kInstallRoot + R"(","PreInstalled":")" +
        pre_installed + R"(","QuillmarshCorvaneZip":")" + JsonText(archive) + R"("})";
    options.context[kArchPath] = "\"" + device_sandbox::MachineArchitecture() + "\"";
    options.answerer = std::make_shared<device_sandbox::SandboxAnswerer>(sandbox_);
    if (harness_) harness_->Stop();
    harness_ = std::make_unique<harness_standin::Standin>(std::move(options));
    auto port = harness_->Start();
    ASSERT_TRUE(port) << port.error().Text();
    port_ = *port;
  }

  // Run: the executable for `test` on the Linux device; waits for its end.
  Exit Run(const std::string& test) {
    const testing::cloud_standin::Options defaults;
    std::vector<std::string> env = {
        "XRB_SERVER_PORT=" + std::to_string(port_),
        std::string("XRB_SECRET=") + kSecret,
        std::string("XRB_UNIQUE_ID=") + kUniqueId,
        "DUT_OPERATING_SYSTEM=linux",
        "LOG_FOLDER_PATH=" + (dir_ / "logs").string(),
        "PATH=/usr/bin:/bin",
        "QEV_ACCESS_KEY_ID=" + defaults.access_key,
        "QEV_SECRET_ACCESS_KEY=" + defaults.secret_key,
        "QEV_REGION=" + defaults.region,
        "HTTPS_PROXY=" + cloud_->proxy_url(),
        "QEV_CA_BUNDLE=" + (dir_ / "cloud-ca.pem").string(),
        "TIMEOUT_MULTIPLIER=1",
    };
    fs::create_directories(Artifacts());
    triggered_ = false;
    const Exit exit = process_tests::RunChild(
        {.binary = Binary().string(),
         .args = {"-testGroup", "cloud", "-test", test, "-test-artifacts-path",
                  Artifacts().string()},
         .env = env,
         .folder = dir_,
         .out_path = dir_ / (test + ".stdout"),
         .err_path = dir_ / (test + ".stderr"),
         .give_up = std::chrono::seconds(540),
         .during = [this](pid_t pid) { child_ = pid; }});
    child_ = 0;
    return exit;
  }

  std::string LogFile(const std::string& test) const {
    return ReadFile(dir_ / "logs" / "cloud" / test / (test + ".log"));
  }

  // DeviceHolds: what the device still holds of the runtime: its user, group, install root
  // and loader processes.
  std::vector<std::string> DeviceHolds() const {
    std::vector<std::string> held;
    auto passwd = sandbox_->HostPath("/etc/passwd");
    auto group = sandbox_->HostPath("/etc/group");
    auto root = sandbox_->HostPath(kInstallRoot);
    if (passwd && Contains(ReadFile(*passwd), "xrb_qmc_user:")) held.push_back("user xrb_qmc_user");
    if (group && Contains(ReadFile(*group), "xrb_qmc_group:")) {
      held.push_back("group xrb_qmc_group");
    }
    if (root && fs::exists(*root)) held.push_back(std::string("install root ") + kInstallRoot);
    auto listing = sandbox_->Execute({.command_line = "busybox ps -o pid,args"});
    if (!listing) {
      held.push_back("process listing failed: " + listing.error().Text());
    } else {
      std::istringstream lines(listing->stdout_bytes);
      for (std::string line; std::getline(lines, line);) {
        if (Contains(line, "bin/loader") || Contains(line, "Quillmarsh.jar")) {
          held.push_back("process " + line);
        }
      }
    }
    return held;
  }

  // StopReports: the lines of the function deployment test's log and of the run's output that
  // report the runtime's process as still running after its interrupt, or its stop as failed.
  std::vector<std::string> StopReports(const Exit& exit) const {
    std::vector<std::string> reports;
    for (const std::string& text : {LogFile("zephylDeploymentTest"), exit.out}) {
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        if (Contains(line, "is still running in dut after the interrupt") ||
            Contains(line, "Stopping corvane failed")) {
          reports.push_back(line);
        }
      }
    }
    return reports;
  }

  // ExpectNothingLeft: neither the cloud nor the device holds anything of the run, and the
  // run did not report the runtime's process as still running.
  void ExpectNothingLeft(const Exit& exit) {
    EXPECT_EQ(cloud_->Inventory().Leftovers(), std::vector<std::string>{})
        << cloud_->Inventory().Json() << "\n" << exit.out;
    EXPECT_EQ(DeviceHolds(), std::vector<std::string>{}) << exit.out;
    EXPECT_EQ(StopReports(exit), std::vector<std::string>{});
  }

  bool Called(const std::string& call_prefix) const {
    for (const auto& c : cloud_->calls()) {
      if (c.rfind(call_prefix, 0) == 0) return true;
    }
    return false;
  }

  fs::path dir_;
  fs::path mailbox_;
  std::shared_ptr<device_sandbox::Sandbox> sandbox_;
  std::unique_ptr<testing::cloud_standin::CloudStandin> cloud_;
  std::unique_ptr<harness_standin::Standin> harness_;
  int port_ = 0;
  std::atomic<pid_t> child_{0};
  std::atomic<bool> triggered_{false};
  std::atomic<int> calls_{0};
};

// The whole road, with the throttling and server errors a real cloud gives now and then on
// calls that the clients retry: the thing, certificate, policies, role and alias provisioned,
// the runtime installed, configured and started, the function deployed as a component, the
// message delivered to it, its trace found in the component's log; then everything removed.
TEST_F(CloudCasesTest, FunctionDeploymentPassesAndLeavesNothing) {
  testing::cloud_standin::Options options;
  options.faults.throttle["CreateKeysAndCertificate"] = 2;
  options.faults.throttle["CreateFunction"] = 1;
  options.faults.server_error["GetDeployment"] = {.count = 2, .status = 503};
  options.faults.server_error["PublishVersion"] = {.count = 1, .status = 500};
  StartCloud(std::move(options));
  StartHarness(std::string(testing::fake_runtime::kArchivePath));
  const Exit exit = Run("zephylDeploymentTest");
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  EXPECT_EQ(harness_->Results(), std::vector<std::string>{Passed()}) << exit.out;
  const std::string log = LogFile("zephylDeploymentTest");
  EXPECT_TRUE(Contains(log, "Zephyl feature verification succeeded")) << log;
  // The logs pulled from the device: the runtime's and the component's, with the event.
  const fs::path logs = dir_ / "logs" / "cloud" / "zephylDeploymentTest";
  EXPECT_TRUE(fs::exists(logs / "quillmarsh.log"));
  bool component_log = false;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("xrb-qmv2-zephyl-function-", 0) == 0) {
      component_log = Contains(ReadFile(entry.path()), "received event");
    }
  }
  EXPECT_TRUE(component_log);
  EXPECT_TRUE(Called("zephyl PublishVersion 500"));
  EXPECT_TRUE(Called("quillmarsh GetDeployment 503"));
  ExpectNothingLeft(exit);
  EXPECT_EQ(cloud_->Inventory().thing_groups.count(testing::cloud_standin::kSharedThingGroup), 1u);

  // A second run reuses the shared thing group the first one made and left.
  StartHarness(std::string(testing::fake_runtime::kArchivePath));
  const Exit again = Run("zephylDeploymentTest");
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(harness_->Results(), std::vector<std::string>{Passed()}) << again.out;
  EXPECT_TRUE(Contains(LogFile("zephylDeploymentTest"),
                       "Used existing IoT Thing Group with groupName: xrb-qmv2-test-group"));
  ExpectNothingLeft(again);
}

// A signal or a cancellation at a chosen cloud call: the run cleans up and exits 0 without a
// result, and leaves nothing behind; its clean-up sees the runtime's process gone.
TEST_F(CloudCasesTest, InterruptedRunsLeaveNothing) {
  struct Case {
    const char* name;
    Trigger trigger;
  };
  const Case cases[] = {
      {"SIGINT during provisioning", {"CreateRoleAlias", SIGINT}},
      {"SIGTERM while the deployment is polled", {"GetDeployment", SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCloud({}, c.trigger);
    StartHarness(std::string(testing::fake_runtime::kArchivePath));
    const Exit exit = Run("zephylDeploymentTest");
    EXPECT_TRUE(triggered_.load());
    EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
    EXPECT_EQ(harness_->Results(), std::vector<std::string>{}) << exit.out;
    ExpectNothingLeft(exit);
  }
}

// A cancellation by the harness while the clean-up runs: the clean-up still completes once.
TEST_F(CloudCasesTest, CancellationDuringCleanupLeavesNothing) {
  StartCloud({}, {"DeleteFunction", 0});
  StartHarness(std::string(testing::fake_runtime::kArchivePath));
  const Exit exit = Run("zephylDeploymentTest");
  EXPECT_TRUE(triggered_.load());
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  ExpectNothingLeft(exit);
}

// A deployment that fails fails the test, which still removes everything.
TEST_F(CloudCasesTest, FailedDeploymentFailsTheTestAndLeavesNothing) {
  testing::cloud_standin::Options options;
  options.faults.fail_deployments = true;
  StartCloud(std::move(options));
  StartHarness(std::string(testing::fake_runtime::kArchivePath));
  const Exit exit = Run("zephylDeploymentTest");
  EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
  const auto results = harness_->Results();
  ASSERT_EQ(results.size(), 1u) << exit.out;
  EXPECT_TRUE(Contains(results[0], "failed to verify zephyl qualification component deployment"))
      << results[0];
  ExpectNothingLeft(exit);
}

// A create whose answer is lost after the service did its work: the client's retry meets the
// run's own resource and the run fails as it would without the fault, yet the clean-up still
// finds that resource by its name, so nothing is left behind. The function's create fails the
// test itself; the access policy's create fails provisioning, so the set-up.
TEST_F(CloudCasesTest, CreatesWhoseAnswerWasLostLeaveNothing) {
  struct Case {
    std::string service;
    std::string operation;
    int want_code;
    std::string want_result;  // a part of the one result
  };
  const Case cases[] = {
      {"zephyl", "CreateFunction", 0,
       "failed to create zephyl function: ResourceConflictException"},
      {"iam", "CreatePolicy", 1, "encountered error creating TES role policy EntityAlreadyExists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    testing::cloud_standin::Options options;
    options.faults.lost_answer[c.service + ":" + c.operation] = {.count = 1, .status = 500};
    StartCloud(std::move(options));
    StartHarness(std::string(testing::fake_runtime::kArchivePath));
    const Exit exit = Run("zephylDeploymentTest");
    EXPECT_EQ(exit.code, c.want_code) << exit.out << exit.err;
    const auto results = harness_->Results();
    ASSERT_EQ(results.size(), 1u) << exit.out;
    EXPECT_TRUE(Contains(results[0], c.want_result)) << results[0];
    EXPECT_TRUE(Called(c.service + " " + c.operation + " 500"));
    EXPECT_TRUE(Called(c.service + " " + c.operation + " 409"));
    ExpectNothingLeft(exit);
  }
}

// A runtime archive that is not there: a set-up failure before anything is made or removed.
TEST_F(CloudCasesTest, MissingArchiveIsASetupFailureAndLeavesNothing) {
  StartCloud({});
  StartHarness((dir_ / "no-such-runtime.zip").string());
  const Exit exit = Run("zephylDeploymentTest");
  EXPECT_EQ(exit.code, 1) << exit.out << exit.err;
  const auto results = harness_->Results();
  ASSERT_EQ(results.size(), 1u) << exit.out;
  EXPECT_TRUE(Contains(results[0], "\"type\":\"Setup Error\"")) << results[0];
  EXPECT_TRUE(Contains(results[0], "encountered error installing")) << results[0];
  ExpectNothingLeft(exit);
}

// The version check through the signed backend call: a supported runtime version passes and
// writes the product-version file; an unsupported one fails with the fixed text.
TEST_F(CloudCasesTest, VersionCompatibility) {
  struct Case {
    std::set<std::string> supported;
    std::string want;
    bool file;
  };
  const Case cases[] = {
      {{std::string(testing::fake_runtime::kVersion)}, Passed(), true},
      {{"0.0.1"}, Failed("Failed version compatibility test"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::error_code ec;
    fs::remove(Artifacts() / "product_version.json", ec);
    testing::cloud_standin::Options options;
    options.supported_versions = c.supported;
    StartCloud(std::move(options));
    StartHarness(std::string(testing::fake_runtime::kArchivePath));
    const Exit exit = Run("versionCompatibility");
    EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
    EXPECT_EQ(harness_->Results(), std::vector<std::string>{c.want}) << exit.out;
    EXPECT_TRUE(Called("backend "));
    if (c.file) {
      EXPECT_EQ(ReadFile(Artifacts() / "product_version.json"),
                std::string(R"({"version":")") + std::string(testing::fake_runtime::kVersion) + R"("})");
    } else {
      EXPECT_FALSE(fs::exists(Artifacts() / "product_version.json"));
    }
    EXPECT_EQ(cloud_->Inventory().Leftovers(), std::vector<std::string>{});
  }
}

// The soak run of scripts/soak.sh, not part of CI: QMV_SOAK_RUNS runs (default 20), each
// interrupted at a random cloud call (a random one of a full run's calls) by SIGINT, SIGTERM
// or a harness cancellation; prints one line per run and how many runs left anything behind.
// QMV_SOAK_SEED fixes the random choices.
TEST_F(CloudCasesTest, DISABLED_Soak) {
  const char* runs_text = std::getenv("QMV_SOAK_RUNS");
  const char* seed_text = std::getenv("QMV_SOAK_SEED");
  namespace nt = ::internal::numbertext;
  int runs = 20;
  if (runs_text != nullptr) {
    auto n = nt::ParseInt(runs_text, {.sign = nt::Sign::kNone, .max = 1'000'000});
    ASSERT_TRUE(n) << "QMV_SOAK_RUNS: " << n.error().Text();
    runs = static_cast<int>(*n);
  }
  std::mt19937::result_type seed = std::random_device{}();
  if (seed_text != nullptr) {
    auto n = nt::ParseInt(seed_text, {.sign = nt::Sign::kNone});
    ASSERT_TRUE(n) << "QMV_SOAK_SEED: " << n.error().Text();
    seed = static_cast<std::mt19937::result_type>(*n);
  }
  std::mt19937 random(seed);
  // A full run's number of calls bounds the points to interrupt at.
  StartCloud({});
  StartHarness(std::string(testing::fake_runtime::kArchivePath));
  const Exit full = Run("zephylDeploymentTest");
  ASSERT_EQ(full.code, 0) << full.out;
  const int total_calls = static_cast<int>(cloud_->calls().size());
  ASSERT_GT(total_calls, 0);
  int left_behind = 0;
  for (int run = 1; run <= runs; ++run) {
    const int kinds[] = {SIGINT, SIGTERM, 0};
    Trigger trigger;
    trigger.signal = kinds[std::uniform_int_distribution<int>(0, 2)(random)];
    trigger.nth_call = std::uniform_int_distribution<int>(1, total_calls)(random);
    StartCloud({}, trigger);
    StartHarness(std::string(testing::fake_runtime::kArchivePath));
    const Exit exit = Run("zephylDeploymentTest");
    std::vector<std::string> left = cloud_->Inventory().Leftovers();
    for (std::string& held : DeviceHolds()) left.push_back("device " + held);
    for (std::string& line : StopReports(exit)) left.push_back("log line " + line);
    std::string what;
    for (const std::string& l : left) what += (what.empty() ? "" : ", ") + l;
    const char* how = trigger.signal == SIGINT ? "SIGINT" : trigger.signal == SIGTERM ? "SIGTERM"
                                                                                    : "cancellation";
    std::printf("soak: run %d: %s at call %d of %d, exit %d, left behind: %s\n", run, how,
                trigger.nth_call, total_calls, exit.code, what.empty() ? "nothing" : what.c_str());
    std::fflush(stdout);
    if (!left.empty()) ++left_behind;
  }
  std::printf("soak: %d of %d interrupted runs left something behind\n", left_behind, runs);
  EXPECT_EQ(left_behind, 0);
}

}  // namespace

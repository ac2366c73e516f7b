// The core-process object, the product actions and the local deployment's log clean-up on the
// sandboxed device with the fake runtime: the command lines run in a real shell with busybox.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "device_sandbox/sandbox.h"
#include "device_sandbox/sandbox_client.h"
#include "device_sandbox/test_sandbox.h"
#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "e2eUtils/sleep/sleep.h"
#include "fake_runtime/fake_runtime.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/no_call_sts.h"
#include "product/components/deployment.h"
#include "product/corvane/corvane.h"
#include "product/productActions/productActions.h"

namespace product::corvane {
namespace {

namespace fs = std::filesystem;
using device_sandbox::Sandbox;

class CorvaneOnDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    device_sandbox::OpenTestSandbox((dir_.path / "device").string(), sandbox_);
    if (!sandbox_) return;
    device_sandbox::ConnectToSandbox(*client_, sandbox_);
    ASSERT_EQ(Run("mkdir -p /tmp/xrb"), 0);
    ASSERT_FALSE(sandbox_->CopyToDevice(std::string(testing::fake_runtime::kDeviceBusyboxPath),
                                        "/tmp/xrb/busybox"));
    handle_->SetBusyBoxPath("/tmp/xrb/busybox");
    if (const char* region = std::getenv("QEV_REGION")) oldRegion_ = region;
    ::setenv("QEV_REGION", "us-west-2", 1);
    user_.DutTestResourceDirectory = "/tmp/xrb";
    user_.BusyBoxExePath = "/tmp/xrb/busybox";
    user_.ProductInstallRootPath = "/opt/qm";
    user_.HaCorvaneZipPath = std::string(testing::fake_runtime::kArchivePath);
  }
  void TearDown() override {
    if (oldRegion_) {
      ::setenv("QEV_REGION", oldRegion_->c_str(), 1);
    } else {
      ::unsetenv("QEV_REGION");
    }
  }
  // Run: the exit code of `command` on the device.
  int64_t Run(const std::string& command) {
    auto done = sandbox_->Execute({.command_line = command});
    return done ? done->exit_code : -1;
  }
  bool Exists(const std::string& devicePath) {
    return fs::exists(sandbox_->HostPath(devicePath).value_or("/nonexistent"));
  }

  testing_fakes::TempDir dir_{"qmv-corvane-device"};
  std::shared_ptr<const Sandbox> sandbox_;
  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
  std::shared_ptr<dut::cliOperations::handle::linux::LinuxHandle> handle_ =
      std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(
          client_, std::make_shared<testing_fakes::NoCallStsHelper>());
  models::userData::UserDataConfig user_;
  std::optional<std::string> oldRegion_;
};

TEST_F(CorvaneOnDeviceTest, InstallStartStopAndRemoveTheRuntime) {
  auto product = productActions::NewProductActions((dir_.path / "logs").string(), handle_, user_);
  ASSERT_TRUE(product) << product.error().Text();
  auto core = (*product)->Corvane;
  EXPECT_EQ(core->GetCorvaneVersionVersion(), testing::fake_runtime::kVersion);

  ASSERT_FALSE((*product)->Install(false));
  EXPECT_TRUE(Exists("/opt/qm/alts/current/distro/bin/loader"));
  EXPECT_EQ(core->GetPreInstalledCorvaneVersionVersion("Linux"), testing::fake_runtime::kVersion);

  ASSERT_FALSE(core->Start());
  const std::int64_t pid = dynamic_cast<QmCorvane&>(*core).Pid();
  // The recorded process is the loader itself.
  auto cmdline = sandbox_->Execute({.command_line = fmt::format("cat /proc/{}/cmdline", pid)});
  ASSERT_TRUE(cmdline);
  using namespace std::string_literals;
  EXPECT_EQ(cmdline->stdout_bytes,
            "/bin/sh\0/opt/qm/alts/current/distro/bin/loader\0"
            "/opt/qm/alts/current/distro/lib/Quillmarsh.jar\0"s);

  ASSERT_FALSE(core->Stop());
  EXPECT_NE(Run(fmt::format("kill -0 {}", pid)), 0);

  ASSERT_FALSE((*product)->UnInstall());
  EXPECT_FALSE(Exists("/opt/qm"));
}

// The clean-up after a signal or a cancellation: the run's stop request is made before Stop,
// whose check that the interrupted loader has gone still runs to its answer. The request is for
// good, so the runtime is started, stopped and checked in a child process.
TEST_F(CorvaneOnDeviceTest, StopAfterTheRunsStopRequestSeesTheLoaderGone) {
  EXPECT_EXIT(
      {
        auto fail = [](const std::string& why) {
          std::fprintf(stderr, "%s\n", why.c_str());
          std::exit(1);
        };
        auto product =
            productActions::NewProductActions((dir_.path / "logs").string(), handle_, user_);
        if (!product) fail(product.error().Text());
        if (auto err = (*product)->Install(false)) fail(err.Text());
        auto core = (*product)->Corvane;
        if (auto err = core->Start()) fail(err.Text());
        const std::int64_t pid = dynamic_cast<QmCorvane&>(*core).Pid();

        e2eUtils::sleep::RequestStop();
        if (auto err = core->Stop()) fail("Stop: " + err.Text());
        if (Run(fmt::format("kill -0 {}", pid)) == 0) fail("the loader is still there");
        if (dynamic_cast<QmCorvane&>(*core).Running()) fail("the object still reads running");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(CorvaneOnDeviceTest, RuntimeUserAndGroupComeAndGo) {
  ASSERT_FALSE(handle_->CreateSystemUserAndGroup());
  EXPECT_EQ(Run("grep -q '^xrb_qmc_user:' /etc/passwd"), 0);
  // The user goes first, so the group is no one's primary group when it is removed.
  ASSERT_FALSE(handle_->DeleteSystemUserNameAndGroup(false));
  EXPECT_NE(Run("grep -q '^xrb_qmc_user:' /etc/passwd"), 0);
  EXPECT_NE(Run("grep -q '^xrb_qmc_group:' /etc/group"), 0);
}

TEST_F(CorvaneOnDeviceTest, LocalDeploymentThroughTheRuntimesTool) {
  auto product = productActions::NewProductActions((dir_.path / "logs").string(), handle_, user_);
  ASSERT_TRUE(product) << product.error().Text();
  ASSERT_FALSE((*product)->Install(false));
  auto userData = std::make_shared<models::userData::UserDataConfig>(user_);
  // The polls run on a fake clock: no real waiting between the tool's answers.
  components::LocalDeployment deployment(
      components::NewComponent(userData, handle_), user_, handle_,
      std::make_shared<e2eUtils::sleep::TimeoutSleep>(std::make_shared<testing_fakes::FakeClock>()));
  ASSERT_FALSE(deployment.InitDeployment());
  const std::string name = *deployment.GetComponent()->GetComponentName();

  ASSERT_FALSE(deployment.CreateLocalDeployment());
  EXPECT_FALSE(deployment.DeploymentId().empty());
  EXPECT_TRUE(Exists("/tmp/xrb/component/recipes/" + name + "-1.0.0.yaml"));
  EXPECT_TRUE(Exists("/tmp/xrb/component/artifacts/" + name + "/1.0.0/test.sh"));
  ASSERT_FALSE(deployment.VerifyDeployment());

  ASSERT_FALSE(deployment.UpgradeComponent());
  EXPECT_TRUE(Exists("/tmp/xrb/component/recipes/" + name + "-2.0.0.yaml"));
  ASSERT_FALSE(deployment.StopLocalDeployment());
  auto details = sandbox_->Execute(
      {.command_line = fmt::format("/opt/qm/bin/quillmarsh-cli component details --name {}", name)});
  ASSERT_TRUE(details);
  EXPECT_NE(details->stdout_bytes.find("Version: 2.0.0"), std::string::npos) << details->stdout_bytes;
  EXPECT_NE(details->stdout_bytes.find("State: FINISHED"), std::string::npos) << details->stdout_bytes;
}

TEST_F(CorvaneOnDeviceTest, DeploymentLogCleanUpRemovesOnlyTheScriptsLogs) {
  ASSERT_EQ(Run("touch /tmp/xrb-quillmarsh-initialDeployment.log "
                "/tmp/xrb-quillmarsh-upgradedDeployment.log /tmp/xrb-other.log"),
            0);
  auto deployment = components::NewLocalDeployment(
      std::make_shared<models::userData::UserDataConfig>(user_), handle_);
  ASSERT_FALSE(deployment->CleanDeploymentLogs());
  EXPECT_FALSE(Exists("/tmp/xrb-quillmarsh-initialDeployment.log"));
  EXPECT_FALSE(Exists("/tmp/xrb-quillmarsh-upgradedDeployment.log"));
  EXPECT_TRUE(Exists("/tmp/xrb-other.log"));
}

}  // namespace
}  // namespace product::corvane

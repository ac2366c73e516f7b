#include "product/components/deployment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "fakes/device_files.h"
#include "fakes/fake_clock.h"
#include "fakes/linux_device.h"
#include "fakes/log_capture.h"

namespace product::components {
namespace {

using ::testing::HasSubstr;
using testing_fakes::Exit;
using testing_fakes::Output;
using Lines = std::vector<std::string>;

constexpr const char* kTool = "/opt/qm/bin/quillmarsh-cli";
constexpr const char* kCleanLogs = "sudo /tmp/xrb/busybox rm -rf /tmp/xrb-quillmarsh-*";

class DeploymentTest : public testing::Test {
 protected:
  DeploymentTest() {
    deployment_ = std::make_shared<LocalDeployment>(
        NewComponent(user_, device_.handle), *user_, device_.handle,
        std::make_shared<e2eUtils::sleep::TimeoutSleep>(clock_));
  }
  // Init: the deployment's resources loaded; the component's name.
  std::string Init() {
    EXPECT_FALSE(deployment_->InitDeployment());
    return *deployment_->GetComponent()->GetComponentName();
  }
  std::string Create(const std::string& name, const std::string& version) {
    return fmt::format(
        "sudo {} --qmcRootPath /opt/qm deployment create --recipeDir /tmp/xrb/component/recipes "
        "--artifactDir /tmp/xrb/component/artifacts --merge {}={}",
        kTool, name, version);
  }
  std::string Details(const std::string& name) {
    return fmt::format("sudo {} component details --name {}", kTool, name);
  }

  testing_fakes::LinuxDevice device_;
  testing_fakes::DeviceFiles files_{*device_.client};
  std::shared_ptr<testing_fakes::FakeClock> clock_ = std::make_shared<testing_fakes::FakeClock>();
  models::userData::UserDataConfigPtr user_ =
      std::make_shared<models::userData::UserDataConfig>(testing_fakes::DeviceSettings());
  std::shared_ptr<LocalDeployment> deployment_;
};

TEST_F(DeploymentTest, NewDeploymentStopsWithoutACommand) {
  testing_fakes::LogCapture logs;
  auto made = NewLocalDeployment(user_, device_.handle);
  EXPECT_EQ(dynamic_cast<LocalDeployment&>(*made).QmCliExecutable(), kTool);
  ASSERT_FALSE(made->StopLocalDeployment());
  EXPECT_TRUE(logs.Has("info: Stopping local deployment"));
  EXPECT_TRUE(device_.client->CommandLines().empty());
}

TEST_F(DeploymentTest, InitCleansTheLogsThenLoads) {
  testing_fakes::LogCapture logs;
  Init();
  EXPECT_EQ(device_.client->CommandLines(), (Lines{kCleanLogs}));
  EXPECT_TRUE(logs.Has("debug: Cleaning DUT deployment logs"));

  device_.Answer({{kCleanLogs, Exit(1, "rm: denied")}});
  EXPECT_EQ(deployment_->InitDeployment().Text(), "rm: denied");
  EXPECT_TRUE(logs.Has("error: Failed to clean deployment logs rm: denied"));
}

TEST_F(DeploymentTest, CreateWritesTheComponentAndKeepsTheId) {
  const std::string name = Init();
  struct Case {
    const char* name;
    std::string output;
    std::string wantId;
  };
  const Case cases[] = {
      {"id given", "Local deployment submitted! Deployment Id: 4c1d-77\n", "4c1d-77"},
      {"no id line", "Local deployment submitted!\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.Answer({{Create(name, "1.0.0"), Output(c.output)}});
    ASSERT_FALSE(deployment_->CreateLocalDeployment());
    EXPECT_EQ(deployment_->DeploymentId(), c.wantId);
    EXPECT_TRUE(deployment_->DeploymentRunning());
    EXPECT_EQ(device_.client->CommandLines().back(), Create(name, "1.0.0"));
  }
  EXPECT_EQ(files_.Paths().size(), 2u);
}

TEST_F(DeploymentTest, FailedCreateLeavesTheDeploymentAsItWas) {
  testing_fakes::LogCapture logs;
  const std::string name = Init();
  device_.Answer({{Create(name, "1.0.0"), Exit(3, "no runtime")}});
  EXPECT_EQ(deployment_->CreateLocalDeployment().Text(), "no runtime");
  EXPECT_FALSE(deployment_->DeploymentRunning());
  EXPECT_TRUE(logs.Has("error: Failed to Create Deployment no runtime"));
  // Nothing to stop.
  ASSERT_FALSE(deployment_->StopLocalDeployment());
  EXPECT_EQ(device_.client->CommandLines().back(), Create(name, "1.0.0"));
}

TEST_F(DeploymentTest, VerifyWaitsForTheVersionAndTheState) {
  using e2eUtils::timeoutcalculator::GetTimeoutDuration;
  using e2eUtils::timeoutcalculator::TimeoutType;
  const std::string name = Init();
  struct Case {
    const char* name;
    testing_fakes::DeviceAnswer details;
    bool wantRunning;
  };
  const Case cases[] = {
      {"version and state apart", Output("Component Name: x\n    Version: 1.0.0\n    State: RUNNING\n"),
       true},
      {"state before version", Output("State: RUNNING\nVersion: 1.0.0\n"), true},
      {"other version", Output("Version: 2.0.0\nState: RUNNING\n"), false},
      {"not running yet", Output("Version: 1.0.0\nState: INSTALLED\n"), false},
      {"details fail", Exit(1, "component not found"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_ = std::make_shared<testing_fakes::FakeClock>();
    LocalDeployment deployment(deployment_->GetComponent(), *user_, device_.handle,
                               std::make_shared<e2eUtils::sleep::TimeoutSleep>(clock_));
    device_.Answer({{Details(name), c.details}});
    const auto err = deployment.VerifyDeployment();
    EXPECT_EQ(!err, c.wantRunning) << err.Text();
    if (!c.wantRunning) {
      EXPECT_EQ(err.Text(), "Encountered error during component deployment, for " + name +
                                ":1.0.0 with error timed out");
      EXPECT_GE(clock_->Elapsed(), GetTimeoutDuration(TimeoutType::DeploymentWaitTimeout) +
                                       GetTimeoutDuration(TimeoutType::DeploymentVerificationTimeout));
    }
  }
}

TEST_F(DeploymentTest, UpgradeMovesToTheNewVersionAndRestarts) {
  testing_fakes::LogCapture logs;
  const std::string name = Init();
  device_.Answer({{Details(name), Output("Version: 2.0.0\nState: RUNNING\n")}});
  ASSERT_FALSE(deployment_->UpgradeComponent());
  const std::string restart =
      fmt::format("sudo {} --qmcRootPath /opt/qm component restart --names {}", kTool, name);
  EXPECT_EQ(device_.client->CommandLines(),
            (Lines{kCleanLogs, "/tmp/xrb/busybox mkdir -p /tmp/xrb/component/recipes",
                   "/tmp/xrb/busybox mkdir -p /tmp/xrb/component/artifacts/" + name + "/2.0.0",
                   "/tmp/xrb/busybox mkdir -p /tmp/xrb/component/recipes",
                   "/tmp/xrb/busybox mkdir -p /tmp/xrb/component/artifacts/" + name + "/2.0.0",
                   Create(name, "2.0.0"), Details(name), restart}));
  const std::string recipe = "/tmp/xrb/component/recipes/" + name + "-2.0.0.yaml";
  const std::string script = "/tmp/xrb/component/artifacts/" + name + "/2.0.0/test.sh";
  EXPECT_EQ(files_.Paths(), (Lines{script, recipe}));
  EXPECT_THAT(files_.At(script), HasSubstr("/tmp/xrb-quillmarsh-upgradedDeployment.log"));
  EXPECT_THAT(files_.At(recipe), HasSubstr("ComponentVersion: '2.0.0'"));
  EXPECT_TRUE(deployment_->DeploymentRunning());
  EXPECT_TRUE(logs.Has("debug: Verified Component status " + name + ":2.0.0 RUNNING"));

  // The stop names the component without a root option; a failed stop keeps the flag.
  const std::string stop = fmt::format("sudo {} component stop --names {}", kTool, name);
  device_.Answer({{stop, Exit(1, "busy")}});
  EXPECT_EQ(deployment_->StopLocalDeployment().Text(), "busy");
  EXPECT_TRUE(deployment_->DeploymentRunning());
  EXPECT_TRUE(logs.Has("warning: Failed to stop component " + name + ", with error busy"));
  device_.Answer({});
  ASSERT_FALSE(deployment_->StopLocalDeployment());
  EXPECT_FALSE(deployment_->DeploymentRunning());
  EXPECT_EQ(device_.client->CommandLines().back(), stop);

  // One clean-up removes the logs of both tags.
  ASSERT_FALSE(deployment_->CleanDeploymentLogs());
  EXPECT_EQ(device_.client->CommandLines().back(), kCleanLogs);
}

TEST_F(DeploymentTest, UpgradeThatNeverRunsReturnsThePollsError) {
  testing_fakes::LogCapture logs;
  const std::string name = Init();
  device_.Answer({{Details(name), Output("Version: 1.0.0\nState: RUNNING\n")}});
  EXPECT_EQ(deployment_->UpgradeComponent().Text(), "timed out");
  EXPECT_TRUE(logs.Has("error: Encountered error during component deployment, for " + name +
                       ":2.0.0 with error timed out"));
  EXPECT_NE(device_.client->CommandLines().back(),
            fmt::format("sudo {} --qmcRootPath /opt/qm component restart --names {}", kTool, name));
}

}  // namespace
}  // namespace product::components

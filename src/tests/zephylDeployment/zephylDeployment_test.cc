#include "tests/zephylDeployment/zephylDeployment.h"

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "fakes/context_fakes.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"
#include "fakes/product_fakes.h"

namespace tests::zephylDeployment {
namespace {

using testing_fakes::CallLogPtr;

// UserHandle: a Linux handle whose system-user operations only note their calls.
class UserHandle : public dut::cliOperations::handle::linux::LinuxHandle {
 public:
  explicit UserHandle(CallLogPtr log)
      : LinuxHandle(std::make_shared<testing_fakes::FakeXrbClient>()), log(std::move(log)) {}
  errors::Error CreateSystemUserAndGroup() override {
    return log->Record("CreateSystemUserAndGroup", "CreateSystemUserAndGroup");
  }
  errors::Error DeleteSystemUserNameAndGroup(bool ignoreErr) override {
    auto err =
        log->Record("DeleteSystemUserNameAndGroup",
                    std::string("DeleteSystemUserNameAndGroup ") + (ignoreErr ? "true" : "false"));
    return ignoreErr ? errors::Error() : err;
  }
  CallLogPtr log;
};

// FakeProvisioning: ProvisioningHelperI noting its calls.
class FakeProvisioning : public product::provisioning::ProvisioningHelperI {
 public:
  explicit FakeProvisioning(CallLogPtr log) : log(std::move(log)) {}
  errors::Error CleanupProvisionedTestResources() override {
    return log->Record("CleanupProvisionedTestResources", "CleanupProvisionedTestResources");
  }
  errors::Error ConfigureProvisioningInDUT() override {
    return log->Record("ConfigureProvisioningInDUT", "ConfigureProvisioningInDUT");
  }
  errors::Error FetchPreProvisionedConfig() override {
    return log->Record("FetchPreProvisionedConfig", "FetchPreProvisionedConfig");
  }
  std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> GetQMv2Client() override {
    return nullptr;
  }
  std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> GetIotClient() override {
    return nullptr;
  }
  product::provisioning::ProvisionedResources& GetProvisionedResources() override {
    return resources;
  }
  errors::Error ProvisionTestResources() override {
    return log->Record("ProvisionTestResources", "ProvisionTestResources");
  }
  CallLogPtr log;
  product::provisioning::ProvisionedResources resources;
};

// FakeFunctionDeployment: ZephylDeploymentI noting its calls; every callback answers success
// unless `neverReady` names it, which then keeps the poll going.
class FakeFunctionDeployment : public product::zephylDeployment::ZephylDeploymentI {
 public:
  explicit FakeFunctionDeployment(CallLogPtr log) : log(std::move(log)) {}
  errors::Error CreateComponentDeployment(
      const e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent& c) override {
    return log->Record("CreateComponentDeployment",
                       "CreateComponentDeployment " + c.ComponentName.value_or(""));
  }
  std::tuple<std::string, e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent, errors::Error>
  CreateZephylComponent() override {
    auto err = log->Record("CreateZephylComponent", "CreateZephylComponent");
    return {"component-qrn", {.ComponentName = "component-1"}, err};
  }
  errors::Error CreateZephylFunction() override {
    return log->Record("CreateZephylFunction", "CreateZephylFunction");
  }
  errors::Error DeleteZephylComponent() override {
    return log->Record("DeleteZephylComponent", "DeleteZephylComponent");
  }
  errors::Error DeleteZephylFunction() override {
    return log->Record("DeleteZephylFunction", "DeleteZephylFunction");
  }
  errors::Error PublishZephylFunction() override {
    return log->Record("PublishZephylFunction", "PublishZephylFunction");
  }
  errors::Error PublishToTopic() override {
    return log->Record("PublishToTopic", "PublishToTopic");
  }
  e2eUtils::sleep::PollingCallbackFunc PublishToTopicAndVerifyCallback() override {
    return Callback("PublishToTopicAndVerifyCallback");
  }
  errors::Error PullZephylTestLogs() override {
    return log->Record("PullZephylTestLogs", "PullZephylTestLogs");
  }
  e2eUtils::sleep::PollingCallbackFunc VerifyComponentCreationStatusCallback() override {
    return Callback("VerifyComponentCreationStatusCallback");
  }
  e2eUtils::sleep::PollingCallbackFunc VerifyZephylDeploymentStatusCallback() override {
    return Callback("VerifyZephylDeploymentStatusCallback");
  }
  e2eUtils::sleep::PollingCallbackFunc VerifyZephylFunctionStatusCallback() override {
    return Callback("VerifyZephylFunctionStatusCallback");
  }
  e2eUtils::sleep::PollingCallbackFunc Callback(std::string name) {
    return [this, name]() -> e2eUtils::sleep::CallbackResult {
      if (auto err = log->Record(name, name)) return {.value = false, .err = err};
      if (name == neverReady) return {};
      return {.value = true, .err = {}};
    };
  }
  CallLogPtr log;
  std::string neverReady;
};

// FakeLocalDeployment: the local deployment object noting its calls.
class FakeLocalDeployment : public product::components::DeploymentI {
 public:
  explicit FakeLocalDeployment(CallLogPtr log) : log(std::move(log)) {}
  errors::Error CleanDeploymentLogs() override {
    return log->Record("CleanDeploymentLogs", "CleanDeploymentLogs");
  }
  errors::Error CreateLocalDeployment() override {
    return log->Record("CreateLocalDeployment", "CreateLocalDeployment");
  }
  errors::Error InitDeployment() override {
    return log->Record("InitDeployment", "InitDeployment");
  }
  errors::Error StopLocalDeployment() override {
    return log->Record("StopLocalDeployment", "StopLocalDeployment");
  }
  errors::Error UpgradeComponent() override {
    return log->Record("UpgradeComponent", "UpgradeComponent");
  }
  errors::Error VerifyDeployment() override {
    return log->Record("VerifyDeployment", "VerifyDeployment");
  }
  CallLogPtr log;
};

// StoppingProduct: a product whose install runs while the run begins to stop.
class StoppingProduct : public testing_fakes::FakeProduct {
 public:
  using FakeProduct::FakeProduct;
  errors::Error Install(bool provisioning) override {
    e2eUtils::sleep::RequestStop();
    return FakeProduct::Install(provisioning);
  }
};

class DeploymentTestFixture : public testing::Test {
 protected:
  void SetUp() override {
    ctx.CliHandle = std::make_shared<UserHandle>(log);
    ctx.EnvArgs = std::make_shared<testing_fakes::FixedEnv>("linux");
  }
  std::shared_ptr<DeploymentTest> Make(std::string preInstalled = "") {
    models::userData::UserDataConfig settings;
    settings.PreInstalled = std::move(preInstalled);
    return std::make_shared<DeploymentTest>(
        ctx, DeploymentTest::Parts{.productHandle = product,
                                   .sleepHandle = sleeper,
                                   .deploymentHandle = std::make_shared<FakeLocalDeployment>(log),
                                   .provisioningHelper = std::make_shared<FakeProvisioning>(log),
                                   .zephylHandle = function,
                                   .userDataConfig = settings});
  }

  types::testExecutionContext::TestCaseExecutionContext ctx;
  CallLogPtr log = std::make_shared<testing_fakes::CallLog>();
  std::shared_ptr<testing_fakes::FakeProduct> product =
      std::make_shared<testing_fakes::FakeProduct>(log);
  std::shared_ptr<testing_fakes::NotingSleep> sleeper =
      std::make_shared<testing_fakes::NotingSleep>(log);
  std::shared_ptr<FakeFunctionDeployment> function = std::make_shared<FakeFunctionDeployment>(log);
};

TEST_F(DeploymentTestFixture, SetupInstallsProvisionsConfiguresAndStarts) {
  ASSERT_FALSE(Make()->Setup());
  EXPECT_EQ(log->calls, (std::vector<std::string>{"DeleteSystemUserNameAndGroup true",
                                                  "CreateSystemUserAndGroup",
                                                  "ProductInstall false", "ProvisionTestResources",
                                                  "ConfigureProvisioningInDUT", "Corvane Start"}));
}

TEST_F(DeploymentTestFixture, SetupFailures) {
  struct Case {
    std::string fails;
    std::string want;
    std::string want_log;  // "" when the step writes no record
  };
  const std::vector<Case> cases = {
      {"CreateSystemUserAndGroup",
       "encountered error creating system user and group: CreateSystemUserAndGroup failed",
       "error: create system user and group error  CreateSystemUserAndGroup failed"},
      {"ProductInstall", "encountered error installing Quilmarsh corvaen: ProductInstall failed",
       ""},
      {"ProvisionTestResources",
       "encountered error provisioning QEV resources: ProvisionTestResources failed",
       "error: provisioning test resources error  ProvisionTestResources failed"},
      {"ConfigureProvisioningInDUT",
       "encountered error configuring DUT with Provisioned resources: ConfigureProvisioningInDUT "
       "failed",
       "error: configuring DUT with Provisioned resources error  ConfigureProvisioningInDUT "
       "failed"},
      {"Start", "encountered error starting Corvane after provisioning: Start failed",
       "error: corvane start after provisioning error Start failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    log->calls.clear();
    log->FailNext(c.fails);
    testing_fakes::LogCapture logs;
    EXPECT_EQ(Make()->Setup().Text(), c.want);
    if (!c.want_log.empty()) {
      EXPECT_TRUE(logs.Has(c.want_log));
    }
    EXPECT_EQ(log->calls.back().find(c.fails) != std::string::npos, true) << log->calls.back();
  }
}

// A run that began to stop during the install provisions nothing in the cloud. The stop
// request is for good, so the set-up runs in a child process.
TEST_F(DeploymentTestFixture, AStopDuringTheInstallProvisionsNothing) {
  EXPECT_EXIT(
      {
        product = std::make_shared<StoppingProduct>(log);
        const errors::Error err = Make()->Setup();
        std::fprintf(stderr, "%s; last call %s\n", err.Text().c_str(), log->calls.back().c_str());
        const bool stopped = err.Text() == e2eUtils::sleep::kStopping &&
                             log->calls.back() == "ProductInstall false";
        std::exit(stopped ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DeploymentTestFixture, APreInstalledRuntimeIsOnlyReadBackAndLeftInPlace) {
  auto test = Make("yes");
  ASSERT_FALSE(test->Setup());
  EXPECT_EQ(log->calls, (std::vector<std::string>{"FetchPreProvisionedConfig"}));
  log->calls.clear();
  testing_fakes::LogCapture logs;
  ASSERT_FALSE(test->Cleanup());
  EXPECT_EQ(log->calls, (std::vector<std::string>{"PullZephylTestLogs", "DeleteZephylComponent",
                                                  "DeleteZephylFunction"}));
  EXPECT_TRUE(logs.Has("info: Skipping the cleanup of installed Quillmarsh"));
}

TEST_F(DeploymentTestFixture, RunGoesThroughEveryStepWithItsPoll) {
  ASSERT_FALSE(Make()->Run());
  EXPECT_EQ(log->calls, (std::vector<std::string>{
                            "CreateZephylFunction",
                            "Poll 10000 10000 300000",
                            "VerifyZephylFunctionStatusCallback",
                            "PublishZephylFunction",
                            "CreateZephylComponent",
                            "Poll 30000 10000 600000",
                            "VerifyComponentCreationStatusCallback",
                            "CreateComponentDeployment component-1",
                            "Poll 30000 10000 600000",
                            "VerifyZephylDeploymentStatusCallback",
                            "PublishToTopic",
                            "Poll 10000 5000 30000",
                            "PublishToTopicAndVerifyCallback",
                        }));
}

TEST_F(DeploymentTestFixture, RunFailures) {
  struct Case {
    std::string fails;       // an operation that fails
    std::string neverReady;  // a callback that never reaches its state
    std::string want;
  };
  const std::vector<Case> cases = {
      {"CreateZephylFunction", "", "failed to create zephyl function: CreateZephylFunction failed"},
      {"", "VerifyZephylFunctionStatusCallback",
       "failed to verify zephyl function status: timed out"},
      {"PublishZephylFunction", "",
       "failed to publish zephyl function: PublishZephylFunction failed"},
      {"CreateZephylComponent", "",
       "failed to create zephyl component: CreateZephylComponent failed"},
      {"VerifyComponentCreationStatusCallback", "",
       "failed to verify zephyl qualification component creation status: "
       "VerifyComponentCreationStatusCallback failed"},
      {"CreateComponentDeployment", "",
       "failed to create zephyl qualification component deployment: CreateComponentDeployment "
       "failed"},
      {"", "VerifyZephylDeploymentStatusCallback",
       "failed to verify zephyl qualification component deployment: timed out"},
      {"PublishToTopic", "", "failed to publish to zephyl topic: PublishToTopic failed"},
      {"PublishToTopicAndVerifyCallback", "",
       "failed to validate zephyl publish: PublishToTopicAndVerifyCallback failed"},
      {"", "PublishToTopicAndVerifyCallback", "failed to validate zephyl publish: timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    log = std::make_shared<testing_fakes::CallLog>();
    product = std::make_shared<testing_fakes::FakeProduct>(log);
    sleeper = std::make_shared<testing_fakes::NotingSleep>(log);
    function = std::make_shared<FakeFunctionDeployment>(log);
    function->neverReady = c.neverReady;
    if (!c.fails.empty()) log->FailAlways(c.fails);
    EXPECT_EQ(Make()->Run().Text(), c.want);
  }
}

TEST_F(DeploymentTestFixture, CleanupTriesEveryStepAndNeverFails) {
  for (const char* op : {"PullZephylTestLogs", "DeleteZephylComponent", "DeleteZephylFunction",
                         "StopLocalDeployment", "CleanDeploymentLogs", "Stop", "ProductUnInstall",
                         "CleanupProvisionedTestResources"}) {
    log->FailAlways(op);
  }
  testing_fakes::LogCapture logs;
  EXPECT_FALSE(Make()->Cleanup());
  EXPECT_EQ(log->calls, (std::vector<std::string>{
                            "PullZephylTestLogs", "DeleteZephylComponent", "DeleteZephylFunction",
                            "StopLocalDeployment", "CleanDeploymentLogs", "Corvane Stop",
                            "Sleep 10000", "ProductUnInstall", "DeleteSystemUserNameAndGroup true",
                            "CleanupProvisionedTestResources"}));
  for (const char* line :
       {"warning: Copying logs from DUT failed: PullZephylTestLogs failed",
        "warning: Deleting zephyl qualification component failed:  DeleteZephylComponent failed",
        "warning: Deleting zephyl qualification function failed:  DeleteZephylFunction failed",
        "warning: Stopping deployment failed with error:  StopLocalDeployment failed",
        "warning: Cleaning deployment logs failed:  CleanDeploymentLogs failed",
        "warning: Stopping corvane failed: Stop failed",
        "warning: Uninstalling corvane failed: ProductUnInstall failed",
        "warning: Cleaning up Provisioned Test resources failed: CleanupProvisionedTestResources "
        "failed"}) {
    EXPECT_TRUE(logs.Has(line)) << line;
  }
}

TEST(NewZephylDeploymentTest, RefusesAWindowsDeviceBeforeAnyCloudCall) {
  for (const char* os : {"windows", "Windows", "WINDOWS"}) {
    SCOPED_TRACE(os);
    types::testExecutionContext::TestCaseExecutionContext ctx;
    ctx.EnvArgs = std::make_shared<testing_fakes::FixedEnv>(os);
    auto test = NewZephylDeploymentTest(ctx);
    ASSERT_FALSE(test.has_value());
    EXPECT_EQ(test.error().Text(),
              "zephyl deployment test is not supported for windows device under test");
  }
}

}  // namespace
}  // namespace tests::zephylDeployment

#include "product/zephylDeployment/zephylDeployment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/cloud_helpers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/files.h"
#include "fakes/log_capture.h"
#include "fakes/product_fakes.h"
#include "qev/qeverr/qeverr.h"
#include "xrbclient/errors.h"

namespace product::zephylDeployment {
namespace {

using e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent;

// DeploymentFixture: a helper over recording fakes for the suffix "xrb-42", with the code
// archive in a scratch artifacts folder.
class DeploymentFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(artifacts.path / "XrbQualificationComponent-1.0.jar", std::ios::binary)
        << std::string("PK\x03\x04jar", 7);
    resources.ResourceSuffix = "xrb-42";
    resources.RoleQrn = "role-qrn:tes";
    resources.IotThing = std::make_shared<e2eUtils::qevUtils::iot::Thing>("thing-qrn:t", "t");
    resources.CorvaneDeploymentComponent = {.ComponentName = "qev.quillmarsh.Corvane",
                                            .ComponentVersion = "2.5.0"};
  }
  ZephylDeployment::Parts Parts() {
    return {.zephylClient = zephyl,
            .provisionedResources = &resources,
            .qmv2Client = qmv2,
            .fileSystemUtil = nullptr,
            .productHandle = product,
            .iotClient = iot,
            .resourcePath = artifacts.path.string()};
  }

  testing_fakes::TempDir artifacts{"qmv-artifacts"};
  testing_fakes::CallLogPtr log = std::make_shared<testing_fakes::CallLog>();
  std::shared_ptr<testing_fakes::FakeZephyl> zephyl =
      std::make_shared<testing_fakes::FakeZephyl>(log);
  std::shared_ptr<testing_fakes::FakeQmv2> qmv2 = std::make_shared<testing_fakes::FakeQmv2>(log);
  std::shared_ptr<testing_fakes::FakeIot> iot = std::make_shared<testing_fakes::FakeIot>(log);
  std::shared_ptr<testing_fakes::FakeProduct> product =
      std::make_shared<testing_fakes::FakeProduct>(log);
  provisioning::ProvisionedResources resources;
};

TEST(ZephylTestMessage, IsTheFixedSixtyNineBytes) {
  EXPECT_EQ(kZephylTestMessage.size(), 69u);
  EXPECT_EQ(kZephylTestMessage,
            "{\"ZephylInputIntField\":10, \"payload\": \"zephyl-qualification-payload\"}");
}

TEST_F(DeploymentFixture, StepsUseTheSuffixAndDeployTheCoreFirst) {
  ZephylDeployment helper(Parts());
  ASSERT_FALSE(helper.CreateZephylFunction());
  EXPECT_EQ(zephyl->archive, std::string("PK\x03\x04jar", 7));
  (void)helper.VerifyZephylFunctionStatusCallback();
  ASSERT_FALSE(helper.PublishZephylFunction());
  auto [qrn, component, err] = helper.CreateZephylComponent();
  ASSERT_FALSE(err);
  EXPECT_EQ(qrn, "component-qrn:xrb-zephyl-topic-xrb-42");
  (void)helper.VerifyComponentCreationStatusCallback();
  ASSERT_FALSE(helper.CreateComponentDeployment(component));
  (void)helper.VerifyZephylDeploymentStatusCallback();
  ASSERT_FALSE(helper.PublishToTopic());
  const std::string fn = "xrb-qmv2-zephyl-function-xrb-42";
  EXPECT_EQ(
      log->calls,
      (std::vector<std::string>{
          "CreateZephylFunction " + fn +
              " role-qrn:tes com.qev.iot.xrb.test.XrbQualificationZephyl::handleRequest java21",
          "VerifyZephylFunctionStatusCallback " + fn,
          "PublishZephylVersion " + fn,
          "CreateComponentFromZephyl function-qrn:" + fn + " 1.0.0 xrb-zephyl-topic-xrb-42",
          "VerifyComponentCreationStatusCallback component-qrn:xrb-zephyl-topic-xrb-42",
          "CreateMultiDeployment thing-qrn:t qev.quillmarsh.Corvane@2.5.0 component-of-"
          "function-qrn:" +
              fn + "@1.0.0",
          "VerifyDeploymentStatusCallback deployment-1",
          "GetIotDataPlaneClient",
          "PublishToTopic xrb-zephyl-topic-xrb-42 " + std::string(kZephylTestMessage),
      }));

  log->calls.clear();
  product->componentLog = "received event";
  EXPECT_TRUE(helper.PublishToTopicAndVerifyCallback()().value.has_value());
  ASSERT_FALSE(helper.PullZephylTestLogs());
  ASSERT_FALSE(helper.DeleteZephylComponent());
  ASSERT_FALSE(helper.DeleteZephylFunction());
  EXPECT_EQ(log->calls, (std::vector<std::string>{
                            "ReadComponentLog " + fn + ".log",
                            "PullLogs",
                            "PullComponentLogs component-of-function-qrn:" + fn,
                            "CancelDeployment deployment-1",
                            "DeleteComponentByQrn component-qrn:xrb-zephyl-topic-xrb-42",
                            "DeleteFunction " + fn,
                        }));
}

TEST_F(DeploymentFixture, PublishCallbackVerdicts) {
  struct Case {
    const char* name;
    std::string log_text;
    errors::Error read_err;
    bool no_product = false;
    bool want_value = false;  // the poll ends with success
    std::string want_err;     // the poll ends with this error
  };
  const errors::Error missing = testing_fakes::FakeXrbClient::Failed(
      1, "cat: can't open '/opt/runtime/logs/x.log': No such file or directory");
  xrbclient::models::ExecuteOnDeviceResponse stderrAnswer;
  stderrAnswer.ExitCode = 1;
  stderrAnswer.StdErr = "cat: can't open '/opt/runtime/logs/x.log': No such file or directory\n";
  const errors::Error missingOnStdErr =
      errors::Error::Make<xrbclient::ExecuteOnDeviceCommandFailedError>(stderrAnswer,
                                                                        "exit status 1");
  const std::vector<Case> cases = {
      {"the event is logged", "a\nreceived event\nb", {}, false, true, ""},
      {"readable without the event keeps polling", "started", {}, false, false, ""},
      {"a log not written yet keeps polling", "", missing, false, false, ""},
      {"as the device's standard error says it", "", missingOnStdErr, false, false, ""},
      {"another read error ends the poll", "", errors::New("harness gone"), false, false,
       "harness gone"},
      {"no product actions", "", {}, true, false, "productHandle is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = Parts();
    if (c.no_product) parts.productHandle = nullptr;
    ZephylDeployment helper(std::move(parts));
    product->componentLog = c.log_text;
    if (c.read_err) log->FailNextWith("ReadComponentLog", c.read_err);
    auto answer = helper.PublishToTopicAndVerifyCallback()();
    EXPECT_EQ(answer.err.Text(), c.want_err);
    if (c.want_value) {
      ASSERT_TRUE(answer.value.has_value());
      EXPECT_TRUE(std::any_cast<bool>(answer.value));
    } else if (c.want_err.empty()) {
      EXPECT_FALSE(answer.value.has_value());
    }
  }
}

TEST_F(DeploymentFixture, ALogWithoutTheEventIsPolledUntilTheLimit) {
  ZephylDeployment helper(Parts());
  product->componentLog = "started";
  testing_fakes::NotingSleep sleeper(log);
  auto result =
      sleeper.PollWithTimeout(std::chrono::seconds(10), std::chrono::seconds(5),
                              std::chrono::seconds(30), helper.PublishToTopicAndVerifyCallback());
  EXPECT_EQ(result.err.Text(), "timed out");
  EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(),
                       "ReadComponentLog xrb-qmv2-zephyl-function-xrb-42.log"),
            sleeper.maxCalls);
}

TEST_F(DeploymentFixture, CleanupOfWhatWasNeverMade) {
  ZephylDeployment helper(Parts());
  EXPECT_FALSE(helper.DeleteZephylFunction());
  EXPECT_EQ(helper.DeleteZephylComponent().Text(), "failed to get componentQrn");
  EXPECT_TRUE(log->calls.empty()) << testing::PrintToString(log->calls);
}

// A create whose answer was lost may have made the function all the same (the client's retry
// then meets it): its name carries the run's suffix, so the clean-up deletes it by that name,
// and a not-found answer means the create made nothing. A function the create's answer
// recorded that is not found is still a failure.
TEST_F(DeploymentFixture, AFunctionWhoseCreateGotNoAnswerIsDeletedByName) {
  const std::string fn = "xrb-qmv2-zephyl-function-xrb-42";
  const errors::Error conflict =
      qev::qeverr::New("ResourceConflictException", "Function already exist: " + fn);
  const errors::Error notFound =
      qev::qeverr::New("ResourceNotFoundException", "Function not found: " + fn);
  struct Case {
    const char* name;
    errors::Error createErr;
    errors::Error deleteErr;
    std::string want;  // DeleteZephylFunction's error
  };
  const std::vector<Case> cases = {
      {"the retry met the run's own function", conflict, {}, ""},
      {"the create made nothing", conflict, notFound, ""},
      {"another deletion failure", conflict, errors::New("denied"), "denied"},
      {"a recorded function that is not found", {}, notFound, notFound.Text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->calls.clear();
    ZephylDeployment helper(Parts());
    if (c.createErr) log->FailNextWith("CreateZephylFunction", c.createErr);
    EXPECT_EQ(helper.CreateZephylFunction().Text(), c.createErr.Text());
    if (c.deleteErr) log->FailNextWith("DeleteFunction", c.deleteErr);
    EXPECT_EQ(helper.DeleteZephylFunction().Text(), c.want);
    EXPECT_EQ(log->calls.back(), "DeleteFunction " + fn);
  }
}

TEST_F(DeploymentFixture, AFailedCancellationStillDeletesTheComponent) {
  ZephylDeployment helper(Parts());
  ASSERT_FALSE(helper.CreateZephylFunction());
  ASSERT_FALSE(helper.PublishZephylFunction());
  auto [qrn, component, err] = helper.CreateZephylComponent();
  ASSERT_FALSE(err);
  log->calls.clear();
  log->FailAlways("CancelDeployment");
  testing_fakes::LogCapture logs;
  EXPECT_FALSE(helper.DeleteZephylComponent());
  EXPECT_EQ(log->calls, (std::vector<std::string>{
                            "CancelDeployment <none>",
                            "DeleteComponentByQrn component-qrn:xrb-zephyl-topic-xrb-42"}));
  EXPECT_TRUE(logs.Has("info: Cancel zephyl deployment failed with err CancelDeployment failed"));
}

TEST_F(DeploymentFixture, LogCopiesNeverFail) {
  ZephylDeployment helper(Parts());
  log->FailAlways("PullLogs");
  log->FailAlways("PullComponentLogs");
  testing_fakes::LogCapture logs;
  EXPECT_FALSE(helper.PullZephylTestLogs());
  EXPECT_TRUE(logs.Has("warning: Copying kernel logs from DUT failed: PullLogs failed"));
  EXPECT_TRUE(
      logs.Has("warning: Copying zephyl component log from DUT failed: PullComponentLogs failed"));
}

TEST_F(DeploymentFixture, FailuresOfTheSteps) {
  struct Case {
    const char* name;
    bool no_zephyl = false;
    bool no_qmv2 = false;
    std::string fails;
    std::string want_create;   // CreateZephylFunction's error
    std::string want_publish;  // PublishToTopic's error
    std::string want_delete;   // DeleteZephylComponent's error
  };
  const std::vector<Case> cases = {
      {"no function-service helper", true, false, "",
       "zephyl service client has not been initialized", "", "failed to get componentQrn"},
      {"no edge-runtime helper", false, true, "", "", "",
       "QMV2 service service client has not been initialized"},
      {"creation fails", false, false, "CreateZephylFunction", "CreateZephylFunction failed", "",
       "failed to get componentQrn"},
      {"no data-plane client", false, false, "GetIotDataPlaneClient", "",
       "Could not create iotdataplane Client: GetIotDataPlaneClient failed",
       "failed to get componentQrn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log = std::make_shared<testing_fakes::CallLog>();
    zephyl = std::make_shared<testing_fakes::FakeZephyl>(log);
    qmv2 = std::make_shared<testing_fakes::FakeQmv2>(log);
    iot = std::make_shared<testing_fakes::FakeIot>(log);
    auto parts = Parts();
    if (c.no_zephyl) parts.zephylClient = nullptr;
    if (c.no_qmv2) parts.qmv2Client = nullptr;
    ZephylDeployment helper(std::move(parts));
    if (!c.fails.empty()) log->FailAlways(c.fails);
    EXPECT_EQ(helper.CreateZephylFunction().Text(), c.want_create);
    EXPECT_EQ(helper.PublishToTopic().Text(), c.want_publish);
    EXPECT_EQ(helper.DeleteZephylComponent().Text(), c.want_delete);
  }
  EXPECT_EQ(NewZephylDeployment(nullptr, product, qmv2, iot).error().Text(),
            "provisionedResources is empty");
}

}  // namespace
}  // namespace product::zephylDeployment

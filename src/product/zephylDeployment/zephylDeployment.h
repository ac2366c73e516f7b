// Package product/zephylDeployment: the cloud and device steps of the function deployment
// test: a Zephyl function from the test function's archive, a published version of it, a
// runtime component made from that version listening on a topic, a deployment of the runtime
// core and that component to the provisioned thing, a message published to the topic, and the
// component's log on the device showing that the message arrived. The test drives the order
// and the polls; this helper offers each step and the status callbacks.
//
//   auto helper = product::zephylDeployment::NewZephylDeployment(
//       &provisioning->GetProvisionedResources(), product, provisioning->GetQMv2Client(),
//       provisioning->GetIotClient());
//   if (!helper) return helper.error();
//   if (auto err = (*helper)->CreateZephylFunction()) return err;
//   sleeper.PollWithTimeout(wait, every, limit, (*helper)->VerifyZephylFunctionStatusCallback());
//
// Every name carries the run's resource suffix S: the function "xrb-qmv2-zephyl-function-S",
// its topic "xrb-zephyl-topic-S", its log "xrb-qmv2-zephyl-function-S.log" on the device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "e2eUtils/haFileSystemUtils/haFileSystemUtils.h"
#include "e2eUtils/qevUtils/iot/iot.h"
#include "e2eUtils/qevUtils/quillmarshv2/quillmarshv2.h"
#include "e2eUtils/qevUtils/zephyl/zephyl.h"
#include "e2eUtils/sleep/sleep.h"
#include "errors/error.h"
#include "product/productActions/productActions.h"
#include "product/provisioning/provisioning.h"

namespace product::zephylDeployment {

// kZephylTestMessage: the message published to the component's topic (69 bytes).
inline constexpr std::string_view kZephylTestMessage =
    R"({"ZephylInputIntField":10, "payload": "zephyl-qualification-payload"})";
// kExpectedLogContent: what the component's log shows once the message arrived.
inline constexpr const char* kExpectedLogContent = "received event";
inline constexpr const char* kFunctionHandler =
    "com.qev.iot.xrb.test.XrbQualificationZephyl::handleRequest";
inline constexpr const char* kFunctionRuntime = "java21";
inline constexpr const char* kFunctionArchive = "XrbQualificationComponent-1.0.jar";

// ZephylDeploymentI: the function deployment steps; slot order.
class ZephylDeploymentI {
 public:
  virtual ~ZephylDeploymentI() = default;
  // CreateComponentDeployment: the runtime core and `component` deployed to the thing.
  virtual errors::Error CreateComponentDeployment(
      const e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent& component) = 0;
  // CreateZephylComponent: a component from the published function; its QRN and the
  // component to deploy.
  virtual std::tuple<std::string, e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent,
                     errors::Error>
  CreateZephylComponent() = 0;
  virtual errors::Error CreateZephylFunction() = 0;
  // DeleteZephylComponent: cancels the deployment, then deletes the component version.
  virtual errors::Error DeleteZephylComponent() = 0;
  // DeleteZephylFunction: nothing to do when no create was sent. A create whose answer never
  // came may still have made the function, whose name carries the run's suffix: it is deleted
  // by that name, and a not-found answer then means there was nothing to delete.
  virtual errors::Error DeleteZephylFunction() = 0;
  virtual errors::Error PublishZephylFunction() = 0;
  // PublishToTopic: the test message to the component's topic through the IoT data plane.
  virtual errors::Error PublishToTopic() = 0;
  // PublishToTopicAndVerifyCallback: ends the poll once the component's log shows the event.
  virtual e2eUtils::sleep::PollingCallbackFunc PublishToTopicAndVerifyCallback() = 0;
  // PullZephylTestLogs: the runtime's and the component's logs to the host; never fails.
  virtual errors::Error PullZephylTestLogs() = 0;
  virtual e2eUtils::sleep::PollingCallbackFunc VerifyComponentCreationStatusCallback() = 0;
  virtual e2eUtils::sleep::PollingCallbackFunc VerifyZephylDeploymentStatusCallback() = 0;
  virtual e2eUtils::sleep::PollingCallbackFunc VerifyZephylFunctionStatusCallback() = 0;
};

using ZephylDeploymentPtr = std::shared_ptr<ZephylDeploymentI>;

// ZephylDeployment: ZephylDeploymentI over the cloud helpers; `provisionedResources` is the
// provisioning helper's record, which must outlive this helper.
class ZephylDeployment : public ZephylDeploymentI {
 public:
  struct Parts {
    std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylClientI> zephylClient;
    provisioning::ProvisionedResources* provisionedResources = nullptr;
    std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> qmv2Client;
    std::shared_ptr<e2eUtils::haFileSystemUtils::FileSystemUtilsI> fileSystemUtil;
    productActions::ProductActionsPtr productHandle;
    std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> iotClient;
    std::string resourcePath;
  };
  explicit ZephylDeployment(Parts parts);

  errors::Error CreateComponentDeployment(
      const e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent& component) override;
  std::tuple<std::string, e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent, errors::Error>
  CreateZephylComponent() override;
  errors::Error CreateZephylFunction() override;
  errors::Error DeleteZephylComponent() override;
  errors::Error DeleteZephylFunction() override;
  errors::Error PublishZephylFunction() override;
  errors::Error PublishToTopic() override;
  e2eUtils::sleep::PollingCallbackFunc PublishToTopicAndVerifyCallback() override;
  errors::Error PullZephylTestLogs() override;
  e2eUtils::sleep::PollingCallbackFunc VerifyComponentCreationStatusCallback() override;
  e2eUtils::sleep::PollingCallbackFunc VerifyZephylDeploymentStatusCallback() override;
  e2eUtils::sleep::PollingCallbackFunc VerifyZephylFunctionStatusCallback() override;

  // VerifyPublishLog: whether the component's log shows the event. A log that cannot be
  // read gives not verified with the read error, except a log that does not exist yet, which
  // gives not verified and no error; a readable log without the event gives verified with
  // "zephyl qualification component log does not have expected content".
  std::pair<bool, errors::Error> VerifyPublishLog();

  // FunctionName: "xrb-qmv2-zephyl-function-" and the resource suffix.
  std::string FunctionName() const;

 private:
  std::string suffix() const;

  std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylClientI> zephylClient;
  std::optional<std::string> deploymentId;
  std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> qmv2Client;
  provisioning::ProvisionedResources* provisionedResources;
  std::shared_ptr<e2eUtils::haFileSystemUtils::FileSystemUtilsI> fileSystemUtil;
  std::string componentQrn;
  std::string componentName;
  std::string componentTopic;
  productActions::ProductActionsPtr productHandle;
  std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> iotClient;
  std::string resourcePath;
  std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylI> zephylFunction;
  bool functionCreateSent = false;  // the create was sent, whatever its answer
  std::string fallbackSuffix;  // drawn once when the record carries no suffix
};

// NewZephylDeployment: the helper with a function-service helper of its own and the host
// artifacts folder "<executable's folder>/suite/resources/xrb_qualification/artifacts".
errors::Result<ZephylDeploymentPtr> NewZephylDeployment(
    provisioning::ProvisionedResources* provisionedResources,
    productActions::ProductActionsPtr productHandle,
    std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> qmv2Client,
    std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> iotClient);

}  // namespace product::zephylDeployment

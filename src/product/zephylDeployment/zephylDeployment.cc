#include "product/zephylDeployment/zephylDeployment.h"

#include <fmt/format.h>

#include <filesystem>

#include "e2eUtils/logging/logging.h"
#include "e2eUtils/qevUtils/common/common.h"
#include "e2eUtils/stringUtils/stringUtils.h"
#include "qev/qeverr/qeverr.h"
#include "qevutils/qevutils.h"
#include "xrbclient/errors.h"

namespace product::zephylDeployment {

using e2eUtils::logging::StandardLogger;
using e2eUtils::qevUtils::common::NewServiceNotInitializedError;
using e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent;

namespace {

constexpr const char* kZephylLabel = "zephyl";
constexpr const char* kQmv2Label = "QMV2 service";
constexpr const char* kNoProductHandle = "productHandle is empty";
constexpr const char* kFunctionNotFound = "ResourceNotFoundException";

// isMissingFile: the device read failed because the file is not there (yet).
bool isMissingFile(const errors::Error& err) {
  const auto* failed = err.As<xrbclient::ExecuteOnDeviceCommandFailedError>();
  if (failed == nullptr) return false;
  constexpr std::string_view kMissing = "No such file or directory";
  return failed->Response().StdErr.find(kMissing) != std::string::npos ||
         failed->Text().find(kMissing) != std::string::npos;
}

// isNotFound: the service answered that the function does not exist.
bool isNotFound(const errors::Error& err) {
  const auto* failed = err.As<qev::qeverr::Error>();
  return failed != nullptr && failed->Code() == kFunctionNotFound;
}

}  // namespace

ZephylDeployment::ZephylDeployment(Parts parts)
    : zephylClient(std::move(parts.zephylClient)),
      qmv2Client(std::move(parts.qmv2Client)),
      provisionedResources(parts.provisionedResources),
      fileSystemUtil(parts.fileSystemUtil
                         ? std::move(parts.fileSystemUtil)
                         : std::make_shared<e2eUtils::haFileSystemUtils::FileSystemUtils>()),
      productHandle(std::move(parts.productHandle)),
      iotClient(std::move(parts.iotClient)),
      resourcePath(std::move(parts.resourcePath)) {}

std::string ZephylDeployment::suffix() const {
  return provisionedResources->ResourceSuffix.empty() ? fallbackSuffix
                                                      : provisionedResources->ResourceSuffix;
}

std::string ZephylDeployment::FunctionName() const {
  return "xrb-qmv2-zephyl-function-" + suffix();
}

errors::Error ZephylDeployment::CreateZephylFunction() {
  if (!zephylClient) return NewServiceNotInitializedError(kZephylLabel);
  // The function, its topic and its log share one suffix, also when one had to be drawn here.
  if (provisionedResources->ResourceSuffix.empty() && fallbackSuffix.empty()) {
    fallbackSuffix = qevutils::NewResourceName();
  }
  const std::string name = FunctionName();
  auto archive = fileSystemUtil->ConvertJarToBytes(
      (std::filesystem::path(resourcePath) / kFunctionArchive).string());
  if (!archive) return archive.error();
  StandardLogger().Debugf("Creating Zephyl function with function name {}", name);
  StandardLogger().Debugf("Create Zephyl using role Qrn: {}", provisionedResources->RoleQrn);
  functionCreateSent = true;
  auto created = zephylClient->CreateZephylFunction(*archive, name, provisionedResources->RoleQrn,
                                                    kFunctionHandler, kFunctionRuntime);
  if (!created) {
    StandardLogger().Debugf("Creating Zephyl function failed with err {}", created.error().Text());
    return created.error();
  }
  zephylFunction = *created;
  return {};
}

errors::Error ZephylDeployment::PublishZephylFunction() {
  if (!zephylClient) return NewServiceNotInitializedError(kZephylLabel);
  if (!zephylFunction) return errors::New("no zephyl function was created");
  StandardLogger().Debug("Publishing Zephyl function");
  auto published = zephylClient->PublishZephylVersion(zephylFunction->FunctionName());
  if (!published) {
    StandardLogger().Debugf("Publishing Zephyl function failed with err {}",
                            published.error().Text());
    return published.error();
  }
  StandardLogger().Debug("Published Zephyl function");
  zephylFunction = *published;
  return {};
}

std::tuple<std::string, QMV2DeploymentComponent, errors::Error>
ZephylDeployment::CreateZephylComponent() {
  if (!qmv2Client) return {"", {}, NewServiceNotInitializedError(kQmv2Label)};
  componentTopic = "xrb-zephyl-topic-" + suffix();
  if (!zephylFunction) return {"", {}, errors::New("no zephyl function was published")};
  auto made = qmv2Client->CreateComponentFromZephyl(zephylFunction->FunctionQrn(),
                                                    zephylFunction->Version(), componentTopic);
  if (!made) {
    StandardLogger().Debugf("Component creation from zephyl function failed with err {}",
                            made.error().Text());
    return {"", {}, made.error()};
  }
  StandardLogger().Debugf("Created component from zephyl function with qrn: {}",
                          made->ComponentQrn);
  componentQrn = made->ComponentQrn;
  componentName = made->Component.ComponentName.value_or("");
  return {made->ComponentQrn, made->Component, {}};
}

errors::Error ZephylDeployment::CreateComponentDeployment(
    const QMV2DeploymentComponent& component) {
  if (!qmv2Client) return NewServiceNotInitializedError(kQmv2Label);
  if (!provisionedResources->IotThing) return errors::New("no provisioned thing to deploy to");
  auto id = qmv2Client->CreateMultiDeployment(
      {provisionedResources->CorvaneDeploymentComponent, component},
      provisionedResources->IotThing->ThingQrn());
  if (!id) {
    StandardLogger().Debugf("Create component deployment failed with err {}", id.error().Text());
    return id.error();
  }
  deploymentId = *id;
  return {};
}

errors::Error ZephylDeployment::PublishToTopic() {
  if (!iotClient) return NewServiceNotInitializedError(e2eUtils::qevUtils::iot::kServiceLabel);
  auto dataPlane = iotClient->GetIotDataPlaneClient();
  if (!dataPlane) {
    return errors::WrapText(
        fmt::format("Could not create iotdataplane Client: {}", dataPlane.error().Text()),
        dataPlane.error());
  }
  return (*dataPlane)->PublishToTopic(componentTopic, std::string(kZephylTestMessage));
}

std::pair<bool, errors::Error> ZephylDeployment::VerifyPublishLog() {
  if (!productHandle) return {false, errors::New(kNoProductHandle)};
  const std::string logName = FunctionName() + ".log";
  auto content = productHandle->ReadComponentLog(logName);
  if (!content) {
    StandardLogger().Debugf("Read log failed with err {}", content.error().Text());
    // The component writes its log only once it runs: a missing log is not yet a failure.
    if (isMissingFile(content.error())) return {false, {}};
    return {false, content.error()};
  }
  if (content->find(kExpectedLogContent) != std::string::npos) return {true, {}};
  StandardLogger().Debugf(
      "Failed to verify zephyl invocation. expected {} not found in zephyl qualification "
      "component log {}",
      kExpectedLogContent, logName);
  return {true, errors::New("zephyl qualification component log does not have expected content")};
}

e2eUtils::sleep::PollingCallbackFunc ZephylDeployment::PublishToTopicAndVerifyCallback() {
  return [this]() -> e2eUtils::sleep::CallbackResult {
    auto [verified, err] = VerifyPublishLog();
    if (!verified && err) {
      StandardLogger().Debugf("Failed to validate publish status {}", err.Text());
      return {.value = false, .err = err};
    }
    if (err || !verified) {
      StandardLogger().Debug("Waiting for verify publish status");
      return {};
    }
    StandardLogger().Debug("Validate Zephyl publish succeed");
    return {.value = true, .err = {}};
  };
}

e2eUtils::sleep::PollingCallbackFunc ZephylDeployment::VerifyZephylFunctionStatusCallback() {
  if (!zephylClient) {
    return [] {
      return e2eUtils::qevUtils::common::Failed(NewServiceNotInitializedError(kZephylLabel));
    };
  }
  return zephylClient->VerifyZephylFunctionStatusCallback(
      zephylFunction ? zephylFunction->FunctionName() : FunctionName());
}

e2eUtils::sleep::PollingCallbackFunc ZephylDeployment::VerifyComponentCreationStatusCallback() {
  if (!qmv2Client) {
    return [] {
      return e2eUtils::qevUtils::common::Failed(NewServiceNotInitializedError(kQmv2Label));
    };
  }
  return qmv2Client->VerifyComponentCreationStatusCallback(componentQrn);
}

e2eUtils::sleep::PollingCallbackFunc ZephylDeployment::VerifyZephylDeploymentStatusCallback() {
  if (!qmv2Client) {
    return [] {
      return e2eUtils::qevUtils::common::Failed(NewServiceNotInitializedError(kQmv2Label));
    };
  }
  return qmv2Client->VerifyDeploymentStatusCallback(deploymentId);
}

errors::Error ZephylDeployment::PullZephylTestLogs() {
  if (!productHandle) return errors::New(kNoProductHandle);
  if (auto err = productHandle->PullLogs()) {
    StandardLogger().Warnf("Copying kernel logs from DUT failed: {}", err.Text());
  }
  if (auto [err, path] = productHandle->PullComponentLogs(componentName); err) {
    StandardLogger().Warnf("Copying zephyl component log from DUT failed: {}", err.Text());
  }
  return {};
}

errors::Error ZephylDeployment::DeleteZephylComponent() {
  if (!qmv2Client) return NewServiceNotInitializedError(kQmv2Label);
  if (componentQrn.empty()) return errors::New("failed to get componentQrn");
  if (auto err = qmv2Client->CancelDeployment(deploymentId)) {
    StandardLogger().Infof("Cancel zephyl deployment failed with err {}", err.Text());
  }
  if (auto err = qmv2Client->DeleteComponentByQrn(componentQrn)) {
    StandardLogger().Debugf("Delete component failed with err {}", err.Text());
    return err;
  }
  return {};
}

errors::Error ZephylDeployment::DeleteZephylFunction() {
  if (!zephylClient) return NewServiceNotInitializedError(kZephylLabel);
  if (!zephylFunction && !functionCreateSent) return {};
  const std::string name = zephylFunction ? zephylFunction->FunctionName() : FunctionName();
  StandardLogger().Debugf("Deleting Zephyl function with function name {}", name);
  if (auto err = zephylClient->DeleteFunction(name)) {
    // A create without an answer that made nothing leaves nothing to delete.
    if (!zephylFunction && isNotFound(err)) {
      StandardLogger().Debugf("No zephyl function {} to delete", name);
      return {};
    }
    StandardLogger().Infof("Failed to delete zephyl function: {}", err.Text());
    return err;
  }
  return {};
}

errors::Result<ZephylDeploymentPtr> NewZephylDeployment(
    provisioning::ProvisionedResources* provisionedResources,
    productActions::ProductActionsPtr productHandle,
    std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> qmv2Client,
    std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> iotClient) {
  if (provisionedResources == nullptr) {
    return errors::Unexpected(errors::New("provisionedResources is empty"));
  }
  auto executable = e2eUtils::stringUtils::ExecutablePath();
  if (!executable) return errors::Unexpected(executable.error());
  const std::string resourcePath = (std::filesystem::path(*executable).parent_path() / "suite" /
                                    "resources" / "xrb_qualification" / "artifacts")
                                       .string();
  auto zephyl = e2eUtils::qevUtils::zephyl::NewZephylClient();
  if (!zephyl) return errors::Unexpected(zephyl.error());
  return std::make_shared<ZephylDeployment>(ZephylDeployment::Parts{
      .zephylClient = *zephyl,
      .provisionedResources = provisionedResources,
      .qmv2Client = std::move(qmv2Client),
      .fileSystemUtil = nullptr,
      .productHandle = std::move(productHandle),
      .iotClient = std::move(iotClient),
      .resourcePath = resourcePath,
  });
}

}  // namespace product::zephylDeployment

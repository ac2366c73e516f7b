// Package quillmarshv2 (e2eUtils/qevUtils/quillmarshv2): the suite's edge-runtime v2 helper.
// It puts the calls the suite makes to the edge-runtime v2 management service (component
// versions from a recipe or a published function, deployments to a thing, their cancellation,
// deletions, status reads) behind plain operations, and offers the two status checks as
// polling callbacks.
//
//   auto helper = e2eUtils::qevUtils::quillmarshv2::NewQuillmarshV2Client();
//   if (!helper) return helper.error();                 // the session's error
//   auto made = (*helper)->CreateComponentFromZephyl(fnQrn, "1.0.0", "xrb/topic");
//   sleeper.PollWithTimeout(wait, every, limit,
//                           (*helper)->VerifyComponentCreationStatusCallback(made->ComponentQrn));
//
// Every operation first checks that it has a client ("QMv2 service client has not been
// initialized", no call); a cloud error is returned unchanged and not logged; success is
// written at debug level. A successful answer that lacks a member the operation needs is an
// error that names it. The callbacks keep their helper alive while the poll holds them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2eUtils/qevUtils/common/common.h"
#include "e2eUtils/sleep/sleep.h"
#include "errors/error.h"
#include "qev/endpoints/endpoints.h"
#include "service/quillmarshv2/quillmarshv2iface/interface.h"

namespace e2eUtils::qevUtils::quillmarshv2 {

// kServiceLabel: the label of the operations' "not initialized" error; kCallbackLabel the
// callbacks' own.
inline constexpr const char* kServiceLabel = "QMv2";
inline constexpr const char* kCallbackLabel = "QMV2 service";

// QMV2DeploymentComponent: one component of a deployment. ComponentQrn is carried along and
// never sent.
struct QMV2DeploymentComponent {
  std::optional<std::string> ComponentName = {};
  std::optional<std::string> ComponentVersion = {};
  std::optional<std::string> ComponentQrn = {};
};

// CreatedComponent: what CreateComponent hands back.
struct CreatedComponent {
  std::string ComponentName;
  std::string ComponentVersion;
  std::string ComponentQrn;
};

// FunctionComponent: what CreateComponentFromZephyl hands back: the component version's QRN
// and the component to deploy (no QRN in it).
struct FunctionComponent {
  std::string ComponentQrn;
  QMV2DeploymentComponent Component;
};

// QMv2UtilsClientI: what the suite asks of the edge-runtime v2 management service.
class QMv2UtilsClientI {
 public:
  virtual ~QMv2UtilsClientI() = default;
  virtual errors::Error CancelDeployment(const std::optional<std::string>& deploymentId) = 0;
  // CheckComponentStatus: the component version's state ("DEPLOYABLE", ...).
  virtual errors::Result<std::string> CheckComponentStatus(const std::string& componentQrn) = 0;
  // CheckDeploymentStatus: the deployment's status ("COMPLETED", ...).
  virtual errors::Result<std::string> CheckDeploymentStatus(const std::string& deploymentId) = 0;
  // CreateCliDeployment: CreateMultiDeployment.
  virtual errors::Result<std::string> CreateCliDeployment(
      const std::vector<QMV2DeploymentComponent>& deploymentComponents,
      const std::optional<std::string>& thingQrn) = 0;
  // CreateComponent: a component version from a recipe.
  virtual errors::Result<CreatedComponent> CreateComponent(const std::string& recipeData) = 0;
  // CreateComponentFromZephyl: a component version from a published function version, run
  // outside a container and triggered by messages on `topic`.
  virtual errors::Result<FunctionComponent> CreateComponentFromZephyl(
      const std::string& functionQrn, const std::string& componentVersion,
      const std::string& topic) = 0;
  // CreateDeployment: the root components and one more named component, deployed to the thing.
  virtual errors::Result<std::string> CreateDeployment(
      const std::vector<QMV2DeploymentComponent>& rootComponents,
      const std::optional<std::string>& componentVersion,
      const std::optional<std::string>& componentName,
      const std::optional<std::string>& thingQrn) = 0;
  // CreateMultiDeployment: the components, by name (a later entry of one name wins), deployed
  // to the thing; the deployment's id.
  virtual errors::Result<std::string> CreateMultiDeployment(
      const std::vector<QMV2DeploymentComponent>& deploymentComponents,
      const std::optional<std::string>& thingQrn) = 0;
  virtual errors::Error DeleteComponentByQrn(const std::string& componentQrn) = 0;
  // DeleteComponentsByNameAndVersion: deletes every listed component version of exactly that
  // name and version, over every page; none is no error.
  virtual errors::Error DeleteComponentsByNameAndVersion(
      const std::string& targetComponentName, const std::string& targetComponentVersion) = 0;
  virtual errors::Error DeleteCoreDevice(const std::string& coreDeviceThingName) = 0;
  // VerifyComponentCreationStatusCallback: ends the poll on "DEPLOYABLE" (success), "FAILED"
  // or "DEPRECATED" (failure) or a failed status read; any other state keeps it going.
  virtual sleep::PollingCallbackFunc VerifyComponentCreationStatusCallback(
      const std::string& componentQrn) = 0;
  // VerifyDeploymentStatusCallback: ends the poll on "COMPLETED" (success), "FAILED" or
  // "CANCELED" (failure), an absent id or a failed status read; any other status keeps it
  // going.
  virtual sleep::PollingCallbackFunc VerifyDeploymentStatusCallback(
      const std::optional<std::string>& deploymentId) = 0;
};

// QMv2UtilsClient: QMv2UtilsClientI over a generated client (may be null: every operation
// then fails with the "not initialized" error). The callbacks hold the helper through the
// shared pointer that owns it; a helper that no shared pointer owns counts as absent there.
class QMv2UtilsClient : public QMv2UtilsClientI,
                        public std::enable_shared_from_this<QMv2UtilsClient> {
 public:
  explicit QMv2UtilsClient(std::shared_ptr<::quillmarshv2iface::QuillmarshV2API> client)
      : client(std::move(client)) {}

  errors::Error CancelDeployment(const std::optional<std::string>& deploymentId) override;
  errors::Result<std::string> CheckComponentStatus(const std::string& componentQrn) override;
  errors::Result<std::string> CheckDeploymentStatus(const std::string& deploymentId) override;
  errors::Result<std::string> CreateCliDeployment(
      const std::vector<QMV2DeploymentComponent>& deploymentComponents,
      const std::optional<std::string>& thingQrn) override;
  errors::Result<CreatedComponent> CreateComponent(const std::string& recipeData) override;
  errors::Result<FunctionComponent> CreateComponentFromZephyl(const std::string& functionQrn,
                                                              const std::string& componentVersion,
                                                              const std::string& topic) override;
  errors::Result<std::string> CreateDeployment(
      const std::vector<QMV2DeploymentComponent>& rootComponents,
      const std::optional<std::string>& componentVersion,
      const std::optional<std::string>& componentName,
      const std::optional<std::string>& thingQrn) override;
  errors::Result<std::string> CreateMultiDeployment(
      const std::vector<QMV2DeploymentComponent>& deploymentComponents,
      const std::optional<std::string>& thingQrn) override;
  errors::Error DeleteComponentByQrn(const std::string& componentQrn) override;
  errors::Error DeleteComponentsByNameAndVersion(
      const std::string& targetComponentName, const std::string& targetComponentVersion) override;
  errors::Error DeleteCoreDevice(const std::string& coreDeviceThingName) override;
  sleep::PollingCallbackFunc VerifyComponentCreationStatusCallback(
      const std::string& componentQrn) override;
  sleep::PollingCallbackFunc VerifyDeploymentStatusCallback(
      const std::optional<std::string>& deploymentId) override;

 private:
  // versionsToDelete: the QRNs of the listed versions of that name and version.
  errors::Result<std::vector<std::string>> versionsToDelete(const std::string& name,
                                                            const std::string& version);

  const std::shared_ptr<::quillmarshv2iface::QuillmarshV2API> client;
};

// NewQuillmarshV2Client: a helper with its own session: environment credentials and the
// shared retry policy; in a development build signed for the pre-release region and sent to
// the build's pre-release endpoint (PreReleaseResolver), in a release build for "QEV_REGION"
// with normal endpoint resolution. The session's error, unchanged, when it cannot be made.
errors::Result<std::shared_ptr<QMv2UtilsClientI>> NewQuillmarshV2Client(
    const common::Build& build = {});

// PreReleaseResolver: whatever it is asked, `endpoint`, partition "qev", signed for `region`
// with the signing name "quillmarsh".
std::shared_ptr<qev::endpoints::Resolver> PreReleaseResolver(std::string endpoint,
                                                             std::string region);

}  // namespace e2eUtils::qevUtils::quillmarshv2

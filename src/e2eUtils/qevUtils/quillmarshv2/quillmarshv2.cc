#include "e2eUtils/qevUtils/quillmarshv2/quillmarshv2.h"

#include <map>

#include "e2eUtils/logging/logging.h"
#include "models/envConfig/envConfig.h"
#include "qev/credentials/providers.h"
#include "qev/qevutil/prettify.h"
#include "qev/session/session.h"
#include "qevutils/retry/retry.h"
#include "service/quillmarshv2/api.h"

namespace e2eUtils::qevUtils::quillmarshv2 {
namespace {

using common::MissingMemberError;
using logging::Level;
using logging::StandardLogger;
using qev::qevutil::Prettify;
using sleep::CallbackResult;

errors::Error notInitialized() { return common::NewServiceNotInitializedError(kServiceLabel); }

}  // namespace

errors::Error QMv2UtilsClient::CancelDeployment(const std::optional<std::string>& deploymentId) {
  if (!client) return notInitialized();
  ::quillmarshv2::CancelDeploymentInput in;
  in.DeploymentId = deploymentId;
  auto [out, err] = client->CancelDeployment(std::move(in));
  if (err) return err;
  StandardLogger().Debugf("Cancel deployment output {}", Prettify(out));
  StandardLogger().Debugf("Cancelled deployment with ID {}", deploymentId.value_or(""));
  return {};
}

errors::Result<std::string> QMv2UtilsClient::CheckComponentStatus(const std::string& componentQrn) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] =
      client->DescribeComponent(::quillmarshv2::DescribeComponentInput{}.SetQrn(componentQrn));
  if (err) return errors::Unexpected(std::move(err));
  if (!out.Status || !out.Status->ComponentState) {
    return errors::Unexpected(MissingMemberError("DescribeComponent", "Status.ComponentState"));
  }
  return *out.Status->ComponentState;
}

errors::Result<std::string> QMv2UtilsClient::CheckDeploymentStatus(
    const std::string& deploymentId) {
  if (!client) return errors::Unexpected(notInitialized());
  auto [out, err] =
      client->GetDeployment(::quillmarshv2::GetDeploymentInput{}.SetDeploymentId(deploymentId));
  if (err) return errors::Unexpected(std::move(err));
  if (!out.DeploymentStatus) {
    return errors::Unexpected(MissingMemberError("GetDeployment", "DeploymentStatus"));
  }
  return *out.DeploymentStatus;
}

errors::Result<std::string> QMv2UtilsClient::CreateCliDeployment(
    const std::vector<QMV2DeploymentComponent>& deploymentComponents,
    const std::optional<std::string>& thingQrn) {
  if (!client) return errors::Unexpected(notInitialized());
  return CreateMultiDeployment(deploymentComponents, thingQrn);
}

errors::Result<CreatedComponent> QMv2UtilsClient::CreateComponent(const std::string& recipeData) {
  if (!client) return errors::Unexpected(notInitialized());
  auto in = ::quillmarshv2::CreateComponentVersionInput{}.SetInlineRecipe(
      qev::shape::Bytes(recipeData.begin(), recipeData.end()));
  StandardLogger().Debugf("Component creation input {}", Prettify(in));
  auto [out, err] = client->CreateComponentVersion(std::move(in));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("Component create output {}", Prettify(out));
  for (const auto& [present, name] :
       {std::pair{out.ComponentName.has_value(), "ComponentName"},
        std::pair{out.ComponentVersion.has_value(), "ComponentVersion"},
        std::pair{out.Qrn.has_value(), "Qrn"}}) {
    if (!present) return errors::Unexpected(MissingMemberError("CreateComponentVersion", name));
  }
  StandardLogger().Debugf("Created component version with name {} and version {}",
                          *out.ComponentName, *out.ComponentVersion);
  return CreatedComponent{*out.ComponentName, *out.ComponentVersion, *out.Qrn};
}

errors::Result<FunctionComponent> QMv2UtilsClient::CreateComponentFromZephyl(
    const std::string& functionQrn, const std::string& componentVersion, const std::string& topic) {
  if (!client) return errors::Unexpected(notInitialized());
  ::quillmarshv2::ZephylExecutionParameters params;
  params.EventSources.emplace().push_back(
      ::quillmarshv2::ZephylEventSource{}.SetTopic(topic).SetType("IOT_CORE"));
  params
      .SetLinuxProcessParams(
          ::quillmarshv2::ZephylLinuxProcessParams{}.SetIsolationMode("NoContainer"))
      .SetPinned(false)
      .SetTimeoutInSeconds(60)
      .SetMaxIdleTimeInSeconds(60);
  auto [out, err] = client->CreateComponentVersion(
      ::quillmarshv2::CreateComponentVersionInput{}.SetZephylFunction(
          ::quillmarshv2::ZephylFunctionRecipeSource{}
              .SetZephylQrn(functionQrn)
              .SetComponentVersion(componentVersion)
              .SetComponentZephylParameters(std::move(params))));
  if (err) return errors::Unexpected(std::move(err));
  for (const auto& [present, name] :
       {std::pair{out.Qrn.has_value(), "Qrn"},
        std::pair{out.ComponentName.has_value(), "ComponentName"},
        std::pair{out.ComponentVersion.has_value(), "ComponentVersion"}}) {
    if (!present) return errors::Unexpected(MissingMemberError("CreateComponentVersion", name));
  }
  return FunctionComponent{
      *out.Qrn, {.ComponentName = out.ComponentName, .ComponentVersion = out.ComponentVersion}};
}

errors::Result<std::string> QMv2UtilsClient::CreateDeployment(
    const std::vector<QMV2DeploymentComponent>& rootComponents,
    const std::optional<std::string>& componentVersion,
    const std::optional<std::string>& componentName, const std::optional<std::string>& thingQrn) {
  std::vector<QMV2DeploymentComponent> all = rootComponents;
  all.push_back({.ComponentName = componentName, .ComponentVersion = componentVersion});
  return CreateMultiDeployment(all, thingQrn);
}

errors::Result<std::string> QMv2UtilsClient::CreateMultiDeployment(
    const std::vector<QMV2DeploymentComponent>& deploymentComponents,
    const std::optional<std::string>& thingQrn) {
  if (!client) return errors::Unexpected(notInitialized());
  std::map<std::string, ::quillmarshv2::ComponentDeploymentSpecification> components;
  for (const auto& c : deploymentComponents) {
    // A component without a name has no key in the deployment's map.
    if (!c.ComponentName) {
      return errors::Unexpected(errors::New("deployment component has no ComponentName"));
    }
    ::quillmarshv2::ComponentDeploymentSpecification spec;
    spec.ComponentVersion = c.ComponentVersion;
    components.insert_or_assign(*c.ComponentName, std::move(spec));
  }
  ::quillmarshv2::CreateDeploymentInput in;
  in.TargetQrn = thingQrn;
  in.Components = std::move(components);
  StandardLogger().Debugf("Component multi deployment input {}", Prettify(in));
  auto [out, err] = client->CreateDeployment(std::move(in));
  if (err) return errors::Unexpected(std::move(err));
  StandardLogger().Debugf("Component multi deployment output {}", Prettify(out));
  if (!out.DeploymentId) {
    return errors::Unexpected(MissingMemberError("CreateDeployment", "DeploymentId"));
  }
  StandardLogger().Debugf("Created deployment with deploymentId: {}", *out.DeploymentId);
  return *out.DeploymentId;
}

errors::Error QMv2UtilsClient::DeleteComponentByQrn(const std::string& componentQrn) {
  if (!client) return notInitialized();
  auto [out, err] =
      client->DeleteComponent(::quillmarshv2::DeleteComponentInput{}.SetQrn(componentQrn));
  if (err) return err;
  StandardLogger().Debugf("Deleted component with Qrn {}", componentQrn);
  return {};
}

errors::Result<std::vector<std::string>> QMv2UtilsClient::versionsToDelete(
    const std::string& name, const std::string& version) {
  std::vector<std::string> components;
  errors::Error missing;
  auto err = client->ListComponentsPages(
      ::quillmarshv2::ListComponentsInput{}, [&](::quillmarshv2::ListComponentsOutput* page, bool) {
        StandardLogger().Debugf("List component  {}", Prettify(*page));
        if (!page->Components) return true;
        for (const auto& c : *page->Components) {
          if (c.ComponentName != name) continue;
          if (!c.Qrn) {
            missing = MissingMemberError("ListComponents", "Components.Qrn");
            return false;
          }
          components.push_back(*c.Qrn);
        }
        return true;
      });
  if (err) return errors::Unexpected(std::move(err));
  if (missing) return errors::Unexpected(std::move(missing));

  std::vector<std::string> versions;
  for (const auto& component : components) {
    err = client->ListComponentVersionsPages(
        ::quillmarshv2::ListComponentVersionsInput{}.SetQrn(component),
        [&](::quillmarshv2::ListComponentVersionsOutput* page, bool) {
          if (!page->ComponentVersions) return true;
          for (const auto& v : *page->ComponentVersions) {
            if (v.ComponentVersion != version) continue;
            if (!v.Qrn) {
              missing = MissingMemberError("ListComponentVersions", "ComponentVersions.Qrn");
              return false;
            }
            versions.push_back(*v.Qrn);
          }
          return true;
        });
    if (err) return errors::Unexpected(std::move(err));
    if (missing) return errors::Unexpected(std::move(missing));
  }
  return versions;
}

errors::Error QMv2UtilsClient::DeleteComponentsByNameAndVersion(
    const std::string& targetComponentName, const std::string& targetComponentVersion) {
  if (!client) return notInitialized();
  auto versions = versionsToDelete(targetComponentName, targetComponentVersion);
  if (!versions) return versions.error();
  for (const auto& qrn : *versions) {
    auto [out, err] = client->DeleteComponent(::quillmarshv2::DeleteComponentInput{}.SetQrn(qrn));
    if (err) return err;
    StandardLogger().Debugf("Delete component output {}", Prettify(out));
  }
  return {};
}

errors::Error QMv2UtilsClient::DeleteCoreDevice(const std::string& coreDeviceThingName) {
  if (!client) return notInitialized();
  auto [out, err] = client->DeleteCoreDevice(
      ::quillmarshv2::DeleteCoreDeviceInput{}.SetCoreDeviceThingName(coreDeviceThingName));
  if (err) return err;
  StandardLogger().Debugf("Delete core device output: {}", Prettify(out));
  return {};
}

sleep::PollingCallbackFunc QMv2UtilsClient::VerifyComponentCreationStatusCallback(
    const std::string& componentQrn) {
  return [helper = weak_from_this().lock(), componentQrn]() -> CallbackResult {
    StandardLogger().Debugf("Verifying Component {} status", componentQrn);
    if (!helper) return common::Failed(common::NewServiceNotInitializedError(kCallbackLabel));
    auto state = helper->CheckComponentStatus(componentQrn);
    if (!state) return common::FailedRead("Verify component creation status", state.error());
    return common::Judge(
        *state,
        {{"FAILED", Level::kDebug, "Failed to create component", "failed to create component"},
         {"DEPRECATED", Level::kDebug, "Component is deprecated", "component is deprecated"},
         {"DEPLOYABLE", Level::kDebug, "Component is deployable", ""}});
  };
}

sleep::PollingCallbackFunc QMv2UtilsClient::VerifyDeploymentStatusCallback(
    const std::optional<std::string>& deploymentId) {
  return [helper = weak_from_this().lock(), deploymentId]() -> CallbackResult {
    if (!deploymentId) return common::Failed(errors::New("failed to get deploymentId"));
    StandardLogger().Debugf("Verifying deployment {} status", *deploymentId);
    if (!helper) return common::Failed(common::NewServiceNotInitializedError(kCallbackLabel));
    auto status = helper->CheckDeploymentStatus(*deploymentId);
    if (!status) {
      return common::FailedRead("Verify XRB Test component deploy status", status.error());
    }
    return common::Judge(*status,
                         {{"FAILED", Level::kWarning, "Component Deployment is in failed state",
                           "component deployment is in failed state"},
                          {"CANCELED", Level::kWarning, "Component Deployment is in canceled state",
                           "component deployment is in canceled state"},
                          {"COMPLETED", Level::kDebug, "Deployment is {}", ""}});
  };
}

std::shared_ptr<qev::endpoints::Resolver> PreReleaseResolver(std::string endpoint,
                                                             std::string region) {
  return std::make_shared<qev::endpoints::ResolverFunc>(
      [endpoint = std::move(endpoint), region = std::move(region)](
          std::string_view, std::string_view,
          const qev::endpoints::OptionFuncs&) -> errors::Result<qev::endpoints::ResolvedEndpoint> {
        qev::endpoints::ResolvedEndpoint e;
        e.URL = endpoint;
        e.PartitionID = "qev";
        e.SigningRegion = region;
        e.SigningName = "quillmarsh";
        return e;
      });
}

errors::Result<std::shared_ptr<QMv2UtilsClientI>> NewQuillmarshV2Client(
    const common::Build& build) {
  const auto settings = models::envConfig::EnvConfig{}.GetQevEnvCredentials();
  qev::Config cfg;
  cfg.WithCredentials(qev::credentials::NewEnvCredentials());
  cfg.Retryer = std::make_shared<qevutils::retry::customRetryer>();
  errors::Result<qev::session::SessionPtr> sess;
  if (build.config.IsDevelopmentBuild()) {
    const std::string endpoint = build.config.GetQuillmarshGammaEndPoint();
    cfg.WithRegion(build.prerelease_region)
        .WithEndpointResolver(PreReleaseResolver(endpoint, build.prerelease_region));
    sess = qev::session::NewSession({cfg, build.extra});
    StandardLogger().Debugf("Using QuillmarshV2 gamma endpoint: {}", endpoint);
  } else {
    cfg.WithRegion(settings.QEVRegion);
    sess = qev::session::NewSession({cfg, build.extra});
  }
  if (!sess) return errors::Unexpected(std::move(sess.error()));
  return std::make_shared<QMv2UtilsClient>(::quillmarshv2::New(**sess));
}

}  // namespace e2eUtils::qevUtils::quillmarshv2

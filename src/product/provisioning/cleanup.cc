// Removal of what provisioning made, and the read-back of a pre-provisioned runtime.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <utility>

#include "e2eUtils/logging/logging.h"
#include "product/provisioning/provisioning.h"
#include "qev/qrn/qrn.h"

namespace product::provisioning {

using e2eUtils::logging::StandardLogger;

namespace {

constexpr const char* kCleanupFailed = "Provisioning cleanup failed with at least one error";

// CleanupSteps: the clean-up's verdict; each failed step is written at info level.
class CleanupSteps {
 public:
  // Step: `err` written with `line` (its first placeholder the error's text); it marks the
  // clean-up as failed unless `counts` is false.
  template <class... Rest>
  void Step(errors::Error err, fmt::format_string<std::string, Rest...> line, Rest&&... rest) {
    if (!err) return;
    StandardLogger().Info(fmt::format(line, err.Text(), std::forward<Rest>(rest)...));
    failed_ = true;
  }
  void Uncounted(errors::Error err, fmt::format_string<std::string> line) {
    if (err) StandardLogger().Info(fmt::format(line, err.Text()));
  }
  void Fail(std::string_view line) {
    StandardLogger().Info(line);
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// rolePolicyQrn: the role's access policy as its create's answer recorded it. When that answer
// never came, the create may still have made the policy, whose name carries the run's suffix:
// its QRN is then the one its name gives in the account of the role's QRN ("" when there is
// no role's QRN to take the account from).
std::string rolePolicyQrn(const ProvisionedResources& res) {
  if (!res.TesRolePolicyQrn.empty() || res.TesRolePolicyName.empty()) return res.TesRolePolicyQrn;
  auto qrn = qev::qrn::Parse(res.RoleQrn);
  if (!qrn) return {};
  qrn->Resource = "policy/" + res.TesRolePolicyName;
  return qrn->String();
}

// scalarAt: the text at `path` in `root`, "" when a key is missing or not a scalar.
errors::Result<std::string> scalarAt(const YAML::Node& root,
                                     std::initializer_list<const char*> path) {
  try {
    YAML::Node node = root;
    for (const char* key : path) {
      if (!node.IsMap()) return std::string();
      const YAML::Node& current = node;
      YAML::Node next = current[key];
      if (!next.IsDefined()) return std::string();
      node.reset(next);  // not `=`, which would change the document
    }
    return node.IsScalar() ? node.as<std::string>() : std::string();
  } catch (const YAML::Exception& e) {
    return errors::Unexpected(errors::New(e.what()));
  }
}

}  // namespace

errors::Error ProvisioningHelper::CleanupProvisionedTestResources() {
  StandardLogger().Info("Cleaning up provisioned QEV IoT resources...");
  const ProvisionedResources& res = provisionedResources;
  const std::string thingPolicy = res.TesIotPolicyName;
  const std::string roleName = res.TesRoleName;
  const std::string aliasName = res.TesRoleAliasName;
  const std::string rolePolicy = rolePolicyQrn(res);
  const std::string aliasPolicy = res.TesRoleAliasPolicyName;
  CleanupSteps steps;

  if (res.CliDeploymentId) {
    steps.Step(qmv2Client->CancelDeployment(res.CliDeploymentId),
               "Failed to clean CLI deployment Id {}");
  }

  if (res.IotThing) {
    const std::string thingName = res.IotThing->ThingName();
    const std::string certQrn = res.IotThing->CertQrn();
    const std::string certId = res.IotThing->CertId();
    steps.Step(iotClient->DetachIotPolicy(aliasPolicy, certQrn),
               "Failed to detach role policy and cert {}");
    steps.Step(iotClient->UpdateCertificate(certId, "INACTIVE"), "Failed to update certificate {}");
    steps.Step(iotClient->DetachIotPolicy(thingPolicy, certQrn),
               "Failed to detach thing and policy: {}");
    steps.Step(iotClient->DetachThingPrincipal(thingName, certQrn),
               "Failed to detach thing and policy: {}");
    steps.Step(iotClient->DeleteCertificate(certId), "Failed to delete certificate {}");
    steps.Step(iotClient->RemoveThingFromThingGroup(thingName, kThingGroupName),
               "Failed to detach thing and policy: {}");
    steps.Step(iotClient->DeleteIotPolicy(thingPolicy), "Failed to deleted thingPolicy: {}");
    steps.Step(iotClient->DeleteThing(thingName), "Failed to deleted thing: {}");
    steps.Uncounted(qmv2Client->DeleteCoreDevice(thingName), "Failed to deleted core device: {}");
  } else {
    steps.Fail("Failed to find any provisioned Thing");
  }

  if (userData.QuillmarshV2TokenExchangeRole.empty()) {
    steps.Step(iamClient->DetachRolePolicy(roleName, rolePolicy),
               "Failed to detach role and policy {}");
    steps.Step(iamClient->DeleteRolePolicy(rolePolicy), "Failed to delete role policy: {}");
    steps.Step(iamClient->DeleteRole(roleName), "Failed to delete role: {}");
  }

  steps.Step(iotClient->DeleteIotPolicy(aliasPolicy),
             "Policy failed to deleted role alias policy: {}, {}", aliasPolicy);
  steps.Step(iotClient->DeleteRoleAlias(aliasName), "Failed to deleted role alias: {}");

  if (steps.failed()) {
    StandardLogger().Info(kCleanupFailed);
    return errors::New(kCleanupFailed);
  }
  StandardLogger().Info("Successfully cleaned up provisioned QEV IoT resources");
  return {};
}

errors::Error ProvisioningHelper::FetchPreProvisionedConfig() {
  auto bytes = productHandle->ReadEffectiveConfig();
  if (!bytes) return bytes.error();
  YAML::Node root;
  try {
    root = YAML::Load(*bytes);
  } catch (const YAML::Exception& e) {
    return errors::New(e.what());
  }
  auto thingName = scalarAt(root, {"system", "thingName"});
  if (!thingName) return thingName.error();
  auto aliasName =
      scalarAt(root, {"services", kCorvaneComponentName, "configuration", "iotRoleAlias"});
  if (!aliasName) return aliasName.error();
  auto version = scalarAt(root, {"services", kCorvaneComponentName, "version"});
  if (!version) return version.error();
  if (version->empty())
    return errors::New("Could not find qev.quillmarsh.Corvane component version");

  ProvisionedResources& res = provisionedResources;
  res.CorvaneDeploymentComponent = {.ComponentName = std::string(kCorvaneComponentName),
                                    .ComponentVersion = *version,
                                    .ComponentQrn = std::nullopt};

  auto thing = iotClient->GetIoTThing(*thingName);
  if (!thing) {
    const std::string text =
        fmt::format("Encountered error fetching provisioned Thing: {}", thing.error().Text());
    StandardLogger().Warn(text);
    return errors::WrapText(text, thing.error());
  }
  res.IotThing = *thing;

  auto alias = iotClient->GetRoleAlias(*aliasName);
  if (!alias) {
    const std::string text = fmt::format("Encountered error fetching provisioned IotRoleAlias: {}",
                                         alias.error().Text());
    StandardLogger().Warn(text);
    return errors::WrapText(text, alias.error());
  }
  res.RoleQrn = alias->RoleQrn;
  return {};
}

}  // namespace product::provisioning

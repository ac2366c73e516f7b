#include "product/provisioning/provisioning.h"

#include <fmt/format.h>

#include <utility>

#include "e2eUtils/logging/logging.h"
#include "e2eUtils/qevUtils/common/common.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"

namespace product::provisioning {

using e2eUtils::logging::StandardLogger;
using e2eUtils::timeoutcalculator::GetTimeoutDuration;
using e2eUtils::timeoutcalculator::TimeoutType;

namespace {

// warnAndWrap: `logged` written at warning level and `returned` given back, each with the
// failing call's error text in its placeholder; the error stays reachable.
errors::Error warnAndWrap(fmt::format_string<std::string> logged,
                          fmt::format_string<std::string> returned, const errors::Error& cause) {
  StandardLogger().Warn(fmt::format(logged, cause.Text()));
  return errors::WrapText(fmt::format(returned, cause.Text()), cause);
}

// jsonText: `text` as a JSON string literal.
std::string jsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += {'\\', c};
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + '"';
}

constexpr const char* kRoleDescription =
    "Role for QuillmarshV2 IoT things to interact with QEV services using token exchange service";

}  // namespace

std::string ThingIotPolicyDocument() {
  return "{\n"
         "\t\"Version\": \"2012-10-17\",\n"
         "\t\"Statement\": [\n"
         "\t\t{\n"
         "\t\t\t\"Effect\": \"Allow\",\n"
         "\t\t\t\"Action\": [\n"
         "\t\t\t\t\"iot:Connect\",\n"
         "\t\t\t\t\"iot:Publish\",\n"
         "\t\t\t\t\"iot:Subscribe\",\n"
         "\t\t\t\t\"iot:Receive\",\n"
         "\t\t\t\t\"quillmarsh:*\"\n"
         "\t\t\t],\n"
         "\t\t\t\"Resource\": \"*\"\n"
         "\t\t}\n"
         "\t]\n"
         "}";
}

std::string TrustPolicyDocument(const std::string& zephylPrincipal,
                                const std::string& credentialsPrincipal) {
  return fmt::format(
      "{{\n"
      "\t\"Version\": \"2012-10-17\",\n"
      "\t\"Statement\": [\n"
      "\t\t{{\n"
      "\t\t\t\"Effect\": \"Allow\",\n"
      "\t\t\t\"Principal\": {{\n"
      "\t\t\t\t\"Service\": [\n"
      "\t\t\t\t\t{},\n"
      "\t\t\t\t\t{}\n"
      "\t\t\t\t]\n"
      "\t\t\t}},\n"
      "\t\t\t\"Action\": \"sts:AssumeRole\"\n"
      "\t\t}}\n"
      "\t]\n"
      "}}",
      jsonText(zephylPrincipal), jsonText(credentialsPrincipal));
}

std::string RoleAccessPolicyDocument() {
  return "{\n"
         "\t\"Version\": \"2012-10-17\",\n"
         "\t\"Statement\": [\n"
         "\t\t{\n"
         "\t\t\t\"Effect\": \"Allow\",\n"
         "\t\t\t\"Action\": [\n"
         "\t\t\t\t\"iot:DescribeCertificate\",\n"
         "\t\t\t\t\"logs:CreateLogGroup\",\n"
         "\t\t\t\t\"logs:CreateLogStream\",\n"
         "\t\t\t\t\"logs:PutLogEvents\",\n"
         "\t\t\t\t\"logs:DescribeLogStreams\",\n"
         "\t\t\t\t\"iot:Connect\",\n"
         "\t\t\t\t\"iot:Publish\",\n"
         "\t\t\t\t\"iot:Subscribe\",\n"
         "\t\t\t\t\"iot:Receive\",\n"
         "\t\t\t\t\"z5:GetBucketLocation\",\n"
         "\t\t\t\t\"z5:GetObject\"\n"
         "\t\t\t],\n"
         "\t\t\t\"Resource\": \"*\"\n"
         "\t\t}\n"
         "\t]\n"
         "}";
}

std::string RoleAliasPolicyDocument(const std::string& roleAliasQrn) {
  return fmt::format(
      "{{\n"
      "\t\"Version\": \"2012-10-17\",\n"
      "\t\"Statement\": {{\n"
      "\t\t\"Effect\": \"Allow\",\n"
      "\t\t\"Action\": \"iot:AssumeRoleWithCertificate\",\n"
      "\t\t\"Resource\": {}\n"
      "\t}}\n"
      "}}",
      jsonText(roleAliasQrn));
}

ProvisioningHelper::ProvisioningHelper(Parts parts)
    : qmv2Client(std::move(parts.qmv2Client)),
      iamClient(std::move(parts.iamClient)),
      iotClient(std::move(parts.iotClient)),
      zephylClient(std::move(parts.zephylClient)),
      qevClientManager(std::move(parts.qevClientManager)),
      envCfg(std::make_shared<models::envConfig::EnvConfig>()),
      userData(std::move(parts.userData)),
      cliHandle(std::move(parts.cliHandle)),
      apiCfg(std::move(parts.apiCfg)),
      corvaneHandle(std::move(parts.corvaneHandle)),
      productHandle(std::move(parts.productHandle)),
      build(parts.build),
      sleeper(parts.sleeper ? std::move(parts.sleeper)
                            : std::make_shared<e2eUtils::sleep::TimeoutSleep>()),
      fetchRootCa(parts.fetchRootCa ? std::move(parts.fetchRootCa)
                                    : RootCaFetcher(e2eUtils::stringUtils::FetchURL)) {}

errors::Error ProvisioningHelper::LookUpSuppliedRole() {
  const std::string& name = userData.QuillmarshV2TokenExchangeRole;
  if (name.empty()) return {};
  auto role = iamClient->GetIAMRole(name);
  if (!role) {
    StandardLogger().Warnf(
        "Encountered error getting supplied QuillmarshV2TokenExchangeRole {}: {}", name,
        role.error().Text());
    return errors::WrapText(
        fmt::format("encountered error getting supplied QuillmarshV2TokenExchangeRole {}: {}", name,
                    role.error().Text()),
        role.error());
  }
  provisionedResources.RoleQrn = role->Qrn;
  return {};
}

void ProvisioningHelper::DrawResourceSuffix(std::string suffix) {
  StandardLogger().Infof("Created qev resource suffix: {}", suffix);
  provisionedResources.ResourceSuffix = std::move(suffix);
}

errors::Error ProvisioningHelper::ProvisionTestResources() {
  ProvisionedResources& res = provisionedResources;
  const std::string& suffix = res.ResourceSuffix;
  const std::string thingName = "xrb-qmv2-test-thing-" + suffix;
  res.TesIotPolicyName = "xrb-qmv2-thing-policy-" + suffix;
  res.TesRoleName = "xrb-qmv2-test-role-" + suffix;
  res.TesRoleAliasName = "xrb-qmv2-test-role-alias-" + suffix;
  res.TesRolePolicyName = "xrb-qmv2-role-policy" + res.TesRoleName;
  res.TesRoleAliasPolicyName = "xrb-qmv2-role-policy" + res.TesRoleAliasName;

  auto thing = iotClient->CreateThingAndCert(thingName);
  if (!thing) {
    return warnAndWrap("Encountered error attaching Thing to Cert: {}",
                       "Encountered error attaching Thing to Cert: {}", thing.error());
  }
  res.IotThing = *thing;

  if (auto lookup = iotClient->CheckIfIotPolicyExist(res.TesIotPolicyName)) {
    if (auto err = iotClient->CreateIotPolicy(res.TesIotPolicyName, ThingIotPolicyDocument())) {
      return errors::WrapText(
          fmt::format("encountered error while creating Tes Iot Policy with err {}", err.Text()),
          err);
    }
  }

  if (auto err = iotClient->AttachIotPolicyToCert(res.TesIotPolicyName, res.IotThing->CertQrn())) {
    return warnAndWrap("Encountered error attaching policy to Cert: {}",
                       "encountered error attaching policy to Cert: {}", err);
  }
  StandardLogger().Infof("Created IoT Thing with thingName: {}", thingName);

  auto groupExists = iotClient->CheckIfThingGroupExist(kThingGroupName);
  if (groupExists && *groupExists) {
    StandardLogger().Infof("Used existing IoT Thing Group with groupName: {}", kThingGroupName);
  } else {
    if (auto err = iotClient->CreateThingGroup(kThingGroupName)) {
      return warnAndWrap("Encountered error creating thing group {}",
                         "encountered error creating thing group with err {}", err);
    }
    StandardLogger().Infof("Created IoT Thing Group with groupName: {}", kThingGroupName);
  }

  if (auto err = iotClient->AddThingToGroup(kThingGroupName, thingName)) {
    return warnAndWrap("Encountered error adding thing to thing group {}",
                       "encountered error adding thing to thing group with err {}", err);
  }
  StandardLogger().Debug("Added Thing into Thing Group");

  if (auto err = setupIoTRoleForTes(res.IotThing->CertQrn())) {
    return warnAndWrap("Encountered error setting up Iot role for Tes {}",
                       "encountered error setting up IoT role for Tes with err {}", err);
  }

  // An unreadable runtime version would deploy a core component without a version, so it
  // stops provisioning here.
  auto version = corvaneHandle->GetCorvaneVersionVersion();
  if (!version) {
    return warnAndWrap("Encountered error reading Quillmarsh Corvane version: {}",
                       "encountered error reading Quillmarsh Corvane version: {}", version.error());
  }
  res.CorvaneVersion = *version;
  res.CliVersion = build.IsDevelopmentBuild() && !userData.QuillmarshCliVersion.empty()
                       ? userData.QuillmarshCliVersion
                       : *version;
  res.CorvaneDeploymentComponent = {.ComponentName = std::string(kCorvaneComponentName),
                                    .ComponentVersion = *version,
                                    .ComponentQrn = std::nullopt};
  return {};
}

errors::Error ProvisioningHelper::setupRole() {
  ProvisionedResources& res = provisionedResources;
  auto role = iamClient->GetIAMRole(res.TesRoleName);
  if (!role) {
    StandardLogger().Debugf("TES role {} does not exist, creating role...", res.TesRoleName);
    auto created = iamClient->CreateRole(
        res.TesRoleName,
        TrustPolicyDocument(build.GetZephylServicePrincipal(), apiCfg.serviceEndpoints),
        kRoleDescription);
    if (!created) return created.error();
    errors::Error last;
    bool found = false;
    for (int attempt = 0; attempt < MaxTryTimeForRoleCreation; ++attempt) {
      sleeper->Sleep(GetTimeoutDuration(TimeoutType::CheckRoleWaitTime));
      auto again = iamClient->GetIAMRole(res.TesRoleName);
      if (again) {
        found = true;
        break;
      }
      last = again.error();
    }
    if (!found) {
      StandardLogger().Debugf("Encountered error checking role creation with error: {}",
                              last.Text());
      return errors::WrapText(
          fmt::format("encountered error checking role creation with with err {}", last.Text()),
          last);
    }
    res.RoleQrn = created->Qrn;
  } else {
    res.RoleQrn = role->Qrn;
  }

  auto policy = iamClient->CreatePolicy(res.TesRolePolicyName, RoleAccessPolicyDocument());
  if (!policy) {
    return warnAndWrap("Encountered error creating TES role policy {}",
                       "encountered error creating TES role policy {}", policy.error());
  }
  res.TesRolePolicyQrn = *policy;

  StandardLogger().Debug("Attaching IAM role policy for TES to IAM role for TES...");
  if (auto err = iamClient->AttachPolicyToRole(res.TesRoleName, res.TesRolePolicyQrn)) {
    return warnAndWrap("Encountered error attaching Tes role to policy {}",
                       "encountered error attaching Tes role to policy with err {}", err);
  }
  return {};
}

errors::Error ProvisioningHelper::setupIoTRoleForTes(const std::string& certQrn) {
  ProvisionedResources& res = provisionedResources;
  if (userData.QuillmarshV2TokenExchangeRole.empty() || res.RoleQrn.empty()) {
    if (auto err = setupRole()) return err;
  }

  std::string aliasQrn;
  if (auto alias = iotClient->GetRoleAlias(res.TesRoleAliasName)) {
    aliasQrn = alias->RoleAliasQrn;
  } else {
    StandardLogger().Debugf("TES role alias {} does not exist, creating new alias...",
                            res.TesRoleAliasName);
    StandardLogger().Debug("Creating role alias...");
    auto created = iotClient->CreateRoleAlias(res.RoleQrn, res.TesRoleAliasName);
    if (!created) return created.error();
    StandardLogger().Debugf("Created role alias: {}", res.TesRoleAliasName);
    aliasQrn = *created;
  }

  if (iotClient->CheckIfIotPolicyExist(res.TesRoleAliasPolicyName)) {
    if (auto err = iotClient->CreateIotPolicy(res.TesRoleAliasPolicyName,
                                              RoleAliasPolicyDocument(aliasQrn))) {
      return err;
    }
    StandardLogger().Debugf("Created IoT RoleAlias policy name: {}", res.TesRoleAliasPolicyName);
  }

  if (auto err = iotClient->AttachIotPolicyToCert(res.TesRoleAliasPolicyName, certQrn)) return err;
  StandardLogger().Debugf("Created IoT RoleAlias name: {}", res.TesRoleAliasPolicyName);
  return {};
}

errors::Result<ProvisioningHelperPtr> NewProvisioningHelper(
    const models::userData::UserDataConfig& userData, dut::cliOperations::CliActionsPtr cliHandle,
    productActions::ProductActionsPtr productHandle) {
  auto session = qevutils::NewQevSession();
  if (!session) return errors::Unexpected(session.error());
  auto manager = std::make_shared<qevutils::clientManager>(*session);

  auto qmv2 = e2eUtils::qevUtils::quillmarshv2::NewQuillmarshV2Client();
  if (!qmv2) return errors::Unexpected(qmv2.error());

  ProvisioningHelper::Parts parts;
  parts.qmv2Client = *qmv2;
  parts.iamClient = e2eUtils::qevUtils::iam::NewIamClient(*manager);

  const auto& build = buildConfigurations::Config;
  if (build.IsDevelopmentBuild()) {
    const std::string region = e2eUtils::qevUtils::common::PreReleaseRegion();
    auto iot = e2eUtils::qevUtils::iot::NewIotGammaClient(region, build.GetIoTGammaEndPoint());
    if (!iot) return errors::Unexpected(iot.error());
    parts.iotClient = *iot;
    StandardLogger().Debugf("Using test service gamma endpoint: {}",
                            build.GetCredentialsProviderPrincipal());
    StandardLogger().Debugf("Using IoT gamma endpoint: {}", build.GetIoTGammaEndPoint());
    parts.apiCfg = {"gamma", build.GetCredentialsProviderPrincipal(), region};
  } else {
    const std::string region = models::envConfig::EnvConfig().GetQevEnvCredentials().QEVRegion;
    parts.iotClient = e2eUtils::qevUtils::iot::NewIotClient(*manager);
    parts.apiCfg = {"prod", build.GetCredentialsProviderPrincipal(), region};
  }

  auto zephyl = e2eUtils::qevUtils::zephyl::NewZephylClient();
  if (!zephyl) return errors::Unexpected(zephyl.error());
  parts.zephylClient = *zephyl;

  auto corvane = corvane::NewQmCorvane(cliHandle, userData);
  if (!corvane) return errors::Unexpected(corvane.error());

  parts.qevClientManager = manager;
  parts.userData = userData;
  parts.cliHandle = std::move(cliHandle);
  parts.corvaneHandle = *corvane;
  parts.productHandle = std::move(productHandle);
  parts.build = build;

  auto helper = std::make_shared<ProvisioningHelper>(std::move(parts));
  if (auto err = helper->LookUpSuppliedRole()) return errors::Unexpected(err);
  helper->DrawResourceSuffix(qevutils::NewResourceName());
  return helper;
}

}  // namespace product::provisioning

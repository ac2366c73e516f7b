// Package product/provisioning: the cloud resources one run of the function deployment test
// needs (a thing with its certificate and key, its IoT policy, membership in the shared thing
// group, a token-exchange role with its access policy, a role alias with its IoT policy), the
// runtime's configuration and credentials on the device, their clean-up, and the read-back of
// a runtime that was provisioned before the run.
//
//   auto helper = product::provisioning::NewProvisioningHelper(userData, cliHandle, product);
//   if (!helper) return helper.error();                  // session or supplied-role failure
//   if (auto err = (*helper)->ProvisionTestResources()) return err;
//   if (auto err = (*helper)->ConfigureProvisioningInDUT()) return err;
//   ...
//   (void)(*helper)->CleanupProvisionedTestResources();  // every step tried, failures logged
//
// Every resource name ends in the run's resource suffix, drawn when the helper is made; the
// thing group "xrb-qmv2-test-group" is shared by all runs and never deleted. The thing's
// private key is written on the device readable by its owner only and never logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "buildConfigurations/buildConfigurations.h"
#include "dut/cliOperations/cliActions.h"
#include "e2eUtils/qevUtils/iam/iam.h"
#include "e2eUtils/qevUtils/iot/iot.h"
#include "e2eUtils/qevUtils/quillmarshv2/quillmarshv2.h"
#include "e2eUtils/qevUtils/zephyl/zephyl.h"
#include "e2eUtils/sleep/sleep.h"
#include "e2eUtils/stringUtils/stringUtils.h"
#include "errors/error.h"
#include "models/envConfig/envConfig.h"
#include "models/userData/userData.h"
#include "product/corvane/corvane.h"
#include "product/productActions/productActions.h"
#include "qevutils/qevutils.h"

namespace product::provisioning {

// kThingGroupName: the thing group every run's thing joins; never deleted.
inline constexpr const char* kThingGroupName = "xrb-qmv2-test-group";
// kCorvaneComponentName: the runtime core component of every deployment.
inline constexpr const char* kCorvaneComponentName = "qev.quillmarsh.Corvane";
// MaxTryTimeForRoleCreation: look-ups of a freshly created role before provisioning gives up.
inline constexpr int MaxTryTimeForRoleCreation = 3;
// kPosixUser: the system user and group the runtime runs components as.
inline constexpr const char* kPosixUser = "xrb_qmc_user:xrb_qmc_group";
// kPemCertificateMarker: what a downloaded root certificate must hold.
inline constexpr const char* kPemCertificateMarker = "-----BEGIN CERTIFICATE-----";

// ProvisionedResources: one provisioning run's results (S is ResourceSuffix).
struct ProvisionedResources {
  // IotThing: the thing; with certificate and key streams after provisioning, QRN and name
  // only after FetchPreProvisionedConfig; null until then.
  std::shared_ptr<e2eUtils::qevUtils::iot::ThingI> IotThing;
  std::string ThingPolicyName;
  std::string TesRoleName;  // "xrb-qmv2-test-role-" + S
  std::string TesRoleQrn;
  std::string TesRoleAliasName;  // "xrb-qmv2-test-role-alias-" + S
  std::string TesRoleAliasQrn;
  std::string TesRoleAliasPolicyName;  // "xrb-qmv2-role-policy" + TesRoleAliasName
  std::string TesRolePolicyName;       // "xrb-qmv2-role-policy" + TesRoleName
  std::string TesRolePolicyQrn;        // the role's access policy, from its create's answer
  std::string TesIotPolicyName;        // "xrb-qmv2-thing-policy-" + S
  std::string ResourceSuffix;          // S
  std::string ZephylRoleName;
  std::string RoleQrn;  // the role the alias points to
  std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylI> ZephylFunction;
  std::optional<std::string> CliDeploymentId;
  e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent CorvaneDeploymentComponent;
  std::string CorvaneVersion;
  std::string DataEndpoint;
  std::string CliVersion;
};

// qmApiCfg: values for the runtime's configuration.
struct qmApiCfg {
  std::string envStage;          // "prod" or "gamma"
  std::string serviceEndpoints;  // the IoT credentials provider's service principal
  std::string qevRegion;         // the cloud region
};

// ProvisioningHelperI: provisioning, device configuration and their clean-up; slot order.
class ProvisioningHelperI {
 public:
  virtual ~ProvisioningHelperI() = default;
  // CleanupProvisionedTestResources: removes what provisioning made, trying every step;
  // "Provisioning cleanup failed with at least one error" when one failed.
  virtual errors::Error CleanupProvisionedTestResources() = 0;
  // ConfigureProvisioningInDUT: the root certificate, key, certificate and "config.yaml" on
  // the device; needs ProvisionTestResources to have succeeded.
  virtual errors::Error ConfigureProvisioningInDUT() = 0;
  // FetchPreProvisionedConfig: the thing, role and core component of a runtime installed and
  // provisioned before the run, from its effective configuration.
  virtual errors::Error FetchPreProvisionedConfig() = 0;
  virtual std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> GetQMv2Client() = 0;
  virtual std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> GetIotClient() = 0;
  // GetProvisionedResources: the helper's own record (what is written later shows through it).
  virtual ProvisionedResources& GetProvisionedResources() = 0;
  // ProvisionTestResources: creates the run's cloud resources.
  virtual errors::Error ProvisionTestResources() = 0;
};

using ProvisioningHelperPtr = std::shared_ptr<ProvisioningHelperI>;

// RootCaFetcher: downloads the root certificate: the answer's status and body, or a
// transport error (the time limit included).
using RootCaFetcher = std::function<errors::Result<e2eUtils::stringUtils::URLAnswer>(
    const std::string& url, std::chrono::nanoseconds timeout)>;

// ProvisioningHelper: ProvisioningHelperI over the cloud helpers. The members after
// `productHandle` are seams: the build record, the sleeper of the role waits and the root
// certificate's download.
class ProvisioningHelper : public ProvisioningHelperI {
 public:
  struct Parts {
    std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> qmv2Client;
    std::shared_ptr<e2eUtils::qevUtils::iam::IAMClientI> iamClient;
    std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> iotClient;
    std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylClientI> zephylClient;
    std::shared_ptr<qevutils::QevClientManager> qevClientManager;
    models::userData::UserDataConfig userData;
    dut::cliOperations::CliActionsPtr cliHandle;
    qmApiCfg apiCfg;
    corvane::QmCorvanePtr corvaneHandle;
    productActions::ProductActionsPtr productHandle;
    buildConfigurations::compileTimeConfig build = buildConfigurations::Config;
    std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleeper;  // null: a TimeoutSleep
    RootCaFetcher fetchRootCa;                                // empty: FetchURL
  };

  explicit ProvisioningHelper(Parts parts);

  errors::Error CleanupProvisionedTestResources() override;
  errors::Error ConfigureProvisioningInDUT() override;
  errors::Error FetchPreProvisionedConfig() override;
  std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> GetQMv2Client() override {
    return qmv2Client;
  }
  std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> GetIotClient() override {
    return iotClient;
  }
  ProvisionedResources& GetProvisionedResources() override { return provisionedResources; }
  errors::Error ProvisionTestResources() override;

  // LookUpSuppliedRole / DrawResourceSuffix: the last two steps of NewProvisioningHelper.
  errors::Error LookUpSuppliedRole();
  void DrawResourceSuffix(std::string suffix);

 private:
  errors::Error setupIoTRoleForTes(const std::string& certQrn);
  errors::Error setupRole();
  // writeKeyToDut: the private key into place, readable by its owner only.
  errors::Error writeKeyToDut(const dut::cliOperations::Bytes& key, const std::string& tempPath,
                              const std::string& targetPath);

  std::shared_ptr<e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClientI> qmv2Client;
  std::shared_ptr<e2eUtils::qevUtils::iam::IAMClientI> iamClient;
  std::shared_ptr<e2eUtils::qevUtils::iot::IotUtilsClientI> iotClient;
  std::shared_ptr<e2eUtils::qevUtils::zephyl::ZephylClientI> zephylClient;
  std::shared_ptr<qevutils::QevClientManager> qevClientManager;
  std::shared_ptr<models::envConfig::EnvConfigI> envCfg;
  models::userData::UserDataConfig userData;
  dut::cliOperations::CliActionsPtr cliHandle;
  ProvisionedResources provisionedResources;
  qmApiCfg apiCfg;
  corvane::QmCorvanePtr corvaneHandle;
  productActions::ProductActionsPtr productHandle;
  buildConfigurations::compileTimeConfig build;
  std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleeper;
  RootCaFetcher fetchRootCa;
};

// NewProvisioningHelper: the helper over a fresh cloud session, with its own core-process
// object, the supplied token-exchange role looked up and the resource suffix drawn.
errors::Result<ProvisioningHelperPtr> NewProvisioningHelper(
    const models::userData::UserDataConfig& userData, dut::cliOperations::CliActionsPtr cliHandle,
    productActions::ProductActionsPtr productHandle);

// The four policy documents (JSON).
std::string ThingIotPolicyDocument();
std::string TrustPolicyDocument(const std::string& zephylPrincipal,
                                const std::string& credentialsPrincipal);
std::string RoleAccessPolicyDocument();
std::string RoleAliasPolicyDocument(const std::string& roleAliasQrn);

// ConfigYamlValues: the eleven values of the runtime's configuration file.
struct ConfigYamlValues {
  std::string root_path, thing_name, private_key_path, root_ca_path, thing_cert_path, qev_region,
      env_stage, iot_data_endpoint, iot_cred_endpoint, role_alias, posixUser;
};
// RenderConfigYaml: the configuration template filled with the values, each written as a
// YAML double-quoted scalar.
errors::Result<std::string> RenderConfigYaml(const ConfigYamlValues& values);

}  // namespace product::provisioning

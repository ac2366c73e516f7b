// The environment record of the session: every "QEV_" variable that session creation reads,
// parsed once into `envConfig`.
//
//   errors::Result<qev::session::envConfig> env = qev::session::loadEnvConfig();
//   if (!env) return env.error();   // e.g. "invalid value for environment variable, ..."
//   if (env->Creds.HasKeys()) { ... }   // from QEV_ACCESS_KEY_ID and QEV_SECRET_ACCESS_KEY
//
// A variable counts as set only when its value is not empty. Where a field has several
// variable names, the first one set is used. The load switch "QEV_SDK_LOAD_CONFIG" chooses the
// extended form, which adds "QEV_DEFAULT_REGION" and "QEV_DEFAULT_PROFILE" as second names.
// Every function takes the environment as an EnvLookup so that tests can hand in a fake one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "internal/shareddefaults/shareddefaults.h"
#include "qev/credentials/credentials.h"
#include "qev/endpoints/options.h"

namespace qev::session {

// EnvLookup: how the session reads the environment (the process environment by default).
using EnvLookup = ::internal::shareddefaults::EnvLookup;
using ::internal::shareddefaults::ProcessEnv;

// kEnvConfigCredentialsProviderName: the provider name of credentials from the environment.
inline constexpr const char* kEnvConfigCredentialsProviderName = "EnvConfigCredentials";

// envConfig: the environment record; text fields empty and optional fields absent unless
// their variable is set.
struct envConfig {
  // Creds: QEV_ACCESS_KEY_ID (else QEV_ACCESS_KEY), QEV_SECRET_ACCESS_KEY (else
  // QEV_SECRET_KEY) and QEV_SESSION_TOKEN, filled only when both keys are set, then with the
  // provider name "EnvConfigCredentials".
  credentials::Value Creds;
  // Region: QEV_REGION, in the extended form else QEV_DEFAULT_REGION.
  std::string Region;
  // Profile: QEV_PROFILE, in the extended form else QEV_DEFAULT_PROFILE.
  std::string Profile;
  // EnableSharedConfig: the load switch; the shared config file is read only when it is on.
  bool EnableSharedConfig = false;
  // SharedCredentialsFile: QEV_SHARED_CREDENTIALS_FILE, else the default path.
  std::string SharedCredentialsFile;
  // SharedConfigFile: QEV_CONFIG_FILE, else the default path.
  std::string SharedConfigFile;
  // CustomCABundle, ClientTLSCert, ClientTLSKey: PEM file names from QEV_CA_BUNDLE,
  // QEV_SDK_KRT_CLIENT_TLS_CERT and QEV_SDK_KRT_CLIENT_TLS_KEY.
  std::string CustomCABundle;
  std::string ClientTLSCert;
  std::string ClientTLSKey;
  // csmEnabled: the raw text of QEV_CSM_ENABLED; CSMEnabled its boolean value when set.
  std::string csmEnabled;
  std::optional<bool> CSMEnabled;
  // CSMPort, CSMHost, CSMClientID: QEV_CSM_PORT, QEV_CSM_HOST, QEV_CSM_CLIENT_ID.
  std::string CSMPort;
  std::string CSMHost;
  std::string CSMClientID;
  // EnableEndpointDiscovery: when QEV_ENABLE_ENDPOINT_DISCOVERY is set, false for exactly
  // "false" and true for any other text; enableEndpointDiscovery keeps the raw text.
  std::optional<bool> EnableEndpointDiscovery;
  std::string enableEndpointDiscovery;
  // WebIdentityTokenFilePath, RoleQRN, RoleSessionName: QEV_WEB_IDENTITY_TOKEN_FILE,
  // QEV_ROLE_QRN, QEV_ROLE_SESSION_NAME.
  std::string WebIdentityTokenFilePath;
  std::string RoleQRN;
  std::string RoleSessionName;
  // STSRegionalEndpoint: QEV_STS_REGIONAL_ENDPOINTS, "legacy" or "regional".
  endpoints::STSRegionalEndpoint STSRegionalEndpoint = endpoints::UnsetSTSEndpoint;
  // Z5VornRegionalEndpoint: QEV_Z5_VORN_REGIONAL_ENDPOINT, "legacy" or "regional".
  endpoints::Z5VornRegionalEndpoint Z5VornRegionalEndpoint = endpoints::UnsetZ5VornEndpoint;
  // Z5UseQRNRegion: QEV_Z5_USE_QRN_REGION, "true" or "false".
  std::optional<bool> Z5UseQRNRegion;
  // VQ7IMDSEndpoint, VQ7IMDSEndpointMode: QEV_VQ7_METADATA_SERVICE_ENDPOINT and
  // QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE ("IPv4" or "IPv6").
  std::string VQ7IMDSEndpoint;
  endpoints::VQ7IMDSEndpointModeState VQ7IMDSEndpointMode =
      endpoints::VQ7IMDSEndpointModeStateUnset;
  // VQ7IMDSv1Disabled: QEV_VQ7_METADATA_V1_DISABLED, "true" or "false" (other text ignored).
  std::optional<bool> VQ7IMDSv1Disabled;
  // UseDualStackEndpoint, UseFIPSEndpoint: QEV_USE_DUALSTACK_ENDPOINT and
  // QEV_USE_FIPS_ENDPOINT, "true" (enabled) or "false" (disabled).
  endpoints::DualStackEndpointState UseDualStackEndpoint = endpoints::DualStackEndpointStateUnset;
  endpoints::FIPSEndpointState UseFIPSEndpoint = endpoints::FIPSEndpointStateUnset;
};

// loadEnvConfig: the record, in the form that "QEV_SDK_LOAD_CONFIG" chooses ("1", "t", "T",
// "TRUE", "true", "True" turn it on; any other text or none leaves it off).
errors::Result<envConfig> loadEnvConfig(const EnvLookup& env = ProcessEnv);

// envConfigLoad: the record, with the shared-config switch given. The first variable with
// unusable text (QEV_STS_REGIONAL_ENDPOINTS, QEV_Z5_VORN_REGIONAL_ENDPOINT,
// QEV_Z5_USE_QRN_REGION, QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE, QEV_USE_DUALSTACK_ENDPOINT,
// QEV_USE_FIPS_ENDPOINT, in that order) ends the load with its error.
errors::Result<envConfig> envConfigLoad(bool enableSharedConfig, const EnvLookup& env = ProcessEnv);

// setBoolPtrFromEnvVal: the first set variable of `keys` as "true" or "false" in any letter
// case; other text leaves `dst` unchanged. Never fails.
errors::Error setBoolPtrFromEnvVal(std::optional<bool>& dst, const std::vector<std::string>& keys,
                                   const EnvLookup& env = ProcessEnv);
// setVQ7IMDSEndpointMode: the first set variable of `keys` as an endpoint mode.
errors::Error setVQ7IMDSEndpointMode(endpoints::VQ7IMDSEndpointModeState& dst,
                                     const std::vector<std::string>& keys,
                                     const EnvLookup& env = ProcessEnv);
// setUseDualStackEndpointFromEnvVal / setUseFIPSEndpointFromEnvVal: the first set variable of
// `keys`, "true" or "false" in any letter case.
errors::Error setUseDualStackEndpointFromEnvVal(endpoints::DualStackEndpointState& dst,
                                                const std::vector<std::string>& keys,
                                                const EnvLookup& env = ProcessEnv);
errors::Error setUseFIPSEndpointFromEnvVal(endpoints::FIPSEndpointState& dst,
                                           const std::vector<std::string>& keys,
                                           const EnvLookup& env = ProcessEnv);

// ParseBoolText: the load switch's reading of a text: true for "1", "t", "T", "TRUE", "true",
// "True", false for everything else.
bool ParseBoolText(std::string_view text);

}  // namespace qev::session

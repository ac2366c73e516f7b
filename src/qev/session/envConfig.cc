#include "qev/session/envConfig.h"

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"

namespace qev::session {

namespace {

using Keys = std::vector<std::string>;

// The variables, by field.
const Keys kAccessKeyIDKeys = {"QEV_ACCESS_KEY_ID", "QEV_ACCESS_KEY"};
const Keys kSecretAccessKeyKeys = {"QEV_SECRET_ACCESS_KEY", "QEV_SECRET_KEY"};
const Keys kSessionTokenKeys = {"QEV_SESSION_TOKEN"};
const Keys kRoleQRNKeys = {"QEV_ROLE_QRN"};
const Keys kRoleSessionNameKeys = {"QEV_ROLE_SESSION_NAME"};
const Keys kWebIdentityTokenFilePathKeys = {"QEV_WEB_IDENTITY_TOKEN_FILE"};
const Keys kCSMEnabledKeys = {"QEV_CSM_ENABLED"};
const Keys kCSMHostKeys = {"QEV_CSM_HOST"};
const Keys kCSMPortKeys = {"QEV_CSM_PORT"};
const Keys kCSMClientIDKeys = {"QEV_CSM_CLIENT_ID"};
const Keys kRegionKeys = {"QEV_REGION"};
const Keys kRegionKeysExtended = {"QEV_REGION", "QEV_DEFAULT_REGION"};
const Keys kProfileKeys = {"QEV_PROFILE"};
const Keys kProfileKeysExtended = {"QEV_PROFILE", "QEV_DEFAULT_PROFILE"};
const Keys kEnableEndpointDiscoveryKeys = {"QEV_ENABLE_ENDPOINT_DISCOVERY"};
const Keys kSharedCredsFileKeys = {"QEV_SHARED_CREDENTIALS_FILE"};
const Keys kSharedConfigFileKeys = {"QEV_CONFIG_FILE"};
const Keys kCustomCABundleKeys = {"QEV_CA_BUNDLE"};
const Keys kClientTLSCertKeys = {"QEV_SDK_KRT_CLIENT_TLS_CERT"};
const Keys kClientTLSKeyKeys = {"QEV_SDK_KRT_CLIENT_TLS_KEY"};
const Keys kSTSRegionalEndpointKeys = {"QEV_STS_REGIONAL_ENDPOINTS"};
const Keys kZ5VornRegionalEndpointKeys = {"QEV_Z5_VORN_REGIONAL_ENDPOINT"};
const Keys kZ5UseQRNRegionKeys = {"QEV_Z5_USE_QRN_REGION"};
const Keys kVQ7IMDSEndpointKeys = {"QEV_VQ7_METADATA_SERVICE_ENDPOINT"};
const Keys kVQ7IMDSEndpointModeKeys = {"QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE"};
const Keys kVQ7IMDSv1DisabledKeys = {"QEV_VQ7_METADATA_V1_DISABLED"};
const Keys kUseDualStackEndpointKeys = {"QEV_USE_DUALSTACK_ENDPOINT"};
const Keys kUseFIPSEndpointKeys = {"QEV_USE_FIPS_ENDPOINT"};
const char* const kLoadConfigKey = "QEV_SDK_LOAD_CONFIG";

// SetVar: one variable that is set (not empty), with its name.
struct SetVar {
  std::string name;
  std::string value;
};

// FirstSet: the first variable of `keys` whose value is not empty.
std::optional<SetVar> FirstSet(const Keys& keys, const EnvLookup& env) {
  for (const std::string& k : keys) {
    std::optional<std::string> v = env(k);
    if (v && !v->empty()) return SetVar{k, std::move(*v)};
  }
  return std::nullopt;
}

// setFromEnvVal: `dst` becomes the first set variable of `keys`; unchanged when none is set.
void setFromEnvVal(std::string& dst, const Keys& keys, const EnvLookup& env) {
  if (auto v = FirstSet(keys, env)) dst = std::move(v->value);
}

using ::internal::asciicase::EqualFold;

errors::Error InvalidValue(const SetVar& v, std::string_view need) {
  return errors::New(
      fmt::format("invalid value for environment variable, {}={}, {}", v.name, v.value, need));
}

}  // namespace

bool ParseBoolText(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
         text == "True";
}

errors::Error setBoolPtrFromEnvVal(std::optional<bool>& dst, const Keys& keys,
                                   const EnvLookup& env) {
  if (auto v = FirstSet(keys, env)) {
    if (EqualFold(v->value, "true")) {
      dst = true;
    } else if (EqualFold(v->value, "false")) {
      dst = false;
    }
  }
  return {};
}

errors::Error setVQ7IMDSEndpointMode(endpoints::VQ7IMDSEndpointModeState& dst, const Keys& keys,
                                     const EnvLookup& env) {
  if (auto v = FirstSet(keys, env)) {
    if (errors::Error err = endpoints::SetFromString(dst, v->value)) {
      return InvalidValue(*v, err.Text());
    }
  }
  return {};
}

errors::Error setUseDualStackEndpointFromEnvVal(endpoints::DualStackEndpointState& dst,
                                                const Keys& keys, const EnvLookup& env) {
  if (auto v = FirstSet(keys, env)) {
    if (EqualFold(v->value, "true")) {
      dst = endpoints::DualStackEndpointStateEnabled;
    } else if (EqualFold(v->value, "false")) {
      dst = endpoints::DualStackEndpointStateDisabled;
    } else {
      return InvalidValue(*v, "need true, false");
    }
  }
  return {};
}

errors::Error setUseFIPSEndpointFromEnvVal(endpoints::FIPSEndpointState& dst, const Keys& keys,
                                           const EnvLookup& env) {
  if (auto v = FirstSet(keys, env)) {
    if (EqualFold(v->value, "true")) {
      dst = endpoints::FIPSEndpointStateEnabled;
    } else if (EqualFold(v->value, "false")) {
      dst = endpoints::FIPSEndpointStateDisabled;
    } else {
      return InvalidValue(*v, "need true, false");
    }
  }
  return {};
}

errors::Result<envConfig> loadEnvConfig(const EnvLookup& env) {
  bool enable_shared_config = false;
  if (std::optional<std::string> v = env(kLoadConfigKey)) {
    enable_shared_config = ParseBoolText(*v);
  }
  return envConfigLoad(enable_shared_config, env);
}

errors::Result<envConfig> envConfigLoad(bool enableSharedConfig, const EnvLookup& env) {
  envConfig cfg;
  cfg.EnableSharedConfig = enableSharedConfig;

  // Rows 1-3: the key pair and its token, only together.
  credentials::Value creds;
  setFromEnvVal(creds.AccessKeyID, kAccessKeyIDKeys, env);
  setFromEnvVal(creds.SecretAccessKey, kSecretAccessKeyKeys, env);
  if (creds.HasKeys()) {
    setFromEnvVal(creds.SessionToken, kSessionTokenKeys, env);
    creds.ProviderName = kEnvConfigCredentialsProviderName;
    cfg.Creds = std::move(creds);
  }

  setFromEnvVal(cfg.RoleQRN, kRoleQRNKeys, env);
  setFromEnvVal(cfg.RoleSessionName, kRoleSessionNameKeys, env);
  setFromEnvVal(cfg.WebIdentityTokenFilePath, kWebIdentityTokenFilePathKeys, env);

  setFromEnvVal(cfg.csmEnabled, kCSMEnabledKeys, env);
  if (!cfg.csmEnabled.empty()) cfg.CSMEnabled = ParseBoolText(cfg.csmEnabled);
  setFromEnvVal(cfg.CSMHost, kCSMHostKeys, env);
  setFromEnvVal(cfg.CSMPort, kCSMPortKeys, env);
  setFromEnvVal(cfg.CSMClientID, kCSMClientIDKeys, env);

  setFromEnvVal(cfg.Region, enableSharedConfig ? kRegionKeysExtended : kRegionKeys, env);
  setFromEnvVal(cfg.Profile, enableSharedConfig ? kProfileKeysExtended : kProfileKeys, env);

  setFromEnvVal(cfg.enableEndpointDiscovery, kEnableEndpointDiscoveryKeys, env);
  if (!cfg.enableEndpointDiscovery.empty()) {
    cfg.EnableEndpointDiscovery = cfg.enableEndpointDiscovery != "false";
  }

  setFromEnvVal(cfg.SharedCredentialsFile, kSharedCredsFileKeys, env);
  setFromEnvVal(cfg.SharedConfigFile, kSharedConfigFileKeys, env);
  if (cfg.SharedCredentialsFile.empty()) {
    cfg.SharedCredentialsFile = ::internal::shareddefaults::SharedCredentialsFilename(env);
  }
  if (cfg.SharedConfigFile.empty()) {
    cfg.SharedConfigFile = ::internal::shareddefaults::SharedConfigFilename(env);
  }

  setFromEnvVal(cfg.CustomCABundle, kCustomCABundleKeys, env);
  setFromEnvVal(cfg.ClientTLSCert, kClientTLSCertKeys, env);
  setFromEnvVal(cfg.ClientTLSKey, kClientTLSKeyKeys, env);

  if (auto v = FirstSet(kSTSRegionalEndpointKeys, env)) {
    auto parsed = endpoints::GetSTSRegionalEndpoint(v->value);
    if (!parsed) {
      return errors::Unexpected(errors::New(
          fmt::format("failed to load, {} from env config, {}", v->name, parsed.error().Text())));
    }
    cfg.STSRegionalEndpoint = *parsed;
  }

  if (auto v = FirstSet(kZ5VornRegionalEndpointKeys, env)) {
    auto parsed = endpoints::GetZ5VornRegionalEndpoint(v->value);
    if (!parsed) {
      return errors::Unexpected(errors::New(
          fmt::format("failed to load, {} from env config, {}", v->name, parsed.error().Text())));
    }
    cfg.Z5VornRegionalEndpoint = *parsed;
  }

  if (auto v = FirstSet(kZ5UseQRNRegionKeys, env)) {
    if (EqualFold(v->value, "true")) {
      cfg.Z5UseQRNRegion = true;
    } else if (EqualFold(v->value, "false")) {
      cfg.Z5UseQRNRegion = false;
    } else {
      return errors::Unexpected(InvalidValue(*v, "need true or false"));
    }
  }

  setFromEnvVal(cfg.VQ7IMDSEndpoint, kVQ7IMDSEndpointKeys, env);
  if (errors::Error err =
          setVQ7IMDSEndpointMode(cfg.VQ7IMDSEndpointMode, kVQ7IMDSEndpointModeKeys, env)) {
    return errors::Unexpected(std::move(err));
  }
  if (errors::Error err =
          setBoolPtrFromEnvVal(cfg.VQ7IMDSv1Disabled, kVQ7IMDSv1DisabledKeys, env)) {
    return errors::Unexpected(std::move(err));
  }
  if (errors::Error err = setUseDualStackEndpointFromEnvVal(cfg.UseDualStackEndpoint,
                                                            kUseDualStackEndpointKeys, env)) {
    return errors::Unexpected(std::move(err));
  }
  if (errors::Error err =
          setUseFIPSEndpointFromEnvVal(cfg.UseFIPSEndpoint, kUseFIPSEndpointKeys, env)) {
    return errors::Unexpected(std::move(err));
  }
  return cfg;
}

}  // namespace qev::session

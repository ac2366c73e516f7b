#include "qev/session/envConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace qev::session {
namespace {

using Vars = std::map<std::string, std::string>;

// FakeEnv: an environment of exactly `vars`; the home folder is a made-up path so that no
// test depends on the real one.
EnvLookup FakeEnv(Vars vars) {
  vars.try_emplace("HOME", "/fake/home");
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

envConfig Load(const Vars& vars, bool shared = false) {
  auto cfg = envConfigLoad(shared, FakeEnv(vars));
  EXPECT_TRUE(cfg.has_value()) << cfg.error().Text();
  return cfg.value_or(envConfig{});
}

TEST(EnvConfig, EmptyEnvironmentGivesDefaults) {
  envConfig cfg = Load({});
  EXPECT_FALSE(cfg.EnableSharedConfig);
  EXPECT_EQ(cfg.SharedCredentialsFile, "/fake/home/.qev/credentials");
  EXPECT_EQ(cfg.SharedConfigFile, "/fake/home/.qev/config");
  EXPECT_TRUE(cfg.Creds.IsEmpty());
  EXPECT_EQ(cfg.Region, "");
  EXPECT_FALSE(cfg.CSMEnabled.has_value());
  EXPECT_FALSE(cfg.EnableEndpointDiscovery.has_value());
  EXPECT_FALSE(cfg.Z5UseQRNRegion.has_value());
  EXPECT_FALSE(cfg.VQ7IMDSv1Disabled.has_value());
  EXPECT_EQ(cfg.STSRegionalEndpoint, endpoints::UnsetSTSEndpoint);
  EXPECT_EQ(cfg.UseFIPSEndpoint, endpoints::FIPSEndpointStateUnset);
}

TEST(EnvConfig, Credentials) {
  struct Case {
    const char* name;
    Vars vars;
    credentials::Value want;
  } cases[] = {
      {"alternative names",
       {{"QEV_ACCESS_KEY", "AK"}, {"QEV_SECRET_KEY", "SK"}},
       {"AK", "SK", "", "EnvConfigCredentials"}},
      {"first names win",
       {{"QEV_ACCESS_KEY_ID", "id"},
        {"QEV_ACCESS_KEY", "AK"},
        {"QEV_SECRET_ACCESS_KEY", "secret"},
        {"QEV_SECRET_KEY", "SK"},
        {"QEV_SESSION_TOKEN", "tok"}},
       {"id", "secret", "tok", "EnvConfigCredentials"}},
      {"empty first name counts as unset",
       {{"QEV_ACCESS_KEY_ID", ""}, {"QEV_ACCESS_KEY", "AK"}, {"QEV_SECRET_ACCESS_KEY", "s"}},
       {"AK", "s", "", "EnvConfigCredentials"}},
      {"secret missing drops everything",
       {{"QEV_ACCESS_KEY_ID", "id"}, {"QEV_SECRET_ACCESS_KEY", ""}, {"QEV_SESSION_TOKEN", "t"}},
       {}},
      {"token alone", {{"QEV_SESSION_TOKEN", "t"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.vars).Creds, c.want);
  }
}

TEST(EnvConfig, LoadSwitchChoosesExtendedNames) {
  struct Case {
    std::string load_config;
    bool want;
  } cases[] = {
      {"1", true},     {"t", true},    {"T", true},      {"TRUE", true}, {"true", true},
      {"True", true},  {"yes", false}, {"0", false},     {"f", false},   {"FALSE", false},
      {"tRuE", false}, {"", false},    {" true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load_config);
    auto cfg = loadEnvConfig(FakeEnv({{"QEV_SDK_LOAD_CONFIG", c.load_config},
                                      {"QEV_DEFAULT_REGION", "qz-west-2"},
                                      {"QEV_DEFAULT_PROFILE", "dev"}}));
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    EXPECT_EQ(cfg->EnableSharedConfig, c.want);
    EXPECT_EQ(cfg->Region, c.want ? "qz-west-2" : "");
    EXPECT_EQ(cfg->Profile, c.want ? "dev" : "");
  }
}

TEST(EnvConfig, RegionAndProfileNames) {
  Vars both = {{"QEV_REGION", "qz-north-1"},
               {"QEV_DEFAULT_REGION", "qz-west-2"},
               {"QEV_PROFILE", "a"},
               {"QEV_DEFAULT_PROFILE", "b"}};
  for (bool shared : {false, true}) {
    envConfig cfg = Load(both, shared);
    EXPECT_EQ(cfg.Region, "qz-north-1");
    EXPECT_EQ(cfg.Profile, "a");
    EXPECT_EQ(cfg.EnableSharedConfig, shared);
  }
  envConfig only_default = Load({{"QEV_DEFAULT_REGION", "qz-west-2"}}, false);
  EXPECT_EQ(only_default.Region, "");
}

TEST(EnvConfig, TextVariables) {
  struct Case {
    const char* var;
    std::string envConfig::*field;
  } cases[] = {
      {"QEV_ROLE_QRN", &envConfig::RoleQRN},
      {"QEV_ROLE_SESSION_NAME", &envConfig::RoleSessionName},
      {"QEV_WEB_IDENTITY_TOKEN_FILE", &envConfig::WebIdentityTokenFilePath},
      {"QEV_CSM_HOST", &envConfig::CSMHost},
      {"QEV_CSM_PORT", &envConfig::CSMPort},
      {"QEV_CSM_CLIENT_ID", &envConfig::CSMClientID},
      {"QEV_SHARED_CREDENTIALS_FILE", &envConfig::SharedCredentialsFile},
      {"QEV_CONFIG_FILE", &envConfig::SharedConfigFile},
      {"QEV_CA_BUNDLE", &envConfig::CustomCABundle},
      {"QEV_SDK_KRT_CLIENT_TLS_CERT", &envConfig::ClientTLSCert},
      {"QEV_SDK_KRT_CLIENT_TLS_KEY", &envConfig::ClientTLSKey},
      {"QEV_VQ7_METADATA_SERVICE_ENDPOINT", &envConfig::VQ7IMDSEndpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var);
    EXPECT_EQ(Load({{c.var, "v a l"}}).*c.field, "v a l");
  }
}

TEST(EnvConfig, SwitchValues) {
  auto fips = [](const envConfig& c) { return static_cast<int>(c.UseFIPSEndpoint); };
  auto dual = [](const envConfig& c) { return static_cast<int>(c.UseDualStackEndpoint); };
  auto mode = [](const envConfig& c) { return static_cast<int>(c.VQ7IMDSEndpointMode); };
  auto sts = [](const envConfig& c) { return static_cast<int>(c.STSRegionalEndpoint); };
  auto z5 = [](const envConfig& c) { return static_cast<int>(c.Z5VornRegionalEndpoint); };
  // Optional booleans as -1 (absent), 0 or 1.
  auto opt = [](const std::optional<bool>& b) { return b ? static_cast<int>(*b) : -1; };
  auto eed = [opt](const envConfig& c) { return opt(c.EnableEndpointDiscovery); };
  auto csm = [opt](const envConfig& c) { return opt(c.CSMEnabled); };
  auto v1 = [opt](const envConfig& c) { return opt(c.VQ7IMDSv1Disabled); };
  auto qrn = [opt](const envConfig& c) { return opt(c.Z5UseQRNRegion); };
  struct Case {
    const char* var;
    std::string value;
    std::function<int(const envConfig&)> get;
    int want;
  } cases[] = {
      {"QEV_ENABLE_ENDPOINT_DISCOVERY", "False", eed, 1},
      {"QEV_ENABLE_ENDPOINT_DISCOVERY", "0", eed, 1},
      {"QEV_ENABLE_ENDPOINT_DISCOVERY", "false", eed, 0},
      {"QEV_CSM_ENABLED", "True", csm, 1},
      {"QEV_CSM_ENABLED", "1", csm, 1},
      {"QEV_CSM_ENABLED", "yes", csm, 0},
      {"QEV_VQ7_METADATA_V1_DISABLED", "TRUE", v1, 1},
      {"QEV_VQ7_METADATA_V1_DISABLED", "fAlSe", v1, 0},
      {"QEV_VQ7_METADATA_V1_DISABLED", "1", v1, -1},
      {"QEV_Z5_USE_QRN_REGION", "TRUE", qrn, 1},
      {"QEV_Z5_USE_QRN_REGION", "false", qrn, 0},
      {"QEV_USE_FIPS_ENDPOINT", "TRUE", fips, endpoints::FIPSEndpointStateEnabled},
      {"QEV_USE_FIPS_ENDPOINT", "False", fips, endpoints::FIPSEndpointStateDisabled},
      {"QEV_USE_DUALSTACK_ENDPOINT", "true", dual, endpoints::DualStackEndpointStateEnabled},
      {"QEV_USE_DUALSTACK_ENDPOINT", "FALSE", dual, endpoints::DualStackEndpointStateDisabled},
      {"QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE", "  ipv6 ", mode,
       endpoints::VQ7IMDSEndpointModeStateIPv6},
      {"QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE", "IPV4", mode,
       endpoints::VQ7IMDSEndpointModeStateIPv4},
      {"QEV_STS_REGIONAL_ENDPOINTS", "Regional", sts, endpoints::RegionalSTSEndpoint},
      {"QEV_STS_REGIONAL_ENDPOINTS", "LEGACY", sts, endpoints::LegacySTSEndpoint},
      {"QEV_Z5_VORN_REGIONAL_ENDPOINT", "regional", z5, endpoints::RegionalZ5VornEndpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    envConfig cfg = Load({{c.var, c.value}});
    EXPECT_EQ(c.get(cfg), c.want);
  }
  EXPECT_EQ(Load({{"QEV_CSM_ENABLED", "yes"}}).csmEnabled, "yes");
  EXPECT_EQ(Load({{"QEV_ENABLE_ENDPOINT_DISCOVERY", "0"}}).enableEndpointDiscovery, "0");
}

TEST(EnvConfig, UnusableValuesFailTheLoad) {
  struct Case {
    Vars vars;
    std::string want;
  } cases[] = {
      {{{"QEV_USE_FIPS_ENDPOINT", "1"}},
       "invalid value for environment variable, QEV_USE_FIPS_ENDPOINT=1, need true, false"},
      {{{"QEV_USE_DUALSTACK_ENDPOINT", "yes"}},
       "invalid value for environment variable, QEV_USE_DUALSTACK_ENDPOINT=yes, need true, "
       "false"},
      {{{"QEV_Z5_USE_QRN_REGION", "1"}},
       "invalid value for environment variable, QEV_Z5_USE_QRN_REGION=1, need true or false"},
      {{{"QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE", "ipv5"}},
       "invalid value for environment variable, QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE=ipv5, "
       "unknown VQ7 IMDS endpoint mode, must be either IPv6 or IPv4"},
      {{{"QEV_STS_REGIONAL_ENDPOINTS", "bogus"}},
       "failed to load, QEV_STS_REGIONAL_ENDPOINTS from env config, unable to resolve the value "
       "of STSRegionalEndpoint for bogus"},
      {{{"QEV_Z5_VORN_REGIONAL_ENDPOINT", " regional"}},
       "failed to load, QEV_Z5_VORN_REGIONAL_ENDPOINT from env config, unable to resolve the "
       "value of Z5VornRegionalEndpoint for  regional"},
      // Only the first failing row is reported.
      {{{"QEV_STS_REGIONAL_ENDPOINTS", "x"}, {"QEV_USE_DUALSTACK_ENDPOINT", "y"}},
       "failed to load, QEV_STS_REGIONAL_ENDPOINTS from env config, unable to resolve the value "
       "of STSRegionalEndpoint for x"},
      {{{"QEV_USE_DUALSTACK_ENDPOINT", "y"}, {"QEV_USE_FIPS_ENDPOINT", "z"}},
       "invalid value for environment variable, QEV_USE_DUALSTACK_ENDPOINT=y, need true, false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto cfg = envConfigLoad(false, FakeEnv(c.vars));
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace qev::session

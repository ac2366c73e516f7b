/*
 * Checks how creating a session merges its sources: the caller's options, environment variables,
 * the shared config and credentials files and the built-in defaults. The table tests build a World
 * for each case, which puts the variables and files in place, and only then create the session and
 * look at its Config, its resolver or the error text. The sources are read during creation, so
 * whatever a case needs must be set before it. Monitoring is process-wide state, so one test alone
 * starts it, while the settings behind it are checked through the internal loaders.
 */
#include "qev/session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qev/credentials/providers.h"
#include "qev/endpoints/endpoints.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session_internal.h"
#include "qev/session/session_test_util.h"
#include "qev/session/sharedConfig.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qev::session::NewSessionWithOptions;
using qev::session::Options;
using qev::session::testutil::ScopedEnv;

using Vars = std::map<std::string, std::string>;

// World: one test case's environment and shared files in the default places.
struct World {
  // An empty text means that the file is not written at all, so a case tells a missing file from
  // one with content simply by leaving its text out.
  explicit World(const Vars& vars, std::string config = "", std::string credentials = "") {
    for (const auto& [k, v] : vars) env.Set(k, v);
    if (!config.empty()) env.WriteHomeFile("config", config);
    if (!credentials.empty()) env.WriteHomeFile("credentials", credentials);
  }
  // Held as a member so that the environment lasts exactly as long as the World. The tables
  // declare a World inside their loop, which gives each case its own.
  ScopedEnv env;
};

// The files are the same in each case, with cfg-1 as the only region in them, so the resulting
// text names the source that won. The order is the caller, QEV_REGION, QEV_DEFAULT_REGION, then
// the config file; the last two count only in the extended form.
TEST(NewSession, RegionPrecedence) {
  using qev::session::SharedConfigDisable;
  using qev::session::SharedConfigEnable;
  using qev::session::SharedConfigState;
  using qev::session::SharedConfigStateFromEnv;
  struct Case {
    std::string name;
    Vars vars;
    // nullopt leaves the caller's region untouched, while an empty string is passed to WithRegion.
    // Both must let the lower layers through.
    std::optional<std::string> user;
    SharedConfigState state;
    // Empty when no source may supply a region; creation still succeeds then.
    std::string want;
  };
  // The switch texts "1", "true" and "T" turn the extended form on, and "yes" does not.
  // SharedConfigDisable shows that the two effects of the switch are separate: def-1 still comes
  // from QEV_DEFAULT_REGION, but without that variable the result is empty and not cfg-1.
  const std::vector<Case> cases = {
      {"caller wins", {{"QEV_REGION", "env-1"}}, "user-1", SharedConfigStateFromEnv, "user-1"},
      {"an empty caller region counts as none", {{"QEV_REGION", "env-1"}}, "",
       SharedConfigStateFromEnv, "env-1"},
      {"QEV_REGION beats the shared profile",
       {{"QEV_REGION", "env-1"}, {"QEV_SDK_LOAD_CONFIG", "1"}}, std::nullopt,
       SharedConfigStateFromEnv, "env-1"},
      {"QEV_DEFAULT_REGION needs the switch", {{"QEV_DEFAULT_REGION", "def-1"}}, std::nullopt,
       SharedConfigStateFromEnv, ""},
      {"QEV_DEFAULT_REGION with the switch",
       {{"QEV_DEFAULT_REGION", "def-1"}, {"QEV_SDK_LOAD_CONFIG", "true"}}, std::nullopt,
       SharedConfigStateFromEnv, "def-1"},
      {"QEV_REGION beats QEV_DEFAULT_REGION",
       {{"QEV_REGION", "env-1"}, {"QEV_DEFAULT_REGION", "def-1"}, {"QEV_SDK_LOAD_CONFIG", "1"}},
       std::nullopt, SharedConfigStateFromEnv, "env-1"},
      {"the shared region with the switch", {{"QEV_SDK_LOAD_CONFIG", "T"}}, std::nullopt,
       SharedConfigStateFromEnv, "cfg-1"},
      {"an unknown switch text is off", {{"QEV_SDK_LOAD_CONFIG", "yes"}}, std::nullopt,
       SharedConfigStateFromEnv, ""},
      {"the shared region needs the switch", {}, std::nullopt, SharedConfigStateFromEnv, ""},
      {"SharedConfigEnable reads the config file", {}, std::nullopt, SharedConfigEnable,
       "cfg-1"},
      {"SharedConfigEnable reads QEV_DEFAULT_REGION", {{"QEV_DEFAULT_REGION", "def-1"}},
       std::nullopt, SharedConfigEnable, "def-1"},
      {"SharedConfigDisable keeps the extended names but reads no config file",
       {{"QEV_DEFAULT_REGION", "def-1"}, {"QEV_SDK_LOAD_CONFIG", "1"}}, std::nullopt,
       SharedConfigDisable, "def-1"},
      {"SharedConfigDisable with the switch on", {{"QEV_SDK_LOAD_CONFIG", "1"}}, std::nullopt,
       SharedConfigDisable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The credentials file holds no region, so cfg-1 can come from nowhere but the config file.
    World w(c.vars, "[default]\nregion = cfg-1\n", "[default]\nqev_access_key_id = A\n");
    Options opts;
    if (c.user) opts.Config.WithRegion(*c.user);
    opts.SharedConfigState = c.state;
    auto sess = NewSessionWithOptions(opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    EXPECT_EQ((*sess)->Config->Region, c.want);
  }
}

// The chosen profile is seen through its key: profile "env" holds K-env, "opt" holds K-opt and so
// on. The options come first, then QEV_PROFILE, then QEV_DEFAULT_PROFILE with the switch on, and
// "default" at the end.
TEST(NewSession, ProfileChoice) {
  struct Case {
    std::string name;
    Vars vars;
    // Empty leaves the choice to the environment.
    std::string option;
    std::string want_key;
  };
  const std::vector<Case> cases = {
      {"default profile", {}, "", "K-default"},
      {"QEV_PROFILE", {{"QEV_PROFILE", "env"}}, "", "K-env"},
      {"the options' profile beats QEV_PROFILE", {{"QEV_PROFILE", "env"}}, "opt", "K-opt"},
      {"QEV_DEFAULT_PROFILE only in the extended form", {{"QEV_DEFAULT_PROFILE", "def"}}, "",
       "K-default"},
      {"QEV_DEFAULT_PROFILE", {{"QEV_DEFAULT_PROFILE", "def"}, {"QEV_SDK_LOAD_CONFIG", "1"}}, "",
       "K-def"},
      {"QEV_PROFILE beats QEV_DEFAULT_PROFILE",
       {{"QEV_PROFILE", "env"}, {"QEV_DEFAULT_PROFILE", "def"}, {"QEV_SDK_LOAD_CONFIG", "1"}}, "",
       "K-env"},
  };
  std::string credentials;
  // For "env" this adds the section [env] with the key id K-env and the secret S. All four
  // profiles are in the file for each case, so a wrong choice gives a wrong key rather than an
  // error.
  for (std::string p : {"default", "env", "opt", "def"}) {
    credentials += "[" + p + "]\nqev_access_key_id = K-" + p + "\nqev_secret_access_key = S\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No key variables are set in these cases; they would be used instead of the file and hide the
    // profile.
    World w(c.vars, "", credentials);
    Options opts;
    opts.Profile = c.option;
    auto sess = NewSessionWithOptions(opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    auto v = (*sess)->Config->Credentials->Get();
    ASSERT_FALSE(v.err) << v.err.Text();
    EXPECT_EQ(v.value.AccessKeyID, c.want_key);
  }
}

// Piles up the layers one at a time, defaults, shared profile, environment, caller, and checks the
// same seven fields after each step.
TEST(NewSession, FieldPrecedence) {
  using qev::endpoints::DualStackEndpointStateDisabled;
  using qev::endpoints::DualStackEndpointStateEnabled;
  using qev::endpoints::FIPSEndpointStateDisabled;
  using qev::endpoints::FIPSEndpointStateEnabled;
  using qev::endpoints::FIPSEndpointStateUnset;
  using qev::endpoints::LegacySTSEndpoint;
  using qev::endpoints::LegacyZ5VornEndpoint;
  using qev::endpoints::RegionalSTSEndpoint;
  using qev::endpoints::RegionalZ5VornEndpoint;

  // The initial values are what a session has when nothing is set, so Want{} is the expectation of
  // the first case. The cases fill the struct by position: swapping two of the optional<bool>
  // fields would still compile and check the wrong values.
  struct Want {
    qev::endpoints::STSRegionalEndpoint sts = LegacySTSEndpoint;
    qev::endpoints::Z5VornRegionalEndpoint z5 = LegacyZ5VornEndpoint;
    qev::endpoints::FIPSEndpointState fips = FIPSEndpointStateUnset;
    qev::endpoints::DualStackEndpointState dual = qev::endpoints::DualStackEndpointStateUnset;
    std::optional<bool> fallback;
    // Unlike the two fields around it, this one is expected to be false and not unset when no
    // layer gives it.
    std::optional<bool> qrn_region = false;
    std::optional<bool> discovery;
  };
  struct Case {
    std::string name;
    Vars vars;
    std::string config;  // the default profile's keys in the config file
    qev::Config user;
    Want want;
  };
  // The endpoint choices, FIPS, dual stack and Z5UseQRNRegion are the opposite of what both lower
  // layers give. Fallback and discovery agree with env_all and differ from shared_all only.
  qev::Config user_all;
  user_all.WithSTSRegionalEndpoint(LegacySTSEndpoint)
      .WithZ5VornRegionalEndpoint(LegacyZ5VornEndpoint)
      .WithUseFIPSEndpoint(false)
      .WithVQ7MetadataEnableFallback(true)
      .WithZ5UseQRNRegion(false)
      .WithEndpointDiscovery(false);
  user_all.UseDualStackEndpoint = DualStackEndpointStateDisabled;

  // The metadata key is phrased the other way round from the field: vq7_metadata_v1_disabled =
  // true gives VQ7MetadataEnableFallback = false.
  const std::string shared_all =
      "sts_regional_endpoints = regional\nz5_vorn_regional_endpoint = regional\n"
      "use_fips_endpoint = true\nuse_dualstack_endpoint = true\n"
      "vq7_metadata_v1_disabled = true\nz5_use_qrn_region = true\n"
      "endpoint_discovery_enabled = true\n";
  // Fallback and discovery are the fields that prove the environment beats the profile, since
  // their values differ from shared_all: "false" for V1_DISABLED turns fallback on, and discovery
  // goes from true to false. The mixed letter case of the other texts shows that case does not
  // matter for them.
  const Vars env_all = {{"QEV_STS_REGIONAL_ENDPOINTS", "Regional"},
                        {"QEV_Z5_VORN_REGIONAL_ENDPOINT", "REGIONAL"},
                        {"QEV_USE_FIPS_ENDPOINT", "TRUE"},
                        {"QEV_USE_DUALSTACK_ENDPOINT", "true"},
                        {"QEV_VQ7_METADATA_V1_DISABLED", "false"},
                        {"QEV_Z5_USE_QRN_REGION", "true"},
                        {"QEV_ENABLE_ENDPOINT_DISCOVERY", "false"}};
  // Takes its argument by value, so env_all itself stays as it is. Without the switch the config
  // file would not be read and shared_all would have no effect.
  auto with_switch = [](Vars v) {
    v["QEV_SDK_LOAD_CONFIG"] = "1";
    return v;
  };

  const std::vector<Case> cases = {
      {"nothing set: the defaults", with_switch({}), "", {}, Want{}},
      {"the shared profile",
       with_switch({}),
       shared_all,
       {},
       Want{RegionalSTSEndpoint, RegionalZ5VornEndpoint, FIPSEndpointStateEnabled,
            DualStackEndpointStateEnabled, false, true, true}},
      {"the environment beats the shared profile",
       with_switch(env_all),
       shared_all,
       {},
       Want{RegionalSTSEndpoint, RegionalZ5VornEndpoint, FIPSEndpointStateEnabled,
            DualStackEndpointStateEnabled, true, true, false}},
      {"the caller beats everything",
       with_switch(env_all),
       shared_all,
       user_all,
       Want{LegacySTSEndpoint, LegacyZ5VornEndpoint, FIPSEndpointStateDisabled,
            DualStackEndpointStateDisabled, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The section header is written even when the case has no keys, so the first case reads a file
    // with an empty default profile.
    World w(c.vars, "[default]\n" + c.config);
    Options opts;
    opts.Config = c.user;
    auto sess = NewSessionWithOptions(opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    const qev::Config& got = *(*sess)->Config;
    EXPECT_EQ(got.STSRegionalEndpoint, c.want.sts);
    EXPECT_EQ(got.Z5VornRegionalEndpoint, c.want.z5);
    EXPECT_EQ(got.UseFIPSEndpoint, c.want.fips);
    EXPECT_EQ(got.UseDualStackEndpoint, c.want.dual);
    // Both sides are optional, so an unset field and an explicit false count as different.
    EXPECT_EQ(got.VQ7MetadataEnableFallback, c.want.fallback);
    EXPECT_EQ(got.Z5UseQRNRegion, c.want.qrn_region);
    EXPECT_EQ(got.EnableEndpointDiscovery, c.want.discovery);
  }
}

TEST(NewSession, SharedEndpointDiscoveryNeedsTheSwitch) {
  // The basic keys are read from the credentials file either way; only the switch lets the
  // shared value into the configuration.
  const std::string creds = "[default]\nendpoint_discovery_enabled = true\n";
  {
    World w(Vars{}, "", creds);
    auto sess = NewSessionWithOptions({});
    ASSERT_TRUE(sess) << sess.error().Text();
    // Unset rather than false: the value true in the file was left out, not turned round.
    EXPECT_FALSE((*sess)->Config->EnableEndpointDiscovery.has_value());
  }
  {
    World w({{"QEV_SDK_LOAD_CONFIG", "1"}}, "", creds);
    auto sess = NewSessionWithOptions({});
    ASSERT_TRUE(sess) << sess.error().Text();
    EXPECT_EQ((*sess)->Config->EnableEndpointDiscovery, true);
  }
}

// Each case must make creation fail with a given error. An empty config or credentials text means
// that the file does not exist.
TEST(NewSession, MisconfigurationErrors) {
  struct Case {
    std::string name;
    Vars vars;
    std::string config;
    std::string credentials;
    Options opts;
    // Only the start is compared because some errors go on with details, such as the cause of a
    // parse failure, that the table does not spell out.
    std::string want_text;  // the error's full text starts with it
  };
  // Two ways to ask for the shared files through the options rather than the environment: enable
  // turns the shared config on, and named picks a profile.
  Options enable;
  enable.SharedConfigState = qev::session::SharedConfigEnable;
  Options named;
  named.Profile = "dev";

  // The second case sets two bad variables and pins which one is reported. "[default" lacks its
  // closing bracket and cannot be parsed; that is an error when a profile is named, when the
  // switch is on or when no keys are at hand, even though the first two of these cases have keys
  // in the environment. The role cases reach their errors through the config file, which is why
  // they set the switch.
  const std::vector<Case> cases = {
      {"a bad environment value",
       {{"QEV_USE_FIPS_ENDPOINT", "1"}},
       "",
       "",
       {},
       "failed to load environment config, invalid value for environment variable, "
       "QEV_USE_FIPS_ENDPOINT=1, need true, false"},
      {"a bad environment value with the shared config demanded",
       {{"QEV_STS_REGIONAL_ENDPOINTS", "global"}, {"QEV_USE_DUALSTACK_ENDPOINT", "nope"}},
       "",
       "",
       enable,
       "failed to load shared config, failed to load, QEV_STS_REGIONAL_ENDPOINTS from env "
       "config, unable to resolve the value of STSRegionalEndpoint for global"},
      {"a bad value in the shared profile",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nsts_regional_endpoints = sometimes\n",
       "",
       {},
       "failed to load sts_regional_endpoints from shared config, "},
      {"a source profile that exists nowhere",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nrole_qrn = qrn:role/a\nsource_profile = gone\n",
       "",
       {},
       "SharedConfigAssumeRoleError: failed to load assume role for qrn:role/a, source profile "
       "gone has no shared credentials"},
      {"two credential types in one profile",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nrole_qrn = qrn:role/a\ncredential_source = Environment\n"
       "credential_process = /bin/true\n",
       "",
       {},
       "SharedConfigErr: only one credential type may be specified per profile"},
      {"a credential source without a role",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\ncredential_source = Environment\ncredential_process = /bin/true\n",
       "",
       {},
       "CredentialRequiresQRNError: credential type credential_source requires role_qrn, "
       "profile default"},
      {"an unparsable credentials file with a profile named",
       {{"QEV_ACCESS_KEY_ID", "A"}, {"QEV_SECRET_ACCESS_KEY", "S"}},
       "",
       "[default\nqev_access_key_id = A\n",
       named,
       "SharedConfigLoadError: failed to load config file, "},
      {"an unparsable credentials file with the switch on",
       {{"QEV_ACCESS_KEY_ID", "A"}, {"QEV_SECRET_ACCESS_KEY", "S"}, {"QEV_SDK_LOAD_CONFIG", "1"}},
       "",
       "[default\nqev_access_key_id = A\n",
       {},
       "SharedConfigLoadError: failed to load config file, "},
      {"an unparsable credentials file and no keys at hand",
       {},
       "",
       "[default\nqev_access_key_id = A\n",
       {},
       "SharedConfigLoadError: failed to load config file, "},
      {"a CA bundle file that does not exist",
       {{"QEV_CA_BUNDLE", "/nonexistent/ca.pem"}},
       "",
       "",
       {},
       "LoadCustomCABundleError: failed to open custom CA bundle PEM file"},
      {"a client certificate without its key",
       {{"QEV_SDK_KRT_CLIENT_TLS_CERT", "/etc/hostname"}},
       "",
       "",
       {},
       "LoadClientTLSCertError: client TLS cert(true) and key(false) must both be provided"},
      {"a web identity token file without a role",
       {{"QEV_WEB_IDENTITY_TOKEN_FILE", "/tmp/token"}},
       "",
       "",
       {},
       "WebIdentityErr: role QRN is not set"},
      {"a JqdContainer source without its variable",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nrole_qrn = qrn:role/a\ncredential_source = JqdContainer\n",
       "",
       {},
       "SharedConfigErr: JqdContainer was specified as the credential_source, but "
       "'QEV_CONTAINER_CREDENTIALS_RELATIVE_URI' was not set"},
      {"a credential source in other letter case",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nrole_qrn = qrn:role/a\ncredential_source = jqdcontainer\n",
       "",
       {},
       "SharedConfigErr: credential source values must be JqdContainer, Vq7InstanceMetadata, "
       "or Environment"},
      {"a role with mfa_serial and no token provider",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nrole_qrn = qrn:role/a\nsource_profile = base\nmfa_serial = qrn:mfa/me\n"
       "[profile base]\nqev_access_key_id = A\nqev_secret_access_key = S\n",
       "",
       {},
       "AssumeRoleTokenProviderNotSetError: assume role with MFA enabled, but "
       "AssumeRoleTokenProvider session option not set."},
      {"an sso-session that no file holds",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nsso_session = corp\n",
       "",
       {},
       "failed to find SSO session section, corp"},
      {"a half configured sign-in profile",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nsso_account_id = 1234\nsso_region = qz-north-1\n",
       "",
       {},
       "profile \"default\" is configured to use SSO but is missing required configuration: "
       "sso_start_url, sso_role_name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.vars, c.config, c.credentials);
    auto sess = NewSessionWithOptions(c.opts);
    // Must stop the case here, since error() has a meaning only when there is no session.
    ASSERT_FALSE(sess);
    // Cuts the actual text to the expected length before comparing. A text shorter than expected
    // stays whole and so does not match; the full text is printed on a mismatch.
    EXPECT_EQ(sess.error().Text().substr(0, c.want_text.size()), c.want_text)
        << sess.error().Text();
  }
}

// The counterpart of the error table: the same kinds of broken or missing input, but in situations
// where creation can do without them.
TEST(NewSession, ToleratesWhatOnlyMattersLater) {
  struct Case {
    std::string name;
    Vars vars;
    std::string credentials;
    Options opts;
  };
  Options creds_given;
  // With credentials from the caller there is no need to look for keys, so the broken file below
  // does no harm.
  creds_given.Config.WithCredentials(qev::credentials::NewStaticCredentials("A", "S", ""));
  Options missing_profile;
  // Naming a profile that is absent from a readable file is accepted, while the error table shows
  // that naming one with an unparsable file is not.
  missing_profile.Profile = "nosuch";
  // The broken file is passed over when keys come from the environment or the caller, with no
  // profile named and the switch off. Turning the switch on for these inputs would make creation
  // fail, as the error table shows.
  const std::vector<Case> cases = {
      {"no files at all", {}, "", {}},
      {"an unparsable credentials file, keys in the environment",
       {{"QEV_ACCESS_KEY_ID", "A"}, {"QEV_SECRET_ACCESS_KEY", "S"}},
       "[default\n",
       {}},
      {"an unparsable credentials file, credentials from the caller", {}, "[default\n",
       creds_given},
      {"a profile that no file holds", {}, "[other]\nregion = x\n", missing_profile},
      {"QEV_PROFILE naming a missing profile", {{"QEV_PROFILE", "nosuch"}}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.vars, "", c.credentials);
    auto sess = NewSessionWithOptions(c.opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    // Asks only for a credentials object, not for keys. With no files and no variables there is
    // nothing to fetch, and that would show up at Get, not at creation.
    EXPECT_NE((*sess)->Config->Credentials, nullptr);
  }
}

// The switch is on throughout, so a region that is missing from the result means its file was not
// read, not that shared config was off.
TEST(NewSession, ReadsExactlyTheListedFiles) {
  World w({{"QEV_SDK_LOAD_CONFIG", "1"}}, "[default]\nregion = from-default-file\n");
  std::string listed = w.env.WriteFile("listed.ini", "[default]\nregion = from-listed\n");

  Options none;
  // An empty list is a choice of its own: no file is read, and the region stays empty although the
  // default config file holds one.
  none.SharedConfigFiles = std::vector<std::string>{};
  auto s1 = NewSessionWithOptions(none);
  ASSERT_TRUE(s1) << s1.error().Text();
  EXPECT_EQ((*s1)->Config->Region, "");

  Options one;
  // The second path does not exist. A listed file that is missing is skipped, and from-listed is
  // still found.
  one.SharedConfigFiles = std::vector<std::string>{listed, w.env.home() + "/missing.ini"};
  auto s2 = NewSessionWithOptions(one);
  ASSERT_TRUE(s2) << s2.error().Text();
  EXPECT_EQ((*s2)->Config->Region, "from-listed");

  // QEV_CONFIG_FILE and QEV_SHARED_CREDENTIALS_FILE move the defaults; the credentials file
  // comes last and wins.
  w.env.Set("QEV_CONFIG_FILE", w.env.WriteFile("c.ini", "[default]\nregion = from-c\n"));
  // Both files now set the region, so from-k shows the order of reading as well as the new places.
  // The default file from the start of the test no longer counts.
  w.env.Set("QEV_SHARED_CREDENTIALS_FILE",
            w.env.WriteFile("k.ini", "[default]\nregion = from-k\n"));
  auto s_k = NewSessionWithOptions({});
  ASSERT_TRUE(s_k) << s_k.error().Text();
  EXPECT_EQ((*s_k)->Config->Region, "from-k");
}

TEST(NewSession, TheHomeFolderIsHome) {
  // HOME alone names the folder of the shared files; the other platform's variable is not read.
  World w({{"QEV_SDK_LOAD_CONFIG", "1"}}, "[default]\nregion = home-region\n",
          "[default]\nqev_access_key_id = HOMEKEY\nqev_secret_access_key = HOMESECRET\n");
  // An empty folder: if USERPROFILE were followed, neither the region nor the keys would be found.
  testing::tls::TempDir elsewhere;
  w.env.Set("USERPROFILE", elsewhere.path());
  auto sess = NewSessionWithOptions({});
  ASSERT_TRUE(sess) << sess.error().Text();
  // The region comes from the config file and the keys checked below from the credentials file, so
  // both are looked up under HOME.
  EXPECT_EQ((*sess)->Config->Region, "home-region");
  auto v = (*sess)->Config->Credentials->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value.AccessKeyID, "HOMEKEY");
  EXPECT_EQ(v.value.SecretAccessKey, "HOMESECRET");
}

TEST(NewSession, CallerCredentialsSuppressResolution) {
  // Usable keys are in the environment on purpose. Resolving them would succeed, so a session that
  // ignored the caller's credentials would be noticed.
  World w(Vars{{"QEV_ACCESS_KEY_ID", "ENVKEY"}, {"QEV_SECRET_ACCESS_KEY", "ENVSECRET"}});
  // Anonymous credentials are tried as well because they are a real choice by the caller and must
  // not be taken for "none given".
  for (const auto& given : {qev::credentials::NewStaticCredentials("MINE", "SECRET", ""),
                            qev::credentials::AnonymousCredentials()}) {
    qev::Config cfg;
    cfg.WithCredentials(given);
    auto sess = qev::session::NewSession({cfg});
    ASSERT_TRUE(sess) << sess.error().Text();
    // Compares the pointers: the session must hold the very object it was given, not one with
    // equal keys.
    EXPECT_EQ((*sess)->Config->Credentials, given);
  }

  auto sess = qev::session::NewSession({});
  ASSERT_TRUE(sess) << sess.error().Text();
  // Without credentials from the caller the same environment is resolved, and the result must not
  // fall back to anonymous access.
  EXPECT_NE((*sess)->Config->Credentials, qev::credentials::AnonymousCredentials());
  auto v = (*sess)->Config->Credentials->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value.AccessKeyID, "ENVKEY");
  // The provider's name proves where the keys came from, which the key id alone would only
  // suggest.
  EXPECT_EQ(v.value.ProviderName, "EnvConfigCredentials");
}

TEST(NewSession, NewSessionMergesTheRecordsInOrder) {
  World w(Vars{});
  qev::Config a;
  a.WithRegion("first").WithMaxRetries(1);
  qev::Config b;
  // b sets nothing but the retries, so it must replace the 1 with 4 and leave the region "first"
  // from a alone.
  b.WithMaxRetries(4);
  auto sess = qev::session::NewSession({a, b});
  ASSERT_TRUE(sess) << sess.error().Text();
  EXPECT_EQ((*sess)->Config->Region, "first");
  EXPECT_EQ((*sess)->Config->MaxRetries, 4);
  // Fields no layer sets come from the defaults.
  EXPECT_EQ((*sess)->Config->LogLevel, qev::LogOff);
  EXPECT_NE((*sess)->Config->HTTPClient, nullptr);
  // ElementsAre checks the order too. These are the default handlers, present because the caller
  // filled no list.
  EXPECT_THAT((*sess)->Handlers.Validate.Names(),
              ElementsAre("core.ValidateEndpointHandler", "core.ValidateParametersHandler"));
}

TEST(NewSession, UsesTheCallersHandlerListsWhenAnyIsFilled) {
  World w(Vars{});
  Options opts;
  // One filled list is enough for the caller's whole set to be used in place of the defaults.
  opts.Handlers.Send.PushBackNamed({"custom.Send", [](qev::request::Request&) {}});
  opts.Config.WithDisableParamValidation(true);
  auto sess = NewSessionWithOptions(opts);
  ASSERT_TRUE(sess) << sess.error().Text();
  EXPECT_THAT((*sess)->Handlers.Send.Names(), ElementsAre("custom.Send"));
  // The endpoint check that the defaults carry is missing here as well, so the default lists were
  // not mixed in with the caller's.
  EXPECT_THAT((*sess)->Handlers.Validate.Names(), ::testing::IsEmpty());
}

// For the endpoint the options beat the environment, and the environment beats the shared profile.
// With no endpoint, a mode picks between the two built-in addresses, and with neither the IPv4 one
// is used.
TEST(NewSession, InstanceMetadataEndpointChoice) {
  struct Case {
    std::string name;
    Vars vars;
    std::string config;
    std::string opt_endpoint;
    // The cases write {} for no mode chosen, which leaves the decision to the environment.
    qev::endpoints::VQ7IMDSEndpointModeState opt_mode;
    std::string want_url;
    std::string want_signing_name;
  };
  const std::string builtin_v4 = "http://169.254.169.254/latest";
  const std::string builtin_v6 = "http://[fd00:7e7::254]/latest";
  // The mode text " ipv6 " has blanks around it and is in lower case, and it is still understood.
  // Where a case sets several sources they hold different addresses, so the URL tells which one
  // was taken.
  const std::vector<Case> cases = {
      {"nothing chosen: the built-in table", {}, "", "", {}, builtin_v4, "vq7metadata"},
      {"the options' endpoint",
       {{"QEV_VQ7_METADATA_SERVICE_ENDPOINT", "http://env.test"}},
       "",
       "http://opt.test",
       {},
       "http://opt.test",
       "vq7metadata"},
      {"the environment's endpoint",
       {{"QEV_VQ7_METADATA_SERVICE_ENDPOINT", "http://env.test"}, {"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nvq7_metadata_service_endpoint = http://shared.test\n",
       "",
       {},
       "http://env.test",
       "vq7metadata"},
      {"the shared profile's endpoint",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "[default]\nvq7_metadata_service_endpoint = http://shared.test\n",
       "",
       {},
       "http://shared.test",
       "vq7metadata"},
      {"a mode only: the table's address of that family",
       {{"QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE", " ipv6 "}},
       "",
       "",
       {},
       builtin_v6,
       "vq7metadata"},
      {"the options' mode beats the environment's",
       {{"QEV_VQ7_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}},
       "",
       "",
       qev::endpoints::VQ7IMDSEndpointModeStateIPv4,
       builtin_v4,
       "vq7metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.vars, c.config);
    Options opts;
    opts.VQ7IMDSEndpoint = c.opt_endpoint;
    opts.VQ7IMDSEndpointMode = c.opt_mode;
    // Keeps the search for credentials out of this table, which is about endpoints only.
    opts.Config.WithCredentials(qev::credentials::AnonymousCredentials());
    auto sess = NewSessionWithOptions(opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    auto ep = (*sess)->Config->EndpointResolver->EndpointFor("vq7metadata", "qz-north-1", {});
    ASSERT_TRUE(ep) << ep.error().Text();
    EXPECT_EQ(ep->URL, c.want_url);
    EXPECT_EQ(ep->SigningName, c.want_signing_name);
    // Other keys still come from the wrapped resolver.
    auto iot = (*sess)->Config->EndpointResolver->EndpointFor("iot", "qz-north-1", {});
    // The session's resolver answers for the metadata service itself and passes other keys on, so
    // for "iot" its answer must equal that of the default resolver in full.
    auto want = qev::endpoints::DefaultResolver()->EndpointFor("iot", "qz-north-1", {});
    ASSERT_TRUE(iot && want);
    EXPECT_EQ(*iot, *want);
  }

  // An explicit endpoint answers with the region asked for and nothing else.
  World w(Vars{});
  Options opts;
  opts.VQ7IMDSEndpoint = "http://127.0.0.1:1/md";
  auto sess = NewSessionWithOptions(opts);
  ASSERT_TRUE(sess) << sess.error().Text();
  auto ep = (*sess)->Config->EndpointResolver->EndpointFor("vq7metadata", "qz-x-9", {});
  ASSERT_TRUE(ep);
  // Three fields are set and the rest keep their initial values. Comparing the whole struct shows
  // that the answer adds nothing else, and qz-x-9, the region asked for, comes back as the signing
  // region.
  qev::endpoints::ResolvedEndpoint want;
  want.URL = "http://127.0.0.1:1/md";
  want.SigningName = "vq7metadata";
  want.SigningRegion = "qz-x-9";
  EXPECT_EQ(*ep, want);
}

// The table calls the internal loaders instead of creating sessions, so monitoring can be
// configured as enabled without starting the reporter.
TEST(NewSession, MonitoringSettings) {
  using qev::session::csmConfig;
  struct Case {
    std::string name;
    Vars vars;
    std::string credentials;
    bool enabled;
    std::string host, port, client_id;
  };
  // The settings sit in a section of their own, [qev_csm], in the credentials file. The switch for
  // the extended form is not needed to read them.
  const std::string shared = "[qev_csm]\ncsm_enabled = true\ncsm_host = shared-host\n"
                             "csm_port = 4000\ncsm_client_id = shared-id\n";
  // Once QEV_CSM_ENABLED is set, on or off, the environment alone decides. With "true" host, port
  // and client id are h, 1 and id, and with "false" or "on" they stay empty although the shared
  // section has values.
  const std::vector<Case> cases = {
      {"nothing configured", {}, "", false, "", "", ""},
      {"the shared profile", {}, shared, true, "shared-host", "4000", "shared-id"},
      {"the environment switch on",
       {{"QEV_CSM_ENABLED", "true"}, {"QEV_CSM_HOST", "h"}, {"QEV_CSM_PORT", "1"},
        {"QEV_CSM_CLIENT_ID", "id"}},
       shared, true, "h", "1", "id"},
      {"the environment switch off: the shared profile is not read",
       {{"QEV_CSM_ENABLED", "false"}}, shared, false, "", "", ""},
      {"an unknown switch text is off", {{"QEV_CSM_ENABLED", "on"}}, shared, false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.vars, "", c.credentials);
    auto env = qev::session::loadEnvConfig();
    ASSERT_TRUE(env);
    // The list holds just the credentials file of this World, as the environment loader found it.
    auto got = qev::session::loadCSMConfig(*env, {env->SharedCredentialsFile});
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Enabled, c.enabled);
    EXPECT_EQ(got->Host, c.host);
    EXPECT_EQ(got->Port, c.port);
    EXPECT_EQ(got->ClientID, c.client_id);
  }

  // Settings that cannot be loaded are logged once and creation goes on without monitoring.
  World w(Vars{{"QEV_ACCESS_KEY_ID", "K"}, {"QEV_SECRET_ACCESS_KEY", "S"}}, "", "[qev_csm\n");
  // The keys in the environment are needed here: without them the unparsable credentials file
  // would make creation itself fail, and the test would not get as far as the monitoring settings.
  auto logger = std::make_shared<qev::session::testutil::LinesLogger>();
  Options opts;
  opts.Config.WithLogger(logger);
  auto sess = NewSessionWithOptions(opts);
  ASSERT_TRUE(sess) << sess.error().Text();
  // Must hold before the first line is read below, and it rules out a second report of the same
  // failure.
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_THAT(logger->lines()[0],
              ::testing::StartsWith("ERROR: failed to load CSM configuration, "
                                    "SharedConfigLoadError: failed to load config file, "));
  // An empty list means that no metric handler was added.
  EXPECT_THAT((*sess)->Handlers.Complete.Names(), ::testing::IsEmpty());
}

TEST(NewSession, EnablesMonitoring) {
  // The reporter is process-wide; this is the only test that starts it.
  World w(Vars{{"QEV_CSM_ENABLED", "1"}, {"QEV_CSM_PORT", "31999"},
               {"QEV_CSM_CLIENT_ID", "session-test"}});
  // Passed in through the options so that the test sees what is logged while the session is
  // created.
  auto logger = std::make_shared<qev::session::testutil::LinesLogger>();
  Options opts;
  opts.Config.WithLogger(logger);
  auto sess = NewSessionWithOptions(opts);
  ASSERT_TRUE(sess) << sess.error().Text();
  // Exactly one line, so the settings were loaded without an error on the way.
  EXPECT_THAT(logger->lines(), ElementsAre("Enabling CSM"));
  // Monitoring attaches two handlers, one for the call as a whole and one for each attempt. Both
  // are needed, and a custom or default handler in either list would fail the exact match.
  EXPECT_THAT((*sess)->Handlers.Complete.Names(), ElementsAre("qevcsm.SendAPICallMetric"));
  EXPECT_THAT((*sess)->Handlers.CompleteAttempt.Names(),
              ElementsAre("qevcsm.SendAPICallAttemptMetric"));

  // Another client id cannot start a second reporter: creation fails.
  w.env.Set("QEV_CSM_CLIENT_ID", "someone-else");
  auto other = NewSessionWithOptions({});
  // The World is the same and monitoring is still switched on, so the changed client id is the
  // only reason to fail. This is stricter than unreadable settings, which are logged and let
  // creation go on. A further test that enables monitoring in this process would have to use the
  // id session-test.
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().Text(), HasSubstr("inconsistent client IDs"));
}

}  // namespace

/*
 * Exercises the shared config loader against real files in a temporary folder. A test writes INI
 * text, loads a profile from a list of paths with the extended-key switch on or off, and compares
 * the returned record or the error. The order of the paths matters, since a later file overrides
 * profile keys of an earlier one. One test puts the environment record in front of the loader to
 * check how files and profile get chosen. The last two tests build records by hand and touch no
 * files.
 */
#include "qev/session/sharedConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "qev/session/envConfig.h"

namespace qev::session {
namespace {

// SharedFiles: a throw-away folder with a config and a credentials file.
class SharedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "shared_config.XXXXXX").string();
    // mkdtemp writes the unique name over the X's in tmpl's own buffer, so dir_ has to be copied
    // from it after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    config_ = dir_ + "/config";
    creds_ = dir_ + "/credentials";
  }
  // Removal is recursive because a test may also create folders of its own below dir_.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The stream is a temporary, so the text is flushed and the file closed before the path is
  // returned. An existing file is overwritten. A folder named in the path must exist already, as
  // the stream does not create one.
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  // Files: writes the config and credentials files and returns both paths, config first.
  std::vector<std::string> Files(const std::string& config, const std::string& creds) {
    // Both names are fixed: a second call in the same test replaces the first call's text, and
    // paths returned earlier then lead to the new text.
    Write("config", config);
    Write("credentials", creds);
    return {config_, creds_};
  }
  // Loads a profile that is expected to succeed. The failure message, and with it cfg.error(), is
  // evaluated only when the check fails. The function returns a value, so it can't use ASSERT;
  // after a failure it hands back a default record and the caller's own checks still run.
  sharedConfig MustLoad(const std::string& profile, const std::vector<std::string>& files,
                        bool ex = true) {
    auto cfg = loadSharedConfig(profile, files, ex);
    EXPECT_TRUE(cfg.has_value()) << cfg.error().Text();
    return cfg.value_or(sharedConfig{});
  }

  // Paths set by SetUp. Tests also build expected texts from them, such as the provider name of a
  // key pair or the file named in an error.
  std::string dir_, config_, creds_;
};

// "[profile dev]" and "[dev]" are read as the same profile and merged key by key in file order.
TEST_F(SharedFiles, MergesPrefixedAndBareSections) {
  auto files = Files(
      "[profile dev]\nregion = qz-north-1\nqev_access_key_id = CFGKEY\n"
      "qev_secret_access_key = CFGSECRET\nqev_session_token = CFGTOKEN\ncsm_host = cfg\n",
      "[dev]\nregion = qz-west-2\nqev_access_key_id = KEY\nqev_secret_access_key = SECRET\n");
  sharedConfig cfg = MustLoad("dev", files);
  EXPECT_EQ(cfg.Profile, "dev");
  EXPECT_EQ(cfg.Region, "qz-west-2");  // the credentials file comes later and wins
  // Set in the config file alone, so it survives the merge: a later section overrides the keys it
  // has and leaves the others.
  EXPECT_EQ(cfg.CSMHost, "cfg");
  // The later key pair replaces the earlier one and drops its token.
  EXPECT_EQ(cfg.Creds,
            (credentials::Value{"KEY", "SECRET", "", "SharedConfigCredentials: " + creds_}));
}

// A key pair is taken over as a unit. The credentials file has an ID without a secret, so OTHER is
// not combined with the earlier S; ID, secret, token and the provider name all stay those of the
// config file.
TEST_F(SharedFiles, LaterFileWithHalfAKeyPairKeepsEarlierPair) {
  auto files = Files(
      "[default]\nqev_access_key_id = A\nqev_secret_access_key = S\n"
      "qev_session_token = T\n",
      "[default]\nqev_access_key_id = OTHER\n");
  // A blank profile name selects "default", and the record reports the name that was used.
  sharedConfig cfg = MustLoad("", files);
  EXPECT_EQ(cfg.Profile, "default");
  EXPECT_EQ(cfg.Creds, (credentials::Value{"A", "S", "T", "SharedConfigCredentials: " + config_}));
}

// The default profile may be written with or without the "profile" prefix, and asking for it by
// name or with a blank name gives the same result.
TEST_F(SharedFiles, DefaultProfileSectionNames) {
  for (std::string header : {"[default]", "[profile default]"}) {
    SCOPED_TRACE(header);
    // The credentials file is present but has no text, which is not an error.
    auto files = Files(header + "\nregion = r\n", "");
    EXPECT_EQ(MustLoad("", files).Region, "r");
    EXPECT_EQ(MustLoad("default", files).Region, "r");
  }
  // Names are exact: no other letter case, no stray blanks.
  auto files = Files("[Default]\nregion = r\n[profile  default]\nregion = s\n", "");
  // "Default" differs in case and "profile  default" has two blanks, so neither section counts. A
  // file did load, so the absent profile is an error and not an empty record.
  auto cfg = loadSharedConfig("default", files, true);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_NE(cfg.error().As<SharedConfigProfileNotExistsError>(), nullptr);
}

// With the switch off, role_qrn, source_profile and region are left out, while csm_enabled and
// credential_process are still read.
TEST_F(SharedFiles, ExtendedKeysOnlyWithSwitch) {
  auto files = Files("",
                     "[p]\nrole_qrn = qrn:role/x\nsource_profile = q\nregion = r\n"
                     "csm_enabled = true\n[q]\nqev_access_key_id = A\n"
                     "qev_secret_access_key = S\n[r]\ncredential_process = run-me\n");
  sharedConfig basic = MustLoad("p", files, false);
  EXPECT_EQ(basic.RoleQRN, "");
  EXPECT_EQ(basic.SourceProfileName, "");
  EXPECT_EQ(basic.Region, "");
  // source_profile was not read, so there is no chain to follow, even though section q exists and
  // has keys.
  EXPECT_FALSE(basic.SourceProfile);
  EXPECT_EQ(MustLoad("r", files, false).CredentialProcess, "run-me");
  EXPECT_EQ(basic.CSMEnabled, true);
  // The same files with the switch on, to show that the values were there and only the switch held
  // them back.
  EXPECT_EQ(MustLoad("p", files, true).SourceProfileName, "q");

  // The token file is a basic key and its role an extended one: without the switch the
  // profile has a token file but no role.
  auto web = loadSharedConfig(
      "w", Files("", "[w]\nrole_qrn = qrn:role/w\nweb_identity_token_file = /tok\n"), false);
  ASSERT_FALSE(web.has_value());
  // The rule that a token file needs a role looks at the keys that were read, so a role_qrn
  // present in the file but skipped does not satisfy it.
  EXPECT_NE(web.error().As<CredentialRequiresQRNError>(), nullptr);
  // Reads the text written just above from the credentials file alone. With the switch on the role
  // is read too, so the same profile now loads.
  EXPECT_EQ(MustLoad("w", {creds_}, true).WebIdentityTokenFile, "/tok");
}

// Table of single settings and how their text is turned into a value. Every case is loaded from a
// "[profile p]" section in the config file with the switch on.
TEST_F(SharedFiles, KeyReadings) {
  // duration_seconds is a plain number of seconds: 3600 gives one hour. "1h" is not such a number
  // and gives a duration of zero, not an error, while a section without the key leaves the field
  // with no value.
  struct Case {
    std::string section;
    // A function and not an expected value, because the cases look at fields of different types
    // and some look at several.
    std::function<void(const sharedConfig&)> check;
  } cases[] = {
      {"duration_seconds = 3600",
       [](const sharedConfig& c) { EXPECT_EQ(c.AssumeRoleDuration, std::chrono::hours(1)); }},
      {"duration_seconds = 1h",
       [](const sharedConfig& c) { EXPECT_EQ(c.AssumeRoleDuration, std::chrono::seconds(0)); }},
      {"region = x", [](const sharedConfig& c) { EXPECT_FALSE(c.AssumeRoleDuration.has_value()); }},
      {"sts_regional_endpoints = Regional",
       [](const sharedConfig& c) {
         // The value is written "Regional" in the file, so letter case does not matter here.
         EXPECT_EQ(c.STSRegionalEndpoint, endpoints::RegionalSTSEndpoint);
       }},
      {"sts_regional_endpoints =",
       [](const sharedConfig& c) {
         // A key with nothing after the equals sign means unset. Unknown text is treated
         // differently: "bogus" fails the load in the Misconfigurations test.
         EXPECT_EQ(c.STSRegionalEndpoint, endpoints::UnsetSTSEndpoint);
       }},
      {"z5_vorn_regional_endpoint = legacy",
       [](const sharedConfig& c) {
         EXPECT_EQ(c.Z5VornRegionalEndpoint, endpoints::LegacyZ5VornEndpoint);
       }},
      {"vq7_metadata_service_endpoint_mode = ipv6\nvq7_metadata_service_endpoint = http://[::1]",
       [](const sharedConfig& c) {
         EXPECT_EQ(c.VQ7IMDSEndpointMode, endpoints::VQ7IMDSEndpointModeStateIPv6);
         // The brackets inside the value are kept as text and do not start a new section.
         EXPECT_EQ(c.VQ7IMDSEndpoint, "http://[::1]");
       }},
      {"use_fips_endpoint = TRUE\nuse_dualstack_endpoint = yes",
       [](const sharedConfig& c) {
         EXPECT_EQ(c.UseFIPSEndpoint, endpoints::FIPSEndpointStateEnabled);
         // "yes" is not taken as true. It gives the disabled state, which is a setting in its own
         // right, and not an error.
         EXPECT_EQ(c.UseDualStackEndpoint, endpoints::DualStackEndpointStateDisabled);
       }},
      {"vq7_metadata_v1_disabled = maybe\nendpoint_discovery_enabled = trueish",
       [](const sharedConfig& c) {
         // Text that is neither true nor false does not fail the load: "maybe" reads as false for
         // this key and "trueish" as true for the next one.
         EXPECT_EQ(c.VQ7IMDSv1Disabled, false);
         EXPECT_EQ(c.EnableEndpointDiscovery, true);
       }},
      {"z5_use_qrn_region = True\ncsm_enabled = 1\ncsm_port = 31000\ncsm_client_id = me",
       [](const sharedConfig& c) {
         EXPECT_TRUE(c.Z5UseQRNRegion);
         // "1" does not switch this key on, although the environment test below uses 1 to turn
         // QEV_SDK_LOAD_CONFIG on.
         EXPECT_EQ(c.CSMEnabled, false);
         // The port is kept as text and compared as such.
         EXPECT_EQ(c.CSMPort, "31000");
         EXPECT_EQ(c.CSMClientID, "me");
       }},
      {"role_qrn = qrn:r\nexternal_id = ext\nmfa_serial = mfa\nrole_session_name = sess\n"
       "ca_bundle = /ca.pem\nqev_access_key_id = A\nqev_secret_access_key = S",
       [](const sharedConfig& c) {
         EXPECT_EQ(c.RoleQRN, "qrn:r");
         EXPECT_EQ(c.ExternalID, "ext");
         EXPECT_EQ(c.MFASerial, "mfa");
         EXPECT_EQ(c.RoleSessionName, "sess");
         EXPECT_EQ(c.CustomCABundle, "/ca.pem");
         // A role next to a key pair is accepted without source_profile, and no source record is
         // made up for it.
         EXPECT_FALSE(c.SourceProfile);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Each round overwrites the config file, so no setting carries over from the case before.
    c.check(MustLoad("p", Files("[profile p]\n" + c.section + "\n", "")));
  }
}

// A quoted blank value in the later file counts as a setting: it takes the mode from IPv4 back to
// unset, where a missing key would have left IPv4 in place.
TEST_F(SharedFiles, EmptyModeInLaterFileResetsIt) {
  auto files = Files("[p]\nvq7_metadata_service_endpoint_mode = IPv4\n",
                     "[p]\nvq7_metadata_service_endpoint_mode = \"\"\n");
  EXPECT_EQ(MustLoad("p", files).VQ7IMDSEndpointMode, endpoints::VQ7IMDSEndpointModeStateUnset);
}

TEST_F(SharedFiles, MissingAndUnreadableFilesAreSkipped) {
  std::string good = Write("good", "[p]\nregion = r\n");
  // dir_ itself is a path that exists but can't be read as a file. It is passed over like the
  // missing one, and the third path still supplies the region.
  EXPECT_EQ(MustLoad("p", {dir_ + "/missing", dir_, good}).Region, "r");

  // When no file could be loaded, an unknown profile is not an error: the record has just the
  // name. Compare "missing profile" in the next test, where a file did load.
  sharedConfig none = MustLoad("p", {dir_ + "/missing"});
  EXPECT_EQ(none.Profile, "p");
  EXPECT_EQ(none.Region, "");
  // An empty list of paths behaves like a list of missing files.
  EXPECT_EQ(MustLoad("p", {}).Profile, "p");
}

// Checks the full error text of each bad configuration, so a change of wording in the loader shows
// up here.
TEST_F(SharedFiles, Misconfigurations) {
  // The cases also pin the order of checks. The one with credential_source and credential_process
  // but no role gets the missing-role error; adding the role turns it into the "only one
  // credential type" error. In the loop without keys, a leads to b and b back to a; the second
  // visit to a finds no keys, so the error names b's role and a as its source.
  struct Case {
    const char* name;
    std::string config;
    std::string profile;
    std::string want;  // the full error text; "@" stands for the config file's path
  } cases[] = {
      {"unparsable file", "[ok]\nk = v\n[]\n", "ok",
       "SharedConfigLoadError: failed to load config file, @\ncaused by: INIParseError: "
       "unsupported child statement: internal::ini::AST"},
      {"missing profile", "[a]\nregion = r\n", "nope",
       "SharedConfigProfileNotExistsError: failed to get profile, nope"},
      {"source profile exists nowhere", "[a]\nrole_qrn = qrn:role/a\nsource_profile = ghost\n", "a",
       "SharedConfigAssumeRoleError: failed to load assume role for qrn:role/a, source profile "
       "ghost has no shared credentials"},
      {"source profile without credentials",
       "[a]\nrole_qrn = qrn:role/a\nsource_profile = b\n[b]\nregion = r\n", "a",
       "SharedConfigAssumeRoleError: failed to load assume role for qrn:role/a, source profile "
       "b has no shared credentials"},
      {"loop without keys",
       "[a]\nrole_qrn = qrn:role/a\nsource_profile = b\n"
       "[b]\nrole_qrn = qrn:role/b\nsource_profile = a\n",
       "a",
       "SharedConfigAssumeRoleError: failed to load assume role for qrn:role/b, source profile "
       "a has no shared credentials"},
      {"credential source without role",
       "[p]\ncredential_source = Environment\ncredential_process = x\n", "p",
       "CredentialRequiresQRNError: credential type credential_source requires role_qrn, "
       "profile p"},
      {"source profile without role", "[p]\nsource_profile = q\n", "p",
       "CredentialRequiresQRNError: credential type source_profile requires role_qrn, profile p"},
      {"web identity without role", "[p]\nweb_identity_token_file = /t\n", "p",
       "CredentialRequiresQRNError: credential type web_identity_token_file requires role_qrn, "
       "profile p"},
      {"two credential types",
       "[p]\nrole_qrn = qrn:r\ncredential_source = Environment\ncredential_process = x\n", "p",
       "SharedConfigErr: only one credential type may be specified per profile: source profile, "
       "credential source, credential process, web identity token"},
      {"process and web identity",
       "[p]\nrole_qrn = qrn:r\nweb_identity_token_file = /t\ncredential_process = x\n", "p",
       "SharedConfigErr: only one credential type may be specified per profile: source profile, "
       "credential source, credential process, web identity token"},
      {"sso session section missing", "[p]\nsso_session = corp\n", "p",
       "failed to find SSO session section, corp"},
      {"bad sts value", "[p]\nsts_regional_endpoints = bogus\n", "p",
       "failed to load sts_regional_endpoints from shared config, @, unable to resolve the value "
       "of STSRegionalEndpoint for bogus"},
      {"bad z5 value", "[p]\nz5_vorn_regional_endpoint = global\n", "p",
       "failed to load z5_vorn_regional_endpoint from shared config, @, unable to resolve the "
       "value of Z5VornRegionalEndpoint for global"},
      {"bad metadata mode", "[p]\nvq7_metadata_service_endpoint_mode = v6\n", "p",
       "failed to load vq7_metadata_service_endpoint_mode from shared config, @, unknown VQ7 "
       "IMDS endpoint mode, must be either IPv6 or IPv4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = loadSharedConfig(c.profile, Files(c.config, ""), true);
    // The error may be read only if the load failed, so this has to stop the test and not just
    // record a failure.
    ASSERT_FALSE(cfg.has_value());
    std::string want = c.want;
    // Replaces the first "@" only, which is enough because no expected text has more than one.
    // Texts without it are compared unchanged.
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, config_);
    EXPECT_EQ(cfg.error().Text(), want);
  }
}

// Checks what callers can test without parsing text: the error's type, its fields, its code and
// whether it has a cause.
TEST_F(SharedFiles, ErrorKinds) {
  auto missing = loadSharedConfig("nope", Files("[a]\n", ""), true);
  ASSERT_FALSE(missing.has_value());
  auto* not_exists = missing.error().As<SharedConfigProfileNotExistsError>();
  ASSERT_NE(not_exists, nullptr);
  EXPECT_EQ(not_exists->Profile, "nope");
  // The profile is simply absent, so there is no underlying error to report.
  EXPECT_FALSE(not_exists->OrigErr());

  auto collision = loadSharedConfig(
      "p", Files("[p]\nrole_qrn = r\nsource_profile = q\ncredential_process = x\n", ""), true);
  ASSERT_FALSE(collision.has_value());
  // Section q does not exist either, yet the collision of credential types is what gets reported,
  // and not the missing source profile.
  EXPECT_TRUE(collision.error().Is(ErrSharedConfigSourceCollision()));

  // A lone "=" can't be parsed, so the load fails on the file before the profile name matters.
  auto load = loadSharedConfig("p", Files("=\n", ""), true);
  ASSERT_FALSE(load.has_value());
  auto* le = load.error().As<SharedConfigLoadError>();
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->Filename, config_);
  EXPECT_EQ(le->Code(), "SharedConfigLoadError");
  // The parser's own error is kept as the cause.
  EXPECT_TRUE(le->OrigErr());
  // As gives null when the error is of another type, which keeps the two kinds apart.
  EXPECT_EQ(load.error().As<SharedConfigProfileNotExistsError>(), nullptr);
}

// Follows a to b to c across both files: a and b are prefixed sections in the config file, c is a
// bare one in the credentials file.
TEST_F(SharedFiles, SourceProfileChain) {
  auto files = Files(
      "[profile a]\nrole_qrn = qrn:role/a\nsource_profile = b\nregion = ra\n"
      "[profile b]\nrole_qrn = qrn:role/b\nsource_profile = c\n",
      "[c]\nqev_access_key_id = CK\nqev_secret_access_key = CS\n");
  sharedConfig a = MustLoad("a", files);
  EXPECT_EQ(a.RoleQRN, "qrn:role/a");
  // The keys stay in the record they belong to. They are found by walking down to c and are not
  // copied up to a.
  EXPECT_TRUE(a.Creds.IsEmpty());
  ASSERT_TRUE(a.SourceProfile);
  // Refers to a record held by a, so a must outlive it. The same goes for c below, which is
  // reached through b.
  const sharedConfig& b = *a.SourceProfile;
  EXPECT_EQ(b.Profile, "b");
  EXPECT_EQ(b.RoleQRN, "qrn:role/b");
  ASSERT_TRUE(b.SourceProfile);
  const sharedConfig& c = *b.SourceProfile;
  EXPECT_EQ(c.Profile, "c");
  EXPECT_EQ(c.Creds.AccessKeyID, "CK");
  EXPECT_EQ(c.RoleQRN, "");
  // The chain ends here because c names no source profile.
  EXPECT_FALSE(c.SourceProfile);
}

// Traces a to b and back to a. The second visit to a keeps its keys but drops its role and source
// name, so the walk stops with AK as the credentials for b's role, and b in turn serves a's role.
TEST_F(SharedFiles, SourceProfileLoopEndsAtSecondVisit) {
  auto files = Files("",
                     "[a]\nrole_qrn = qrn:role/a\nsource_profile = b\n"
                     "qev_access_key_id = AK\nqev_secret_access_key = AS\n"
                     "[b]\nrole_qrn = qrn:role/b\nsource_profile = a\n");
  sharedConfig a = MustLoad("a", files);
  EXPECT_EQ(a.RoleQRN, "qrn:role/a");
  EXPECT_TRUE(a.Creds.IsEmpty());  // the first record loses its own keys
  ASSERT_TRUE(a.SourceProfile);
  const sharedConfig& b = *a.SourceProfile;
  EXPECT_EQ(b.RoleQRN, "qrn:role/b");
  ASSERT_TRUE(b.SourceProfile);
  // The same profile as the outer record, but a separate record with different contents.
  const sharedConfig& a2 = *b.SourceProfile;
  EXPECT_EQ(a2.Profile, "a");
  EXPECT_EQ(a2.RoleQRN, "");
  EXPECT_EQ(a2.SourceProfileName, "");
  EXPECT_EQ(a2.Creds.AccessKeyID, "AK");
  EXPECT_FALSE(a2.SourceProfile);

  // A profile that names itself ends the same way.
  auto self = Files(
      "[s]\nrole_qrn = qrn:role/s\nsource_profile = s\n"
      "qev_access_key_id = K\nqev_secret_access_key = S\n",
      "");
  // Here the nested record is s again: the outer one has the role, the inner one the keys K and S.
  sharedConfig s = MustLoad("s", self);
  ASSERT_TRUE(s.SourceProfile);
  EXPECT_EQ(s.SourceProfile->Creds.AccessKeyID, "K");
  EXPECT_EQ(s.SourceProfile->RoleQRN, "");
}

// A profile with a source profile gives up its own key pair and sso_account_id, but its
// sso_session name stays and the section is still looked up.
TEST_F(SharedFiles, SourceProfileDropsOwnCredentialSettings) {
  auto files = Files(
      "[p]\nrole_qrn = r\nsource_profile = q\nsso_account_id = 1\n"
      "sso_session = corp\nqev_access_key_id = K\nqev_secret_access_key = S\n"
      "[q]\ncredential_process = run\n[sso-session corp]\nsso_region = r\n",
      "");
  sharedConfig p = MustLoad("p", files);
  EXPECT_TRUE(p.Creds.IsEmpty());
  EXPECT_EQ(p.SSOAccountID, "");
  EXPECT_EQ(p.SSOSessionName, "corp");
  ASSERT_TRUE(p.SSOSession);
  ASSERT_TRUE(p.SourceProfile);
  // A source profile needs no key pair to be usable: a credential_process is enough.
  EXPECT_EQ(p.SourceProfile->CredentialProcess, "run");
}

TEST_F(SharedFiles, SSOSessionSection) {
  auto files = Files(
      "[profile dev]\nsso_session = corp\t\nsso_account_id = 123\n"
      "[sso-session corp]\nsso_region = qz-north-1\nsso_start_url = https://s\n",
      "[sso-session corp]\nsso_region = other\n");
  // Both files have the session section. Unlike profile keys, where the later file wins, the
  // session comes from the first file that has it.
  sharedConfig cfg = MustLoad("dev", files);
  ASSERT_TRUE(cfg.SSOSession);
  EXPECT_EQ(cfg.SSOSession->Name, "corp\t");           // as read; the look-up trims it
  EXPECT_EQ(cfg.SSOSession->SSORegion, "qz-north-1");  // the first file that has it
  EXPECT_EQ(cfg.SSOSession->SSOStartURL, "https://s");
  // Valid without sso_role_name: with a session, its region and start URL are what count.
  EXPECT_TRUE(cfg.validateSSOConfiguration().ok());
}

// The look-up trims every Unicode white space character from the ends of the name and nothing
// else; a byte that is not UTF-8 reads as U+FFFD in the name and in the section header alike,
// so they still match.
TEST_F(SharedFiles, SSOSessionNameLookUp) {
  // In the last case the wide blank stands inside the name, so it is not trimmed and the name does
  // not match "corp".
  struct Case {
    const char* name;     // the sso_session value
    const char* section;  // the name in the section header
    bool found;
  };
  const Case cases[] = {
      {"corp\u3000\u2009", "corp", true},
      {"corp\xff", "corp\xff", true},
      {"co\u3000rp", "corp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = Files(std::string("[profile dev]\nsso_session = ") + c.name +
                           "\nsso_account_id = 1\n[sso-session " + c.section +
                           "]\nsso_region = r1\n",
                       "");
    auto cfg = loadSharedConfig("dev", files, true);
    if (!c.found) {
      ASSERT_FALSE(cfg.has_value());
      // The error repeats the name with its original bytes, the wide blank included.
      EXPECT_EQ(cfg.error().Text(), std::string("failed to find SSO session section, ") + c.name);
      continue;
    }
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    ASSERT_TRUE(cfg->SSOSession);
    EXPECT_EQ(cfg->SSOSession->SSORegion, "r1");
  }
}

// The environment record and the shared files together, the way session creation uses them:
// the switch picks the files (config then credentials, or credentials alone) and the key set;
// the record's profile picks the profile. The home folder is the test's own folder.
TEST_F(SharedFiles, EnvironmentChoosesFilesAndProfile) {
  // Write does not create folders, so this one must exist before the two calls that follow.
  std::filesystem::create_directories(dir_ + "/.qev");
  Write(".qev/config",
        "[default]\nregion = cfg-default\n[profile dev]\nregion = cfg-dev\n"
        "qev_access_key_id = CFG\nqev_secret_access_key = CFGS\n");
  Write(".qev/credentials",
        "[default]\nqev_access_key_id = DEF\nqev_secret_access_key = DEFS\n"
        "[dev]\nqev_access_key_id = DEV\nqev_secret_access_key = DEVS\n");
  Write("other-credentials", "[dev]\nqev_access_key_id = ALT\nqev_secret_access_key = ALTS\n");
  Write("other-config", "[profile dev]\nregion = alt-dev\n");

  // Variables to set and the profile, region and access key ID expected from them. A blank region
  // in the cases with the switch off shows that the config file was not read, since both of its
  // profiles have a region.
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string profile, region, key;
  } cases[] = {
      {"switch off: credentials file only", {}, "default", "", "DEF"},
      {"switch off, profile from QEV_PROFILE", {{"QEV_PROFILE", "dev"}}, "dev", "", "DEV"},
      {"switch off ignores QEV_DEFAULT_PROFILE",
       {{"QEV_DEFAULT_PROFILE", "dev"}},
       "default",
       "",
       "DEF"},
      {"switch on reads the config file",
       {{"QEV_SDK_LOAD_CONFIG", "1"}},
       "default",
       "cfg-default",
       "DEF"},
      {"switch on, credentials file wins over config",
       {{"QEV_SDK_LOAD_CONFIG", "true"}, {"QEV_PROFILE", "dev"}},
       "dev",
       "cfg-dev",
       "DEV"},
      {"switch on takes QEV_DEFAULT_PROFILE",
       {{"QEV_SDK_LOAD_CONFIG", "true"}, {"QEV_DEFAULT_PROFILE", "dev"}},
       "dev",
       "cfg-dev",
       "DEV"},
      {"QEV_PROFILE beats QEV_DEFAULT_PROFILE",
       {{"QEV_SDK_LOAD_CONFIG", "true"},
        {"QEV_PROFILE", "default"},
        {"QEV_DEFAULT_PROFILE", "dev"}},
       "default",
       "cfg-default",
       "DEF"},
      {"file variables replace the home folder's files",
       {{"QEV_SDK_LOAD_CONFIG", "true"},
        {"QEV_PROFILE", "dev"},
        {"QEV_SHARED_CREDENTIALS_FILE", dir_ + "/other-credentials"},
        {"QEV_CONFIG_FILE", dir_ + "/other-config"}},
       "dev",
       "alt-dev",
       "ALT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the cases are const and HOME has to be added.
    std::map<std::string, std::string> vars = c.vars;
    vars["HOME"] = dir_;
    // The look-up function stands in for the process environment, so the test neither depends on
    // real variables nor changes them. No value means that a variable is not set, which differs
    // from one set to blank text.
    auto env = loadEnvConfig([&vars](const std::string& n) -> std::optional<std::string> {
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
    ASSERT_TRUE(env.has_value()) << env.error().Text();
    std::vector<std::string> files = {env->SharedCredentialsFile};
    // Config goes to the front so that credentials comes later and wins. With the switch on and
    // profile dev, the region cfg-dev comes from the first file and the key DEV replaces CFG from
    // the second.
    if (env->EnableSharedConfig) files.insert(files.begin(), env->SharedConfigFile);
    sharedConfig cfg = MustLoad(env->Profile, files, env->EnableSharedConfig);
    EXPECT_EQ(cfg.Profile, c.profile);
    EXPECT_EQ(cfg.Region, c.region);
    EXPECT_EQ(cfg.Creds.AccessKeyID, c.key);
  }
}

// With a session, region and URL must be set there, and values repeated in the profile must match.
// Without one, a single SSO setting makes region, URL, account and role name all required. A
// record with no SSO settings passes.
TEST(ValidateSSOConfiguration, Cases) {
  // Builds a profile whose session is already resolved, as the loader would leave it, so each case
  // varies just the region and URL.
  auto with_session = [](std::string region, std::string url) {
    sharedConfig c;
    c.Profile = "dev";
    c.SSOSessionName = "corp";
    c.SSOSession = ssoSession{"corp", std::move(region), std::move(url)};
    return c;
  };
  struct Case {
    const char* name;
    sharedConfig cfg;
    std::string want;  // "" for no error
  } cases[] = {
      {"nothing", sharedConfig{}, ""},
      {"session without settings", with_session("", ""),
       "profile \"dev\" is configured to use SSO but is missing required configuration: "
       "sso_region, sso_start_url"},
      {"session without url", with_session("r", ""),
       "profile \"dev\" is configured to use SSO but is missing required configuration: "
       "sso_start_url"},
      {"region mismatch",
       [&] {
         auto c = with_session("r", "u");
         // The session says "r" and the profile "other". A profile that leaves its region blank
         // does not conflict, as the complete session case shows.
         c.SSORegion = "other";
         return c;
       }(),
       "sso_region in profile \"dev\" must match sso_region in sso-session "},
      {"url mismatch",
       [&] {
         auto c = with_session("r", "u");
         // The regions agree, so the check gets past them and fails on the URL, "x" against "u".
         c.SSORegion = "r";
         c.SSOStartURL = "x";
         return c;
       }(),
       "sso_start_url in profile \"dev\" must match sso_start_url in sso-session "},
      {"session complete, account and role not needed", with_session("r", "u"), ""},
      {"legacy settings incomplete",
       [] {
         sharedConfig c;
         c.Profile = "old";
         // The account ID alone is enough to ask for the other three, which the message lists in a
         // fixed order.
         c.SSOAccountID = "1";
         return c;
       }(),
       "profile \"old\" is configured to use SSO but is missing required configuration: "
       "sso_region, sso_start_url, sso_role_name"},
      {"legacy settings complete",
       [] {
         sharedConfig c;
         c.SSOAccountID = "1";
         c.SSORegion = "r";
         c.SSOStartURL = "u";
         c.SSORoleName = "role";
         return c;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text of a result without an error is blank, so one comparison covers both good and bad
    // cases.
    EXPECT_EQ(c.cfg.validateSSOConfiguration().Text(), c.want);
  }
}

// Half a key pair does not count as credentials, but one filled credential setting does.
TEST(HasCredentials, AnyCredentialSettingOrKeyPair) {
  EXPECT_FALSE(sharedConfig{}.hasCredentials());
  sharedConfig half;
  half.Creds.AccessKeyID = "A";
  EXPECT_FALSE(half.hasCredentials());
  half.Creds.SecretAccessKey = "S";
  EXPECT_TRUE(half.hasCredentials());
  // Goes through the settings by pointer to member and fills one at a time in a new record, so
  // each must be enough by itself. A setting that should count as credentials belongs in this
  // list.
  for (std::string sharedConfig::*field :
       {&sharedConfig::SourceProfileName, &sharedConfig::CredentialSource,
        &sharedConfig::CredentialProcess, &sharedConfig::WebIdentityTokenFile,
        &sharedConfig::SSOSessionName, &sharedConfig::SSORegion, &sharedConfig::SSOAccountID,
        &sharedConfig::SSOStartURL, &sharedConfig::SSORoleName}) {
    sharedConfig c;
    c.*field = "x";
    EXPECT_TRUE(c.hasCredentials());
  }
  // A role names what to assume but not what to assume it with, so alone it does not count.
  sharedConfig role_only;
  role_only.RoleQRN = "r";
  EXPECT_FALSE(role_only.hasCredentials());
}

}  // namespace
}  // namespace qev::session

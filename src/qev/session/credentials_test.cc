/*
 * Tests credential resolution from the outside: a typical test sets variables and profile files
 * through ConfigWorld, installs recording factories through FakeFactories, makes a session and
 * checks the credentials or the error that come out. The fake providers turn their inputs into
 * readable key ids, so one retrieved value shows which provider answered and what it was built on.
 * FakeFactories replaces state that the whole process shares and puts the old set back when
 * destroyed, so tests using it must not overlap in one process. The world has to be set up before
 * the session, because resolution happens while the session is made.
 */
#include "qev/session/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qev/credentials/processcreds/provider.h"
#include "qev/credentials/providers.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session.h"
#include "qev/session/session_test_util.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using qev::credentials::CredentialsPtr;
using qev::credentials::ValueResult;
using qev::session::testutil::ScopedEnv;
namespace session = qev::session;

using Vars = std::map<std::string, std::string>;

// Gives a fixed text when the error is of another type or empty, so a wrong error shows up as a
// failed comparison and not as a null dereference.
std::string Code(const errors::Error& err) {
  auto* e = err.As<qev::qeverr::Error>();
  return e ? e->Code() : "<not an SDK error>";
}

// DerivedProvider: credentials derived from base credentials on first use, as a role or
// token exchange would: "<prefix>:<name>" with the base key id as the session token.
class DerivedProvider : public qev::credentials::Provider {
 public:
  // A null base stands for a provider that signs with nothing, as in the web identity and sign-in
  // fakes; its session token then stays empty.
  DerivedProvider(std::string prefix, std::string name, CredentialsPtr base)
      : prefix_(std::move(prefix)), name_(std::move(name)), base_(std::move(base)) {}
  // With prefix "ROLE", name "qrn:r" and a base whose key id is DEVKEY, the result is key
  // "ROLE:qrn:r" with token "DEVKEY". Stacked providers thus show their order: the outer value's
  // token names the next one in. A base error is passed on unchanged, which lets tests see through
  // the role to the failing source.
  ValueResult Retrieve() override {
    ++retrievals;
    std::string token;
    if (base_) {
      ValueResult b = base_->Get();
      if (b.err) return {{}, b.err};
      token = b.value.AccessKeyID;
    }
    return {qev::credentials::Value{prefix_ + ":" + name_, "SECRET", token, prefix_}, {}};
  }
  // Expired until the first Retrieve, so a cache has to call it once and may then keep the value.
  bool IsExpired() const override { return retrievals == 0; }
  int retrievals = 0;

 private:
  std::string prefix_, name_;
  CredentialsPtr base_;
};

// FakeFactories: provider makers that record what they were given and never call a service.
class FakeFactories {
 public:
  struct RoleCall {
    session::AssumeRoleParams params;
    std::string region;
  };
  struct WebCall {
    session::WebIdentityParams params;
    bool anonymous = false;
  };
  struct SSOCall {
    session::SSOParams params;
    std::string region;
  };

  // A flag set to false leaves that member empty, which resolution reports as an unavailable
  // provider. The lambdas capture this, so the object must stay where it is and outlive every
  // session creation that may call them.
  explicit FakeFactories(bool assume = true, bool web = true, bool sso = true) {
    session::CredentialProviderFactories f;
    if (assume) {
      f.AssumeRole = [this](const session::SessionPtr& sub, const session::AssumeRoleParams& p)
          -> errors::Result<CredentialsPtr> {
        roles.push_back({p, qev::StringValue(sub->Config->Region)});
        // The base is taken from the sub-session's configuration, where the role step has put it.
        // It is only held here; its Get runs when the role credentials are first retrieved.
        return qev::credentials::NewCredentials(
            std::make_shared<DerivedProvider>("ROLE", p.RoleQRN, sub->Config->Credentials));
      };
    }
    if (web) {
      f.WebIdentity = [this](const session::SessionPtr& sub, const session::WebIdentityParams& p)
          -> errors::Result<std::shared_ptr<qev::credentials::Provider>> {
        // Compares with the shared anonymous object itself, so the flag is true only if the
        // sub-session still holds that very one.
        webs.push_back(
            {p, sub->Config->Credentials == qev::credentials::AnonymousCredentials()});
        return std::make_shared<DerivedProvider>("WEB", p.RoleQRN, nullptr);
      };
    }
    if (sso) {
      f.SSO = [this](const session::SessionPtr& sub, const session::SSOParams& p)
          -> errors::Result<CredentialsPtr> {
        ssos.push_back({p, qev::StringValue(sub->Config->Region)});
        return qev::credentials::NewCredentials(
            std::make_shared<DerivedProvider>("SSO", p.AccountID, nullptr));
      };
    }
    // Done last, once the wanted members are filled in, because registration replaces the whole
    // set at once.
    old_ = session::RegisterCredentialProviderFactories(std::move(f));
  }
  // Puts back the set found at construction. Nested objects work only if they are destroyed in
  // reverse order, as scoped locals are.
  ~FakeFactories() { session::RegisterCredentialProviderFactories(std::move(old_)); }

  std::vector<RoleCall> roles;
  std::vector<WebCall> webs;
  std::vector<SSOCall> ssos;

 private:
  session::CredentialProviderFactories old_;
};

// Resolved: the session's credentials, retrieved.
struct Resolved {
  errors::Error creation_error;
  ValueResult value;
};

// Keeps the two stages apart: a set creation_error means no session was made and value is empty,
// while value.err reports a failure of the first retrieval.
Resolved CreateAndGet(session::Options opts) {
  auto sess = session::NewSessionWithOptions(std::move(opts));
  if (!sess) return {sess.error(), {}};
  return {{}, (*sess)->Config->Credentials->Get()};
}

struct ConfigWorld {
  // QEV_SDK_LOAD_CONFIG is set after the caller's variables, so it has this value in every test
  // here. An empty config writes no file at all, which differs from writing an empty one.
  ConfigWorld(const Vars& vars, const std::string& config) {
    for (const auto& [k, v] : vars) env.Set(k, v);
    env.Set("QEV_SDK_LOAD_CONFIG", "1");
    if (!config.empty()) env.WriteHomeFile("config", config);
  }
  ScopedEnv env;
};

// Each row offers one or more sources and states which one must win. Derived key ids make the
// winner visible, and the recorded calls show that no further role was assumed on the way.
TEST(ResolveCredentials, ChoosesOneSourceInOrder) {
  struct Case {
    std::string name;
    Vars vars;
    std::string config;
    std::string profile_option;
    std::string want_key;    // AccessKeyID of the resolved credentials
    std::string want_token;  // their session token (the base key id for derived ones)
    std::vector<std::string> want_roles;  // roles assumed, innermost first
    size_t want_webs = 0;
  };
  const Vars env_keys = {{"QEV_ACCESS_KEY_ID", "ENVKEY"}, {"QEV_SECRET_ACCESS_KEY", "ENVSECRET"}};
  // Map insertion keeps existing entries, so on a duplicate name the value in a would win over the
  // one in b.
  auto plus = [](Vars a, const Vars& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const std::string dev_keys =
      "[profile dev]\nqev_access_key_id = DEVKEY\nqev_secret_access_key = DEVSECRET\n";
  // Rows about precedence set up both rivals, so a wrong order gives a different key id. In the
  // loop row, a leads to b and b back to a; that second visit supplies AKEY without a role, then
  // qrn:b is assumed over it and qrn:a over that, hence two roles and the token "ROLE:qrn:b". The
  // web identity row sets role_qrn yet expects no assume-role call, because that branch returns
  // before the role step.
  const std::vector<Case> cases = {
      {"environment keys beat a web identity token file",
       plus(env_keys, {{"QEV_WEB_IDENTITY_TOKEN_FILE", "/tok"}, {"QEV_ROLE_QRN", "qrn:w"}}),
       "", "", "ENVKEY", "", {}, 0},
      {"a web identity token file from the environment",
       {{"QEV_WEB_IDENTITY_TOKEN_FILE", "/tok"}, {"QEV_ROLE_QRN", "qrn:w"}}, "", "", "WEB:qrn:w",
       "", {}, 1},
      {"a profile named by the options beats environment keys", env_keys, dev_keys, "dev",
       "DEVKEY", "", {}, 0},
      {"a profile named only by QEV_PROFILE does not", plus(env_keys, {{"QEV_PROFILE", "dev"}}),
       dev_keys, "", "ENVKEY", "", {}, 0},
      {"a profile named by QEV_PROFILE without environment keys", {{"QEV_PROFILE", "dev"}},
       dev_keys, "", "DEVKEY", "", {}, 0},
      {"a profile's own keys assume its role", {},
       "[profile dev]\nrole_qrn = qrn:r\nqev_access_key_id = DEVKEY\n"
       "qev_secret_access_key = S\n",
       "dev", "ROLE:qrn:r", "DEVKEY", {"qrn:r"}, 0},
      {"a chain of source profiles resolves innermost first", {},
       "[profile a]\nrole_qrn = qrn:a\nsource_profile = b\n"
       "[profile b]\nrole_qrn = qrn:b\nsource_profile = c\n"
       "[profile c]\nqev_access_key_id = CKEY\nqev_secret_access_key = S\n",
       "a", "ROLE:qrn:a", "ROLE:qrn:b", {"qrn:b", "qrn:a"}, 0},
      {"a source profile loop ends at the second visit", {},
       "[profile a]\nrole_qrn = qrn:a\nsource_profile = b\n"
       "qev_access_key_id = AKEY\nqev_secret_access_key = S\n"
       "[profile b]\nrole_qrn = qrn:b\nsource_profile = a\n",
       "a", "ROLE:qrn:a", "ROLE:qrn:b", {"qrn:b", "qrn:a"}, 0},
      {"the Environment credential source", env_keys,
       "[profile dev]\nrole_qrn = qrn:r\ncredential_source = Environment\n", "dev", "ROLE:qrn:r",
       "ENVKEY", {"qrn:r"}, 0},
      {"a web identity profile assumes exactly one role", env_keys,
       "[profile dev]\nrole_qrn = qrn:w\nweb_identity_token_file = /tok\n", "dev", "WEB:qrn:w", "",
       {}, 1},
      {"a sign-in profile", {},
       "[profile dev]\nsso_account_id = 1234\nsso_region = qz-north-1\n"
       "sso_role_name = admin\nsso_start_url = https://start.test\n",
       "dev", "SSO:1234", "", {}, 0},
      {"a sign-in profile with a role", {},
       "[profile dev]\nsso_account_id = 1234\nsso_region = qz-north-1\n"
       "sso_role_name = admin\nsso_start_url = https://start.test\nrole_qrn = qrn:r\n",
       "dev", "ROLE:qrn:r", "SSO:1234", {"qrn:r"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // World and fakes are built anew for each row, so files, variables and recorded calls do not
    // carry over.
    ConfigWorld w(c.vars, c.config);
    FakeFactories fakes;
    session::Options opts;
    opts.Profile = c.profile_option;
    Resolved r = CreateAndGet(opts);
    // An ASSERT that fails leaves the whole test, so later rows do not run; the trace above names
    // the row that stopped it.
    ASSERT_FALSE(r.creation_error) << r.creation_error.Text();
    ASSERT_FALSE(r.value.err) << r.value.err.Text();
    EXPECT_EQ(r.value.value.AccessKeyID, c.want_key);
    EXPECT_EQ(r.value.value.SessionToken, c.want_token);
    // Factories are called as the recursion unwinds, so the recorded order is innermost first: for
    // the a, b, c chain it is qrn:b, then qrn:a.
    std::vector<std::string> roles;
    for (const auto& call : fakes.roles) roles.push_back(call.params.RoleQRN);
    EXPECT_EQ(roles, c.want_roles);
    EXPECT_EQ(fakes.webs.size(), c.want_webs);
  }
}

// Uses the shorter variable names QEV_ACCESS_KEY and QEV_SECRET_KEY, where other tests use the
// longer ones. Comparing the whole Value also pins the provider name and the token.
TEST(ResolveCredentials, EnvironmentKeysKeepTheirToken) {
  ConfigWorld w({{"QEV_ACCESS_KEY", "K"}, {"QEV_SECRET_KEY", "S"}, {"QEV_SESSION_TOKEN", "T"}}, "");
  Resolved r = CreateAndGet({});
  ASSERT_FALSE(r.creation_error) << r.creation_error.Text();
  ASSERT_FALSE(r.value.err) << r.value.err.Text();
  EXPECT_EQ(r.value.value, (qev::credentials::Value{"K", "S", "T", "EnvConfigCredentials"}));
}

// The default profile is used because neither options nor environment name one. The path in the
// provider name tells a user which file the keys came from.
TEST(ResolveCredentials, SharedKeysNameTheirFile) {
  ConfigWorld w({}, "");
  std::string path = w.env.WriteHomeFile(
      "credentials", "[default]\nqev_access_key_id = K\nqev_secret_access_key = S\n");
  Resolved r = CreateAndGet({});
  ASSERT_FALSE(r.value.err) << r.value.err.Text();
  EXPECT_EQ(r.value.value.ProviderName, "SharedConfigCredentials: " + path);
}

// The hook must reach the factory without being called by resolution. The fake never calls it, so
// hook_called would turn true only if the code under test did.
TEST(ResolveCredentials, WebIdentityGetsItsSettings) {
  ConfigWorld w({{"QEV_WEB_IDENTITY_TOKEN_FILE", "/var/token"},
           {"QEV_ROLE_QRN", "qrn:web"},
           {"QEV_ROLE_SESSION_NAME", "me"}},
          "");
  FakeFactories fakes;
  session::Options opts;
  bool hook_called = false;
  opts.CredentialsProviderOptions = std::make_shared<session::CredentialsProviderOptions>();
  opts.CredentialsProviderOptions->WebIdentityRoleProviderOptions =
      [&hook_called](qev::credentials::stscreds::WebIdentityRoleProvider&) { hook_called = true; };
  Resolved r = CreateAndGet(opts);
  ASSERT_FALSE(r.creation_error) << r.creation_error.Text();
  ASSERT_EQ(fakes.webs.size(), 1u);
  const auto& call = fakes.webs[0];
  EXPECT_EQ(call.params.TokenFilePath, "/var/token");
  EXPECT_EQ(call.params.RoleQRN, "qrn:web");
  EXPECT_EQ(call.params.RoleSessionName, "me");
  EXPECT_TRUE(call.params.Option) << "the options' hook is handed on";
  EXPECT_TRUE(call.anonymous) << "the token service client sees the anonymous credentials";
  EXPECT_FALSE(hook_called) << "only the provider's maker calls the hook";
}

// The first part runs the duration rules over a table; the second checks that the MFA serial and
// the token provider arrive together.
TEST(ResolveCredentials, RoleDurationAndMultiFactorSettings) {
  struct Case {
    std::string duration_line;
    std::chrono::nanoseconds option;
    std::optional<std::chrono::nanoseconds> want;
  };
  // The limit is counted in whole minutes: 959 / 60 is 15, which is not above 15, so no duration
  // is set; 960 / 60 is 16 and passes. The value "1h" is expected to count as no duration. In the
  // last two rows the option wins, first over the profile's 3600 seconds and then alone, at 5
  // minutes, showing that the limit does not apply to it.
  const std::vector<Case> cases = {
      {"", 0ns, std::nullopt},
      {"duration_seconds = 900\n", 0ns, std::nullopt},
      {"duration_seconds = 959\n", 0ns, std::nullopt},
      {"duration_seconds = 960\n", 0ns, 960s},
      {"duration_seconds = 3600\n", 0ns, 3600s},
      {"duration_seconds = 1h\n", 0ns, std::nullopt},
      {"duration_seconds = 3600\n", 20min, 20min},
      {"", 5min, 5min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration_line + " option " + std::to_string(c.option.count()));
    ConfigWorld w({{"QEV_ACCESS_KEY_ID", "K"}, {"QEV_SECRET_ACCESS_KEY", "S"}},
            "[profile dev]\nrole_qrn = qrn:r\ncredential_source = Environment\n"
            "role_session_name = sess\nexternal_id = ext-1\nregion = qz-west-1\n" +
                c.duration_line);
    FakeFactories fakes;
    session::Options opts;
    opts.Profile = "dev";
    opts.AssumeRoleDuration = c.option;
    auto sess = session::NewSessionWithOptions(opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    // The role factory runs during creation, so its call is recorded although no credentials have
    // been retrieved.
    ASSERT_EQ(fakes.roles.size(), 1u);
    const auto& p = fakes.roles[0].params;
    EXPECT_EQ(p.Duration, c.want);
    EXPECT_EQ(p.RoleSessionName, "sess");
    EXPECT_EQ(p.ExternalID, "ext-1");
    // Without mfa_serial the serial and the token provider both stay unset.
    EXPECT_EQ(p.SerialNumber, "");
    EXPECT_FALSE(p.TokenProvider);
    EXPECT_EQ(fakes.roles[0].region, "qz-west-1") << "the role client uses the merged region";
  }

  // The role sits in dev and the keys in its source profile, so exactly one role call is expected:
  // base has no role_qrn and is returned as plain static keys.
  ConfigWorld w({}, "[profile dev]\nrole_qrn = qrn:r\nsource_profile = base\nmfa_serial = qrn:mfa\n"
              "[profile base]\nqev_access_key_id = K\nqev_secret_access_key = S\n");
  FakeFactories fakes;
  session::Options opts;
  opts.Profile = "dev";
  // Without this callback, session creation would fail with AssumeRoleTokenProviderNotSetError,
  // since dev sets mfa_serial.
  opts.AssumeRoleTokenProvider = []() -> errors::Result<std::string> { return "123456"; };
  auto sess = session::NewSessionWithOptions(opts);
  ASSERT_TRUE(sess) << sess.error().Text();
  ASSERT_EQ(fakes.roles.size(), 1u);
  EXPECT_EQ(fakes.roles[0].params.SerialNumber, "qrn:mfa");
  ASSERT_TRUE(fakes.roles[0].params.TokenProvider);
  EXPECT_EQ(fakes.roles[0].params.TokenProvider().value_or(""), "123456");
}

// Shows that a source without usable keys is noticed at first use and not at creation.
TEST(ResolveCredentials, FetchesNothingDuringCreation) {
  // The Environment source without keys: creation succeeds, the first use fails.
  ConfigWorld w({}, "[profile dev]\nrole_qrn = qrn:r\ncredential_source = Environment\n");
  FakeFactories fakes;
  session::Options opts;
  opts.Profile = "dev";
  auto sess = session::NewSessionWithOptions(opts);
  ASSERT_TRUE(sess) << sess.error().Text();
  // The role's cache asks the fake role provider, which asks its base; the empty static
  // credentials fail there and the error comes back through both, so Is still finds it.
  ValueResult v = (*sess)->Config->Credentials->Get();
  EXPECT_TRUE(v.err.Is(qev::credentials::ErrStaticCredentialsEmpty)) << v.err.Text();
}

// Covers both forms of sign-in settings: first a profile that names an sso-session section, then
// one that holds its own region and start URL.
TEST(ResolveCredentials, SignInSettings) {
  {
    ConfigWorld w({}, "[profile dev]\nsso_session = corp\nsso_account_id = 1234\n"
                "sso_role_name = admin\nregion = qz-west-1\n"
                "[sso-session corp]\nsso_region = qz-east-2\nsso_start_url = https://s.test\n");
    FakeFactories fakes;
    session::Options opts;
    opts.Profile = "dev";
    auto sess = session::NewSessionWithOptions(opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    // The profile's region must survive in the session although the section's region is used for
    // sign-in; that holds because the region is replaced on a copy.
    EXPECT_EQ((*sess)->Config->Region, "qz-west-1");
    ASSERT_EQ(fakes.ssos.size(), 1u);
    const auto& call = fakes.ssos[0];
    EXPECT_EQ(call.region, "qz-east-2") << "the sign-in client uses the section's region";
    EXPECT_EQ(call.params.AccountID, "1234");
    EXPECT_EQ(call.params.RoleName, "admin");
    // Only the profile's own start URL is handed on. Here the URL stands in the section, so this
    // field stays empty.
    EXPECT_EQ(call.params.StartURL, "");
    EXPECT_EQ(call.params.SSOSessionName, "corp");
    ASSERT_NE(call.params.TokenSession, nullptr);
    EXPECT_EQ(call.params.TokenSession->Config->Credentials,
              qev::credentials::AnonymousCredentials());
    EXPECT_EQ(call.params.TokenClientConfig.Region, "qz-east-2");
  }
  {
    ConfigWorld w({}, "[profile dev]\nsso_account_id = 1234\nsso_region = qz-east-3\n"
                "sso_role_name = admin\nsso_start_url = https://s.test\n");
    FakeFactories fakes;
    session::Options opts;
    opts.Profile = "dev";
    auto sess = session::NewSessionWithOptions(opts);
    ASSERT_TRUE(sess) << sess.error().Text();
    ASSERT_EQ(fakes.ssos.size(), 1u);
    EXPECT_EQ(fakes.ssos[0].region, "qz-east-3");
    EXPECT_EQ(fakes.ssos[0].params.StartURL, "https://s.test");
    EXPECT_EQ(fakes.ssos[0].params.SSOSessionName, "");
    // Without a section no token session is made, and the null pointer goes together with the
    // empty session name checked above.
    EXPECT_EQ(fakes.ssos[0].params.TokenSession, nullptr);
  }
}

// Each profile is complete apart from the missing factory, so the earlier checks pass and the
// lookup is what fails. In the first row the static keys resolve as the base, and creation fails
// only at the role step.
TEST(ResolveCredentials, MissingFactoriesFailCreationClearly) {
  struct Case {
    std::string name;
    Vars vars;
    std::string config;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"assume role", {},
       "[profile dev]\nrole_qrn = qrn:r\nqev_access_key_id = K\nqev_secret_access_key = S\n",
       "assume role"},
      {"web identity", {}, "[profile dev]\nrole_qrn = qrn:r\nweb_identity_token_file = /t\n",
       "web identity"},
      {"sign-in", {},
       "[profile dev]\nsso_account_id = 1\nsso_region = r\nsso_role_name = n\n"
       "sso_start_url = https://s.test\n",
       "SSO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigWorld w(c.vars, c.config);
    // Registers an empty set, so the outcome does not depend on what the process had registered
    // before.
    FakeFactories none(false, false, false);
    session::Options opts;
    opts.Profile = "dev";
    auto sess = session::NewSessionWithOptions(opts);
    ASSERT_FALSE(sess);
    EXPECT_EQ(Code(sess.error()), "CredentialProviderUnavailable");
    EXPECT_EQ(sess.error().Text(),
              "CredentialProviderUnavailable: " + c.kind + " credentials provider is not available");
  }
}

// The same pointer from two calls shows that the error is made once and shared.
TEST(ResolveCredentials, ErrorValuesAreSharedAndCoded) {
  EXPECT_EQ(session::WebIdentityEmptyTokenFilePathErr().Text(),
            "WebIdentityErr: token file path is not set");
  EXPECT_EQ(session::WebIdentityEmptyRoleQRNErr().Text(), "WebIdentityErr: role QRN is not set");
  EXPECT_EQ(session::ErrSharedConfigInvalidCredSource().ptr(),
            session::ErrSharedConfigInvalidCredSource().ptr());

  // A token file without a role fails on the role check, which comes before the factory lookup, so
  // this needs no fake factories.
  ConfigWorld w({{"QEV_WEB_IDENTITY_TOKEN_FILE", "/t"}}, "");
  auto sess = session::NewSessionWithOptions({});
  ASSERT_FALSE(sess);
  EXPECT_TRUE(sess.error().Is(session::WebIdentityEmptyRoleQRNErr()));

  // Used directly, without a cache: it must give its error and an empty value, and still count as
  // expired.
  session::credProviderError p(qev::qeverr::New("X", "y"));
  EXPECT_TRUE(p.IsExpired());
  ValueResult v = p.Retrieve();
  EXPECT_EQ(v.err.Text(), "X: y");
  EXPECT_TRUE(v.value.IsEmpty());
}

}  // namespace

namespace {

// Runs a real script as the credential process, so it needs a system with /bin/sh.
TEST(ResolveCredentials, CredentialProcessWithTheOptionsHook) {
  ConfigWorld w({}, "");
  // The profile has to name the script's path, which is known only after the file is written; that
  // is why the config file follows later and ConfigWorld starts with an empty one.
  std::string script = w.env.WriteFile(
      "creds.sh",
      "#!/bin/sh\nprintf '{\"Version\": 1, \"AccessKeyId\": \"PK\", \"SecretAccessKey\": \"PS\"}'\n");
  // The owner needs execute permission, or the script could not be started by its path.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  w.env.WriteHomeFile("config", "[profile dev]\ncredential_process = " + script + "\n");
  session::Options opts;
  opts.Profile = "dev";
  int hooked = 0;
  opts.CredentialsProviderOptions = std::make_shared<session::CredentialsProviderOptions>();
  // The lambda captures hooked by reference, so the counter has to outlive the session creation
  // that calls it.
  opts.CredentialsProviderOptions->ProcessProviderOptions =
      [&hooked](qev::credentials::processcreds::ProcessProvider& p) {
        ++hooked;
        p.Timeout = std::chrono::seconds(20);
      };
  auto sess = session::NewSessionWithOptions(opts);
  ASSERT_TRUE(sess) << sess.error().Text();
  // Checked before Get: the hook runs once, while the provider is being made, so its settings are
  // in place for the first retrieval.
  EXPECT_EQ(hooked, 1);
  ValueResult v = (*sess)->Config->Credentials->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  // The script prints no session token, so that field is expected to be empty.
  EXPECT_EQ(v.value, (qev::credentials::Value{"PK", "PS", "", "ProcessProvider"}));
}

// Checks three things about the last resort: it is reached although the environment has keys, its
// verbose error lists the three members, and without the verbose setting a single fixed error
// comes back.
TEST(ResolveCredentials, FallbackChainEndsWithTheRemoteProvider) {
  // A profile named by the options that holds no credentials: the chain, not the keys in
  // the environment. The remote provider is a container endpoint on a host it may not reach.
  ConfigWorld w({{"QEV_ACCESS_KEY_ID", "ENVKEY"},
           {"QEV_SECRET_ACCESS_KEY", "S"},
           {"QEV_PROFILE", "envprofile"},
           {"QEV_CONTAINER_CREDENTIALS_FULL_URI", "http://10.9.8.7/creds"}},
          "[profile dev]\nregion = qz-north-1\n");
  session::Options opts;
  opts.Profile = "dev";
  opts.Config.WithCredentialsChainVerboseErrors(true);
  Resolved r = CreateAndGet(opts);
  ASSERT_FALSE(r.creation_error) << r.creation_error.Text();
  // The session was made, yet the first retrieval fails, because the two placeholder members and
  // the remote provider all give errors.
  ASSERT_TRUE(r.value.err);
  EXPECT_EQ(Code(r.value.err), "NoCredentialProviders");
  std::string text = r.value.err.Text();
  EXPECT_THAT(text, HasSubstr("EnvAccessKeyNotFound: failed to find credentials in the "
                              "environment."));
  EXPECT_THAT(text, HasSubstr("SharedCredsLoad: failed to load profile, dev."));
  EXPECT_THAT(text, HasSubstr("CredentialsEndpointError: invalid endpoint host, \"10.9.8.7\""));

  // A profile that no file holds: creation succeeds, and still the chain, not the keys.
  session::Options missing;
  // An unknown profile name does not stop creation; it shows up only in the chain's text, as
  // "nosuch".
  missing.Profile = "nosuch";
  missing.Config.WithCredentialsChainVerboseErrors(true);
  Resolved m = CreateAndGet(missing);
  ASSERT_FALSE(m.creation_error) << m.creation_error.Text();
  EXPECT_THAT(m.value.err.Text(), HasSubstr("SharedCredsLoad: failed to load profile, nosuch."));

  // Without verbose errors the chain gives its short error.
  session::Options quiet;
  quiet.Profile = "dev";
  Resolved q = CreateAndGet(quiet);
  ASSERT_FALSE(q.creation_error);
  // Compared with Is and not by text: the short error is a known value that callers can test for.
  EXPECT_TRUE(q.value.err.Is(qev::credentials::ErrNoValidProvidersFoundInChain))
      << q.value.err.Text();
}

// Tells the base apart by its error: CredentialsEndpointError comes from the remote provider and
// reaches the test through the fake role provider, which passes base errors on.
TEST(ResolveCredentials, ContainerSourcesUseTheRemoteProvider) {
  // The value is not empty, so the JqdContainer check at creation passes. That its form is
  // unusable comes out only when credentials are retrieved.
  ConfigWorld w({{"QEV_CONTAINER_CREDENTIALS_RELATIVE_URI", "no-leading-slash"}},
          "[profile jqd]\nrole_qrn = qrn:r\ncredential_source = JqdContainer\n"
          "[profile vq7]\nrole_qrn = qrn:r\ncredential_source = Vq7InstanceMetadata\n");
  FakeFactories fakes;
  // Both profiles share one world, so the variable is set for Vq7InstanceMetadata too; that is why
  // the same error code is expected for both.
  for (std::string profile : {"jqd", "vq7"}) {
    SCOPED_TRACE(profile);
    session::Options opts;
    opts.Profile = profile;
    Resolved r = CreateAndGet(opts);
    ASSERT_FALSE(r.creation_error) << r.creation_error.Text();
    // The role's base is the remote provider, which prefers the container variable.
    EXPECT_EQ(Code(r.value.err), "CredentialsEndpointError") << r.value.err.Text();
  }
}

}  // namespace

// The registered providers through session creation: a profile's role, web identity and
// sign-in settings give credentials fetched from a loopback stand-in of the services.
#include "qev/credentials/servicecreds/servicecreds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "loopback/loopback.h"
#include "qev/credentials/ssocreds/sso_cached_token.h"
#include "qev/session/session.h"
#include "tls/test_ca.h"

namespace {

namespace sc = qev::credentials::ssocreds;
using testing::loopback::LoopbackService;
using testing::loopback::Reply;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Reply QueryCredentials(const std::string& op) {
  return {.body = "<" + op + "Response><" + op + "Result><Credentials>"
                  "<AccessKeyId>ASIAROLEKEY0000001</AccessKeyId><SecretAccessKey>rolesekrit"
                  "</SecretAccessKey><SessionToken>roletoken</SessionToken>"
                  "<Expiration>2099-01-01T00:00:00Z</Expiration></Credentials></" + op +
                  "Result></" + op + "Response>",
          .content_type = "text/xml"};
}

class ServiceCredentials : public ::testing::Test {
 protected:
  // Session: a session for `profile` of a config file holding `config`, whose clients all
  // reach the stand-in; `code` is the multi-factor code source of the session.
  errors::Result<qev::session::SessionPtr> Session(
      const std::string& profile, const std::string& config,
      qev::session::AssumeRoleTokenProviderFn code = {}) {
    qev::session::Options opts;
    opts.AssumeRoleTokenProvider = std::move(code);
    opts.Profile = profile;
    opts.SharedConfigState = qev::session::SharedConfigEnable;
    opts.SharedConfigFiles = std::vector<std::string>{dir_.Write("config", config)};
    opts.Config.WithRegion(testing::loopback::kRegion)
        .WithEndpoint(svc_.url())
        .WithHTTPClient(svc_.HTTPClient())
        .WithSleepDelay([](std::chrono::nanoseconds) {});
    return qev::session::NewSessionWithOptions(std::move(opts));
  }

  testing::tls::TempDir dir_;
  LoopbackService svc_;
};

TEST_F(ServiceCredentials, AreRegisteredWhenThePackageIsLinked) {
  // Registering again hands back what the package registered before the test began.
  auto previous = qev::session::RegisterCredentialProviderFactories(
      qev::credentials::servicecreds::Factories());
  EXPECT_TRUE(previous.AssumeRole);
  EXPECT_TRUE(previous.WebIdentity);
  EXPECT_TRUE(previous.SSO);
}

TEST_F(ServiceCredentials, AProfileRoleIsAssumedWithTheSourceProfilesKeys) {
  auto sess = Session("deployer",
                      "[profile deployer]\n"
                      "role_qrn = qrn:qev:iam::123456789012:role/deployer\n"
                      "role_session_name = deploy-session\n"
                      "external_id = ext-1\n"
                      "source_profile = base\n"
                      "[profile base]\n"
                      "qev_access_key_id = AKIDBASEPROFILE01\n"
                      "qev_secret_access_key = basesekrit\n");
  ASSERT_TRUE(sess) << sess.error().Text();
  svc_.Push(QueryCredentials("AssumeRole"));
  auto v = (*sess)->Config->Credentials->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value, (qev::credentials::Value{"ASIAROLEKEY0000001", "rolesekrit", "roletoken",
                                               "AssumeRoleProvider"}));
  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body,
            "Action=AssumeRole&DurationSeconds=900&ExternalId=ext-1"
            "&RoleQrn=qrn%3Aqev%3Aiam%3A%3A123456789012%3Arole%2Fdeployer"
            "&RoleSessionName=deploy-session&Version=2011-06-15");
  EXPECT_NE(got[0].Header("Authorization").find("Credential=AKIDBASEPROFILE01/"), std::string::npos)
      << got[0].Header("Authorization");
}

TEST_F(ServiceCredentials, AProfilesDurationAndMultiFactorCodeAreAskedForTheRole) {
  auto sess = Session("deployer",
                      "[profile deployer]\n"
                      "role_qrn = qrn:qev:iam::123456789012:role/deployer\n"
                      "duration_seconds = 3600\n"
                      "mfa_serial = mfa-device-1\n"
                      "source_profile = base\n"
                      "[profile base]\n"
                      "qev_access_key_id = AKIDBASEPROFILE01\n"
                      "qev_secret_access_key = basesekrit\n",
                      [] { return errors::Result<std::string>("123456"); });
  ASSERT_TRUE(sess) << sess.error().Text();
  svc_.Push(QueryCredentials("AssumeRole"));
  auto v = (*sess)->Config->Credentials->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].body.starts_with("Action=AssumeRole&DurationSeconds=3600&")) << got[0].body;
  EXPECT_NE(got[0].body.find("&SerialNumber=mfa-device-1&TokenCode=123456&"), std::string::npos)
      << got[0].body;
}

TEST_F(ServiceCredentials, AWebIdentityProfileExchangesItsTokenFileUnsigned) {
  const std::string token = dir_.Write("token", "eyJ.profile.token");
  auto sess = Session("web",
                      "[profile web]\n"
                      "role_qrn = qrn:qev:iam::123456789012:role/web\n"
                      "role_session_name = web-session\n"
                      "web_identity_token_file = " + token + "\n");
  ASSERT_TRUE(sess) << sess.error().Text();
  svc_.Push(QueryCredentials("AssumeRoleWithWebIdentity"));
  auto v = (*sess)->Config->Credentials->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value.ProviderName, "WebIdentityCredentials");
  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body,
            "Action=AssumeRoleWithWebIdentity"
            "&RoleQrn=qrn%3Aqev%3Aiam%3A%3A123456789012%3Arole%2Fweb"
            "&RoleSessionName=web-session&Version=2011-06-15&WebIdentityToken=eyJ.profile.token");
  EXPECT_FALSE(got[0].HasHeader("Authorization"));
}

TEST_F(ServiceCredentials, ASignInProfileRefreshesItsSessionTokenThenGetsRoleCredentials) {
  auto saved_home = sc::resolvedOsUserHomeDir;
  sc::resolvedOsUserHomeDir = [this] { return dir_.path(); };
  auto path = sc::StandardCachedTokenFilepath("my-sso");
  ASSERT_TRUE(path);
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  {
    std::ofstream f(*path);
    f << R"({"accessToken":"stale","expiresAt":"2001-01-01T00:00:00Z","refreshToken":"r-1",)"
         R"("clientId":"c-1","clientSecret":"topsecret","startUrl":"https://start.example.test"})";
  }
  auto sess = Session("dev",
                      "[profile dev]\n"
                      "sso_session = my-sso\n"
                      "sso_account_id = 012345678901\n"
                      "sso_role_name = Developer\n"
                      "[sso-session my-sso]\n"
                      "sso_region = us-test-1\n"
                      "sso_start_url = https://start.example.test\n");
  ASSERT_TRUE(sess) << sess.error().Text();
  svc_.Push({.body = R"({"accessToken":"fresh","expiresIn":3600,"refreshToken":"r-2"})"});
  svc_.Push({.body = R"({"roleCredentials":{"accessKeyId":"AKIDSSOROLE","secretAccessKey":"s",)"
                     R"("sessionToken":"t","expiration":4070908800000}})"});
  auto v = (*sess)->Config->Credentials->Get();
  sc::resolvedOsUserHomeDir = saved_home;
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value, (qev::credentials::Value{"AKIDSSOROLE", "s", "t", "SSOProvider"}));

  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/token");
  EXPECT_EQ(got[0].body,
            R"({"clientId":"c-1","clientSecret":"topsecret","grantType":"refresh_token",)"
            R"("refreshToken":"r-1"})");
  EXPECT_EQ(got[1].path, "/federation/credentials");
  EXPECT_EQ(got[1].Header("x-prv-sso_bearer_token"), "fresh");
  const std::string file = ReadFile(*path);
  EXPECT_NE(file.find(R"("accessToken":"fresh")"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("startUrl":"https://start.example.test")"), std::string::npos) << file;
}

}  // namespace

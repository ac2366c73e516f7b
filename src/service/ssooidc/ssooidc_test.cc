// The sign-in token client against a loopback HTTPS stand-in: construction, the three
// unsigned operations and the signed one, their JSON bodies, input checks, the typed
// exceptions with their text forms, retries and request options.
#include "service/ssooidc/api.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/invalid_params.h"

namespace {

using testing::loopback::LoopbackProvider;
using testing::loopback::LoopbackService;
using testing::loopback::Reply;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Problems(const errors::Error& err) {
  std::vector<std::string> out;
  if (const auto* invalid = err.As<qev::request::ErrInvalidParams>()) {
    for (const auto& p : invalid->Errs()) out.push_back(p->Text());
  }
  return out;
}

Reply ErrorReply(int status, std::string code, std::string body) {
  return {.status = status,
          .body = std::move(body),
          .headers = {{"X-Prvo-Errortype", std::move(code)}, {"X-Prvo-Requestid", "req-9"}}};
}

class SSOOIDCClient : public ::testing::Test {
 protected:
  LoopbackService svc_;
  LoopbackProvider provider_{svc_};
  std::shared_ptr<ssooidc::SSOOIDC> client_ = ssooidc::New(provider_);
};

TEST_F(SSOOIDCClient, IsMadeForTheOidcKeyWithTheRestJSONSteps) {
  EXPECT_EQ(provider_.asked_for, std::vector<std::string>{"oidc"});
  EXPECT_EQ(client_->ClientInfo.ServiceName, "SSO OIDC");
  EXPECT_EQ(client_->ClientInfo.ServiceID, "SSO OIDC");
  EXPECT_EQ(client_->ClientInfo.APIVersion, "2019-06-10");
  EXPECT_EQ(client_->ClientInfo.SigningName, "sso-oauth");
  EXPECT_EQ(client_->Handlers.Sign.Names().back(), "v4.SignRequestHandler");
  EXPECT_EQ(client_->Handlers.Build.Names().back(), "qevsdk.restjson.Build");
  EXPECT_EQ(client_->Handlers.Unmarshal.Names(),
            std::vector<std::string>{"qevsdk.restjson.Unmarshal"});
  EXPECT_EQ(client_->Handlers.UnmarshalMeta.Names(),
            std::vector<std::string>{"qevsdk.restjson.UnmarshalMeta"});
  EXPECT_EQ(client_->Handlers.UnmarshalError.Names(),
            std::vector<std::string>{"qevsdk.protocol.UnmarshalError"});

  LoopbackProvider named(svc_, {}, "oauth-test");
  EXPECT_EQ(ssooidc::New(named)->ClientInfo.SigningName, "oauth-test");
}

TEST_F(SSOOIDCClient, TheThreeGrantOperationsGoOutUnsignedWithTheirJSONBodies) {
  struct Case {
    const char* name;
    std::function<errors::Error(ssooidc::SSOOIDC&)> call;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"CreateToken",
       [](ssooidc::SSOOIDC& c) {
         return c.CreateToken(ssooidc::CreateTokenInput()
                                  .SetScope({"openid", "a<b"})
                                  .SetRefreshToken("refresh-1")
                                  .SetGrantType("refresh_token")
                                  .SetClientSecret("topsecret")
                                  .SetClientId("client-1"))
             .second;
       },
       "/token",
       R"({"clientId":"client-1","clientSecret":"topsecret","grantType":"refresh_token",)"
       R"("refreshToken":"refresh-1","scope":["openid","a<b"]})"},
      {"RegisterClient",
       [](ssooidc::SSOOIDC& c) {
         return c.RegisterClient(
                     ssooidc::RegisterClientInput().SetClientName("qmv").SetClientType("public"))
             .second;
       },
       "/client/register", R"({"clientName":"qmv","clientType":"public"})"},
      {"StartDeviceAuthorization",
       [](ssooidc::SSOOIDC& c) {
         return c.StartDeviceAuthorization(ssooidc::StartDeviceAuthorizationInput()
                                               .SetClientId("c")
                                               .SetClientSecret("s")
                                               .SetStartUrl("https://start.example.test"))
             .second;
       },
       "/device_authorization",
       R"({"clientId":"c","clientSecret":"s","startUrl":"https://start.example.test"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Push({.body = "{}"});
    errors::Error err = c.call(*client_);
    ASSERT_FALSE(err) << err.Text();
    const auto got = svc_.received().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.query, "");
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.Header("Content-Type"), "application/json");
    EXPECT_FALSE(got.HasHeader("Authorization"));
    EXPECT_FALSE(got.HasHeader("X-Prv-Date"));
    EXPECT_FALSE(got.HasHeader("X-Prv-Security-Token"));
  }
}

TEST_F(SSOOIDCClient, CreateTokenWithIAMIsSignedAsTheTokenServiceAndCarriesItsQuery) {
  svc_.Push({.body = R"({"accessToken":"at","expiresIn":3600,"issuedTokenType":"urn:t",)"
                     R"("scope":["openid"],"tokenType":"Bearer"})"});
  auto [out, err] = client_->CreateTokenWithIAM(
      ssooidc::CreateTokenWithIAMInput().SetClientId("c").SetGrantType("jwt-bearer")
          .SetAssertion("assertion-1"));
  ASSERT_FALSE(err) << err.Text();
  const auto got = svc_.received().at(0);
  EXPECT_EQ(got.path, "/token");
  EXPECT_EQ(got.query, "qev_iam=t");
  EXPECT_EQ(got.body, R"({"assertion":"assertion-1","clientId":"c","grantType":"jwt-bearer"})");
  const std::string auth = got.Header("Authorization");
  EXPECT_TRUE(Contains(auth, "Credential=" + std::string(testing::loopback::kAccessKeyID) + "/"))
      << auth;
  EXPECT_TRUE(Contains(auth, "/us-test-1/sso-oauth/qev4_request")) << auth;
  EXPECT_EQ(out.AccessToken, "at");
  EXPECT_EQ(out.ExpiresIn, 3600);
  EXPECT_EQ(out.Scope, std::vector<std::string>{"openid"});
  EXPECT_EQ(out.TokenType, "Bearer");
}

TEST_F(SSOOIDCClient, InvalidInputsFailBeforeAnythingIsSent) {
  auto [out, err] = client_->CreateToken({});
  EXPECT_EQ(Problems(err),
            (std::vector<std::string>{
                "ParamRequiredError: missing required field, CreateTokenInput.ClientId.",
                "ParamRequiredError: missing required field, CreateTokenInput.ClientSecret.",
                "ParamRequiredError: missing required field, CreateTokenInput.GrantType."}));
  ASSERT_NE(err.As<qev::request::ErrInvalidParams>(), nullptr);
  EXPECT_EQ(err.As<qev::request::ErrInvalidParams>()->Message(), "3 validation error(s) found.");
  EXPECT_FALSE(out.AccessToken);
  EXPECT_FALSE(out.ExpiresIn);

  err = client_->StartDeviceAuthorization(
                    ssooidc::StartDeviceAuthorizationInput().SetStartUrl("https://s"))
            .second;
  EXPECT_EQ(Problems(err),
            (std::vector<std::string>{
                "ParamRequiredError: missing required field, "
                "StartDeviceAuthorizationInput.ClientId.",
                "ParamRequiredError: missing required field, "
                "StartDeviceAuthorizationInput.ClientSecret."}));
  err = client_->CreateTokenWithIAM({}).second;
  EXPECT_EQ(Problems(err).size(), 2u);
  EXPECT_TRUE(svc_.received().empty());

  // Presence is all that is checked.
  EXPECT_FALSE(ssooidc::CreateTokenInput().SetClientId("").SetClientSecret("").SetGrantType("")
                   .Validate());
  EXPECT_FALSE(ssooidc::RegisterClientInput().SetClientName("n").SetClientType("t").Validate());
  EXPECT_FALSE(ssooidc::RegisterClientInput().SetClientName("n").SetClientType("t")
                   .SetScopes({}).Validate());
}

TEST_F(SSOOIDCClient, TextFormsHideTheSecrets) {
  const std::string input = ssooidc::CreateTokenInput()
                                .SetClientId("client-1")
                                .SetClientSecret("topsecret")
                                .SetGrantType("refresh_token")
                                .SetRefreshToken("refresh-1")
                                .String();
  EXPECT_TRUE(Contains(input, "ClientId: \"client-1\"")) << input;
  EXPECT_TRUE(Contains(input, "GrantType: \"refresh_token\"")) << input;
  EXPECT_TRUE(Contains(input, "ClientSecret: <sensitive>")) << input;
  EXPECT_TRUE(Contains(input, "RefreshToken: <sensitive>")) << input;
  EXPECT_FALSE(Contains(input, "topsecret")) << input;
  EXPECT_FALSE(Contains(input, "refresh-1")) << input;
  EXPECT_FALSE(Contains(input, "Scope")) << input;

  const std::string output = ssooidc::RegisterClientOutput()
                                 .SetAuthorizationEndpoint("https://auth")
                                 .SetClientId("cid")
                                 .SetClientIdIssuedAt(1700000000)
                                 .SetClientSecret("topsecret")
                                 .SetClientSecretExpiresAt(1800000000)
                                 .SetTokenEndpoint("https://token")
                                 .String();
  EXPECT_TRUE(Contains(output, "ClientId: \"cid\"")) << output;
  EXPECT_TRUE(Contains(output, "ClientIdIssuedAt: 1700000000")) << output;
  EXPECT_TRUE(Contains(output, "ClientSecretExpiresAt: 1800000000")) << output;
  EXPECT_TRUE(Contains(output, "ClientSecret: <sensitive>")) << output;
  EXPECT_FALSE(Contains(output, "topsecret")) << output;
}

TEST_F(SSOOIDCClient, ErrorAnswersBecomeTheExceptionOfTheirCode) {
  const auto input = ssooidc::CreateTokenInput().SetClientId("c").SetClientSecret("s")
                         .SetGrantType("device_code");

  svc_.Push(ErrorReply(400, "AuthorizationPendingException", R"({"error":"authorization_pending"})"));
  errors::Error err = client_->CreateToken(input).second;
  const auto* pending = err.As<ssooidc::AuthorizationPendingException>();
  ASSERT_NE(pending, nullptr) << err.Text();
  EXPECT_EQ(pending->Code(), "AuthorizationPendingException");
  EXPECT_EQ(pending->Message(), "");
  EXPECT_EQ(pending->StatusCode(), 400);
  EXPECT_EQ(pending->RequestID(), "req-9");
  EXPECT_EQ(pending->Error_, "authorization_pending");
  const std::string text = pending->Text();
  EXPECT_EQ(text.rfind("AuthorizationPendingException: \n", 0), 0u) << text;
  EXPECT_TRUE(Contains(text, "RespMetadata")) << text;
  EXPECT_TRUE(Contains(text, "Error_: \"authorization_pending\"")) << text;
  EXPECT_FALSE(Contains(text, "Error_description")) << text;
  EXPECT_FALSE(Contains(text, "Message_")) << text;

  // Keys are matched without regard to case; the code is the record's name whatever the
  // body's "error" says.
  svc_.Push(ErrorReply(400, "InvalidGrantException",
                       R"({"error":"slow_down","Error_Description":"grant is gone","message":"m"})"));
  err = client_->CreateToken(input).second;
  const auto* grant = err.As<ssooidc::InvalidGrantException>();
  ASSERT_NE(grant, nullptr) << err.Text();
  EXPECT_EQ(grant->Code(), "InvalidGrantException");
  EXPECT_EQ(grant->Error_description, "grant is gone");
  EXPECT_EQ(grant->Message(), "m");
  EXPECT_EQ(grant->Text().rfind("InvalidGrantException: m\n", 0), 0u) << grant->Text();

  svc_.Push(ErrorReply(400, "InvalidRequestRegionException",
                       R"({"endpoint":"https://elsewhere","region":"us-other-1"})"));
  err = client_->CreateToken(input).second;
  const auto* region = err.As<ssooidc::InvalidRequestRegionException>();
  ASSERT_NE(region, nullptr) << err.Text();
  EXPECT_TRUE(Contains(region->Text(), "Endpoint: \"https://elsewhere\"")) << region->Text();
  EXPECT_TRUE(Contains(region->Text(), "Region: \"us-other-1\"")) << region->Text();

  svc_.Push(ErrorReply(400, "NotInTheTable", R"({"message":"odd"})"));
  err = client_->CreateToken(input).second;
  const auto* failure = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(failure, nullptr) << err.Text();
  EXPECT_EQ(dynamic_cast<const protocol::ServiceException*>(failure), nullptr);
  EXPECT_EQ(failure->Code(), "NotInTheTable");
  EXPECT_EQ(failure->Message(), "odd");
  EXPECT_EQ(failure->StatusCode(), 400);
  EXPECT_EQ(failure->RequestID(), "req-9");
}

TEST_F(SSOOIDCClient, RetriesAnExpiredTokenUpToTheRetryLimit) {
  for (int i = 0; i < 4; ++i) {
    svc_.Push(ErrorReply(400, "ExpiredTokenException", R"({"message":"expired"})"));
  }
  errors::Error err = client_->CreateToken(ssooidc::CreateTokenInput().SetClientId("c")
                                               .SetClientSecret("s").SetGrantType("g"))
                          .second;
  ASSERT_NE(err.As<ssooidc::ExpiredTokenException>(), nullptr) << err.Text();
  EXPECT_EQ(svc_.received().size(), 4u);  // the first attempt and three retries
}

TEST_F(SSOOIDCClient, TheContextFormAppliesOptionsToThisCallOnly) {
  svc_.Push({.body = R"({"clientId":"x"})"});
  const qev::request::Option tag = [](qev::request::Request& r) {
    r.Handlers.Build.PushBack(
        [](qev::request::Request& rr) { rr.HTTPRequest->header.Set("X-Test-Option", "on"); });
  };
  auto [out, err] = client_->RegisterClientWithContext(
      qev::Context::Background(),
      ssooidc::RegisterClientInput().SetClientName("n").SetClientType("t"), {tag});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out.ClientId, "x");
  svc_.Push({.body = "{}"});
  ASSERT_FALSE(client_->RegisterClient(
                          ssooidc::RegisterClientInput().SetClientName("n").SetClientType("t"))
                   .second);
  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Header("X-Test-Option"), "on");
  EXPECT_FALSE(got[1].HasHeader("X-Test-Option"));

  EXPECT_THROW((void)client_->CreateTokenWithContext(nullptr, {}), std::invalid_argument);

  auto cancelled = qev::Context::WithCancel(qev::Context::Background());
  cancelled->Cancel();
  err = client_->RegisterClientWithContext(
                    cancelled, ssooidc::RegisterClientInput().SetClientName("n").SetClientType("t"))
            .second;
  const auto* sdk = err.As<qev::qeverr::Error>();
  ASSERT_NE(sdk, nullptr) << err.Text();
  EXPECT_EQ(sdk->Code(), "RequestCanceled");
}

}  // namespace

// The token service client against a loopback HTTPS stand-in: construction, the Query form
// byte for byte, signed and unsigned operations, the decoded credentials, input checks, the
// extra retryable code, service errors and a malformed endpoint refused before any step.
#include "service/sts/api.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"
#include "qev/http/http.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/fake_test_util.h"
#include "qev/request/invalid_params.h"

namespace {

using testing::loopback::LoopbackProvider;
using testing::loopback::LoopbackService;
using testing::loopback::Reply;

constexpr const char* kRole = "qrn:qev:iam::123456789012:role/deployer";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using testing_fakes::InvalidParamLines;

// CredentialsReply: a successful answer of `op` carrying temporary keys.
Reply CredentialsReply(const std::string& op) {
  return {.body = "<" + op + "Response xmlns=\"https://sts.example.test/doc/2011-06-15/\"><" + op +
                  "Result><Credentials><AccessKeyId>ASIATEMPORARYKEY01</AccessKeyId>"
                  "<SecretAccessKey>tempsekrit</SecretAccessKey><SessionToken>temptoken</SessionToken>"
                  "<Expiration>2024-03-05T07:08:09Z</Expiration></Credentials>"
                  "<AssumedRoleUser><Qrn>qrn:qev:sts::123456789012:assumed-role/deployer/s1</Qrn>"
                  "<AssumedRoleId>AROAEXAMPLE:s1</AssumedRoleId></AssumedRoleUser>"
                  "<PackedPolicySize>6</PackedPolicySize></" + op + "Result>"
                  "<ResponseMetadata><RequestId>req-ok</RequestId></ResponseMetadata></" + op +
                  "Response>",
          .content_type = "text/xml"};
}

Reply ErrorReply(int status, const std::string& code, const std::string& message) {
  return {.status = status, .body = testing_fakes::QueryErrorDocument(code, message, "req-err"),
          .content_type = "text/xml"};
}

class STSClient : public ::testing::Test {
 protected:
  LoopbackService svc_;
  LoopbackProvider provider_{svc_};
  std::shared_ptr<sts::STS> client_ = sts::New(provider_);
};

TEST_F(STSClient, IsMadeForTheStsKeyWithTheQuerySteps) {
  EXPECT_EQ(provider_.asked_for, std::vector<std::string>{"sts"});
  EXPECT_EQ(client_->ClientInfo.ServiceName, "sts");
  EXPECT_EQ(client_->ClientInfo.ServiceID, "STS");
  EXPECT_EQ(client_->ClientInfo.APIVersion, "2011-06-15");
  EXPECT_EQ(client_->ClientInfo.SigningName, "sts");
  EXPECT_EQ(client_->ClientInfo.JSONVersion, "");
  EXPECT_EQ(client_->ClientInfo.TargetPrefix, "");
  EXPECT_EQ(client_->Handlers.Sign.Names().back(), "v4.SignRequestHandler");
  EXPECT_EQ(client_->Handlers.Build.Names().back(), "qevsdk.query.Build");
  EXPECT_EQ(client_->Handlers.Unmarshal.Names(), std::vector<std::string>{"qevsdk.query.Unmarshal"});
  EXPECT_EQ(client_->Handlers.UnmarshalMeta.Names(),
            std::vector<std::string>{"qevsdk.query.UnmarshalMeta"});
  EXPECT_EQ(client_->Handlers.UnmarshalError.Names(),
            std::vector<std::string>{"qevsdk.query.UnmarshalError"});

  LoopbackProvider named(svc_, {}, "sts-test");
  EXPECT_EQ(sts::New(named)->ClientInfo.SigningName, "sts-test");
}

TEST_F(STSClient, EveryRequestRetriesIDPCommunicationError) {
  const std::vector<std::string> want = {"IDPCommunicationError"};
  EXPECT_EQ(client_->AssumeRoleRequest({}).first->RetryErrorCodes, want);
  EXPECT_EQ(client_->AssumeRoleWithSAMLRequest({}).first->RetryErrorCodes, want);
  EXPECT_EQ(client_->AssumeRoleWithWebIdentityRequest({}).first->RetryErrorCodes, want);
  EXPECT_EQ(client_->DecodeAuthorizationMessageRequest({}).first->RetryErrorCodes, want);
  EXPECT_EQ(client_->GetAccessKeyInfoRequest({}).first->RetryErrorCodes, want);
  EXPECT_EQ(client_->GetCallerIdentityRequest({}).first->RetryErrorCodes, want);
  EXPECT_EQ(client_->GetFederationTokenRequest({}).first->RetryErrorCodes, want);
  EXPECT_EQ(client_->GetSessionTokenRequest({}).first->RetryErrorCodes, want);
}

TEST_F(STSClient, AssumeRoleSendsTheSignedFormAndDecodesTheCredentials) {
  svc_.Push(CredentialsReply("AssumeRole"));
  auto [out, err] = client_->AssumeRole(
      sts::AssumeRoleInput()
          .SetRoleQrn(kRole)
          .SetRoleSessionName("s1")
          .SetDurationSeconds(900)
          .SetExternalId("ext id")
          .SetPolicyQrns({sts::PolicyDescriptorType().SetQrn("qrn:qev:iam::qev:policy/Read")})
          .SetTags({sts::Tag().SetKey("team").SetValue("edge")})
          .SetTransitiveTagKeys({"team"}));
  ASSERT_FALSE(err) << err.Text();

  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(got[0].body,
            "Action=AssumeRole&DurationSeconds=900&ExternalId=ext+id"
            "&PolicyQrns.member.1.qrn=qrn%3Aqev%3Aiam%3A%3Aqev%3Apolicy%2FRead"
            "&RoleQrn=qrn%3Aqev%3Aiam%3A%3A123456789012%3Arole%2Fdeployer&RoleSessionName=s1"
            "&Tags.member.1.Key=team&Tags.member.1.Value=edge&TransitiveTagKeys.member.1=team"
            "&Version=2011-06-15");
  const std::string auth = got[0].Header("Authorization");
  EXPECT_TRUE(Contains(auth, "Credential=" + std::string(testing::loopback::kAccessKeyID) +
                                 "/")) << auth;
  EXPECT_TRUE(Contains(auth, "/us-test-1/sts/qev4_request")) << auth;

  ASSERT_TRUE(out.Credentials);
  EXPECT_EQ(out.Credentials->AccessKeyId, "ASIATEMPORARYKEY01");
  EXPECT_EQ(out.Credentials->SecretAccessKey, "tempsekrit");
  EXPECT_EQ(out.Credentials->SessionToken, "temptoken");
  ASSERT_TRUE(out.Credentials->Expiration);
  EXPECT_EQ(out.Credentials->Expiration->UnixSeconds(), 1709622489);
  ASSERT_TRUE(out.AssumedRoleUser);
  EXPECT_EQ(out.AssumedRoleUser->AssumedRoleId, "AROAEXAMPLE:s1");
  EXPECT_EQ(out.PackedPolicySize, 6);

  // The keys' text form hides the secret key and the session token.
  const std::string text = out.Credentials->String();
  EXPECT_TRUE(Contains(text, "AccessKeyId: \"ASIATEMPORARYKEY01\"")) << text;
  EXPECT_TRUE(Contains(text, "Expiration: 2024-03-05 07:08:09 +0000 UTC")) << text;
  EXPECT_TRUE(Contains(text, "SecretAccessKey: <sensitive>")) << text;
  EXPECT_TRUE(Contains(text, "SessionToken: <sensitive>")) << text;
  EXPECT_FALSE(Contains(text, "tempsekrit") || Contains(text, "temptoken")) << text;
}

TEST_F(STSClient, TheWebIdentityAndSAMLOperationsGoOutUnsigned) {
  LoopbackProvider with_token(
      svc_, qev::Config().WithCredentials(
                qev::credentials::NewStaticCredentials("AKIDSESSION", "sekrit", "session-token")));
  auto client = sts::New(with_token);

  svc_.Push(CredentialsReply("AssumeRoleWithWebIdentity"));
  auto [web, err] = client->AssumeRoleWithWebIdentity(sts::AssumeRoleWithWebIdentityInput()
                                                          .SetRoleQrn(kRole)
                                                          .SetRoleSessionName("web")
                                                          .SetWebIdentityToken("eyJ.token\n"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(web.Credentials);
  EXPECT_EQ(web.Credentials->AccessKeyId, "ASIATEMPORARYKEY01");

  svc_.Push(CredentialsReply("AssumeRoleWithSAML"));
  err = client->AssumeRoleWithSAML(sts::AssumeRoleWithSAMLInput()
                                       .SetRoleQrn(kRole)
                                       .SetPrincipalQrn("qrn:qev:iam::123456789012:saml-provider/x")
                                       .SetSAMLAssertion("PHNhbWw+"))
            .second;
  ASSERT_FALSE(err) << err.Text();

  svc_.Push({.body = "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>123456789012"
                     "</Account></GetCallerIdentityResult></GetCallerIdentityResponse>",
             .content_type = "text/xml"});
  auto [who, who_err] = client->GetCallerIdentity({});
  ASSERT_FALSE(who_err) << who_err.Text();
  EXPECT_EQ(who.Account, "123456789012");

  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body,
            "Action=AssumeRoleWithWebIdentity"
            "&RoleQrn=qrn%3Aqev%3Aiam%3A%3A123456789012%3Arole%2Fdeployer&RoleSessionName=web"
            "&Version=2011-06-15&WebIdentityToken=eyJ.token%0A");
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(got[i].HasHeader("Authorization"));
    EXPECT_FALSE(got[i].HasHeader("X-Prv-Security-Token"));
  }
  EXPECT_TRUE(got[2].HasHeader("Authorization"));
  EXPECT_EQ(got[2].Header("X-Prv-Security-Token"), "session-token");
  EXPECT_EQ(got[2].body, "Action=GetCallerIdentity&Version=2011-06-15");
}

TEST_F(STSClient, IDPCommunicationErrorIsRetriedWhileTheRetryerAllows) {
  svc_.Push(ErrorReply(400, "IDPCommunicationError", "try again"));
  svc_.Push(CredentialsReply("AssumeRoleWithWebIdentity"));
  const auto input = sts::AssumeRoleWithWebIdentityInput().SetRoleQrn(kRole)
                         .SetRoleSessionName("web").SetWebIdentityToken("token");
  auto [out, err] = client_->AssumeRoleWithWebIdentity(input);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(svc_.received().size(), 2u);

  for (int i = 0; i < 4; ++i) svc_.Push(ErrorReply(400, "IDPCommunicationError", "still down"));
  err = client_->AssumeRoleWithWebIdentity(input).second;
  const auto* failure = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(failure, nullptr) << err.Text();
  EXPECT_EQ(failure->Code(), "IDPCommunicationError");
  EXPECT_EQ(svc_.received().size(), 6u);  // the first attempt and three retries
}

TEST_F(STSClient, ServiceErrorsAreRequestFailuresAndTheOutputComesBackEmpty) {
  svc_.Push(ErrorReply(403, "AccessDenied", "not allowed"));
  auto [out, err] = client_->GetSessionToken({});
  const auto* failure = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(failure, nullptr) << err.Text();
  EXPECT_EQ(failure->Code(), "AccessDenied");
  EXPECT_EQ(failure->Message(), "not allowed");
  EXPECT_EQ(failure->StatusCode(), 403);
  EXPECT_EQ(failure->RequestID(), "req-err");
  EXPECT_FALSE(out.Credentials);
  EXPECT_EQ(svc_.received().at(0).body, "Action=GetSessionToken&Version=2011-06-15");
}

TEST_F(STSClient, AnInputWithMissingMembersIsRefusedBeforeSending) {
  auto [out, err] = client_->AssumeRole({});
  EXPECT_EQ(InvalidParamLines(err),
            (std::vector<std::string>{
                "ParamRequiredError: missing required field, AssumeRoleInput.RoleQrn.",
                "ParamRequiredError: missing required field, AssumeRoleInput.RoleSessionName."}));
  EXPECT_FALSE(out.Credentials);
  EXPECT_TRUE(svc_.received().empty());
  EXPECT_THROW((void)client_->AssumeRoleWithContext(nullptr, {}), std::invalid_argument);
  EXPECT_TRUE(svc_.received().empty());
}

// An endpoint the URL reader refuses fails the call before any step but Complete runs: nothing
// is sent, retried or waited for, and the error says why the endpoint is bad. Some of the
// endpoints would reach the stand-in if read leniently.
TEST(STSEndpoint, AMalformedEndpointIsRefusedAtOnceWithoutAnyStepButComplete) {
  LoopbackService svc;
  const std::string port = qev::http::Url::Parse(svc.url())->Port();
  const struct Case {
    std::string endpoint;
    std::string cause;
  } cases[] = {
      {"http://[::1/x", "missing ']' in host \"[::1\""},
      {"http://127.0.0.1:port/x", "invalid port \":port\" after host \"127.0.0.1\""},
      {"https://127.0.0.1:" + port + "x/",
       "invalid port \":" + port + "x\" after host \"127.0.0.1\""},
      {"https://127.0.0.%31:" + port, "invalid URL escape \"%31\" in host name \"127.0.0.%31\""},
      {"https://{Bucket}.127.0.0.1:" + port,
       "invalid character \"{\" in host name \"{Bucket}.127.0.0.1\""},
      {"https://[::1]x:" + port, "unexpected \"x:" + port + "\" after host \"[::1]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    int pauses = 0;
    LoopbackProvider provider(
        svc, qev::Config().WithEndpoint(c.endpoint).WithSleepDelay([&pauses](auto) { ++pauses; }));
    auto client = sts::New(provider);
    qev::request::testutil::RunCounts runs;
    auto count = [&runs](qev::request::Request& r) {
      qev::request::testutil::CountRuns(r.Handlers, runs);
    };
    auto [out, err] = client->GetCallerIdentityWithContext(qev::Context::Background(), {}, {count});

    const auto* sdk = err.As<qev::qeverr::Error>();
    ASSERT_NE(sdk, nullptr) << err.Text();
    EXPECT_EQ(sdk->Code(), "InvalidEndpointURL");
    EXPECT_EQ(sdk->Message(), "invalid endpoint uri");
    EXPECT_EQ(sdk->OrigErr().Text(), c.cause);
    EXPECT_EQ(runs, (qev::request::testutil::RunCounts{{"Complete", 1}}));
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(out.Account);
    EXPECT_TRUE(svc.received().empty());
  }
}

TEST(STSRecords, ValidateChecksMinimumsRequiredMembersAndNestedElements) {
  const std::string role20(20, 'r');
  struct Case {
    const char* name;
    errors::Error err;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"duration 899", sts::GetSessionTokenInput().SetDurationSeconds(899).Validate(),
       {"ParamMinValueError: minimum field value of 900, GetSessionTokenInput.DurationSeconds."}},
      {"duration 900", sts::GetSessionTokenInput().SetDurationSeconds(900).Validate(), {}},
      {"empty GetSessionTokenInput", sts::GetSessionTokenInput().Validate(), {}},
      {"empty policy",
       sts::AssumeRoleInput().SetRoleQrn(role20).SetRoleSessionName("s1").SetPolicy("").Validate(),
       {"ParamMinLenError: minimum field size of 1, AssumeRoleInput.Policy."}},
      {"role of 19 bytes",
       sts::AssumeRoleInput().SetRoleQrn(std::string(19, 'r')).SetRoleSessionName("s1").Validate(),
       {"ParamMinLenError: minimum field size of 20, AssumeRoleInput.RoleQrn."}},
      {"role of 20 bytes, a two-byte character as the session name",
       sts::AssumeRoleInput().SetRoleQrn(role20).SetRoleSessionName("\xc3\xa9").Validate(), {}},
      {"nested tags after the record's own members",
       sts::AssumeRoleInput()
           .SetDurationSeconds(60)
           .SetRoleQrn(role20)
           .SetRoleSessionName("s1")
           .SetTags({sts::Tag().SetKey("k").SetValue("v"), sts::Tag().SetKey("")})
           .SetTokenCode("123")
           .Validate(),
       {"ParamMinValueError: minimum field value of 900, AssumeRoleInput.DurationSeconds.",
        "ParamMinLenError: minimum field size of 6, AssumeRoleInput.TokenCode.",
        "ParamMinLenError: minimum field size of 1, AssumeRoleInput.Tags[1].Key.",
        "ParamRequiredError: missing required field, AssumeRoleInput.Tags[1].Value."}},
      {"web identity token too short",
       sts::AssumeRoleWithWebIdentityInput().SetRoleQrn(role20).SetRoleSessionName("s")
           .SetWebIdentityToken("abc").Validate(),
       {"ParamMinLenError: minimum field size of 2, AssumeRoleWithWebIdentityInput.RoleSessionName.",
        "ParamMinLenError: minimum field size of 4, AssumeRoleWithWebIdentityInput.WebIdentityToken."}},
      {"policy descriptor in a federation token",
       sts::GetFederationTokenInput().SetName("n")
           .SetPolicyQrns({sts::PolicyDescriptorType().SetQrn("short")}).Validate(),
       {"ParamMinLenError: minimum field size of 2, GetFederationTokenInput.Name.",
        "ParamMinLenError: minimum field size of 20, GetFederationTokenInput.PolicyQrns[0].Qrn."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InvalidParamLines(c.err), c.problems) << c.err.Text();
    EXPECT_EQ(static_cast<bool>(c.err), !c.problems.empty());
  }
  static_assert(!qev::request::Validator<sts::GetCallerIdentityInput>);
  static_assert(!qev::request::Validator<sts::Credentials>);

  const std::string web = sts::AssumeRoleWithWebIdentityInput().SetWebIdentityToken("eyJ.secret")
                              .String();
  EXPECT_TRUE(Contains(web, "WebIdentityToken: <sensitive>")) << web;
  EXPECT_FALSE(Contains(web, "eyJ.secret")) << web;
}

}  // namespace

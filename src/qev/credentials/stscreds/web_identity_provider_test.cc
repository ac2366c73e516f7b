/*
 * Drives a web identity role provider against a loopback STS service and checks the form it posts,
 * the keys and expiry it hands back, and how its errors are nested. A test that expects an
 * exchange first queues replies with Push, then calls Retrieve and reads the requests back through
 * received(). The fixture joins the parts: a token file in a temporary directory, an STS client
 * over the loopback session, and a counter that replaces the provider's clock so that generated
 * session names can be predicted.
 */
#include "qev/credentials/stscreds/web_identity_provider.h"

#include <gtest/gtest.h>

#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/invalid_params.h"
#include "service/sts/api.h"
#include "tls/test_ca.h"

namespace {

namespace stscreds = qev::credentials::stscreds;
using namespace std::chrono_literals;
using testing::loopback::Reply;

// kRoleForm is this name as it appears in the form body, with ':' as %3A and '/' as %2F, so the
// two constants have to change together.
constexpr const char* kWebRole = "qrn:qev:iam::123456789012:role/web";
constexpr const char* kRoleForm = "RoleQrn=qrn%3Aqev%3Aiam%3A%3A123456789012%3Arole%2Fweb";

// Gives null when the error is not an SDK error, which is why the tests assert on the pointer
// before reading a code or message through it.
const qev::qeverr::Error* Sdk(const errors::Error& err) { return err.As<qev::qeverr::Error>(); }

// The default expiration lies decades ahead, so a successful retrieval leaves the provider
// unexpired unless a test passes an earlier time.
Reply WebIdentityReply(const std::string& expiration = "2099-03-05T12:00:00Z") {
  return {.body = "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>"
                  "<Credentials><AccessKeyId>ASIAWEBIDENTITY001</AccessKeyId>"
                  "<SecretAccessKey>websekrit</SecretAccessKey><SessionToken>webtoken"
                  "</SessionToken><Expiration>" + expiration + "</Expiration></Credentials>"
                  "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>",
          .content_type = "text/xml"};
}

class WebIdentityProviderTest : public ::testing::Test {
 protected:
  // stscreds::now is a global, so the real clock is saved before it is replaced. Each call of the
  // replacement moves on by one nanosecond, which makes two names taken from it differ.
  void SetUp() override {
    saved_now_ = stscreds::now;
    stscreds::now = [this] {
      // Building the time point straight from nanoseconds compiles only where system_clock counts
      // in nanoseconds, as in libstdc++; a coarser clock would need a duration_cast.
      return std::chrono::system_clock::time_point(std::chrono::nanoseconds(next_ns_++));
    };
    token_path_ = dir_.Write("token", "eyJ.web.token\n");
  }
  // The replacement clock captures this fixture, so it must be gone before the fixture is
  // destroyed or later callers would reach a dead object.
  void TearDown() override { stscreds::now = saved_now_; }

  // The provider gets the token's path, not its text, so a test that rewrites the file after Make
  // sees the new token in its next Retrieve.
  std::shared_ptr<stscreds::WebIdentityRoleProvider> Make(std::string session_name = "",
                                                          std::vector<stscreds::WebIdentityOption> opts = {}) {
    return stscreds::NewWebIdentityRoleProviderWithOptions(
        client_, kWebRole, std::move(session_name),
        std::make_shared<stscreds::FetchTokenPath>(token_path_), opts);
  }

  decltype(stscreds::now) saved_now_;
  // The digits of this counter are the session names the tests expect: the first unnamed retrieval
  // uses the value ending in 001, the second the one ending in 002.
  int64_t next_ns_ = 1'709'622'489'000'000'001;
  testing::tls::TempDir dir_;
  std::string token_path_;
  // Members are built in declaration order: session_ takes svc_, and client_ takes session_, so
  // these three must stay in this order.
  testing::loopback::LoopbackService svc_;
  // The session holds keys with a session token; the exchange must not use them.
  testing::loopback::LoopbackProvider session_{
      svc_, qev::Config().WithCredentials(
                qev::credentials::NewStaticCredentials("AKIDSESSION", "sekrit", "session-token"))};
  std::shared_ptr<sts::STS> client_ = sts::New(session_);
};

TEST_F(WebIdentityProviderTest, ExchangesTheFilesTokenUnsignedForTheRolesKeys) {
  svc_.Push(WebIdentityReply());
  auto provider = Make("", {[](stscreds::WebIdentityRoleProvider& p) { p.ExpiryWindow = 5min; }});
  // Nothing has been retrieved yet, and a provider without a retrieval counts as expired.
  EXPECT_TRUE(provider->IsExpired());
  auto got = provider->Retrieve();
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value, (qev::credentials::Value{"ASIAWEBIDENTITY001", "websekrit", "webtoken",
                                                 "WebIdentityCredentials"}));
  // The reply expires at 12:00 and the window is 5 minutes, so the recorded expiry is 11:55.
  EXPECT_EQ(provider->ExpiresAt(),
            qev::shape::Time::FromCivil(2099, 3, 5, 11, 55, 0, 0).ToSys());
  EXPECT_FALSE(provider->IsExpired());

  const auto sent = svc_.received();
  ASSERT_EQ(sent.size(), 1u);
  // No DurationSeconds for a zero duration; the file's final newline is part of the token.
  EXPECT_EQ(sent[0].body, std::string("Action=AssumeRoleWithWebIdentity&") + kRoleForm +
                              "&RoleSessionName=1709622489000000001&Version=2011-06-15"
                              "&WebIdentityToken=eyJ.web.token%0A");
  // The session has keys and a session token, so a signed request would carry these headers; their
  // absence shows that the exchange went out unsigned.
  EXPECT_FALSE(sent[0].HasHeader("Authorization"));
  EXPECT_FALSE(sent[0].HasHeader("X-Prv-Security-Token"));
}

TEST_F(WebIdentityProviderTest, MakesANewSessionNameForEveryRetrievalUnlessOneIsSet) {
  for (int i = 0; i < 4; ++i) svc_.Push(WebIdentityReply());
  // 15 minutes and 700 ms are 900.7 seconds. The form must say 900, so the fraction is dropped and
  // not rounded up to 901.
  auto unnamed = Make("", {[](stscreds::WebIdentityRoleProvider& p) { p.Duration = 15min + 700ms; }});
  ASSERT_FALSE(unnamed->Retrieve().err);
  ASSERT_FALSE(unnamed->Retrieve().err);
  auto named = Make("fixed-name");
  ASSERT_FALSE(named->Retrieve().err);
  ASSERT_FALSE(named->Retrieve().err);

  const auto sent = svc_.received();
  ASSERT_EQ(sent.size(), 4u);
  // The '&' in the needle closes the value, so that 9001, for example, would not match.
  EXPECT_NE(sent[0].body.find("DurationSeconds=900&"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find("RoleSessionName=1709622489000000001&"), std::string::npos);
  EXPECT_NE(sent[1].body.find("RoleSessionName=1709622489000000002&"), std::string::npos);
  EXPECT_NE(sent[2].body.find("RoleSessionName=fixed-name&"), std::string::npos);
  EXPECT_NE(sent[3].body.find("RoleSessionName=fixed-name&"), std::string::npos);
}

// One Retrieve uses up both replies: the first attempt gets the 400, the retry gets the keys, and
// the caller sees no error.
TEST_F(WebIdentityProviderTest, RetriesARefusedIdentityTokenLikeATransientError) {
  svc_.Push({.status = 400,
             .body = "<ErrorResponse><Error><Code>InvalidIdentityToken</Code><Message>not yet"
                     "</Message></Error></ErrorResponse>",
             .content_type = "text/xml"});
  svc_.Push(WebIdentityReply());
  auto got = Make()->Retrieve();
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(svc_.received().size(), 2u);
}

TEST_F(WebIdentityProviderTest, AnUnreadableTokenFileFailsBeforeAnythingIsSent) {
  const std::string missing = dir_.path() + "/missing";
  // Built directly because Make would hand over the fixture's readable file. No reply is queued,
  // as no request may go out.
  auto provider = stscreds::NewWebIdentityRoleProviderWithOptions(
      client_, kWebRole, "", std::make_shared<stscreds::FetchTokenPath>(missing));
  auto got = provider->Retrieve();
  ASSERT_NE(Sdk(got.err), nullptr) << got.err.Text();
  EXPECT_EQ(Sdk(got.err)->Code(), "WebIdentityErr");
  EXPECT_EQ(Sdk(got.err)->Message(), "failed fetching WebIdentity token: ");
  // The errors nest three deep: the provider's error, the token fetcher's error with the same
  // code, and the system's reason.
  const errors::Error read = Sdk(got.err)->OrigErr();
  ASSERT_NE(Sdk(read), nullptr) << read.Text();
  EXPECT_EQ(Sdk(read)->Code(), "WebIdentityErr");
  EXPECT_EQ(Sdk(read)->Message(), "unable to read file at " + missing);
  EXPECT_TRUE(Sdk(read)->OrigErr());  // the system's reason
  EXPECT_TRUE(got.value.IsEmpty());
  EXPECT_TRUE(provider->IsExpired());
  EXPECT_TRUE(svc_.received().empty());
}

TEST_F(WebIdentityProviderTest, AFailedExchangeIsWrappedAndLeavesTheExpiry) {
  svc_.Push({.status = 403,
             .body = "<ErrorResponse><Error><Code>AccessDenied</Code><Message>no</Message>"
                     "</Error></ErrorResponse>",
             .content_type = "text/xml"});
  auto provider = Make("s1");
  auto got = provider->Retrieve();
  ASSERT_NE(Sdk(got.err), nullptr) << got.err.Text();
  EXPECT_EQ(Sdk(got.err)->Code(), "WebIdentityErr");
  EXPECT_EQ(Sdk(got.err)->Message(), "failed to retrieve credentials");
  const auto* cause = Sdk(got.err)->OrigErr().As<qev::qeverr::RequestFailure>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->Code(), "AccessDenied");
  EXPECT_TRUE(got.value.IsEmpty());
  // The provider has had no success yet, so the failure leaves it in its initial expired state.
  EXPECT_TRUE(provider->IsExpired());

  // A token shorter than the service's minimum fails the input check inside the call.
  dir_.Write("token", "abc");
  got = provider->Retrieve();
  ASSERT_NE(Sdk(got.err), nullptr);
  EXPECT_EQ(Sdk(got.err)->Message(), "failed to retrieve credentials");
  EXPECT_NE(Sdk(got.err)->OrigErr().As<qev::request::ErrInvalidParams>(), nullptr);
  // Still one request, the refused one: the short token was rejected before a second could be
  // sent.
  EXPECT_EQ(svc_.received().size(), 1u);
}

TEST_F(WebIdentityProviderTest, AnAnswerWithoutCredentialsGivesEmptyKeysThatAreExpired) {
  svc_.Push({.body = "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>"
                     "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>",
             .content_type = "text/xml"});
  auto creds = qev::credentials::NewCredentials(Make("s1"));
  auto got = creds->Get();
  ASSERT_FALSE(got.err) << got.err.Text();
  // A reply without a Credentials element is no error: Get succeeds with only the provider name
  // filled in. Because the value is expired at once, the empty keys are not kept as valid.
  EXPECT_EQ(got.value, qev::credentials::Value{.ProviderName = "WebIdentityCredentials"});
  EXPECT_TRUE(creds->IsExpired());
}

}  // namespace

/*
 * Checks the role provider at two levels. Most tests put a recording fake in place of the
 * token-service client, call the provider directly and then compare the recorded inputs, the
 * returned value and the expiry. The last test runs the whole chain, from the credentials cache
 * through a real client to a loopback service, and checks the request as sent. The fixture gives
 * each test a new provider and fake, already joined and loaded with a complete answer.
 */
#include "qev/credentials/stscreds/assume_role_provider.h"

#include <gtest/gtest.h>

#include <regex>

#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"

namespace {

namespace stscreds = qev::credentials::stscreds;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kRole = "qrn:qev:iam::123456789012:role/deployer";

// As yields null when the error is of another type; the placeholder text then makes the comparison
// fail readably instead of dereferencing null.
std::string CodeOf(const errors::Error& err) {
  const auto* e = err.As<qev::qeverr::Error>();
  return e ? e->Code() : "<not an SDK error>";
}

// FakeRoler: records every input and answers with `answer`.
class FakeRoler : public stscreds::AssumeRoler {
 public:
  // Gives the same answer on each call until a test assigns a new one, so repeated retrievals need
  // no queue.
  std::pair<sts::AssumeRoleOutput, errors::Error> AssumeRole(
      sts::AssumeRoleInput input) const override {
    inputs.push_back(std::move(input));
    return answer;
  }
  // Mutable because the interface's call is const, yet the fake has to log its input.
  mutable std::vector<sts::AssumeRoleInput> inputs;
  std::pair<sts::AssumeRoleOutput, errors::Error> answer;
};

// FakeRolerWithContext: also offers the context form, which the provider must prefer.
class FakeRolerWithContext : public FakeRoler, public stscreds::assumeRolerWithContext {
 public:
  // Does not go through AssumeRole, so a call by the plain form would leave contexts empty and be
  // noticed.
  std::pair<sts::AssumeRoleOutput, errors::Error> AssumeRoleWithContext(
      qev::ContextPtr ctx, sts::AssumeRoleInput input,
      std::vector<qev::request::Option> opts) const override {
    contexts.push_back(std::move(ctx));
    option_counts.push_back(opts.size());
    inputs.push_back(std::move(input));
    return answer;
  }
  mutable std::vector<qev::ContextPtr> contexts;
  mutable std::vector<size_t> option_counts;
};

// Fills all four fields the provider demands; tests of incomplete answers start from this and
// remove one.
sts::AssumeRoleOutput Keys(Clock::time_point expires) {
  sts::AssumeRoleOutput out;
  out.Credentials = sts::Credentials()
                        .SetAccessKeyId("ASIATEMPORARYKEY01")
                        .SetSecretAccessKey("tempsekrit")
                        .SetSessionToken("temptoken")
                        .SetExpiration(qev::shape::Time::FromSys(expires));
  return out;
}

class AssumeRoleProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held by shared pointer on both sides, so a test can replace the answer later and the
    // provider sees it on its next call.
    roler_->answer = {Keys(noon_), {}};
    provider_.Client = roler_;
    provider_.RoleQRN = kRole;
  }

  // A fixed instant makes the expected expiry times independent of when the tests run.
  const Clock::time_point noon_ = Clock::time_point(1'709'640'000s);  // 2024-03-05 12:00 UTC
  std::shared_ptr<FakeRoler> roler_ = std::make_shared<FakeRoler>();
  stscreds::AssumeRoleProvider provider_;
};

TEST_F(AssumeRoleProviderTest, FixesTheSessionNameAndDurationOnItsFirstRetrieval) {
  EXPECT_TRUE(provider_.IsExpired());  // new: expired
  auto first = provider_.Retrieve();
  ASSERT_FALSE(first.err) << first.err.Text();
  EXPECT_EQ(first.value, (qev::credentials::Value{"ASIATEMPORARYKEY01", "tempsekrit",
                                                   "temptoken", "AssumeRoleProvider"}));
  // Called on the provider itself, with no cache between, so this second retrieval does reach the
  // fake.
  ASSERT_FALSE(provider_.Retrieve().err);

  ASSERT_EQ(roler_->inputs.size(), 2u);
  const std::string name = roler_->inputs[0].RoleSessionName.value_or("");
  // A count of nanoseconds since 1970 has had 19 digits since September 2001, when it passed
  // 10^18.
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{19}"))) << name;
  EXPECT_EQ(roler_->inputs[1].RoleSessionName, name);
  EXPECT_EQ(provider_.RoleSessionName, name);
  EXPECT_EQ(provider_.Duration, stscreds::DefaultDuration);
  // The 15-minute default in seconds, with no jitter because MaxJitterFrac is left at zero.
  EXPECT_EQ(roler_->inputs[0].DurationSeconds, 900);
  EXPECT_EQ(roler_->inputs[0].RoleQrn, kRole);
  // What the provider does not hold stays absent.
  EXPECT_FALSE(roler_->inputs[0].ExternalId);
  EXPECT_FALSE(roler_->inputs[0].Tags);
  EXPECT_FALSE(roler_->inputs[0].SerialNumber);
  EXPECT_FALSE(roler_->inputs[0].TokenCode);
}

TEST_F(AssumeRoleProviderTest, SendsWhatItHoldsUnchanged) {
  provider_.RoleSessionName = "fixed";
  provider_.ExternalID = "ext";
  provider_.Policy = "{}";
  provider_.SourceIdentity = "me";
  provider_.Tags = ::qev::shape::List<sts::Tag>{sts::Tag().SetKey("k").SetValue("v")};
  provider_.TransitiveTagKeys = std::vector<std::string>{"k"};
  provider_.PolicyQrns = ::qev::shape::List<sts::PolicyDescriptorType>{};
  ASSERT_FALSE(provider_.Retrieve().err);
  const sts::AssumeRoleInput& in = roler_->inputs.at(0);
  EXPECT_EQ(in.RoleSessionName, "fixed");
  EXPECT_EQ(in.ExternalId, "ext");
  EXPECT_EQ(in.Policy, "{}");
  EXPECT_EQ(in.SourceIdentity, "me");
  ASSERT_TRUE(in.Tags);
  EXPECT_EQ(in.Tags->at(0).Key, "k");
  EXPECT_EQ(in.TransitiveTagKeys, std::vector<std::string>{"k"});
  // An empty list is still a present one: the provider must copy the optional as it is and not
  // turn empty into absent.
  ASSERT_TRUE(in.PolicyQrns);
  EXPECT_TRUE(in.PolicyQrns->empty());
}

TEST(RequestedDurationSeconds, DropsTheRemainderAfterTheJitter) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds duration;
    double frac;
    double r;
    int64_t seconds;
  };
  // In the second row 900 s loses 900 × 0.25 = 225 s, leaving 675. In the last, 3600 s loses
  // 359.99964 s, leaving 3240.00036 s, which is cut to 3240. In the first, the zero fraction
  // cancels the draw of 0.9.
  const Case cases[] = {
      {"no jitter", 15min, 0, 0.9, 900},
      {"half of a half", 15min, 0.5, 0.5, 675},
      {"remainder dropped", 15min + 700ms, 0, 0, 900},
      {"largest draw", 1h, 0.1, 0.999999, 3240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stscreds::requestedDurationSeconds(c.duration, c.frac, c.r), c.seconds);
  }
}

TEST_F(AssumeRoleProviderTest, TakesTheMultiFactorCodeFromTheFixedCodeOrItsSource) {
  struct Case {
    const char* name;
    std::optional<std::string> serial;
    std::optional<std::string> code;
    bool has_source;
    std::optional<std::string> sent_code;  // absent: nothing sent
    const char* error_code;                // null: success
  };
  const Case cases[] = {
      {"fixed code wins", "GAHT12345678", "111111", true, "111111", nullptr},
      {"code from the source", "GAHT12345678", std::nullopt, true, "222222", nullptr},
      {"neither", "GAHT12345678", std::nullopt, false, std::nullopt, "AssumeRoleTokenNotAvailable"},
      {"no serial: code ignored", std::nullopt, "111111", true, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake and provider for each row keep recorded inputs and multi-factor fields from
    // carrying over.
    auto roler = std::make_shared<FakeRoler>();
    roler->answer = {Keys(noon_), {}};
    stscreds::AssumeRoleProvider p;
    p.Client = roler;
    p.RoleQRN = kRole;
    p.SerialNumber = c.serial;
    p.TokenCode = c.code;
    int source_calls = 0;
    // Otherwise TokenProvider stays an empty function, which the provider treats as no source.
    if (c.has_source) {
      p.TokenProvider = [&]() -> errors::Result<std::string> {
        ++source_calls;
        // Differs from the fixed code 111111, so the code that was sent shows which source
        // supplied it.
        return "222222";
      };
    }
    auto got = p.Retrieve();
    if (c.error_code != nullptr) {
      EXPECT_EQ(CodeOf(got.err), c.error_code);
      EXPECT_EQ(got.err.Text(),
                "AssumeRoleTokenNotAvailable: assume role with MFA enabled, but neither "
                "TokenCode nor TokenProvider are set");
      // The missing code must be found before the client is called, so nothing is recorded.
      EXPECT_TRUE(roler->inputs.empty());
      EXPECT_EQ(got.value, qev::credentials::Value{.ProviderName = "AssumeRoleProvider"});
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.Text();
    ASSERT_EQ(roler->inputs.size(), 1u);
    EXPECT_EQ(roler->inputs[0].TokenCode, c.sent_code);
    // The serial number may travel only with a code; in the row without a serial number both must
    // be absent.
    EXPECT_EQ(roler->inputs[0].SerialNumber.has_value(), c.sent_code.has_value());
    // Counts calls as well as results: where the fixed code wins or no serial number is set, the
    // source exists but must not be asked.
    EXPECT_EQ(source_calls, c.sent_code == "222222" ? 1 : 0);
  }
}

TEST_F(AssumeRoleProviderTest, ACodeSourceFailureEndsTheRetrievalUnchanged) {
  const errors::Error boom = errors::New("no code today");
  provider_.SerialNumber = "GAHT12345678";
  provider_.TokenProvider = [&]() -> errors::Result<std::string> { return errors::Unexpected(boom); };
  auto got = provider_.Retrieve();
  // The source's own error must still be recognisable in the result, and the client must not have
  // been called.
  EXPECT_TRUE(got.err.Is(boom));
  EXPECT_TRUE(roler_->inputs.empty());
}

TEST_F(AssumeRoleProviderTest, ExpiresAWindowBeforeTheServiceSays) {
  provider_.ExpiryWindow = 5min;
  Clock::time_point now = noon_ - 6min;
  // Captures now by reference, so assigning to the variable below moves the provider's clock.
  provider_.CurrentTime = [&] { return now; };
  ASSERT_FALSE(provider_.Retrieve().err);
  // Noon less the 5-minute window is 11:55. The clock at 11:54 is therefore still within the
  // lifetime, and 11:55:01 is past it.
  EXPECT_EQ(provider_.ExpiresAt(), noon_ - 5min);
  EXPECT_FALSE(provider_.IsExpired());
  now = noon_ - 5min + 1s;
  EXPECT_TRUE(provider_.IsExpired());
}

TEST_F(AssumeRoleProviderTest, FailuresLeaveTheExpiryAndComeWithOnlyTheProviderName) {
  ASSERT_FALSE(provider_.Retrieve().err);
  const auto expires = provider_.ExpiresAt();

  const errors::Error denied = qev::qeverr::New("AccessDenied", "no");
  // Pairs the error with complete keys that expire an hour later, so a provider that read the
  // output despite the error would show a moved expiry.
  roler_->answer = {Keys(noon_ + 1h), denied};
  auto got = provider_.Retrieve();
  EXPECT_TRUE(got.err.Is(denied));
  EXPECT_EQ(got.value, qev::credentials::Value{.ProviderName = "AssumeRoleProvider"});
  EXPECT_EQ(provider_.ExpiresAt(), expires);

  struct Case {
    const char* name;
    std::function<void(sts::AssumeRoleOutput&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"no credentials", [](sts::AssumeRoleOutput& o) { o.Credentials.reset(); },
       "assume role response lacks Credentials"},
      {"no key id", [](sts::AssumeRoleOutput& o) { o.Credentials->AccessKeyId.reset(); },
       "assume role response lacks Credentials.AccessKeyId"},
      {"no token", [](sts::AssumeRoleOutput& o) { o.Credentials->SessionToken.reset(); },
       "assume role response lacks Credentials.SessionToken"},
      {"no expiry", [](sts::AssumeRoleOutput& o) { o.Credentials->Expiration.reset(); },
       "assume role response lacks Credentials.Expiration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from a complete answer, so only the removed field can cause the refusal; the
    // later expiry would again reveal a premature SetExpiration.
    sts::AssumeRoleOutput out = Keys(noon_ + 1h);
    c.spoil(out);
    // The call itself succeeds here, so the error has to come from the provider's own checks of
    // the answer.
    roler_->answer = {out, {}};
    got = provider_.Retrieve();
    EXPECT_EQ(CodeOf(got.err), "AssumeRoleInvalidResponse");
    EXPECT_EQ(got.err.As<qev::qeverr::Error>()->Message(), c.message);
    EXPECT_EQ(provider_.ExpiresAt(), expires);
  }
}

TEST_F(AssumeRoleProviderTest, PrefersTheContextFormWithTheCallersContext) {
  auto roler = std::make_shared<FakeRolerWithContext>();
  roler->answer = {Keys(noon_), {}};
  // Stored as a plain AssumeRoler; the provider has to discover the context form by itself.
  provider_.Client = roler;
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  ASSERT_FALSE(provider_.RetrieveWithContext(ctx).err);
  ASSERT_EQ(roler->contexts.size(), 1u);
  // The caller's context must arrive, not the background one that Retrieve would use.
  EXPECT_EQ(roler->contexts[0], ctx);
  EXPECT_EQ(roler->option_counts[0], 0u);
}

TEST(AssumeRoleCredentials, AssumesTheRoleAtTheTokenServiceSignedWithTheSessionsKeys) {
  testing::loopback::LoopbackService svc;
  testing::loopback::LoopbackProvider session(svc);
  // Only one answer is queued, and its expiration in 2099 keeps the cached value current for the
  // second Get.
  svc.Push({.body = "<AssumeRoleResponse><AssumeRoleResult><Credentials>"
                    "<AccessKeyId>ASIATEMPORARYKEY01</AccessKeyId><SecretAccessKey>tempsekrit"
                    "</SecretAccessKey><SessionToken>temptoken</SessionToken>"
                    "<Expiration>2099-03-05T07:08:09Z</Expiration></Credentials>"
                    "</AssumeRoleResult></AssumeRoleResponse>",
            .content_type = "text/xml"});
  auto creds = stscreds::NewCredentials(session, kRole, {[](stscreds::AssumeRoleProvider& p) {
                                           p.RoleSessionName = "deploy-1";
                                           p.ExternalID = "ext-77";
                                         }});
  auto v = creds->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value, (qev::credentials::Value{"ASIATEMPORARYKEY01", "tempsekrit", "temptoken",
                                               "AssumeRoleProvider"}));
  // Held until it expires: no second call.
  ASSERT_FALSE(creds->Get().err);
  EXPECT_EQ(session.asked_for, std::vector<std::string>{"sts"});

  const auto got = svc.received();
  ASSERT_EQ(got.size(), 1u);
  // Fields the provider does not hold are left out of the form body. The duration is the
  // 900-second default, since the options don't touch it, and the colons and slash of the role
  // name are percent-encoded.
  EXPECT_EQ(got[0].body,
            "Action=AssumeRole&DurationSeconds=900&ExternalId=ext-77"
            "&RoleQrn=qrn%3Aqev%3Aiam%3A%3A123456789012%3Arole%2Fdeployer"
            "&RoleSessionName=deploy-1&Version=2011-06-15");
  // The request is signed with the session's key, not with the temporary key that the answer
  // brings.
  EXPECT_NE(got[0].Header("Authorization").find("Credential=AKIDLOOPBACKTEST/"),
            std::string::npos);
  // Guards the dereference below. With no ExpiryWindow set, the expiry equals the service's time
  // exactly.
  ASSERT_TRUE(creds->ExpiresAt());
  EXPECT_EQ(*creds->ExpiresAt(),
            qev::shape::Time::FromCivil(2099, 3, 5, 7, 8, 9, 0).ToSys());
}

}  // namespace

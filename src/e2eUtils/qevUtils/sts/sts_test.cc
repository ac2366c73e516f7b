// The token-service helper over a client manager whose session sends to a loopback HTTPS
// stand-in: the empty GetSessionToken call, errors passed on unchanged after the shared
// retry policy's turn, and the missing-client check.
#include "e2eUtils/qevUtils/sts/sts.h"

#include <gtest/gtest.h>

#include "loopback/loopback.h"
#include "qev/credentials/credentials.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session.h"
#include "qev/session/session_test_util.h"
#include "qevutils/retry/retry.h"

namespace {

using e2eUtils::qevUtils::sts::NewSTSUtilsClient;
using e2eUtils::qevUtils::sts::StsUtils;
using testing::loopback::Reply;

Reply SessionTokenReply() {
  return {.body = "<GetSessionTokenResponse><GetSessionTokenResult><Credentials>"
                  "<AccessKeyId>ASIASESSIONKEY01</AccessKeyId>"
                  "<SecretAccessKey>tempsekrit</SecretAccessKey>"
                  "<SessionToken>temptoken</SessionToken>"
                  "<Expiration>2024-03-05T07:08:09Z</Expiration></Credentials>"
                  "</GetSessionTokenResult><ResponseMetadata><RequestId>req-ok</RequestId>"
                  "</ResponseMetadata></GetSessionTokenResponse>",
          .content_type = "text/xml"};
}

Reply ErrorReply(int status, const std::string& code) {
  return {.status = status,
          .body = "<ErrorResponse><Error><Type>Sender</Type><Code>" + code +
                  "</Code><Message>no</Message></Error><RequestId>req-err</RequestId>"
                  "</ErrorResponse>",
          .content_type = "text/xml"};
}

class StsHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    qev::Config cfg;
    cfg.WithRegion(testing::loopback::kRegion)
        .WithEndpoint(svc_.url())
        .WithHTTPClient(svc_.HTTPClient())
        .WithCredentials(qev::credentials::NewStaticCredentials(testing::loopback::kAccessKeyID,
                                                                testing::loopback::kSecretKey, ""));
    cfg.WithSleepDelay([this](std::chrono::nanoseconds d) { waits_.push_back(d); });
    cfg.Retryer = std::make_shared<qevutils::retry::customRetryer>(
        [](int64_t n) { return n - 1; });  // the longest wait of each range
    auto sess = qev::session::NewSession({cfg});
    ASSERT_TRUE(sess) << sess.error().Text();
    manager_ = std::make_shared<qevutils::clientManager>(*sess);
    helper_ = NewSTSUtilsClient(*manager_);
  }

  qev::session::testutil::ScopedEnv env_;
  testing::loopback::LoopbackService svc_;
  std::vector<std::chrono::nanoseconds> waits_;
  std::shared_ptr<qevutils::clientManager> manager_;
  std::shared_ptr<StsUtils> helper_;
};

TEST_F(StsHelper, AsksForASessionTokenWithAnEmptyInput) {
  EXPECT_EQ(helper_->QevRegion, "");
  svc_.Push(SessionTokenReply());
  auto out = helper_->GetCredentials();
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_TRUE(out->Credentials.has_value());
  EXPECT_EQ(out->Credentials->AccessKeyId.value_or(""), "ASIASESSIONKEY01");
  EXPECT_EQ(out->Credentials->SessionToken.value_or(""), "temptoken");
  const auto received = svc_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, "Action=GetSessionToken&Version=2011-06-15");
  EXPECT_NE(received[0].Header("Authorization").find(testing::loopback::kAccessKeyID),
            std::string::npos);
}

TEST_F(StsHelper, ErrorsAfterTheSharedRetryPolicy) {
  struct Case {
    std::vector<Reply> replies;
    size_t sent;
    std::string code;  // "" = success
  };
  const Case cases[] = {
      {{ErrorReply(403, "AccessDenied")}, 1, "AccessDenied"},
      {{ErrorReply(400, "ValidationError")}, 1, "ValidationError"},
      {{ErrorReply(400, "Throttling"), SessionTokenReply()}, 2, ""},
      {{ErrorReply(429, "TooMany"), ErrorReply(503, "Unavailable"), SessionTokenReply()}, 3, ""},
      // Six 500 answers: the first attempt and the policy's 5 retries, then the error.
      {std::vector<Reply>(6, ErrorReply(500, "InternalFailure")), 6, "InternalFailure"},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    for (const auto& r : c.replies) svc_.Push(r);
    auto out = helper_->GetCredentials();
    EXPECT_EQ(svc_.received().size() - before, c.sent);
    before = svc_.received().size();
    if (c.code.empty()) {
      EXPECT_TRUE(out) << out.error().Text();
      continue;
    }
    ASSERT_FALSE(out);
    const auto* qev_err = out.error().As<qev::qeverr::Error>();
    ASSERT_NE(qev_err, nullptr) << out.error().Text();
    EXPECT_EQ(qev_err->Code(), c.code);
  }
  // The last case waited before each of its 5 retries: 1, 1, 3, 7 and 15 seconds.
  ASSERT_GE(waits_.size(), 5u);
  const std::vector<std::chrono::nanoseconds> last(waits_.end() - 5, waits_.end());
  EXPECT_EQ(last, (std::vector<std::chrono::nanoseconds>{
                      std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(3),
                      std::chrono::seconds(7), std::chrono::seconds(15)}));
}

TEST_F(StsHelper, MissingClientFailsWithoutACall) {
  StsUtils empty("", nullptr);
  auto out = empty.GetCredentials();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "STS service client has not been initialized");
  EXPECT_TRUE(svc_.received().empty());
}

}  // namespace

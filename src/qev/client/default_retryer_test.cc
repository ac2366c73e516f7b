/*
 * Tests the default retry policy on a request that is never sent: its response, error, Retry-After
 * header and retry count are set by hand, and the policy is then asked whether to retry and how
 * long to wait. Delays contain random jitter, so they are checked against ranges, while the
 * disabled policy and the parsed Retry-After are compared exactly. The fixture makes a new request
 * for each test, and Fail replaces the outcome of its last attempt.
 */
#include "qev/client/default_retryer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace {

using namespace std::chrono_literals;
using qev::client::DefaultRetryer;
using std::chrono::nanoseconds;

class DefaultRetryerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const qev::request::Operation kOp{.Name = "Op"};
    qev::client::metadata::ClientInfo info;
    info.Endpoint = "https://svc.example.test";
    // The tests call the policy directly, so the request gets a null retryer and empty handler
    // lists.
    req_ = qev::request::New(qev::Config{}, info, qev::request::Handlers{}, nullptr, kOp, {}, {});
  }
  // Fail: the request's last attempt failed with `code` on an answer of `status`.
  void Fail(int status, std::string code, std::string retry_after = "") {
    // A new response drops any header left by an earlier row. Retryable and RetryCount are not
    // reset, so values set by a test carry over to its next Fail.
    req_->HTTPResponse = std::make_shared<qev::http::Response>();
    req_->HTTPResponse->status_code = status;
    if (!retry_after.empty()) req_->HTTPResponse->header.Set("Retry-After", retry_after);
    req_->Error = code.empty() ? errors::Error() : qev::qeverr::New(code, "failed");
  }
  std::unique_ptr<qev::request::Request> req_;
};

TEST_F(DefaultRetryerTest, ZeroRetriesNeverRetriesNorWaits) {
  DefaultRetryer r(0);
  // Even a throttle code with a Retry-After of 5 must not bring a delay, since a retry count of 0
  // is tested before the request is read.
  Fail(429, "Throttling", "5");
  EXPECT_EQ(r.MaxRetries(), 0);
  EXPECT_FALSE(r.ShouldRetry(*req_));
  EXPECT_EQ(r.RetryRules(*req_), 0ns);
}

TEST_F(DefaultRetryerTest, AnEarlierDecisionOnTheRequestWins) {
  DefaultRetryer r(3);
  Fail(400, "Throttling");
  EXPECT_TRUE(r.ShouldRetry(*req_));
  req_->Retryable = false;
  EXPECT_FALSE(r.ShouldRetry(*req_)) << "a step said no, even for a throttle code";
  Fail(200, "");
  EXPECT_FALSE(r.ShouldRetry(*req_));
  req_->Retryable = true;
  EXPECT_TRUE(r.ShouldRetry(*req_)) << "a step said yes, even without an error";
}

TEST_F(DefaultRetryerTest, ShouldRetryRetryableAndThrottledErrors) {
  DefaultRetryer r(3);
  // Retryable is never set here, so each answer comes from the request's own classification. The
  // three rows with status 400 differ only in their code, which shows that the status alone does
  // not decide.
  struct Case {
    int status;
    const char* code;
    bool retry;
  } cases[] = {
      {500, "InternalFailure", true},     {501, "NotImplemented", false},
      {503, "ServiceUnavailable", true},  {429, "TooManyRequests", true},
      {400, "RequestTimeout", true},      {400, "ValidationException", false},
      {400, "ThrottlingException", true}, {403, "ExpiredToken", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.code);
    Fail(c.status, c.code);
    EXPECT_EQ(r.ShouldRetry(*req_), c.retry);
  }
}

TEST_F(DefaultRetryerTest, DelaysStayWithinTheirBounds) {
  DefaultRetryer defaults(3);
  DefaultRetryer tiny(3);
  // With a base of 1 us and a cap of 10 us, count 5 gives at least 32 us, which is above the cap
  // and is drawn again from [5, 10) us. Count 2 gives [4, 8) us and is kept.
  tiny.MinRetryDelay = 1us;
  tiny.MaxRetryDelay = 10us;
  // Below the cap a delay is 2^count * (base + jitter), with jitter in [0, base). For the 30 ms
  // base and count 2 that is 4 * [30, 60) = [120, 240) ms. Throttled rows start from 500 ms and
  // add Retry-After on top: 5 s and [0.5, 1) s make [5.5, 6) s.
  struct Case {
    const char* name;
    const DefaultRetryer* retryer;
    int status;
    const char* code;
    const char* retry_after;
    int retry_count;
    nanoseconds lo, hi;  // the delay lies in [lo, hi)
  } cases[] = {
      {"ordinary, first retry", &defaults, 500, "InternalFailure", "", 0, 30ms, 60ms},
      {"ordinary, second retry", &defaults, 500, "InternalFailure", "", 1, 60ms, 120ms},
      {"ordinary, third retry", &defaults, 500, "InternalFailure", "", 2, 120ms, 240ms},
      {"throttled, first retry", &defaults, 400, "Throttling", "", 0, 500ms, 1s},
      {"throttled, second retry", &defaults, 400, "Throttling", "", 1, 1s, 2s},
      {"throttled, third retry", &defaults, 503, "ServiceUnavailable", "", 2, 2s, 4s},
      {"429 with Retry-After 5", &defaults, 429, "TooManyRequests", "5", 0, 5500ms, 6s},
      {"503 with Retry-After 2", &defaults, 503, "ServiceUnavailable", "2", 0, 2500ms, 3s},
      {"429 with an HTTP date", &defaults, 429, "TooManyRequests", "Wed, 21 Oct 2015 07:28:00 GMT",
       0, 500ms, 1s},
      {"502 Retry-After is not read", &defaults, 502, "BadGateway", "5", 0, 500ms, 1s},
      {"negative Retry-After shortens", &defaults, 429, "TooManyRequests", "-1", 0, -500ms, 0ms},
      {"exponent past the guard", &defaults, 500, "InternalFailure", "", 40, 150s, 300s},
      {"delay above the cap", &tiny, 500, "InternalFailure", "", 5, 5us, 10us},
      {"tiny delays below the cap", &tiny, 500, "InternalFailure", "", 2, 4us, 8us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fail(c.status, c.code, c.retry_after);
    // Count 40 takes the guarded branch: 30 ms is 30'000'000 ns, which needs 25 bits, and 25 is
    // not below 63 - 40 = 23. The delay then comes from the upper half of the 300 s cap, without a
    // shift.
    req_->RetryCount = c.retry_count;
    // Each call draws new jitter, so many draws make a wrong bound likely to show, though they
    // cannot prove the range.
    for (int draw = 0; draw < 200; ++draw) {
      nanoseconds d = c.retryer->RetryRules(*req_);
      ASSERT_GE(d, c.lo) << d.count();
      ASSERT_LT(d, c.hi) << d.count();
    }
  }
}

TEST_F(DefaultRetryerTest, ZeroFieldsTakeTheDefaultsWithoutChangingTheRecord) {
  DefaultRetryer r(2);
  Fail(500, "InternalFailure");
  nanoseconds d = r.RetryRules(*req_);
  EXPECT_GE(d, qev::client::DefaultRetryerMinRetryDelay);
  // RetryRules puts the defaults in local values; the fields keep their 0, which goes on meaning
  // the default.
  EXPECT_EQ(r.MinRetryDelay, 0ns);
  EXPECT_EQ(r.MaxThrottleDelay, 0ns);
}

TEST_F(DefaultRetryerTest, RetryAfterAcceptsOnlySignedDecimalSeconds) {
  // The value must be an optional sign and digits, nothing else, so a space, a unit, a fraction or
  // a lone sign gives none. The row of nines does not fit in 64 bits and fails to parse. The 500
  // and 504 rows carry a valid number, so it is their status that rules them out.
  struct Case {
    int status;
    const char* value;
    std::optional<nanoseconds> want;
  } cases[] = {
      {429, "5", 5s},
      {503, "+7", 7s},
      {429, "-3", -3s},
      {429, "0", 0s},
      {429, "", std::nullopt},
      {429, " 5", std::nullopt},
      {429, "5s", std::nullopt},
      {429, "1.5", std::nullopt},
      {429, "+", std::nullopt},
      {429, "99999999999999999999", std::nullopt},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {500, "5", std::nullopt},
      {504, "5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " '" << c.value << "'");
    Fail(c.status, "X", c.value);
    EXPECT_EQ(qev::client::getRetryAfterDelay(*req_), c.want);
  }
  req_->HTTPResponse = nullptr;
  EXPECT_EQ(qev::client::getRetryAfterDelay(*req_), std::nullopt);
}

TEST_F(DefaultRetryerTest, HugeRetryAfterDoesNotWrapAround) {
  DefaultRetryer r(3);
  // This is the largest int64, so it parses, but turning it into nanoseconds overflows and is held
  // at the maximum. Adding the back-off would overflow again and is held too; if either step
  // wrapped, the wait could come out negative.
  Fail(429, "TooManyRequests", "9223372036854775807");
  EXPECT_GT(r.RetryRules(*req_), 0ns);
}

}  // namespace

// The shared retry policies: their decisions by status, code and retry count, the delay
// bounds with an injected random source (nothing waits), and their log lines.
#include "qevutils/retry/retry.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors/error.h"
#include "log/log.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace {

using qevutils::retry::custom400Retryer;
using qevutils::retry::customRetryer;

// Keeps the messages in the order logged and drops their level, so tests compare text alone. The
// lock covers only the append; tests read the lines directly, after the logging call has returned.
class RecordingLogger : public logfacade::Logger {
 public:
  void Log(logfacade::level::Level, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines.emplace_back(message);
  }
  std::vector<std::string> lines;

 private:
  std::mutex mu_;
};

class RetryPolicy : public ::testing::Test {
 protected:
  // The request is never sent: tests fill in its response, error and count through Failed and pass
  // it straight to a policy.
  void SetUp() override {
    qev::request::Operation op;
    op.Name = "Probe";
    req_ = qev::request::New(qev::Config{}, {}, qev::request::Handlers{}, nullptr, op, {}, {});
  }
  // The logger is global, so it is removed after each test; otherwise a recorder installed by one
  // test would go on receiving lines from the next.
  void TearDown() override { logfacade::SetGlobalLogger(nullptr); }

  // Failed: the request as after a failed attempt with `status` and error code `code`.
  qev::request::Request& Failed(int status, const std::string& code, int retry_count = 0) {
    // A fresh response for each call, so nothing of an earlier case remains. Status 0 is here a
    // response holding 0, which the policy treats like a missing one.
    req_->HTTPResponse = std::make_shared<qev::http::Response>();
    req_->HTTPResponse->status_code = status;
    // An empty code gives a plain error without any code, so checkIfThrottling finds no QEV error
    // value in it.
    req_->Error = code.empty() ? errors::New("send failed") : qev::qeverr::New(code, "failed");
    req_->RetryCount = retry_count;
    return *req_;
  }

  std::unique_ptr<qev::request::Request> req_;
};

// The 400 rows show that the code is compared exactly, case included: "throttling" is refused by
// the base policy but accepted by custom400Retryer, which does not look at the code. The 403 row
// shows that "Throttling" counts only together with status 400.
TEST_F(RetryPolicy, DecisionsByStatusAndCode) {
  struct Case {
    int status;
    std::string code;  // "" = an error that is no QEV error value
    bool custom;
    bool custom400;
  };
  const Case cases[] = {
      {0, "", false, false},                     // send failure
      {0, "RequestError", false, false},
      {500, "InternalFailure", true, true},
      {501, "", true, true},
      {503, "ServiceUnavailable", true, true},
      {429, "", true, true},
      {429, "TooManyRequestsException", true, true},
      {400, "Throttling", true, true},
      {400, "ThrottlingException", false, true},
      {400, "throttling", false, true},
      {400, "ValidationException", false, true},
      {400, "", false, true},
      {404, "NotFound", false, false},
      {403, "Throttling", false, false},
      {200, "", false, false},
  };
  const customRetryer custom;
  const custom400Retryer custom400;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.code);
    EXPECT_EQ(custom.ShouldRetry(Failed(c.status, c.code)), c.custom);
    EXPECT_EQ(custom400.ShouldRetry(Failed(c.status, c.code)), c.custom400);
  }
}

// Pins the boundary of the count check: with status 500 a count of 5 is still accepted and 6 is
// refused. custom400Retryer reaches the same check through the base class for a status other than
// 400.
TEST_F(RetryPolicy, RetryCountLimit) {
  const customRetryer custom;
  const custom400Retryer custom400;
  EXPECT_EQ(custom.MaxRetries(), 5);
  EXPECT_EQ(custom400.MaxRetries(), 5);
  EXPECT_TRUE(custom.ShouldRetry(Failed(500, "InternalFailure", 5)));
  EXPECT_FALSE(custom.ShouldRetry(Failed(500, "InternalFailure", 6)));
  EXPECT_FALSE(custom400.ShouldRetry(Failed(500, "InternalFailure", 6)));
  // A 400 is answered before the count is looked at.
  EXPECT_TRUE(custom400.ShouldRetry(Failed(400, "ValidationException", 6)));
}

TEST_F(RetryPolicy, LogLines) {
  auto rec = std::make_shared<RecordingLogger>();
  logfacade::SetGlobalLogger(rec);
  EXPECT_FALSE(customRetryer().ShouldRetry(Failed(0, "")));
  // Two lines although the answer is no, since both are written before the count and the status
  // are tested.
  EXPECT_EQ(rec->lines, (std::vector<std::string>{
                            "Request failed due to send failed with error code 0, retrying request...",
                            "Retry count 0"}));
  rec->lines.clear();
  EXPECT_FALSE(customRetryer().ShouldRetry(Failed(500, "InternalFailure", 6)));
  ASSERT_EQ(rec->lines.size(), 3u);
  EXPECT_EQ(rec->lines[1], "Retry count 6");
  EXPECT_EQ(rec->lines[2],
            "Max Retries reached for request, failed with error " + req_->Error.Text());
  rec->lines.clear();
  EXPECT_TRUE(custom400Retryer().ShouldRetry(Failed(400, "ValidationException")));
  EXPECT_TRUE(rec->lines.empty());
  // The draw is asked for n = 8 and returns 0, which RetryRules raises to 1, so the line names 1
  // second and not 0.
  customRetryer([](int64_t) { return int64_t{0}; }).RetryRules(Failed(500, "", 3));
  EXPECT_EQ(rec->lines, std::vector<std::string>{"Retrying request after 1 seconds"});
}

TEST_F(RetryPolicy, DelayBounds) {
  // For each retry count: the range the draw is asked for and the delays for the smallest
  // and largest value drawn.
  struct Case {
    int retry_count;
    int64_t n;
    int64_t low_delay;
    int64_t high_delay;
  };
  // n is 2^retry_count. At count 2 the largest draw, 3, is used as it is; at count 5 it is 31,
  // above maxWaitTime, so the delay is 30. The low delay is 1 in each row because a draw of 0 is
  // raised.
  const Case cases[] = {
      {0, 1, 1, 1},   {1, 2, 1, 1},   {2, 4, 1, 3},    {3, 8, 1, 7},
      {4, 16, 1, 15}, {5, 32, 1, 30}, {6, 64, 1, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_count);
    for (const bool high : {false, true}) {
      // getWaitTime draws only for a positive n, so -1 can't be asked for, and a match with c.n
      // also proves that the draw was called.
      int64_t asked = -1;
      const customRetryer custom([&](int64_t n) {
        asked = n;
        return high ? n - 1 : 0;
      });
      const custom400Retryer custom400([&](int64_t n) { return high ? n - 1 : 0; });
      const auto want = std::chrono::seconds(high ? c.high_delay : c.low_delay);
      EXPECT_EQ(custom.RetryRules(Failed(500, "", c.retry_count)), want);
      EXPECT_EQ(asked, c.n);
      EXPECT_EQ(custom400.RetryRules(Failed(400, "", c.retry_count)), want);
    }
  }
}

// A default-made policy has an empty draw, so getWaitTime falls back to the process-wide
// generator. The values differ from run to run, hence only the bounds are checked.
TEST_F(RetryPolicy, SharedGeneratorStaysInBounds) {
  const customRetryer custom;
  for (int retry_count = 0; retry_count <= 6; ++retry_count) {
    for (int i = 0; i < 50; ++i) {
      const auto delay = custom.RetryRules(Failed(500, "", retry_count));
      EXPECT_GE(delay, std::chrono::seconds(1));
      EXPECT_LE(delay, std::chrono::seconds(30));
      // Count 0 is left out because its delay is 1 second, which is not below 2^0 = 1. At count 1
      // the draws 0 and 1 both give 1 second, below 2.
      if (retry_count > 0) {
        EXPECT_LT(delay, std::chrono::seconds(int64_t{1} << retry_count));
      }
    }
  }
}

// The code is also found when the error is wrapped as a request failure. A plain error whose text
// is "Throttling" does not count, because the text is not a code, and an empty error is simply a
// no.
TEST(CheckIfThrottling, OnlyTheExactCode) {
  EXPECT_TRUE(qevutils::retry::checkIfThrottling(qev::qeverr::New("Throttling", "slow down")));
  EXPECT_TRUE(qevutils::retry::checkIfThrottling(qev::qeverr::NewRequestFailure(
      qev::qeverr::New("Throttling", "slow down"), 400, "req-1")));
  EXPECT_FALSE(qevutils::retry::checkIfThrottling(qev::qeverr::New("ThrottlingException", "x")));
  EXPECT_FALSE(qevutils::retry::checkIfThrottling(errors::New("Throttling")));
  EXPECT_FALSE(qevutils::retry::checkIfThrottling(errors::Error()));
}

}  // namespace

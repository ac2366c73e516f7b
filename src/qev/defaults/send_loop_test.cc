// The send loop with the default chain, the generic client and the default retryer over a
// scripted transport; every wait is a few microseconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qev/client/client.h"
#include "qev/credentials/credentials.h"
#include "qev/defaults/defaults.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "qev/signer/v4/v4.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Step: one scripted exchange: an answer with a status, an error code in its body and an
// optional Retry-After, or a transport failure.
struct Step {
  // Do looks at `failure` first, so a step with a failure never uses its status, code or
  // Retry-After.
  int status = 200;
  std::string code{};
  std::string retry_after{};
  std::optional<qev::http::TransportError> failure{};
};

// The status 0 is never read, because Do returns the failure before it builds a response. `dial`
// is the one flag set here; a caller that needs the time-out flags sets them on the returned step.
Step Fail(std::string message, bool dial = false) {
  qev::http::TransportError t{"Post", "https://svc.example.test/things", std::move(message)};
  t.dial_failed = dial;
  return Step{0, "", "", t};
}

// Replays the script one step per call and records each request with its body before answering, so
// attempts that end in a transport failure are counted in `sent` too.
class ScriptedTransport : public qev::http::Client {
 public:
  explicit ScriptedTransport(std::vector<Step> script) : script_(std::move(script)) {}
  std::expected<qev::http::Response, qev::http::TransportError> Do(
      qev::http::Request& req) override {
    std::lock_guard lock(mu_);
    // The number of requests recorded so far is the index of the next step, so this must run
    // before the push_back. Past the end the last step repeats: a script with a single 500 answers
    // all four attempts. The script needs at least one step, since size() - 1 wraps for an empty
    // one.
    Step s = script_[std::min(sent.size(), script_.size() - 1)];
    // Stores a copy, so the headers of the first attempt can still be compared after the request
    // was signed again for a retry.
    sent.push_back(req);
    // Reading drains the body, so a retry shows the same text only if the send loop supplies the
    // body afresh. A read error is recorded as "?", and a request without a body as empty text.
    bodies.push_back(req.body && !req.no_body ? qev::http::ReadAll(*req.body).value_or("?") : "");
    if (s.failure) return std::unexpected(*s.failure);
    qev::http::Response resp;
    resp.status_code = s.status;
    resp.status = std::to_string(s.status);
    if (!s.retry_after.empty()) resp.header.Set("Retry-After", s.retry_after);
    resp.body = std::make_shared<qev::http::StringReader>(s.code);
    return resp;
  }
  std::vector<qev::http::Request> sent;
  std::vector<std::string> bodies;

 private:
  std::mutex mu_;
  std::vector<Step> script_;
};

// DecodeError: the protocol's error step, reduced to "the body is the error code".
void DecodeError(qev::request::Request& r) {
  // An empty or unreadable body leaves r.Error as the chain had it; the bare {503} step in the
  // table below takes that path.
  std::string code = qev::http::ReadAll(*r.HTTPResponse->body).value_or("");
  if (code.empty()) return;
  r.Error = qev::qeverr::NewRequestFailure(qev::qeverr::New(code, "service said no"),
                                           r.HTTPResponse->status_code, "req-id");
}

// Puts the number of the retrieval into the key ID, so a signed request shows which retrieval its
// credentials came from: AKID1 for the first, AKID2 for the second.
class CountingProvider : public qev::credentials::Provider {
 public:
  qev::credentials::ValueResult Retrieve() override {
    ++retrieved;
    return {{"AKID" + std::to_string(retrieved), "SECRET", "", "Counting"}, {}};
  }
  // Never reports expiry, so a second Retrieve cannot be put down to the provider's own answer
  // here.
  bool IsExpired() const override { return false; }
  int retrieved = 0;
};

// Each Call replaces `transport_` and `req_`, which tests inspect afterwards. `slept_` keeps
// growing over several calls, and `creds_` has to be set before Call to have an effect.
class SendLoopTest : public ::testing::Test {
 protected:
  // Call: one CreateThing call through a client made from the default configuration and
  // chain, with up to `max_retries` retries after microsecond pauses.
  errors::Error Call(std::vector<Step> script, int max_retries = 3,
                     std::function<void(qev::request::Request&)> adjust = nullptr) {
    transport_ = std::make_shared<ScriptedTransport>(std::move(script));
    qev::Config mine;
    mine.WithRegion("qz-north-1").WithHTTPClient(transport_);
    auto retryer = std::make_shared<qev::client::DefaultRetryer>(max_retries);
    retryer->MinRetryDelay = 1us;
    retryer->MaxRetryDelay = 20us;
    retryer->MinThrottleDelay = 2us;
    retryer->MaxThrottleDelay = 40us;
    mine.Retryer = retryer;
    // Records the pause and returns at once, so even a pause of two seconds costs the test no
    // time.
    mine.SleepDelay = [this](std::chrono::nanoseconds d) { slept_.push_back(d); };
    if (creds_) mine.WithCredentials(creds_);

    qev::request::Handlers h = qev::defaults::Handlers();
    // The signing step is added only when a test has set credentials; the other tests add no
    // signer here.
    if (creds_) h.Sign.PushBackNamed(qev::signer::v4::SignRequestHandler);
    h.UnmarshalError.PushBackNamed({"test.DecodeError", DecodeError});
    qev::client::metadata::ClientInfo info;
    info.ServiceName = "svc";
    info.SigningName = "svc";
    info.SigningRegion = "qz-north-1";
    info.Endpoint = "https://svc.example.test";
    auto client = qev::client::New(qev::defaults::Config().Copy({mine}), info, h);
    // Static, so the operation still exists after Call returns, as `req_` does.
    static const qev::request::Operation kOp{.Name = "CreateThing", .HTTPPath = "/things"};
    req_ = client.NewRequest(kOp, {}, {});
    req_->SetStringBody("thing-body");
    // Runs after the request is complete and before Send, so a test can break or replace a single
    // part of it.
    if (adjust) adjust(*req_);
    return req_->Send();
  }
  std::string Code(const errors::Error& err) {
    auto* e = dynamic_cast<const qev::qeverr::Error*>(err.get());
    return e ? e->Code() : "<not an SDK error>";
  }

  std::shared_ptr<ScriptedTransport> transport_;
  std::unique_ptr<qev::request::Request> req_;
  std::vector<std::chrono::nanoseconds> slept_;
  qev::credentials::CredentialsPtr creds_;
};

TEST_F(SendLoopTest, OutcomesOfTheDefaultRetryer) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    // Counts calls of the transport, the first one included; retries and pauses are each one
    // fewer. With the default of 3 retries, an unending 500 gives 1 + 3 = 4 attempts, a RetryCount
    // of 3 and three pauses.
    int attempts;
    const char* code;  // "" for success
  } cases[] = {
      {"success at once", {{200}}, 1, ""},
      {"a 500 is retried", {{500, "InternalFailure"}, {200}}, 2, ""},
      {"a throttling code is retried", {{400, "ThrottlingException"}, {200}}, 2, ""},
      {"a 503 is retried", {{503, "ServiceUnavailable"}, {503}, {200}}, 3, ""},
      {"a permanent error is not", {{400, "ValidationException"}, {200}}, 1, "ValidationException"},
      {"501 is not", {{501, "NotImplemented"}, {200}}, 1, "NotImplemented"},
      {"too many transient errors", {{500, "InternalFailure"}}, 4, "InternalFailure"},
      {"refused connection then success",
       {Fail("dial tcp 127.0.0.1:1: connect: connection refused", true), {200}},
       2,
       ""},
      {"broken pipe then success", {Fail("write tcp a->b: write: broken pipe"), {200}}, 2, ""},
      {"time-out then success",
       {[] {
          // The flags have to be set on a finished step, hence a lambda that is called on the spot
          // inside the table.
          Step s =
              Fail("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
          s.failure->temporary = s.failure->timeout = true;
          return s;
        }(),
        {200}},
       2,
       ""},
      {"reset while reading the answer is not retried",
       {Fail("read tcp a->b: read: connection reset by peer"), {200}},
       1,
       "RequestError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture object, so the pauses of the case before must go or the count
    // below would include them.
    slept_.clear();
    errors::Error err = Call(c.script);
    EXPECT_EQ(transport_->sent.size(), static_cast<size_t>(c.attempts));
    EXPECT_EQ(req_->RetryCount, c.attempts - 1);
    EXPECT_EQ(slept_.size(), static_cast<size_t>(c.attempts - 1));
    // The bound lies just above the largest delay configured in Call, the throttle maximum of
    // 40us.
    for (auto d : slept_) EXPECT_LT(d, 50us);
    if (*c.code == '\0') {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(Code(err), c.code) << err.Text();
    }
    for (const auto& b : transport_->bodies) EXPECT_EQ(b, "thing-body") << "every attempt";
  }
}

TEST_F(SendLoopTest, RequestsCarryTheDefaultChainsHeaders) {
  ASSERT_FALSE(Call({{200}}));
  const auto& sent = transport_->sent[0];
  EXPECT_THAT(sent.header.Get("User-Agent"), StartsWith("qev-sdk-core/1.51.32 ("));
  EXPECT_THAT(sent.header.Get("User-Agent"), HasSubstr("; linux; "));
  // "thing-body" is ten bytes long; the header and the request's own length field must agree on
  // that.
  EXPECT_EQ(sent.header.Get("Content-Length"), "10");
  EXPECT_EQ(sent.content_length, 10);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url.String(), "https://svc.example.test/things");
}

TEST_F(SendLoopTest, RetryAfterOfA429IsAddedToTheThrottleDelay) {
  ASSERT_FALSE(Call({{429, "TooManyRequestsException", "2"}, {200}}));
  ASSERT_EQ(slept_.size(), 1u);
  // The header's 2 seconds come on top of the throttle delay, whose part must lie from the
  // configured minimum of 2us up to, but not including, twice that.
  EXPECT_GE(slept_[0], 2s + 2us);
  EXPECT_LT(slept_[0], 2s + 4us);
  EXPECT_EQ(req_->RetryDelay, slept_[0]);
}

TEST_F(SendLoopTest, ZeroRetriesMakesOneAttempt) {
  // With no retries allowed the first answer is final, and the 200 in the second step is never
  // reached.
  errors::Error err = Call({{500, "InternalFailure"}, {200}}, 0);
  EXPECT_EQ(Code(err), "InternalFailure");
  EXPECT_EQ(transport_->sent.size(), 1u);
}

TEST_F(SendLoopTest, ValidationFailureSendsNothing) {
  errors::Error err =
      Call({{200}}, 3, [](qev::request::Request& r) { r.ClientInfo.Endpoint.clear(); });
  EXPECT_EQ(Code(err), "MissingEndpoint");
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(SendLoopTest, CancelledContextEndsTheCallWithoutRetry) {
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  // Cancelled before Send, yet one attempt is still expected: the scripted transport does not look
  // at the context and simply returns its scripted failure. The call must then report the
  // cancellation and mark itself as not retryable.
  ctx->Cancel();
  errors::Error err = Call({Fail("context canceled"), {200}}, 3,
                           [&](qev::request::Request& r) { r.SetContext(ctx); });
  EXPECT_EQ(Code(err), "RequestCanceled");
  EXPECT_EQ(transport_->sent.size(), 1u);
  EXPECT_EQ(req_->Retryable, std::optional<bool>(false));
}

TEST_F(SendLoopTest, ExpiredTokenFetchesNewCredentialsForTheRetry) {
  auto provider = std::make_shared<CountingProvider>();
  // Must come before Call, which reads `creds_` both for the configuration and for adding the
  // signer.
  creds_ = qev::credentials::NewCredentials(provider);
  ASSERT_FALSE(Call({{400, "ExpiredTokenException"}, {200}}));
  ASSERT_EQ(transport_->sent.size(), 2u);
  EXPECT_THAT(transport_->sent[0].header.Get("Authorization"), HasSubstr("Credential=AKID1/"));
  EXPECT_THAT(transport_->sent[1].header.Get("Authorization"), HasSubstr("Credential=AKID2/"));
  // Exactly one retrieval per attempt: the expired-token answer led to the second one, and the
  // retry was signed with its result.
  EXPECT_EQ(provider->retrieved, 2);
}

}  // namespace

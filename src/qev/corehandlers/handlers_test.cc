/*
 * Runs the core handlers against requests built by the fixture's Make, without any network: a
 * scripted client takes the place of the transport, and small policies, providers and inputs
 * replace the other parts a handler consults. A typical test prepares one request, calls a
 * handler's Fn on it directly and inspects Error, HTTPResponse, Retryable or the headers. Since
 * the handler is called outside its chain, a test sets by hand what an earlier step would have
 * left, such as the error that AfterRetry starts from.
 */
#include "qev/corehandlers/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qev/credentials/credentials.h"
#include "qev/credentials/providers.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Gives null when the error holds no SDK error, so the tests assert a non-null result before they
// read the code or message through it.
const qev::qeverr::Error* Sdk(const errors::Error& err) {
  return dynamic_cast<const qev::qeverr::Error*>(err.get());
}

// ScriptedClient: gives one answer or one transport failure and remembers the request.
class ScriptedClient : public qev::http::Client {
 public:
  std::expected<qev::http::Response, qev::http::TransportError> Do(
      qev::http::Request& req) override {
    // Recorded before the failure check, so a test can inspect the request even when the send
    // fails. It is a copy of what the handler sent, which may differ from r->HTTPRequest.
    seen = req;
    if (failure) return std::unexpected(*failure);
    qev::http::Response resp;
    resp.status_code = 200;
    resp.status = "200 OK";
    resp.body = std::make_shared<qev::http::StringReader>("ok");
    return resp;
  }
  std::optional<qev::http::TransportError> failure;
  qev::http::Request seen;
};

// Policy: a retry policy with a fixed answer and delay that counts its questions.
class Policy : public qev::request::Retryer {
 public:
  Policy(bool retry, std::chrono::nanoseconds delay, int max = 3)
      : retry_(retry), delay_(delay), max_(max) {}
  int MaxRetries() const override { return max_; }
  std::chrono::nanoseconds RetryRules(qev::request::Request&) const override { return delay_; }
  bool ShouldRetry(qev::request::Request&) const override {
    ++asked;
    return retry_;
  }
  mutable int asked = 0;

 private:
  bool retry_;
  std::chrono::nanoseconds delay_;
  int max_;
};

// CountingProvider: static keys that count their retrievals.
class CountingProvider : public qev::credentials::Provider {
 public:
  qev::credentials::ValueResult Retrieve() override {
    ++retrieved;
    return {{"AKID", "SECRET", "", "Counting"}, {}};
  }
  // The provider itself never reports expiry, so an expiry seen in a test comes from an explicit
  // Expire call.
  bool IsExpired() const override { return false; }
  int retrieved = 0;
};

struct ValidatedInput {
  bool ok = true;
  errors::Error Validate() const {
    return ok ? errors::Error()
              : qev::qeverr::New("InvalidParameter", "1 validation error(s) found.");
  }
};
struct PlainInput {};

class CoreHandlersTest : public ::testing::Test {
 protected:
  // Builds a request whose defaults pass the endpoint check, so each test overrides only what it
  // is about. The scripted client is filled in unless the configuration brings its own; a test
  // that wants no client must remove it afterwards. Tests of AfterRetry pass a Policy in place of
  // the null retryer.
  std::unique_ptr<qev::request::Request> Make(
      qev::Config cfg = {}, std::string endpoint = "https://svc.example.test",
      std::string signing_region = "qz-north-1", qev::request::Record params = {},
      std::shared_ptr<const qev::request::Retryer> retryer = nullptr) {
    static const qev::request::Operation kOp{.Name = "Op", .HTTPMethod = "POST", .HTTPPath = "/op"};
    qev::client::metadata::ClientInfo info;
    info.Endpoint = std::move(endpoint);
    info.SigningRegion = std::move(signing_region);
    if (!cfg.HTTPClient) cfg.HTTPClient = client_;
    return qev::request::New(cfg, info, {}, std::move(retryer), kOp, std::move(params), {});
  }
  // GoogleTest builds a new fixture for each test, so a scripted failure does not carry over to
  // the next one.
  std::shared_ptr<ScriptedClient> client_ = std::make_shared<ScriptedClient>();
};

TEST_F(CoreHandlersTest, ValidateEndpointNeedsARegionThenAnEndpoint) {
  // Each row gives the region, the signing region and the endpoint, then the expected code and
  // message. The second row has an endpoint and still fails, which shows that a missing region is
  // enough; the fourth has only a signing region, which satisfies the region check and so gets as
  // far as the endpoint error.
  struct Case {
    const char* name;
    std::optional<std::string> region;
    const char* signing_region;
    const char* endpoint;
    const char* code;  // nullptr: passes
    const char* message;
  } cases[] = {
      {"nothing at all", std::nullopt, "", "", "MissingRegion",
       "could not find region configuration"},
      {"empty region, endpoint known", "", "", "https://svc.example.test", "MissingRegion",
       "could not find region configuration"},
      {"region, no endpoint", "qz-north-1", "", "", "MissingEndpoint",
       "'Endpoint' configuration is required for this service"},
      {"signing region only, no endpoint", std::nullopt, "qz-north-1", "", "MissingEndpoint",
       "'Endpoint' configuration is required for this service"},
      {"region and endpoint", "qz-north-1", "", "https://svc.example.test", nullptr, nullptr},
      {"signing region and endpoint", std::nullopt, "qz-north-1", "https://svc.example.test",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qev::Config cfg;
    cfg.Region = c.region;
    auto r = Make(cfg, c.endpoint, c.signing_region);
    r->Error = {};
    qev::corehandlers::ValidateEndpointHandler.Fn(*r);
    if (c.code == nullptr) {
      EXPECT_FALSE(r->Error) << r->Error.Text();
      continue;
    }
    ASSERT_NE(Sdk(r->Error), nullptr);
    EXPECT_EQ(Sdk(r->Error)->Code(), c.code);
    EXPECT_EQ(Sdk(r->Error)->Message(), c.message);
  }
  EXPECT_EQ(qev::corehandlers::ValidateEndpointHandler.Name, "core.ValidateEndpointHandler");
}

TEST_F(CoreHandlersTest, ValidateParametersRunsTheInputsOwnCheck) {
  ValidatedInput bad{false};
  auto r = Make({}, "https://svc.example.test", "r", qev::request::Record::Ref(&bad));
  qev::corehandlers::ValidateParametersHandler.Fn(*r);
  ASSERT_NE(Sdk(r->Error), nullptr);
  EXPECT_EQ(Sdk(r->Error)->Code(), "InvalidParameter");

  ValidatedInput good;
  r = Make({}, "https://svc.example.test", "r", qev::request::Record::Ref(&good));
  qev::corehandlers::ValidateParametersHandler.Fn(*r);
  EXPECT_FALSE(r->Error);

  PlainInput plain;
  r = Make({}, "https://svc.example.test", "r", qev::request::Record::Ref(&plain));
  qev::corehandlers::ValidateParametersHandler.Fn(*r);
  EXPECT_FALSE(r->Error) << "inputs without a check pass";

  // The record keeps its type but points at nothing. That type has a Validate, so it is the check
  // for a filled record that prevents a call through a null pointer.
  r = Make({}, "https://svc.example.test", "r", qev::request::Record::Ref<ValidatedInput>(nullptr));
  qev::corehandlers::ValidateParametersHandler.Fn(*r);
  EXPECT_FALSE(r->Error) << "an absent input is not validated";
}

TEST_F(CoreHandlersTest, UserAgentNamesTheSdkTheToolchainAndThePlatform) {
  const std::string product = std::string("qev-sdk-core/1.51.32 (") +
                              std::string(qev::corehandlers::ToolchainVersion()) + "; linux; " +
                              std::string(qev::corehandlers::HostArch()) + ")";
#if defined(__x86_64__)
  EXPECT_EQ(qev::corehandlers::HostArch(), "amd64");
#endif
#if defined(__GNUC__) && !defined(__clang__)
  // GCC's own version text, such as 12.2.0, checks the string put together from the three version
  // macros. Clang is excluded because it defines __GNUC__ as well.
  EXPECT_EQ(qev::corehandlers::ToolchainVersion(), std::string("gcc") + __VERSION__);
#endif
  struct Case {
    const char* name;
    const char* existing;
    const char* exec_env;  // nullptr: unset
    std::string want;
  } cases[] = {
      {"fresh request", "", nullptr, product},
      {"after an existing agent", "custom/2.0", nullptr, "custom/2.0 " + product},
      {"with an execution environment", "", "edge-runner", product + " exec-env/edge-runner"},
      {"with an empty execution environment", "", "", product},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exec_env) {
      setenv("QEV_EXECUTION_ENV", c.exec_env, 1);
    } else {
      unsetenv("QEV_EXECUTION_ENV");
    }
    auto r = Make();
    // An agent already present must stay in front, with the SDK's product appended after a space.
    if (*c.existing) r->HTTPRequest->header.Set("User-Agent", c.existing);
    qev::corehandlers::SDKVersionUserAgentHandler.Fn(*r);
    qev::corehandlers::AddQevInternal.Fn(*r);
    qev::corehandlers::AddHostExecEnvUserAgentHander.Fn(*r);
    EXPECT_EQ(r->HTTPRequest->header.Get("User-Agent"), c.want);
  }
  // The environment belongs to the whole process, so the last row's value must not leak into later
  // tests.
  unsetenv("QEV_EXECUTION_ENV");
}

TEST_F(CoreHandlersTest, ContentLengthComesFromTheHeaderOrTheUnreadBody) {
  // The first three rows have a readable five-byte body and still end at 0, because a header that
  // is present decides alone: "0", "lots" and "-4" all fail the test for a length above 0. In the
  // row with 7 bytes of which 2 are read, 7 - 2 leaves 5.
  struct Case {
    const char* name;
    const char* header;  // nullptr: none
    const char* body;
    int64_t skip;      // bytes of the body already read
    const char* want;  // nullptr: no header afterwards
    int64_t length;
  } cases[] = {
      {"header 0", "0", "hello", 0, nullptr, 0},
      {"header not a number", "lots", "hello", 0, nullptr, 0},
      {"negative header", "-4", "hello", 0, nullptr, 0},
      {"header wins over the body", "12", "hello", 0, "12", 12},
      {"body with 5 unread bytes", nullptr, "hello", 0, "5", 5},
      {"body partly read", nullptr, "xxhello", 2, "5", 5},
      {"empty body", nullptr, "", 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Make();
    auto body = std::make_shared<qev::http::StringReader>(c.body);
    // Whence 0 counts from the start, so this puts the reader past the skipped bytes before the
    // request gets it.
    ASSERT_TRUE(body->Seek(c.skip, 0).has_value());
    r->SetReaderBody(body);
    if (c.header) r->HTTPRequest->header.Set("Content-Length", c.header);
    qev::corehandlers::BuildContentLengthHandler.Fn(*r);
    EXPECT_FALSE(r->Error) << r->Error.Text();
    EXPECT_EQ(r->HTTPRequest->content_length, c.length);
    if (c.want) {
      EXPECT_EQ(r->HTTPRequest->header.Get("Content-Length"), c.want);
    } else {
      EXPECT_FALSE(r->HTTPRequest->header.Has("Content-Length"));
    }
  }
}

TEST_F(CoreHandlersTest, ContentLengthFailsWhenTheBodyCannotSeek) {
  class BrokenSeek : public qev::http::StringReader {
   public:
    BrokenSeek() : StringReader("abc") {}
    std::expected<int64_t, std::string> Seek(int64_t off, int whence) override {
      // Only a seek to the end (whence 2) fails. Other seeks still work, so the body can be
      // attached and the failure appears when its length is measured.
      if (whence == 2) return std::unexpected(std::string("seek to end failed"));
      return StringReader::Seek(off, whence);
    }
  };
  auto r = Make();
  r->SetReaderBody(std::make_shared<BrokenSeek>());
  r->Error = {};
  qev::corehandlers::BuildContentLengthHandler.Fn(*r);
  ASSERT_NE(Sdk(r->Error), nullptr);
  EXPECT_EQ(Sdk(r->Error)->Code(), "SerializationError");
  EXPECT_EQ(Sdk(r->Error)->Message(), "failed to get request body's length");
  EXPECT_THAT(r->Error.Text(), HasSubstr("caused by: seek to end failed"));
}

TEST_F(CoreHandlersTest, OldSignaturesAreSignedAgain) {
  auto now = std::chrono::system_clock::now();
  auto signed_creds = qev::credentials::NewStaticCredentials("AKID", "SECRET", "");
  // The limit is five minutes, so the rows sit at four and six. The second row was created ten
  // minutes ago but signed four minutes ago and is left alone, because a signing time wins over
  // the creation time. Rows without a signing time are judged by their creation.
  struct Case {
    const char* name;
    qev::credentials::CredentialsPtr creds;
    std::optional<std::chrono::system_clock::time_point> last_signed;
    std::chrono::system_clock::time_point created;
    bool resigned;
  } cases[] = {
      {"signed six minutes ago", signed_creds, now - 6min, now, true},
      {"signed four minutes ago", signed_creds, now - 4min, now - 10min, false},
      {"never signed, made six minutes ago", signed_creds, std::nullopt, now - 6min, true},
      {"never signed, made just now", signed_creds, std::nullopt, now, false},
      {"anonymous, whatever the age", qev::credentials::AnonymousCredentials(), now - 10min,
       now - 10min, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qev::Config cfg;
    cfg.Credentials = c.creds;
    auto r = Make(cfg);
    int signs = 0;
    r->Handlers.Sign.PushBack([&](qev::request::Request&) { ++signs; });
    ASSERT_FALSE(r->Build());
    // Both times are set after Build, so nothing done while building can overwrite them.
    r->Time = c.created;
    r->LastSignedAt = c.last_signed.value_or(std::chrono::system_clock::time_point{});
    ::testing::internal::CaptureStdout();
    qev::corehandlers::ValidateReqSigHandler.Fn(*r);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(signs, c.resigned ? 1 : 0);
    EXPECT_EQ(out, c.resigned ? "request expired, resigning\n" : "");
  }
}

TEST_F(CoreHandlersTest, SendRecordsTheAnswer) {
  auto r = Make();
  qev::corehandlers::SendHandler.Fn(*r);
  EXPECT_FALSE(r->Error);
  ASSERT_NE(r->HTTPResponse, nullptr);
  EXPECT_EQ(r->HTTPResponse->status_code, 200);
  // The client sees a null body and a cleared marker because the handler altered a copy; the
  // request keeps its marker, as the check on IsNoBody below shows.
  EXPECT_EQ(client_->seen.body, nullptr) << "the empty-body marker sends no body";
  EXPECT_FALSE(client_->seen.no_body);
  EXPECT_TRUE(client_->seen.follow_redirects);
  EXPECT_TRUE(qev::request::IsNoBody(*r->HTTPRequest)) << "the request's own stays as it was";

  r = Make();
  // The other reason for a copy: with a real body only the redirect setting differs, and the
  // payload must still arrive.
  r->DisableFollowRedirects = true;
  r->SetStringBody("payload");
  qev::corehandlers::SendHandler.Fn(*r);
  EXPECT_FALSE(client_->seen.follow_redirects);
  ASSERT_NE(client_->seen.body, nullptr);
  EXPECT_EQ(qev::http::ReadAll(*client_->seen.body).value_or(""), "payload");
}

TEST_F(CoreHandlersTest, SendFailuresBecomeSdkErrorsWithAResponse) {
  qev::http::TransportError reset{"Post", "https://svc.example.test/op",
                                  "read tcp a->b: read: connection reset by peer"};
  // No digits lead this message, so it takes the path to an ordinary send error and not to a
  // status.
  client_->failure = reset;
  auto r = Make();
  qev::corehandlers::SendHandler.Fn(*r);
  ASSERT_NE(r->HTTPResponse, nullptr);
  EXPECT_EQ(r->HTTPResponse->status_code, 0);
  EXPECT_EQ(qev::http::ReadAll(*r->HTTPResponse->body).value_or("x"), "");
  ASSERT_NE(Sdk(r->Error), nullptr);
  EXPECT_EQ(Sdk(r->Error)->Code(), "RequestError");
  EXPECT_EQ(r->Error.Text(),
            "RequestError: send request failed\ncaused by: Post \"https://svc.example.test/op\": "
            "read tcp a->b: read: connection reset by peer");
  // Left open, so that AfterRetry asks the retry policy.
  EXPECT_FALSE(r->Retryable.has_value());

  // The same failure once the request's context has ended.
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  // The context has ended before the send. Its reason becomes the cause in the expected text
  // below, and the transport's method and URL no longer appear there.
  ctx->Cancel();
  client_->failure->message = "context canceled";
  client_->failure->canceled = true;
  r = Make();
  r->SetContext(ctx);
  qev::corehandlers::SendHandler.Fn(*r);
  ASSERT_NE(Sdk(r->Error), nullptr);
  EXPECT_EQ(Sdk(r->Error)->Code(), "RequestCanceled");
  EXPECT_EQ(r->Error.Text(),
            "RequestCanceled: request context canceled\ncaused by: context canceled");
  EXPECT_EQ(r->Retryable, std::optional<bool>(false));
  EXPECT_EQ(r->HTTPResponse->status_code, 0);
}

TEST_F(CoreHandlersTest, FailureCarryingAStatusBecomesThatAnswer) {
  client_->failure = qev::http::TransportError{"Get", "https://svc.example.test/op",
                                               "301 response missing Location header"};
  auto r = Make();
  qev::corehandlers::SendHandler.Fn(*r);
  // No error yet: the failure has become a response, and the status check run below is what
  // rejects it.
  EXPECT_FALSE(r->Error);
  ASSERT_NE(r->HTTPResponse, nullptr);
  EXPECT_EQ(r->HTTPResponse->status_code, 301);
  EXPECT_EQ(r->HTTPResponse->status, "301 Moved Permanently");
  EXPECT_EQ(qev::http::ReadAll(*r->HTTPResponse->body).value_or("x"), "");
  qev::corehandlers::ValidateResponseHandler.Fn(*r);
  ASSERT_NE(Sdk(r->Error), nullptr);
  EXPECT_EQ(Sdk(r->Error)->Code(), "UnknownError");

  // The digits give 5*100 + 9*10 + 9 = 599. Three leading digits are enough to count as a status,
  // and with no phrase for the code the status text stays empty.
  client_->failure->message = "599 odd";
  r = Make();
  qev::corehandlers::SendHandler.Fn(*r);
  EXPECT_EQ(r->HTTPResponse->status_code, 599);
  EXPECT_EQ(r->HTTPResponse->status, "") << "a code without a reason phrase";
}

TEST_F(CoreHandlersTest, SendWithoutAnHttpClientFailsClearly) {
  auto r = Make();
  // Removed after Make, which would have filled in the scripted client.
  r->Config.HTTPClient = nullptr;
  qev::corehandlers::SendHandler.Fn(*r);
  ASSERT_NE(Sdk(r->Error), nullptr);
  EXPECT_EQ(Sdk(r->Error)->Code(), "RequestError");
  EXPECT_THAT(r->Error.Text(), HasSubstr("no HTTP client configured"));
  ASSERT_NE(r->HTTPResponse, nullptr);
}

TEST_F(CoreHandlersTest, ResponseCheckPassesOnly1To299) {
  // The rows sit on both sides of the border between 299 and 300, and 0 stands for a send that
  // brought nothing back.
  struct Case {
    int status;
    bool passes;
  } cases[] = {{200, true},  {204, true},  {299, true}, {0, false},
               {300, false}, {404, false}, {500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto r = Make();
    r->HTTPResponse = std::make_shared<qev::http::Response>();
    r->HTTPResponse->status_code = c.status;
    // Only the status 0 row starts with an error, as after a failed send; it must come back as the
    // cause. The other failing rows must have an empty cause.
    r->Error =
        c.status == 0 ? qev::qeverr::New("RequestError", "send request failed") : errors::Error();
    qev::corehandlers::ValidateResponseHandler.Fn(*r);
    if (c.passes) {
      EXPECT_FALSE(r->Error);
      continue;
    }
    ASSERT_NE(Sdk(r->Error), nullptr);
    EXPECT_EQ(Sdk(r->Error)->Code(), "UnknownError");
    EXPECT_EQ(Sdk(r->Error)->Message(), "unknown error");
    EXPECT_EQ(Sdk(r->Error)->OrigErr().Text(),
              c.status == 0 ? "RequestError: send request failed" : "");
  }
}

TEST_F(CoreHandlersTest, AfterRetryWaitsCountsAndClears) {
  std::vector<std::chrono::nanoseconds> slept;
  qev::Config cfg;
  cfg.SleepDelay = [&](std::chrono::nanoseconds d) { slept.push_back(d); };
  auto policy = std::make_shared<Policy>(true, 7us);
  auto r = Make(cfg, "https://svc.example.test", "r", {}, policy);
  r->Error = qev::qeverr::New("RequestError", "send request failed");
  qev::corehandlers::AfterRetryHandler.Fn(*r);
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(r->RetryCount, 1);
  EXPECT_EQ(r->RetryDelay, 7us);
  EXPECT_EQ(r->Retryable, std::optional<bool>(true));
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{7us}));
  EXPECT_EQ(policy->asked, 1);
}

TEST_F(CoreHandlersTest, AfterRetryKeepsAnEarlierDecisionUnlessEnforced) {
  auto policy = std::make_shared<Policy>(true, 0ns);
  qev::Config cfg;
  cfg.SleepDelay = [](std::chrono::nanoseconds) {};
  auto r = Make(cfg, "https://svc.example.test", "r", {}, policy);
  r->Error = qev::qeverr::New("RequestError", "send request failed");
  // Stands for a decision made by an earlier step, as SendHandler does on cancellation. The policy
  // would say yes, so the error that stays shows the earlier decision held.
  r->Retryable = false;
  qev::corehandlers::AfterRetryHandler.Fn(*r);
  EXPECT_EQ(policy->asked, 0);
  EXPECT_TRUE(r->Error) << "no retry: the error stays";
  EXPECT_EQ(r->RetryCount, 0);

  // Retryable is still false from the first run; now the policy is asked all the same and its yes
  // replaces that decision.
  r->Config.EnforceShouldRetryCheck = true;
  qev::corehandlers::AfterRetryHandler.Fn(*r);
  EXPECT_EQ(policy->asked, 1);
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(r->RetryCount, 1);

  // Retries used up: WillRetry says no.
  auto spent = std::make_shared<Policy>(true, 0ns, 1);
  r = Make(cfg, "https://svc.example.test", "r", {}, spent);
  // One retry done and one allowed: the policy still says yes, but WillRetry refuses, so the error
  // stays and the count does not move.
  r->RetryCount = 1;
  r->Error = qev::qeverr::New("RequestError", "send request failed");
  qev::corehandlers::AfterRetryHandler.Fn(*r);
  EXPECT_TRUE(r->Error);
  EXPECT_EQ(r->RetryCount, 1);
}

TEST_F(CoreHandlersTest, AfterRetryStopsWhenTheContextEndsDuringTheWait) {
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  ctx->Cancel();
  // With an hour's delay the test could not finish in reasonable time unless the ended context
  // cuts the sleep short.
  auto r = Make({}, "https://svc.example.test", "r", {}, std::make_shared<Policy>(true, 1h));
  r->SetContext(ctx);
  r->Error = qev::qeverr::New("RequestError", "send request failed");
  qev::corehandlers::AfterRetryHandler.Fn(*r);
  ASSERT_NE(Sdk(r->Error), nullptr);
  EXPECT_EQ(r->Error.Text(),
            "RequestCanceled: request context canceled\ncaused by: context canceled");
  EXPECT_EQ(r->Retryable, std::optional<bool>(false));
  EXPECT_EQ(r->RetryCount, 0);

  // With SleepDelay in place of the cancellable sleep, the context does not stop the retry.
  qev::Config cfg;
  // Returns at once, so the hour is not waited for here either. The context is still the cancelled
  // one, yet the retry goes ahead.
  cfg.SleepDelay = [](std::chrono::nanoseconds) {};
  r = Make(cfg, "https://svc.example.test", "r", {}, std::make_shared<Policy>(true, 1h));
  r->SetContext(ctx);
  r->Error = qev::qeverr::New("RequestError", "send request failed");
  qev::corehandlers::AfterRetryHandler.Fn(*r);
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(r->RetryCount, 1);
}

TEST_F(CoreHandlersTest, AfterRetryExpiresCredentialsAfterAnExpiredToken) {
  auto provider = std::make_shared<CountingProvider>();
  auto creds = qev::credentials::NewCredentials(provider);
  ASSERT_FALSE(creds->Get().err);
  qev::Config cfg;
  cfg.Credentials = creds;
  cfg.SleepDelay = [](std::chrono::nanoseconds) {};
  // The order matters because both rounds share the same credentials: the timeout must leave them
  // valid, and only then does the expired token make them stale.
  for (const char* code : {"RequestTimeout", "ExpiredToken"}) {
    SCOPED_TRACE(code);
    auto r = Make(cfg, "https://svc.example.test", "r", {}, std::make_shared<Policy>(true, 0ns));
    r->Error = qev::qeverr::New(code, "failed");
    qev::corehandlers::AfterRetryHandler.Fn(*r);
    EXPECT_FALSE(r->Error);
    EXPECT_EQ(r->RetryCount, 1);
    EXPECT_EQ(creds->IsExpired(), std::string(code) == "ExpiredToken");
  }
  // The provider is asked again because of the expiry, which brings its count from 1 to 2.
  ASSERT_FALSE(creds->Get().err);
  EXPECT_EQ(provider->retrieved, 2) << "the next signing fetches new credentials";
}

TEST(StatusText, GivesTheStandardReasonPhrases) {
  EXPECT_EQ(qev::corehandlers::StatusText(301), "Moved Permanently");
  EXPECT_EQ(qev::corehandlers::StatusText(429), "Too Many Requests");
  EXPECT_EQ(qev::corehandlers::StatusText(503), "Service Unavailable");
  EXPECT_EQ(qev::corehandlers::StatusText(299), "");
}

}  // namespace

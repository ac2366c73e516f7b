// The signed, retried backend request: the retry decision and waits as tables, then whole
// calls against the loopback HTTPS stand-in, which checks every request's signature. Waits
// are recorded, never slept.
#include "qevutils/sigvApi/sigvApiCore/sigvApiCore.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "fakes/log_capture.h"
#include "loopback/loopback.h"
#include "tls/https_server.h"
#include "qev/credentials/providers.h"

namespace {

namespace core = qevutils::sigvApi::sigvApiCore;
namespace lb = testing::loopback;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The header is set only when a pointer is given, so an empty text still makes a Retry-After
// header that is present but blank. It is stored under a lower-case name, which DefaultBackoff has
// to find all the same.
qev::http::Response Answer(int status, const char* retry_after = nullptr) {
  qev::http::Response r;
  r.status_code = status;
  if (retry_after) r.header.Set("retry-after", retry_after);
  return r;
}

// Calls the policy directly with one of its two pointers null, as its contract asks, so no
// connection is made.
TEST(DefaultRetryPolicy, ByStatusAndTransportFailure) {
  struct Case {
    int status;  // -1: the transport failed with `message`
    std::string message;
    bool retry;
  };
  // 501 lies inside the range from 500 up and is still refused, while 599 shows that the range
  // does not end at the familiar codes. The failed exchanges differ in their message alone, so the
  // decision hangs on that wording: a changed text for redirects, scheme or certificate would turn
  // a final failure into a retried one.
  const Case cases[] = {
      {200, "", false},
      {302, "", false},
      {404, "", false},
      {429, "", true},
      {0, "", true},
      {500, "", true},
      {501, "", false},
      {503, "", true},
      {599, "", true},
      {-1, "dial tcp 127.0.0.1:1: connect: connection refused", true},
      {-1, "net/http: timeout awaiting response headers", true},
      {-1, "stopped after 10 redirects", false},
      {-1, "unsupported protocol scheme \"ftp\"", false},
      {-1, "tls: failed to verify certificate: SSL certificate problem: self-signed certificate", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status >= 0 ? std::to_string(c.status) : c.message);
    // Status 0 is an answer that gets retried, so the split is at >= 0 and a negative number marks
    // a transport failure.
    if (c.status >= 0) {
      const auto resp = Answer(c.status);
      EXPECT_EQ(core::DefaultRetryPolicy(&resp, nullptr), c.retry);
    } else {
      const qev::http::TransportError err{.op = "Get", .url = "https://x", .message = c.message};
      EXPECT_EQ(core::DefaultRetryPolicy(nullptr, &err), c.retry);
    }
  }
}

// Without a usable Retry-After the wait is 100 ms * 2^attempt: 100, 200, 400, and then 800 held at
// 500.
TEST(DefaultBackoff, ExponentialOrRetryAfterCappedAtTheAttemptLimit) {
  struct Case {
    int attempt;
    int status;
    const char* retry_after;
    nanoseconds limit;
    nanoseconds want;
  };
  // Attempt 40 guards the arithmetic: 100 ms is 10^8 ns, and times 2^40 that is about 1.1 * 10^20,
  // past what 64 bits hold, so the bound must take effect before the product is formed. A "0" is a
  // valid wait and beats the 400 ms of attempt 2. The twenty nines must end at the 30 s limit
  // rather than wrap. Refused texts fall back to the 200 ms of attempt 1.
  const Case cases[] = {
      {0, 500, nullptr, seconds(30), milliseconds(100)},
      {1, 500, nullptr, seconds(30), milliseconds(200)},
      {2, 500, nullptr, seconds(30), milliseconds(400)},
      {3, 500, nullptr, seconds(30), milliseconds(500)},
      {40, 500, nullptr, seconds(30), milliseconds(500)},
      {0, 503, "2", seconds(30), seconds(2)},
      {2, 429, "0", seconds(30), seconds(0)},
      {0, 429, "3600", seconds(30), seconds(30)},
      {0, 503, "99999999999999999999", seconds(30), seconds(30)},
      {0, 503, "3600", nanoseconds(0), seconds(3600)},  // no limit: no cap
      {0, 500, "2", seconds(30), milliseconds(100)},   // only 429 and 503 carry a wait
      {1, 503, "-1", seconds(30), milliseconds(200)},
      {1, 503, "1.5", seconds(30), milliseconds(200)},
      {1, 503, "Wed, 21 Oct 2015 07:28:00 GMT", seconds(30), milliseconds(200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.attempt << " " << c.status << " "
                                      << (c.retry_after ? c.retry_after : "-"));
    const auto resp = Answer(c.status, c.retry_after);
    EXPECT_EQ(core::DefaultBackoff(c.attempt, &resp, c.limit), c.want);
  }
  // A null answer stands for a transport failure, which has no header to read, so attempt 2 waits
  // the exponential 400 ms.
  EXPECT_EQ(core::DefaultBackoff(2, nullptr, seconds(30)), milliseconds(400));
}

// A Retry-After text is taken only as plain decimal digits (leading zeros too); a number past
// a billion seconds waits a billion. Without a limit the wait shows the seconds read; a text
// that is not taken leaves the first exponential wait.
TEST(DefaultBackoff, RetryAfterTextsTakenAsWholeSeconds) {
  // A text that is taken gives whole seconds, so 100 ms cannot be mistaken for one.
  const nanoseconds not_taken = milliseconds(100);
  // A billion seconds is 10^18 ns, which fits a signed 64-bit count (about 9.2 * 10^18); ten
  // billion would not. The ceiling therefore keeps the conversion to nanoseconds from overflowing
  // even when no limit is given.
  const nanoseconds held = seconds(1'000'000'000);
  struct Case {
    std::string text;
    nanoseconds want;
  };
  // The rows sit on both sides of the edges: 999999999 is the last value below the ceiling, and
  // the two 19-digit numbers are the largest signed 64-bit value and the one after it. The twenty
  // nines followed by "x" show that reaching the ceiling must not end the scan early, since a
  // later character that is no digit still spoils the whole text.
  const Case cases[] = {
      {"0", seconds(0)},
      {"7", seconds(7)},
      {"007", seconds(7)},
      {"0000000000000000000000000005", seconds(5)},
      {"999999999", seconds(999'999'999)},
      {"1000000000", held},
      {"1000000001", held},
      {"9223372036854775807", held},
      {"9223372036854775808", held},
      {"99999999999999999999", held},
      {std::string(100, '9'), held},
      {"", not_taken},
      {"+5", not_taken},
      {"-0", not_taken},
      {" 5", not_taken},
      {"5 ", not_taken},
      {"5s", not_taken},
      {"1e3", not_taken},
      {"0x10", not_taken},
      {"1_000", not_taken},
      {"1,5", not_taken},
      {"99999999999999999999x", not_taken},
      {"\xd9\xa5", not_taken},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // 503 is one of the two statuses whose Retry-After is read; with any other the table would
    // show only the exponential wait.
    const auto resp = Answer(503, c.text.c_str());
    EXPECT_EQ(core::DefaultBackoff(0, &resp, nanoseconds(0)), c.want);
  }
  // Of two Retry-After values the first counts.
  qev::http::Response two = Answer(429, "4");
  two.header.Add("Retry-After", "9");
  EXPECT_EQ(core::DefaultBackoff(0, &two, nanoseconds(0)), seconds(4));
}

// CallFixture: a stand-in that checks signatures and a handle to it whose waits are recorded.
class CallFixture : public ::testing::Test {
 protected:
  CallFixture() { Reset(); }

  // Reset: a fresh stand-in and no waits recorded.
  void Reset() {
    svc_ = std::make_unique<lb::LoopbackService>("rangefold-test");
    waits_.clear();
  }

  std::shared_ptr<core::SigVAPI> Handle(
      std::string path_and_query = "/checkversion?ProductVersion=2.1.0",
      std::shared_ptr<const std::map<std::string, std::string>> header = nullptr,
      qev::credentials::CredentialsPtr creds = nullptr) {
    core::ClientOptions options;
    options.transport.extra_roots_pem = svc_->ca().cert_pem();
    options.transport.disable_proxy = true;
    // The lambda keeps a pointer to the fixture, so a handle must not be called after the fixture
    // is gone. It returns at once, which lets the retry tests run without real delays.
    options.sleep = [this](nanoseconds d) { waits_.push_back(d); };
    if (!creds) creds = qev::credentials::NewStaticCredentials(lb::kAccessKeyID, lb::kSecretKey, "");
    // The 10 s are also the cap on a Retry-After wait, and AttemptsAndWaits counts on that number.
    return core::NewSigVAPIHandle(std::move(creds), svc_->url() + path_and_query, "GET",
                                  lb::kRegion, "rangefold-test", seconds(10), std::move(header),
                                  options);
  }

  std::unique_ptr<lb::LoopbackService> svc_;
  // One entry per wait, in order. A wait lies between two attempts, so a call that made n attempts
  // leaves n - 1 entries.
  std::vector<nanoseconds> waits_;
};

// The header name goes in with odd capitals and is looked up as "X-Custom-Trace", the canonical
// form that updateRequestWithHeader writes.
TEST_F(CallFixture, SignedOnceWithExtraHeadersAndTheAnswerReturned) {
  svc_->Push({.status = 200, .body = R"({"Success":true})"});
  auto header = std::make_shared<const std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"x-custom-TRACE", "t-1"}});
  // The signer writes the query in its canonical form, a blank as "%20".
  auto resp = Handle("/checkversion?A=1&B=x+y", header)->Call();
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status_code, 200);
  // The answer comes back with its body still to be read, so the text is checked only after
  // ReadAll has drained it.
  auto body = qev::http::ReadAll(*resp->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"Success":true})");

  const auto got = svc_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/checkversion?A=1&B=x%20y");
  EXPECT_EQ(got[0].signature_problem, "");
  EXPECT_EQ(got[0].Header("X-Custom-Trace"), "t-1");
  // Only the start is compared, because what follows the key id in the credential changes from run
  // to run.
  EXPECT_TRUE(got[0].Header("Authorization").starts_with("QEV4-HMAC-SHA256 Credential=AKIDLOOPBACKTEST/"));
  // The default credentials have an empty session token, which must leave the token header out
  // altogether rather than send it blank.
  EXPECT_FALSE(got[0].HasHeader("X-Prv-Security-Token"));
  EXPECT_TRUE(waits_.empty());
}

// The counterpart of the empty token above: "tok-1" has to arrive in its header, and the signature
// must still verify with it there.
TEST_F(CallFixture, SessionTokenIsSigned) {
  svc_->Push({.status = 200});
  auto creds = qev::credentials::NewStaticCredentials(lb::kAccessKeyID, lb::kSecretKey, "tok-1");
  auto resp = Handle("/checkversion", nullptr, creds)->Call();
  ASSERT_TRUE(resp) << resp.error().Text();
  const auto got = svc_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].signature_problem, "");
  EXPECT_EQ(got[0].Header("X-Prv-Security-Token"), "tok-1");
}

// Runs whole calls through the retry loop and checks the result, the number of requests and the
// exact waits together.
TEST_F(CallFixture, AttemptsAndWaits) {
  struct Case {
    std::string name;
    std::vector<lb::Reply> replies;
    int want_status;  // 0: the unreachable error
    size_t want_attempts;
    std::vector<nanoseconds> want_waits;
  };
  // After the fourth 500 there is no further wait, and the caller gets the unreachable error
  // instead of that last answer. Retry-After "2" replaces the 100 ms of the first retry, while
  // "120" is cut to the handle's 10 s. 404, 501 and 400 are final, so they come back as ordinary
  // answers after one request.
  const std::vector<Case> cases = {
      {"three 500 then 200",
       {{.status = 500}, {.status = 500}, {.status = 500}, {.status = 200}},
       200, 4, {milliseconds(100), milliseconds(200), milliseconds(400)}},
      {"four 500", {{.status = 500}, {.status = 500}, {.status = 500}, {.status = 500}},
       0, 4, {milliseconds(100), milliseconds(200), milliseconds(400)}},
      {"503 with Retry-After",
       {{.status = 503, .headers = {{"Retry-After", "2"}}}, {.status = 200}},
       200, 2, {seconds(2)}},
      {"429 with a Retry-After past the time limit",
       {{.status = 429, .headers = {{"Retry-After", "120"}}}, {.status = 204}},
       204, 2, {seconds(10)}},
      {"404", {{.status = 404, .body = "no"}}, 404, 1, {}},
      {"501", {{.status = 501}}, 501, 1, {}},
      {"400", {{.status = 400}}, 400, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts below are per case, so requests and waits from the case before must be gone.
    Reset();
    for (const lb::Reply& r : c.replies) svc_->Push(r);
    auto resp = Handle()->Call();
    if (c.want_status == 0) {
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().Text(), core::kUnreachable);
    } else {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->status_code, c.want_status);
    }
    const auto got = svc_->received();
    EXPECT_EQ(got.size(), c.want_attempts);
    // The request is signed once and then resent, so the repeats must verify just as the first one
    // does.
    for (const auto& r : got) EXPECT_EQ(r.signature_problem, "");
    EXPECT_EQ(waits_, c.want_waits);
  }
}

// Goes through the ways a call can fail in the order Call meets them: address or signing problems
// before anything is sent, then exchanges that bring no answer.
TEST_F(CallFixture, FailuresBeforeOrWithoutAnAnswer) {
  // Credentials that cannot be retrieved: the signing error, nothing sent.
  auto broken = qev::credentials::NewCredentials(std::make_shared<qev::credentials::ErrorProvider>(
      errors::New("no keys here"), "ErrorProvider"));
  auto resp = Handle("/checkversion", nullptr, broken)->Call();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), "signing HTTP request with QEV creds failed with error : (no keys here)");
  EXPECT_TRUE(svc_->received().empty());

  // An address that cannot be parsed: the parser's text.
  auto bad = core::NewSigVAPIHandle(qev::credentials::NewStaticCredentials("a", "b", ""),
                                    "https://h/%zz", "GET", "r", "s", seconds(1), nullptr);
  // This handle has the default options and so a real sleep, but parsing fails before the retrying
  // client is reached. The expected text is taken from the parser itself, so its wording is not
  // fixed here.
  resp = bad->Call();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), qev::http::Url::Parse("https://h/%zz").error());

  // No connection: four attempts, then the unreachable error.
  std::string closed_url;
  {
    lb::LoopbackService gone;
    closed_url = gone.url();
  }
  core::ClientOptions options;
  options.transport.disable_proxy = true;
  options.sleep = [this](nanoseconds d) { waits_.push_back(d); };
  auto refused = core::NewSigVAPIHandle(qev::credentials::NewStaticCredentials("a", "b", ""),
                                        closed_url + "/checkversion", "GET", "r", "s",
                                        seconds(5), nullptr, options);
  resp = refused->Call();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), core::kUnreachable);
  // Three waits mean four attempts. The count relies on the two failures above having recorded
  // none.
  EXPECT_EQ(waits_.size(), 3u);

  // A server certificate that is not trusted: given up at once.
  waits_.clear();
  svc_->Push({.status = 200});
  options.transport.extra_roots_pem.clear();
  auto untrusted = core::NewSigVAPIHandle(qev::credentials::NewStaticCredentials("a", "b", ""),
                                          svc_->url() + "/checkversion", "GET", "r", "s",
                                          seconds(5), nullptr, options);
  resp = untrusted->Call();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), core::kUnreachable);
  EXPECT_TRUE(waits_.empty());
}

// A custom CA bundle that cannot be read, or trusted roots that are no PEM: the handle's calls
// fail with the fixed text, and why is logged once, when the handle is made.
TEST_F(CallFixture, UnusableTrustedRootsAreLoggedOnceAndCallsFailAsUnreachable) {
  // The one folder serves two rows: it is itself the path that is no file, and the parent of a
  // file that does not exist.
  const std::string folder = ::testing::TempDir();
  struct Case {
    const char* name;
    std::string bundle;  // QEV_CA_BUNDLE; "" : the roots below are given instead
    std::string roots;
    std::string want_cause;  // the end of the logged line; "" : only that there is one
  };
  const Case cases[] = {
      {"a bundle file that is not there", folder + "/no-such-ca.pem", "",
       folder + "/no-such-ca.pem (QEV_CA_BUNDLE): no such file or directory"},
      {"a bundle that is a folder", folder, "", folder + " (QEV_CA_BUNDLE): is a directory"},
      {"roots that are no PEM", "", "not a certificate", ""},
  };
  const std::string prefix = "error: the harness backend client cannot make its HTTPS transport: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable belongs to the whole process and is read while the handle is made, so it must
    // be set or removed before that, and it is removed again after the calls to keep it from later
    // cases and tests.
    if (c.bundle.empty()) {
      ::unsetenv("QEV_CA_BUNDLE");
    } else {
      ::setenv("QEV_CA_BUNDLE", c.bundle.c_str(), 1);
    }
    // Must exist before the handle, because the cause is logged while the handle is being made.
    testing_fakes::LogCapture logs;
    core::ClientOptions options;
    options.transport.extra_roots_pem = c.roots;
    options.transport.disable_proxy = true;
    options.sleep = [this](nanoseconds d) { waits_.push_back(d); };
    auto api = core::NewSigVAPIHandle(qev::credentials::NewStaticCredentials("a", "b", ""),
                                      svc_->url() + "/checkversion", "GET", "r", "s", seconds(5),
                                      nullptr, options);
    // Two calls, so that a line logged per call would show up in the count of one below.
    for (int call = 0; call < 2; ++call) {
      auto resp = api->Call();
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().Text(), core::kUnreachable);
    }
    ::unsetenv("QEV_CA_BUNDLE");
    EXPECT_TRUE(svc_->received().empty());
    const auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    // Some cause must follow the prefix, even for the row that does not fix its wording.
    EXPECT_GT(lines[0].size(), prefix.size()) << lines[0];
    if (!c.want_cause.empty()) {
      EXPECT_TRUE(lines[0].ends_with(c.want_cause)) << lines[0];
    }
  }
}

// The handler takes 400 ms against a limit of 100 ms per attempt, so no attempt can finish in time
// and all four are used up.
TEST(SigVAPICall, AnAttemptThatOutrunsTheTimeLimitIsRetriedThenGivenUp) {
  testing::tls::TestCa ca;
  // Atomic because the handler runs on the server's threads. It is declared before the server, so
  // it is destroyed after it and a late handler still finds it alive.
  std::atomic<int> attempts{0};
  testing::tls::HttpsServer slow(ca, [&](const httplib::Request&, httplib::Response& res) {
    ++attempts;
    std::this_thread::sleep_for(milliseconds(400));
    res.set_content("{}", "application/json");
  });
  core::ClientOptions options;
  options.transport.extra_roots_pem = ca.cert_pem();
  options.transport.disable_proxy = true;
  std::vector<nanoseconds> waits;
  options.sleep = [&](nanoseconds d) { waits.push_back(d); };
  auto api = core::NewSigVAPIHandle(qev::credentials::NewStaticCredentials("a", "b", ""),
                                    slow.url() + "/checkversion", "GET", "r", "s",
                                    milliseconds(100), nullptr, options);
  auto resp = api->Call();
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), core::kUnreachable);
  EXPECT_EQ(waits.size(), 3u);  // four attempts
  // Only a lower bound holds: the client may give up on an attempt before the handler is entered,
  // so the waits are what count the attempts.
  EXPECT_GE(attempts.load(), 1);
}

}  // namespace

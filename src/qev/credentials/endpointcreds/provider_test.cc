/*
 * Runs the provider against a real HTTP server on loopback. A test sets the server's status and
 * body with Answer, builds a provider with Make, retrieves, and collects the received requests
 * with Take. That lets it check both ends: the value, error chain and expiry on one side, the
 * request target and headers on the other. The server answers on its own thread, so the state it
 * shares with the test is guarded by a mutex.
 */
#include "qev/credentials/endpointcreds/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"
#include "qev/defaults/defaults.h"
#include "qev/http/curl_client.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"

namespace {

using testing_fakes::Code;
using testing_fakes::Message;

using namespace std::chrono_literals;
using qev::credentials::endpointcreds::NewProviderClient;
using qev::credentials::endpointcreds::Provider;
using ::testing::HasSubstr;

// Cause: the error under a "failed to load credentials" error.
errors::Error Cause(const errors::Error& err) {
  // The cast gives null for an error of another type, and the result is then an empty error, so a
  // later check fails without a crash here.
  auto* e = dynamic_cast<const qev::qeverr::Error*>(err.get());
  return e ? e->OrigErr() : errors::Error();
}

// Seen: what the endpoint stand-in received.
struct Seen {
  std::string target;
  std::string accept;
  // Optional, so that a header that was not sent can be told from one sent empty.
  std::optional<std::string> authorization;
};

// EndpointStandIn: a credentials endpoint on loopback answering every GET with `status` and
// `body`.
class EndpointStandIn {
 public:
  EndpointStandIn() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Runs on a server thread while the test thread may be in Answer or Take.
      std::lock_guard lock(mu_);
      Seen s;
      s.target = req.target;
      s.accept = req.get_header_value("Accept");
      if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
      seen_.push_back(s);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Binding before the thread starts gives port_ its value for url(). The wait below ensures
    // that the server is running before a test sends to it or the destructor stops it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, which lets the join finish. Destroying a std::thread
  // that is still joinable would end the program.
  ~EndpointStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view target = "/creds") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // Hands over the list and leaves it empty, so a second call shows only the requests made since
  // the first.
  std::vector<Seen> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  httplib::Server server_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::vector<Seen> seen_;
  int port_ = 0;
  std::thread thread_;
};

// Formats in UTC with whole seconds; a caller that compares the time later has to drop the
// fraction itself.
std::string Iso(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class EndpointProviderTest : public ::testing::Test {
 protected:
  // With retries off, a failure case such as the 500 answer is not repeated, and counting requests
  // stays meaningful.
  void SetUp() override {
    cfg_ = qev::defaults::Config();
    cfg_.HTTPClient = testing::loopback::DirectHTTPClient();
    cfg_.MaxRetries = 0;
  }
  // Uses cfg_ as it is at the call, so a test that changes the configuration must do so before
  // calling this.
  std::shared_ptr<Provider> Make(std::string url,
                                 std::vector<qev::credentials::endpointcreds::Option> opts = {}) {
    return NewProviderClient(cfg_, qev::defaults::Handlers(), std::move(url), opts);
  }

  EndpointStandIn ep_;
  qev::Config cfg_;
};

// Left without its closing brace, so that a test can append either "}" or an Expiration member
// first. The lower-case "accesskeyid" also exercises the case-insensitive decoding.
constexpr const char* kKeys = R"({"accesskeyid":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN")";

TEST_F(EndpointProviderTest, WithoutExpirationNeverExpires) {
  ep_.Answer(200, std::string(kKeys) + "}");
  // The "%20" would reveal any decoding or re-encoding of the query on the way.
  auto p = Make(ep_.url("/v2/creds?id=7&x=a%20b"));
  EXPECT_TRUE(p->IsExpired()) << "a new provider is expired";
  auto got = p->Retrieve();
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value,
            (qev::credentials::Value{"AKID", "SECRET", "TOKEN", "CredentialsEndpointProvider"}));
  EXPECT_FALSE(p->IsExpired());

  auto seen = ep_.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v2/creds?id=7&x=a%20b") << "path and query unchanged";
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_FALSE(seen[0].authorization.has_value()) << "an empty token sends no header";

  // Static for the provider's life, even after a response with an expiration.
  ep_.Answer(200, std::string(kKeys) + R"(,"Expiration":"2001-01-01T00:00:00Z"})");
  ASSERT_FALSE(p->Retrieve().err);
  // The expiration just received is long past, so the expiry alone would answer true; only the
  // static flag keeps this false.
  EXPECT_FALSE(p->IsExpired());
}

TEST_F(EndpointProviderTest, ExpirationLessTheWindow) {
  // Cut to whole seconds because Iso writes no fraction; otherwise the comparison with ExpiresAt
  // would fail.
  const auto exp =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() + 10min);
  ep_.Answer(200, std::string(kKeys) + R"(,"Expiration":")" + Iso(exp) + "\"}");
  auto p = Make(ep_.url(), {[](Provider& p) { p.ExpiryWindow = 5min; }});
  auto creds = qev::credentials::NewCredentials(p);
  ASSERT_FALSE(creds->Get().err);
  EXPECT_EQ(p->ExpiresAt(), exp - 5min);
  EXPECT_FALSE(p->IsExpired());
  // Replaces the provider's clock. With a start at 12:00 the expiration is 12:10 and the window
  // moves it to 12:05; the clock now reads 12:05:01, so the value is expired although the
  // endpoint's own time is still ahead.
  p->CurrentTime = [&] { return exp - 5min + 1s; };
  EXPECT_TRUE(p->IsExpired());
}

TEST_F(EndpointProviderTest, AuthorizationValue) {
  ep_.Answer(200, std::string(kKeys) + "}");
  std::atomic<int> calls = 0;
  auto p = Make(ep_.url(), {[&](Provider& p) {
                  p.AuthorizationToken = "fixed-token";
                  p.AuthorizationTokenProvider =
                      std::make_shared<qev::credentials::endpointcreds::TokenProviderFunc>(
                          [&]() -> errors::Result<std::string> {
                            // The counter makes each token different, which shows that the
                            // function is asked again on every retrieval and its answer is not
                            // kept.
                            return "Bearer from-file-" + std::to_string(++calls);
                          });
                }});
  ASSERT_FALSE(p->Retrieve().err);
  ASSERT_FALSE(p->Retrieve().err);
  auto seen = ep_.Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer from-file-1") << "sent unchanged, the function wins";
  EXPECT_EQ(seen[1].authorization, "Bearer from-file-2");

  // The same fixed value as above is sent once no token provider is set.
  auto fixed = Make(ep_.url(), {[](Provider& p) { p.AuthorizationToken = "fixed-token"; }});
  ASSERT_FALSE(fixed->Retrieve().err);
  seen = ep_.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "fixed-token");
}

TEST_F(EndpointProviderTest, RefusedTokensSendNothing) {
  ep_.Answer(200, std::string(kKeys) + "}");
  // `opt` brings about the refusal, and `cause` is the full text of the error underneath the
  // provider's own.
  struct Case {
    const char* name;
    qev::credentials::endpointcreds::Option opt;
    std::string cause;
  };
  // The first row is what reading a token file with a final newline would give. The second would
  // start a new header line if it were sent as it is.
  const Case cases[] = {
      {"file with final newline",
       [](Provider& p) {
         p.AuthorizationTokenProvider =
             std::make_shared<qev::credentials::endpointcreds::TokenProviderFunc>(
                 []() -> errors::Result<std::string> { return "token\n"; });
       },
       "authorization token contains invalid newline sequence"},
      {"carriage return in the fixed value",
       [](Provider& p) { p.AuthorizationToken = "a\rX-Injected: 1"; },
       "authorization token contains invalid newline sequence"},
      {"token function fails",
       [](Provider& p) {
         p.AuthorizationTokenProvider =
             std::make_shared<qev::credentials::endpointcreds::TokenProviderFunc>(
                 []() -> errors::Result<std::string> {
                   return errors::Unexpected(errors::New("no file"));
                 });
       },
       "get authorization token: no file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto p = Make(ep_.url(), {k.opt});
    auto got = p->Retrieve();
    ASSERT_TRUE(got.err);
    EXPECT_EQ(Code(got.err), "CredentialsEndpointError");
    EXPECT_EQ(Message(got.err), "failed to load credentials");
    EXPECT_EQ(Cause(got.err).Text(), k.cause);
    // Comparing the whole value shows that the key and token fields stayed empty.
    EXPECT_EQ(got.value, qev::credentials::Value{.ProviderName = "CredentialsEndpointProvider"});
    // The server stands ready with good keys, so an empty list proves that the refusal came before
    // anything was sent.
    EXPECT_TRUE(ep_.Take().empty());
  }
}

TEST_F(EndpointProviderTest, Failures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string cause_code, cause_message;
    int cause_status;  // -1: not a request failure
  };
  // A readable error body gives a plain error with the endpoint's code, hence -1. An unreadable
  // one keeps its HTTP status, as 404 and 502 show. The 200 rows fail in the success decoder,
  // including the one with a number where a text belongs.
  const Case cases[] = {
      {"error body", 403, R"({"code":"AccessDenied","message":"not this task"})", "AccessDenied",
       "not this task", -1},
      {"error body in other case", 500, R"({"Code":"Oops","MESSAGE":"m"})", "Oops", "m", -1},
      {"empty error body", 404, "", "SerializationError", "failed to decode error message", 404},
      {"non-JSON error body", 502, "<html>", "SerializationError", "failed to decode error message",
       502},
      {"success body not JSON", 200, "creds!", "SerializationError",
       "failed to decode endpoint credentials", -1},
      {"empty success body", 200, "", "SerializationError", "failed to decode endpoint credentials",
       -1},
      {"wrong member type", 200, R"({"AccessKeyId":1})", "SerializationError",
       "failed to decode endpoint credentials", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ep_.Answer(k.status, k.body);
    // A new provider for each row, so the expiry check at the end cannot be influenced by an
    // earlier row.
    auto p = Make(ep_.url());
    auto got = p->Retrieve();
    ASSERT_TRUE(got.err);
    EXPECT_EQ(Code(got.err), "CredentialsEndpointError");
    errors::Error cause = Cause(got.err);
    EXPECT_EQ(Code(cause), k.cause_code);
    EXPECT_EQ(Message(cause), k.cause_message);
    // The cast gives null for a plain error, which becomes the table's -1.
    auto* rf = dynamic_cast<const qev::qeverr::RequestFailure*>(cause.get());
    EXPECT_EQ(rf ? rf->StatusCode() : -1, k.cause_status);
    EXPECT_TRUE(p->IsExpired()) << "a failure leaves the provider expired";
  }
}

TEST_F(EndpointProviderTest, AnswerBodiesAreReadUpToTheirBound) {
  constexpr size_t kMax = qev::credentials::endpointcreds::kMaxResponseBodyBytes;
  // JsonOfSize: a credentials body of exactly `size` bytes (blank padding inside the object).
  auto json_of_size = [](size_t size) {
    std::string body = std::string(kKeys) + "}";
    // The padding goes in just before the closing brace. The bare object has 65 bytes, so the
    // bound of 1048576 needs 1048511 blanks. `size` must not be smaller than the bare object, or
    // the unsigned subtraction would wrap around.
    body.insert(body.size() - 1, std::string(size - body.size(), ' '));
    return body;
  };
  // The two success rows differ by a single byte, which pins the bound itself as still accepted.
  // The error row shows that the failure decoder has the same limit.
  struct Case {
    const char* name;
    int status;
    size_t size;
    std::string cause_message;  // "" for a retrieval that succeeds
  } cases[] = {
      {"success body at the bound", 200, kMax, ""},
      {"success body past the bound", 200, kMax + 1, "failed to decode endpoint credentials"},
      {"error body past the bound", 500, kMax + 1, "failed to decode error message"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ep_.Answer(k.status, json_of_size(k.size));
    auto got = Make(ep_.url())->Retrieve();
    if (k.cause_message.empty()) {
      ASSERT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value.SecretAccessKey, "SECRET");
      continue;
    }
    ASSERT_TRUE(got.err);
    errors::Error cause = Cause(got.err);
    EXPECT_EQ(Code(cause), "SerializationError");
    EXPECT_EQ(Message(cause), k.cause_message);
    // The reason lies below the "SerializationError", so it is looked for in the cause's full text
    // and not in its message.
    EXPECT_THAT(cause.Text(), HasSubstr("body is larger than 1048576 bytes"));
  }
}

TEST_F(EndpointProviderTest, NoEndpointOrNoServer) {
  // The provider can be made without an endpoint; the validation step reports it only on
  // retrieval.
  auto empty = Make("");
  auto got = empty->Retrieve();
  ASSERT_TRUE(got.err);
  EXPECT_EQ(Code(Cause(got.err)), "MissingEndpoint");

  std::string dead_url;
  {
    // Lives just long enough to obtain a port. Once the block ends its server is stopped, so a
    // connection to that URL finds nobody listening.
    EndpointStandIn gone;
    dead_url = gone.url();
  }
  auto refused = Make(dead_url)->Retrieve();
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(Code(refused.err), "CredentialsEndpointError");
  EXPECT_EQ(Code(Cause(refused.err)), "RequestError");
}

TEST_F(EndpointProviderTest, DebugDumpsNeverShowSecrets) {
  // Gathers every logged value into one text that can be searched for the secrets.
  struct Lines : qev::Logger {
    void Log(const std::vector<qev::LogValue>& values) override {
      std::lock_guard lock(mu);
      for (const auto& v : values) text += qev::LogValueText(v) + "\n";
    }
    std::mutex mu;
    std::string text;
  };
  ep_.Answer(200, std::string(kKeys) + "}");
  auto logger = std::make_shared<Lines>();
  cfg_.Logger = logger;
  // Asks for bodies as well, so the keys would show up if the response dump included them.
  cfg_.LogLevel = qev::LogDebugWithHTTPBody;
  auto p = Make(ep_.url(), {[](Provider& p) { p.AuthorizationToken = "auth-secret-value"; }});
  ASSERT_FALSE(p->Retrieve().err);
  EXPECT_THAT(logger->text, HasSubstr("Authorization: <masked>"));
  // Proves that the response was dumped at all; without it, the missing "SECRET" below could just
  // mean that nothing was logged.
  EXPECT_THAT(logger->text, HasSubstr("200 OK"));
  EXPECT_EQ(logger->text.find("auth-secret-value"), std::string::npos) << logger->text;
  EXPECT_EQ(logger->text.find("SECRET"), std::string::npos) << logger->text;
  auto seen = ep_.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "auth-secret-value") << "what is sent is not changed";
}

TEST_F(EndpointProviderTest, NullContextIsAFault) {
  auto p = Make(ep_.url());
  // Unlike the other failures tested here, this one is thrown and not returned in the result.
  EXPECT_THROW((void)p->RetrieveWithContext(nullptr), std::invalid_argument);
}

}  // namespace

/*
 * Runs CurlClient against live TLS servers on loopback and checks both ends of each exchange: what
 * the caller gets back and what arrived on the wire. Tests on the shared fixture use one HTTP
 * server per test, whose handler picks its answer by path and records each request under a lock.
 * The tests outside it bring their own servers, some of them raw scripted ones that cut
 * connections at chosen points. Proxy variables are cleared before a client is made, because the
 * client reads them at creation. Clients are set to go away before their servers, so that kept
 * connections do not hold up a server's stop.
 */
#include "qev/http/curl_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env/scoped_env.h"
#include "tls/connect_proxy.h"
#include "tls/https_server.h"
#include "tls/raw_tls_server.h"
#include "tls/test_ca.h"

namespace {

using qev::http::CurlClient;
using qev::http::Request;
using qev::http::Response;
using qev::http::TransportError;
using ::testing::HasSubstr;
using testing::tls::RawTlsServer;
using testing::tls::TlsConn;

// Opts: client options with the given fields set (designated initializers leave the others
// to their defaults, which this compiler warns about).
struct Opts {
  // The options being built up; the setters below change it in place and the conversion operator
  // hands out a copy.
  CurlClient::Options o;
  // Each setter returns the same object, so calls chain on a temporary, as in
  // Opts().roots(pem).only_roots().
  Opts& timeout(std::chrono::milliseconds v) { o.timeout = v; return *this; }
  Opts& disable_proxy(bool v) { o.disable_proxy = v; return *this; }
  Opts& roots(std::string v) { o.extra_roots_pem = std::move(v); return *this; }
  // Leaves extra_roots_pem alone. Used without roots() it describes a client that trusts nothing,
  // which Create is expected to refuse.
  Opts& only_roots() { o.replace_system_roots = true; return *this; }
  // Takes both halves at once; a test that needs a certificate without its key passes an empty
  // text for the key.
  Opts& cert(std::string c, std::string k) { o.client_cert_pem = std::move(c); o.client_key_pem = std::move(k); return *this; }
  // Implicit on purpose of use: a finished chain can be passed straight to Create or stored in an
  // Options field. The copy outlives the temporary builder.
  operator CurlClient::Options() const { return o; }
};

// Seen: what the server stand-in received.
struct Seen {
  std::string method;
  std::string target;
  // A multimap keeps repeated header lines apart, so a header sent twice shows up as two entries.
  // Lookups in it are case-sensitive, so tests must spell names as they went over the wire.
  std::multimap<std::string, std::string> headers;
  std::string body;
  // The client's port as the server saw it. Two requests with the same value came over the same
  // connection, which is how the tests recognise reuse.
  int remote_port = 0;
};

// Copies what the tests look at out of the server library's request, so that the result stays
// valid after the handler has returned. The headers start empty and are filled by the loop.
Seen Record(const httplib::Request& req) {
  Seen s{req.method, req.target, {}, req.body, req.remote_port};
  for (const auto& [k, v] : req.headers) {
    // The server library adds the peer's address as pseudo headers.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    s.headers.emplace(k, v);
  }
  return s;
}

// Gate: lets a handler wait until the test lets it go (bounded, so a server always stops).
class Gate {
 public:
  // Called by the handler to tell the test that its request has reached the server. The flag stays
  // set, so a test that starts waiting later returns at once.
  void Arrive() {
    std::lock_guard lock(mu_);
    arrived_ = true;
    cv_.notify_all();
  }
  void WaitArrived() {
    std::unique_lock lock(mu_);
    // The result is dropped: after 20 seconds the caller goes on as if the handler had arrived,
    // and the test's own checks then have to show the failure.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_; });
  }
  // WaitOpen: true when the gate was opened, false when the wait ran out.
  bool WaitOpen() {
    std::unique_lock lock(mu_);
    // wait_for with a predicate returns the predicate's final value, so a gate opened before the
    // wait began gives true without waiting.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }
  // Opening is permanent; there is no way to shut the gate again. Both present waiters and later
  // ones pass.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // Guards both flags; they are set and tested on different threads.
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

using testing_env::ScopedEnv;

// Covers both spellings of the three variables, since the client looks at both. Call it before the
// client is created and keep the result in a local for the whole test.
ScopedEnv NoProxyEnv() {
  return ScopedEnv({{"HTTPS_PROXY", std::nullopt},
                    {"https_proxy", std::nullopt},
                    {"HTTP_PROXY", std::nullopt},
                    {"http_proxy", std::nullopt},
                    {"NO_PROXY", std::nullopt},
                    {"no_proxy", std::nullopt}});
}

// Builds a request that tests then adjust field by field. A non-empty body sets three things
// together: the reader, its exact length and a get_body that can renew it. An empty body sets none
// of them. The URL must be one that parses, as the result is dereferenced unchecked.
Request MakeRequest(std::string method, const std::string& url, std::string body = "") {
  Request req;
  req.method = std::move(method);
  req.url = *qev::http::Url::Parse(url);
  if (!body.empty()) {
    req.body = std::make_shared<qev::http::StringReader>(body);
    req.content_length = static_cast<int64_t>(body.size());
    // Captures the text by value, so the function works after MakeRequest has returned and each
    // call gives a new reader that starts at the first byte. That is what lets a redirect or a
    // resend send the body again.
    req.get_body = [body]() -> std::expected<std::shared_ptr<qev::http::Reader>, std::string> {
      return std::make_shared<qev::http::StringReader>(body);
    };
  }
  return req;
}

// Reads what is left of the body, so bytes a test has already read are not in the result. A read
// failure becomes a text in angle brackets, which makes a comparison with the expected body fail
// and print the reason.
std::string BodyOf(const Response& r) {
  auto all = qev::http::ReadAll(*r.body);
  return all ? *all : "<error: " + all.error() + ">";
}

class CurlClientTest : public ::testing::Test {
 protected:
  // One CA is made for the whole suite; each test's server is built from it and Client() trusts it
  // by default.
  static void SetUpTestSuite() { ca_ = new testing::tls::TestCa(); }
  static void TearDownTestSuite() { delete ca_; }

  // googletest makes a new fixture object for each test, so the server, the recorded requests and
  // the flaky counter start afresh. The handler captures this fixture, so the server must be gone
  // before the members it uses.
  void SetUp() override {
    server_ = std::make_unique<testing::tls::HttpsServer>(
        *ca_, [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
  }
  void TearDown() override {
    // Comes first because a handler may still be waiting in /stall; left shut, the gate would hold
    // that handler until its 20-second limit.
    gate_.Open();
    client_.reset();  // its kept connections first, so that the server stops at once
    server_.reset();
  }

  // Makes a client that trusts the suite's CA unless the options say otherwise. When creation
  // fails the test is marked failed and the result is null.
  std::shared_ptr<CurlClient> Client(CurlClient::Options o = {}) {
    // The CA is filled in only when the caller gave no roots and did not ask for extra_roots_pem
    // alone, so a deliberate choice of trust is left as it is.
    if (o.extra_roots_pem.empty() && !o.replace_system_roots) o.extra_roots_pem = ca_->cert_pem();
    auto c = CurlClient::Create(o);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return c.value_or(nullptr);
  }

  // Returns a copy taken under the lock, as server threads may be adding entries. An expression
  // like seen().back() refers into a temporary, so keep a copy of the element if it is needed
  // after that statement.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Runs on the server's threads, possibly several at once. The request is recorded before the
  // answer is made, so once Do has returned an answer the matching entry is already in seen_.
  void Handle(const httplib::Request& req, httplib::Response& res) {
    {
      // The inner block gives the lock up before the answer is chosen. Holding it longer would
      // deadlock in /flaky, which takes the same non-recursive mutex, and would block seen() while
      // /stall waits.
      std::lock_guard lock(mu_);
      seen_.push_back(Record(req));
    }
    if (req.path == "/ok") {
      res.set_header("X-Answer", "yes");
      res.set_content("hello", "text/plain");
    } else if (req.path == "/flaky") {
      std::lock_guard lock(mu_);
      // The first request gets the 500 and later ones the 200. Had the client repeated a failed
      // request by itself, the test would see "second" where it expects the error.
      if (flaky_calls_++ == 0) {
        res.status = 500;
        res.set_content("{\"message\":\"try again\"}", "application/json");
      } else {
        res.set_content("second", "text/plain");
      }
    } else if (req.path == "/throttle") {
      res.status = 429;
      res.set_header("Retry-After", "5");
      res.set_content("slow down", "text/plain");
    } else if (req.path == "/stall") {
      // Tells the test that the request is in, then holds the answer back. Until the gate opens or
      // the wait runs out, the client has received no header.
      gate_.Arrive();
      gate_.WaitOpen();
      res.set_content("late", "text/plain");
    } else if (req.path == "/redirect307") {
      res.status = 307;
      // A relative Location, which the client has to resolve against the URL it just requested.
      res.set_header("Location", "/echo");
    } else if (req.path == "/redirect302") {
      res.status = 302;
      // An absolute Location on the same host and port, so credentials are expected to survive
      // this redirect.
      res.set_header("Location", server_->url() + "/echo");
    } else if (req.path == "/redirect-other-host") {
      res.status = 302;
      // Leads to the same server under another name. The port is unchanged, so the host name alone
      // makes this a redirect to a different host.
      res.set_header("Location", "https://localhost:" + std::to_string(server_->port()) + "/echo");
    } else if (req.path == "/redirect-loop") {
      res.status = 302;
      // Points back to itself, so following it ends only at the client's own limit.
      res.set_header("Location", "/redirect-loop");
    } else {
      // Any other path, /echo among them, answers with the method, a blank and the body. A GET
      // without a body therefore gives "GET " with the blank at its end.
      res.set_content(req.method + " " + req.body, "text/plain");
    }
  }

  static testing::tls::TestCa* ca_;
  // Guards seen_ and flaky_calls_, which the server's threads change while the test thread may be
  // reading.
  std::mutex mu_;
  std::vector<Seen> seen_;
  int flaky_calls_ = 0;
  Gate gate_;
  std::unique_ptr<testing::tls::HttpsServer> server_;
  // Held here rather than in a local so that TearDown can drop the client, and its kept
  // connections, before it stops the server.
  std::shared_ptr<CurlClient> client_;
};

testing::tls::TestCa* CurlClientTest::ca_ = nullptr;

TEST_F(CurlClientTest, SendsExactlyTheRequestAsBuilt) {
  auto env = NoProxyEnv();
  client_ = Client();
  Request req = MakeRequest("POST", server_->url() + "/ok", "payload");
  req.header.Set("X-Qev-Date", "20240101T000000Z");
  req.header.Set("Content-Type", "application/x-prv-json-1.1");
  req.header.Set("User-Agent", "qev-sdk-core/1.51.32");
  // The length is given here as well as in content_length, which MakeRequest set to 7 for
  // "payload". The header comparison below fails if both end up on the wire.
  req.header.Set("Content-Length", "7");
  auto resp = client_->Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(resp->status, "200 OK");
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  EXPECT_EQ(resp->header.Get("X-Answer"), "yes");
  EXPECT_EQ(resp->header.Get("Content-Type"), "text/plain");
  // The length of "hello", taken from the answer's Content-Length header.
  EXPECT_EQ(resp->content_length, 5);
  EXPECT_EQ(BodyOf(*resp), "hello");

  ASSERT_EQ(seen().size(), 1u);
  Seen s = seen()[0];
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.body, "payload");
  std::multimap<std::string, std::string> want = {
      {"Host", server_->url().substr(8)},
      {"Content-Length", "7"},
      {"Content-Type", "application/x-prv-json-1.1"},
      {"User-Agent", "qev-sdk-core/1.51.32"},
      {"X-Qev-Date", "20240101T000000Z"},
  };
  EXPECT_EQ(s.headers, want) << "no header of the transport's own may be added";
}

// An HTTP error status is an answer and not a transport failure: 500 and 429 must come back as
// responses with their headers and bodies, for the caller to judge.
TEST_F(CurlClientTest, EveryAnswerReachesTheCallerIntact) {
  auto env = NoProxyEnv();
  client_ = Client();
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* header;
    const char* value;
  } cases[] = {
      {"/flaky", 500, "{\"message\":\"try again\"}", "Content-Type", "application/json"},
      {"/flaky", 200, "second", "Content-Type", "text/plain"},
      {"/throttle", 429, "slow down", "Retry-After", "5"},
  };
  // The order of the rows matters, since the first two use the same path and the server changes
  // its answer after the first call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request req = MakeRequest("GET", server_->url() + c.path);
    auto resp = client_->Do(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(resp->status_code, c.status);
    EXPECT_EQ(resp->header.Get(c.header), c.value);
    EXPECT_EQ(BodyOf(*resp), c.body);
  }
}

TEST_F(CurlClientTest, EscapedPathAndQueryArriveUnchanged) {
  auto env = NoProxyEnv();
  client_ = Client();
  // Targets that URL normalisation would alter: escaped slashes, dot segments, doubled slashes, a
  // parameter without a value and lower-case escapes. By default libcurl would squash
  // "/x/../y/./z" to "/y/z".
  const char* targets[] = {"/a%2Fb/c%20d", "/x/../y/./z", "//double//slash", "/q?b=2&a=%2F&c",
                           "/%7Etilde/%e2%82%ac"};
  for (const char* t : targets) {
    SCOPED_TRACE(t);
    Request req = MakeRequest("GET", server_->url() + t);
    // Makes sure the URL type itself kept the text, so that a mismatch at the server can be put
    // down to the transport.
    ASSERT_EQ(req.url.RequestUri(), t);
    auto resp = client_->Do(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(seen().back().target, t);
  }
}

TEST_F(CurlClientTest, HostOverrideAndEmptyBodies) {
  auto env = NoProxyEnv();
  client_ = Client();
  Request req = MakeRequest("GET", server_->url() + "/echo");
  // Changes the Host header alone. The connection still goes to the address in the URL, which is
  // why the test server receives the request.
  req.host = "service.qev.test";
  ASSERT_TRUE(client_->Do(req).has_value());
  EXPECT_EQ(seen().back().headers.find("Host")->second, "service.qev.test");

  // A POST without a body still says so; a GET says nothing; the no-body marker wins over
  // a reader that is set.
  Request post = MakeRequest("POST", server_->url() + "/echo");
  ASSERT_TRUE(client_->Do(post).has_value());
  EXPECT_EQ(seen().back().headers.count("Content-Length"), 1u);
  EXPECT_EQ(seen().back().headers.find("Content-Length")->second, "0");
  // MakeRequest gives this GET a reader and a length of 7; the flag set next must outweigh both,
  // so neither a length nor any byte may arrive.
  Request get = MakeRequest("GET", server_->url() + "/echo", "ignored");
  get.no_body = true;
  auto got = client_->Do(get);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(seen().back().headers.count("Content-Length"), 0u);
  EXPECT_EQ(seen().back().body, "");

  // A reader of unknown length goes out in chunks.
  Request chunked = MakeRequest("PUT", server_->url() + "/echo", "streamed");
  // A negative length means unknown. The reader is still there, so the client has to send until
  // the reader ends, and the server must put the chunks together to the same 8 bytes.
  chunked.content_length = -1;
  auto resp = client_->Do(chunked);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(BodyOf(*resp), "PUT streamed");
}

TEST_F(CurlClientTest, KeptConnectionIsReused) {
  auto env = NoProxyEnv();
  client_ = Client();
  // The bodies are never read here. These requests do not ask for streaming, so Do has read each
  // answer whole and the connection is free again when it returns.
  for (int i = 0; i < 3; ++i) {
    Request req = MakeRequest("GET", server_->url() + "/ok");
    ASSERT_TRUE(client_->Do(req).has_value());
  }
  auto s = seen();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].remote_port, s[1].remote_port);
  EXPECT_EQ(s[1].remote_port, s[2].remote_port);
}

TEST_F(CurlClientTest, APooledHandleSendsEachExchangesOwnUrlAndHeaders) {
  // One handle serves every exchange in turn: each must go out with its own URL and header
  // lines, whether the last exchange had the same ones, others, or far longer ones.
  auto env = NoProxyEnv();
  client_ = Client();
  struct Step {
    // Each step compares with the one before it: the same request again, another target, a much
    // longer header, a shorter one, or none. Going from 5000 bytes to 1 would show leftovers of
    // the longer line, and going from 10 to none would show a header that was not cleared.
    const char* target;
    size_t note_bytes;  // the length of the X-Note header's value (0: no such header)
  } steps[] = {
      {"/ok", 0},   {"/ok", 0},       {"/echo?x=1", 3000}, {"/ok", 10},
      {"/ok", 10},  {"/echo?x=1", 0}, {"/echo?x=2", 5000}, {"/echo?x=2", 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.target);
    Request req = MakeRequest("GET", server_->url() + step.target);
    const std::string note(step.note_bytes, 'n');
    if (step.note_bytes != 0) req.header.Set("X-Note", note);
    ASSERT_TRUE(client_->Do(req).has_value());
    // A copy, because seen() returns a temporary vector.
    const Seen last = seen().back();
    EXPECT_EQ(last.target, step.target);
    // Counts the header as well as comparing its value, so a line left over from the previous
    // exchange is noticed on steps that set none.
    EXPECT_EQ(last.headers.count("X-Note"), step.note_bytes != 0 ? 1u : 0u);
    if (step.note_bytes != 0) {
      EXPECT_EQ(last.headers.find("X-Note")->second, note);
    }
  }
}

TEST_F(CurlClientTest, ManyThreadsShareOneClient) {
  auto env = NoProxyEnv();
  client_ = Client();
  std::vector<std::thread> threads;
  // The threads only count successes and the main thread checks the sum, so a failed exchange
  // shows as a total below 6 times 5, or 30.
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // A different body for each request, such as "t3i2". An answer delivered to the wrong
        // thread would not match and would not be counted.
        std::string body = "t" + std::to_string(t) + "i" + std::to_string(i);
        Request req = MakeRequest("POST", server_->url() + "/echo", body);
        auto resp = client_->Do(req);
        if (resp && BodyOf(*resp) == "POST " + body) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 30);
}

TEST_F(CurlClientTest, RedirectsFollowTheRequestsChoice) {
  auto env = NoProxyEnv();
  client_ = Client();
  // 307 keeps the method and sends the body again through get_body.
  Request req = MakeRequest("PUT", server_->url() + "/redirect307", "again");
  auto resp = client_->Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(BodyOf(*resp), "PUT again");

  // 302 turns a POST into a GET without a body.
  Request post = MakeRequest("POST", server_->url() + "/redirect302", "dropped");
  resp = client_->Do(post);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  // The echo shows both changes at once: the method has become GET, and nothing follows the blank.
  EXPECT_EQ(BodyOf(*resp), "GET ");

  // Not following gives the redirect itself.
  Request stay = MakeRequest("GET", server_->url() + "/redirect307");
  // With following switched off a redirect is an ordinary answer, so its status and its Location
  // header reach the caller untouched.
  stay.follow_redirects = false;
  resp = client_->Do(stay);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status_code, 307);
  EXPECT_EQ(resp->header.Get("Location"), "/echo");

  // A 307 whose body cannot be made again is handed back as it is.
  Request once = MakeRequest("POST", server_->url() + "/redirect307", "once");
  // The first send still works, as the reader is in place; what is missing is a way to produce the
  // body a second time. The client then returns the 307 and not an error.
  once.get_body = nullptr;
  resp = client_->Do(once);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status_code, 307);

  Request loop = MakeRequest("GET", server_->url() + "/redirect-loop");
  resp = client_->Do(loop);
  ASSERT_FALSE(resp.has_value());
  // Running into the limit is a failure of the exchange, so no response comes back, not even the
  // last redirect.
  EXPECT_THAT(resp.error().message, HasSubstr("stopped after 10 redirects"));
}

TEST_F(CurlClientTest, RedirectToAnotherHostDropsTheCredentials) {
  auto env = NoProxyEnv();
  client_ = Client();
  struct Case {
    const char* path;
    const char* host;  // of the request that follows the redirect
    bool kept;
  } cases[] = {
      {"/redirect302", "127.0.0.1", true},
      {"/redirect-other-host", "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request req = MakeRequest("GET", server_->url() + c.path);
    req.header.Set("Authorization", "QEV4-HMAC-SHA256 Credential=AKID/...");
    req.header.Set("X-Prv-Security-Token", "session-token");
    req.header.Set("X-Prv-Date", "20240101T000000Z");
    auto resp = client_->Do(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(BodyOf(*resp), "GET ");
    // The last recorded entry is the request that followed the redirect; the one before it is the
    // redirecting request, which carried the credentials.
    Seen s = seen().back();
    EXPECT_EQ(s.target, "/echo");
    // The Host header must name the new target and not the host the request started with. The port
    // is part of it because it is not the default one.
    EXPECT_EQ(s.headers.find("Host")->second,
              std::string(c.host) + ":" + std::to_string(server_->port()));
    EXPECT_EQ(s.headers.count("Authorization"), c.kept ? 1u : 0u);
    EXPECT_EQ(s.headers.count("X-Prv-Security-Token"), c.kept ? 1u : 0u);
    EXPECT_EQ(s.headers.count("X-Prv-Date"), 1u) << "other headers go along";
  }
}

TEST_F(CurlClientTest, CancelledContextAbortsTheExchange) {
  auto env = NoProxyEnv();
  client_ = Client();
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  // Cancels from a second thread once the handler has the request, so the cancellation falls while
  // Do is waiting for headers. If the request never arrived, the bounded wait would still end and
  // cancel, so join cannot hang.
  std::thread canceller([&] {
    gate_.WaitArrived();
    ctx->Cancel();
  });
  Request req = MakeRequest("GET", server_->url() + "/stall");
  req.context = ctx;
  auto resp = client_->Do(req);
  canceller.join();
  // The server holds its answer until the test ends, so only the cancellation can end Do.
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().canceled);
  EXPECT_FALSE(resp.error().timeout);
  EXPECT_EQ(resp.error().message, "context canceled");
  // The operation is the method name with just its first letter in upper case, here "Get" for
  // "GET".
  EXPECT_EQ(resp.error().op, "Get");
  EXPECT_THAT(resp.error().Text(), HasSubstr("Get \"" + server_->url() + "/stall\": "));

  // A context that has already ended sends nothing at all.
  size_t before = seen().size();
  Request again = MakeRequest("GET", server_->url() + "/ok");
  again.context = ctx;
  auto r2 = client_->Do(again);
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(r2.error().canceled);
  EXPECT_EQ(seen().size(), before);
}

TEST_F(CurlClientTest, TimeLimitsEndTheExchange) {
  auto env = NoProxyEnv();
  {
    SCOPED_TRACE("client time limit");
    // The server's certificate is made before, and the client keeps a connection from a
    // first request, so that the limit runs out while the answer is awaited.
    Request first = MakeRequest("GET", server_->url() + "/ok");
    ASSERT_TRUE(Client()->Do(first).has_value());
    // Only the test CA, so that reading the system's roots does not eat into the limit.
    client_ = Client(Opts().timeout(std::chrono::milliseconds(300)).roots(ca_->cert_pem()).only_roots());
    Request warm = MakeRequest("GET", server_->url() + "/ok");
    ASSERT_TRUE(client_->Do(warm).has_value());
    Request req = MakeRequest("GET", server_->url() + "/stall");
    auto resp = client_->Do(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().timeout);
    EXPECT_TRUE(resp.error().temporary);
    // This is what tells the client's own limit from the caller's context: the limit sets timeout
    // and temporary but not canceled, whereas the context deadline below sets canceled and timeout
    // together.
    EXPECT_FALSE(resp.error().canceled);
    EXPECT_THAT(resp.error().message, HasSubstr("(Client.Timeout exceeded while awaiting headers)"));
  }
  {
    SCOPED_TRACE("context deadline");
    client_ = Client();
    Request req = MakeRequest("GET", server_->url() + "/stall");
    // The context's 200 ms include connecting, since this client is new and has no kept
    // connection.
    req.context = qev::Context::WithTimeout(qev::Context::Background(), std::chrono::milliseconds(200));
    auto resp = client_->Do(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().canceled);
    EXPECT_TRUE(resp.error().timeout);
    EXPECT_EQ(resp.error().message, "context deadline exceeded");
  }
}

TEST_F(CurlClientTest, BadRequestsAreRefusedBeforeSending) {
  auto env = NoProxyEnv();
  client_ = Client();
  struct Case {
    const char* name;
    // Damages one part of an otherwise valid PUT, so each failure can be put down to that single
    // change.
    std::function<void(Request&)> spoil;
    const char* message;
  } cases[] = {
      {"header value with a line break", [](Request& r) { r.header.Set("X-Bad", "a\r\nX-Injected: 1"); },
       "invalid header field value for \"X-Bad\""},
      {"header name with a blank", [](Request& r) { r.header.values["Bad Name"] = {"v"}; },
       "invalid header field name"},
      {"host with a line break", [](Request& r) { r.host = "h\r\nX: y"; }, "invalid Host header"},
      {"body shorter than its length", [](Request& r) { r.content_length = 10; },
       "request body ended after 3 of 10 bytes"},
      {"scheme", [](Request& r) { r.url.scheme = "ftp"; }, "unsupported protocol scheme \"ftp\""},
      // The request URI is looked at sixteen bytes at a time: bad bytes in a first block, a
      // later one and the bytes left over.
      {"query with a DEL byte", [](Request& r) { r.url.raw_query = "a=\x7f"; },
       "invalid character in the request URL"},
      {"query with a blank past sixteen bytes",
       [](Request& r) { r.url.raw_query = "a=0123456789abcdef0123456789 z"; },
       "invalid character in the request URL"},
      {"query with a byte above ASCII at its end",
       [](Request& r) { r.url.raw_query = std::string(40, 'q') + "\xc3\xa9"; },
       "invalid character in the request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body has 3 bytes. With its length changed to 10, the reader ends early and the message
    // must say "3 of 10".
    Request req = MakeRequest("PUT", server_->url() + "/echo", "abc");
    c.spoil(req);
    auto resp = client_->Do(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_THAT(resp.error().message, HasSubstr(c.message));
  }
  // Looks at what the server received over all the cases: no request may have arrived whose body
  // is the 3 bytes taken as complete.
  for (const auto& s : seen()) EXPECT_NE(s.body, "abc") << "a short body was taken as complete";
}

TEST_F(CurlClientTest, RefusedConnectionIsADialFailure) {
  auto env = NoProxyEnv();
  client_ = Client();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and bind lets the system pick a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Reads back the port the system picked. The socket was bound but never put to listening, so
  // after the close a connection to that port is refused.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);  // nothing listens there now

  Request req = MakeRequest("GET", "https://127.0.0.1:" + std::to_string(port) + "/x");
  auto resp = client_->Do(req);
  ASSERT_FALSE(resp.has_value());
  // Marks a failure to connect at all, as opposed to one on an established connection, where the
  // other tests expect the flag to be false.
  EXPECT_TRUE(resp.error().dial_failed);
  EXPECT_EQ(resp.error().message, "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST_F(CurlClientTest, TrustIsPerClient) {
  auto env = NoProxyEnv();
  auto trusting = Client();
  // Created directly and not through Client(), which would add the test CA. This client has the
  // system's roots alone, and they do not include a CA made for the test.
  auto plain = CurlClient::Create({});
  ASSERT_TRUE(plain.has_value());
  testing::tls::TestCa other_ca;
  // Trusts a CA, but the wrong one, so verification has to fail even though the client's roots are
  // valid.
  auto other = CurlClient::Create(Opts().roots(other_ca.cert_pem()).only_roots());
  ASSERT_TRUE(other.has_value());

  Request req = MakeRequest("GET", server_->url() + "/ok");
  ASSERT_TRUE(trusting->Do(req).has_value());
  // Both clients are tried while the trusting one still holds its connection to the same server.
  // Neither may profit from it, which is what would happen if trust or connections were shared
  // between clients.
  for (auto* c : {plain->get(), other->get()}) {
    Request r = MakeRequest("GET", server_->url() + "/ok");
    auto resp = c->Do(r);
    ASSERT_FALSE(resp.has_value());
    EXPECT_THAT(resp.error().message, HasSubstr("tls: failed to verify certificate"));
  }
  // The trusting client still trusts after the others failed.
  Request again = MakeRequest("GET", server_->url() + "/ok");
  EXPECT_TRUE(trusting->Do(again).has_value());
}

TEST(CurlClientCreate, UnusablePemIsReportedByInput) {
  testing::tls::TestCa ca;
  auto pair = ca.IssueClient("device");
  // A valid pair of its own; its key is well-formed PEM but does not belong to the certificate of
  // the first pair.
  auto stranger = ca.IssueClient("stranger");
  using Input = qev::http::TlsConfigError::Input;
  struct Case {
    const char* name;
    CurlClient::Options options;
    Input input;
  } cases[] = {
      {"bundle without certificates", Opts().roots("not a certificate"), Input::kRoots},
      {"only trusted roots, none given", Opts().only_roots(), Input::kRoots},
      {"certificate without key", Opts().cert(pair.cert_pem, ""), Input::kClientCert},
      {"key that does not match",
       Opts().cert(pair.cert_pem, stranger.key_pem), Input::kClientCert},
      {"key that is not PEM", Opts().cert(pair.cert_pem, "junk"), Input::kClientCert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = CurlClient::Create(c.options);
    ASSERT_FALSE(client.has_value());
    // Gives null when the error is of another type, so the check also proves that bad PEM is
    // reported as a TlsConfigError.
    auto* e = client.error().As<qev::http::TlsConfigError>();
    ASSERT_NE(e, nullptr) << client.error().Text();
    EXPECT_EQ(e->input(), c.input);
  }
}

TEST(CurlClientTls, ClientCertificateIsPresented) {
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  std::string peer;
  std::mutex mu;
  testing::tls::HttpsServer server(
      ca,
      [&](const httplib::Request& req, httplib::Response& res) {
        // OpenSSL's get1 form returns a counted reference, so the certificate must be freed here.
        // It is null when the client presented none.
        X509* cert = SSL_get1_peer_certificate(req.ssl);
        if (cert) {
          char cn[128] = {};
          // Copies the subject's common name into the buffer, cut to fit 128 bytes with its
          // terminating zero; the array starts zeroed, so a missing name leaves an empty text.
          X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
          std::lock_guard lock(mu);
          peer = cn;
          X509_free(cert);
        }
        res.set_content("ok", "text/plain");
      },
      testing::tls::HttpsServer::Options{true});
  auto pair = ca.IssueClient("device-1");
  {
    auto with = CurlClient::Create(Opts().roots(ca.cert_pem()).cert(pair.cert_pem, pair.key_pem));
    ASSERT_TRUE(with.has_value()) << with.error().Text();
    Request req = MakeRequest("GET", server.url() + "/");
    auto resp = (*with)->Do(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    std::lock_guard lock(mu);
    EXPECT_EQ(peer, "device-1");
  }
  auto without = CurlClient::Create(Opts().roots(ca.cert_pem()));
  ASSERT_TRUE(without.has_value());
  Request req = MakeRequest("GET", server.url() + "/");
  // Only the failure is checked and not its text: under TLS 1.3 the client can finish its side of
  // the handshake before the server refuses it, so the error may show at different points.
  EXPECT_FALSE((*without)->Do(req).has_value());
}

TEST(CurlClientProxy, EnvironmentChoosesTheProxy) {
  testing::tls::TestCa ca;
  std::mutex mu;
  std::vector<std::string> hosts;
  // Used by both servers. It repeats the request target in the body, so the answer shows whether
  // the server was sent a path or a whole URL.
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    hosts.push_back(req.get_header_value("Host"));
    res.set_content("via " + req.target, "text/plain");
  };
  testing::tls::ConnectProxy proxy(ca, handler);
  testing::tls::HttpsServer direct(ca, handler);
  std::string direct_url = direct.url() + "/direct";
  struct Case {
    const char* name;
    // The variables to set for this case. The value "@" stands for the proxy's URL, which is known
    // only once the proxy runs.
    std::vector<std::pair<const char*, const char*>> env;
    bool disable_proxy;
    std::string url;
    bool via_proxy;
  } cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "@"}}, false, "https://iot.us-east-1.qev.test/things", true},
      {"https_proxy", {{"https_proxy", "@"}}, false, "https://iot.us-east-1.qev.test/things", true},
      {"HTTP_PROXY is for http only", {{"HTTP_PROXY", "@"}}, false, direct_url, false},
      {"proxies off", {{"HTTPS_PROXY", "@"}}, true, direct_url, false},
      {"NO_PROXY", {{"HTTPS_PROXY", "@"}, {"NO_PROXY", "localhost,127.0.0.1"}}, false, direct_url, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order in this loop matters: clear all the variables, set those of the case, then create
    // the client, which reads them at that moment. Setting them after Create would have no effect.
    auto clear = NoProxyEnv();
    std::string url = proxy.url();
    for (auto [name, value] : c.env) setenv(name, std::string(value) == "@" ? url.c_str() : value, 1);
    auto client = CurlClient::Create(Opts().disable_proxy(c.disable_proxy).roots(ca.cert_pem()));
    ASSERT_TRUE(client.has_value());
    size_t before = proxy.targets().size();
    Request req = MakeRequest("GET", c.url);
    auto resp = (*client)->Do(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    // The proxy lives through all the cases, so each one looks at how many targets were added and
    // not at the total.
    EXPECT_EQ(proxy.targets().size() - before, c.via_proxy ? 1u : 0u);
    if (c.via_proxy) {
      // The target of a CONNECT request always carries a port, here the https default, while the
      // Host header inside the tunnel leaves the default port out. The .test name is reserved and
      // not resolvable publicly, so this answer could come only through the proxy.
      EXPECT_EQ(proxy.targets().back(), "iot.us-east-1.qev.test:443");
      std::lock_guard lock(mu);
      EXPECT_EQ(hosts.back(), "iot.us-east-1.qev.test");
      // Inside the tunnel the request line carries just the path, exactly as on a direct
      // connection.
      EXPECT_EQ(BodyOf(*resp), "via /things");
    } else {
      EXPECT_EQ(BodyOf(*resp), "via /direct");
    }
  }
}

TEST(CurlClientFailures, BrokenConnectionsGiveTheTextsOfTheRetryRules) {
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  // Announces 100 bytes and sends the 7 of "partial", so a connection that ends afterwards has cut
  // the body short.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
  struct Case {
    const char* name;
    std::string answer;
    RawTlsServer::End end;
    // Decides where the failure must appear: in the result of Do when the headers never became
    // complete, or in the body's reader when they did.
    bool headers;         // whether the answer's headers arrive
    const char* message;  // the transport error's, or the body reader's
  } cases[] = {
      {"reset before the answer", "", RawTlsServer::End::kReset, false, "read: connection reset by peer"},
      {"closed before the answer", "", RawTlsServer::End::kClose, false, "EOF"},
      {"reset in the body", head, RawTlsServer::End::kReset, true, "read: connection reset by peer"},
      {"closed in the body", head, RawTlsServer::End::kClose, true, "unexpected EOF"},
      {"closed in the headers", "HTTP/1.1 200 OK\r\nContent-Le", RawTlsServer::End::kClose, false,
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTlsServer server(ca, c.answer, c.end);
    auto client = CurlClient::Create(Opts().roots(ca.cert_pem()));
    ASSERT_TRUE(client.has_value());
    Request req = MakeRequest("GET", server.url() + "/x");
    auto resp = (*client)->Do(req);
    if (!c.headers) {
      ASSERT_FALSE(resp.has_value());
      EXPECT_FALSE(resp.error().dial_failed);
      EXPECT_FALSE(resp.error().temporary);
      // Compared exactly, because "unexpected EOF" also contains "EOF" and a substring match could
      // not tell a clean close before the answer from one in the middle of it.
      if (std::string(c.message) == "EOF") {
        EXPECT_EQ(resp.error().message, "EOF");
      } else {
        EXPECT_THAT(resp.error().message, HasSubstr(c.message));
      }
      continue;
    }
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(resp->status_code, 200);
    char buf[256];
    // The answer was read whole by Do, failure included, so the first Read gives the 7 bytes that
    // came and the error is kept for the next one.
    auto first = resp->body->Read(buf, sizeof buf);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::string(buf, *first), "partial");
    auto rest = qev::http::ReadAll(*resp->body);
    ASSERT_FALSE(rest.has_value());
    EXPECT_THAT(rest.error(), HasSubstr(c.message));
  }
}

TEST(CurlClientReconnect, ADroppedKeptConnectionIsTriedOnceMoreOnANewOne) {
  // The server answers a first request, then reads the head of the next one on the same
  // connection and the first bytes of its body, and resets it while the body is still coming. The transport sends that request
  // once more, on a new connection, when its body can be sent again from its start; a request
  // that failed on a connection of its own is not sent again. (libcurl may open the new
  // connection itself and then find that the body cannot start over: no request arrives.)
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  // 8 MiB, far more than the 256 KiB the server reads before its reset, so the upload is still
  // under way when the connection breaks. The repeating letters make misplaced bytes visible.
  std::string large(8 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // What get_body offers for the second attempt: a new reader from the start, no function at all,
  // or the very reader that was partly sent.
  enum class Renewal { kFresh, kNone, kSameReader };
  struct Case {
    const char* name;
    bool kept;          // the request goes on the connection of a first, answered request
    bool second_reset;  // the next connection is reset after the head as well
    std::string body;
    Renewal renewal;
    bool succeeds;
    bool sent_again;  // the request arrives on a second connection
  } cases[] = {
      {"body of some MiB", true, false, large, Renewal::kFresh, true, true},
      {"body sent with the head", true, false, "small body", Renewal::kFresh, true, true},
      {"no body", true, false, "", Renewal::kNone, true, true},
      {"reset on the new connection too", true, true, large, Renewal::kFresh, false, true},
      {"reset on a connection of its own", false, false, large, Renewal::kFresh, false, false},
      {"body without renewal", true, false, large, Renewal::kNone, false, false},
      {"renewal gives the reader already sent", true, false, large, Renewal::kSameReader, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string again;   // the head of the request on the next connection
    std::string resent;  // its body as it arrived
    // One script for each connection, in the order they are accepted. The scripts write to again
    // and resent by reference, so those must outlive the server.
    std::vector<RawTlsServer::Connection> conns;
    conns.push_back({[&](TlsConn& conn) {
                       if (c.kept) {
                         conn.ReadRequest();
                         conn.Write(kOk);
                       }
                       // The reset comes once some of the body has gone out, so that it
                       // must start over on a new connection.
                       conn.ReadHead();
                       // Reads at most 256 KiB, or the whole body if it is shorter: all 10 bytes
                       // of "small body", and nothing for the request without a body.
                       conn.ReadBody(std::min<size_t>(c.body.size(), 256 << 10));
                     },
                     RawTlsServer::End::kReset});
    conns.push_back({[&](TlsConn& conn) {
                       again = conn.ReadHead();
                       // An empty head means the connection was opened but no request came over
                       // it, so there is no body to wait for. That is the expected course when the
                       // body cannot be renewed.
                       if (c.second_reset || again.empty()) return;
                       resent = conn.ReadBody(c.body.size());
                       conn.Write(kOk);
                       conn.Drain();
                     },
                     c.second_reset ? RawTlsServer::End::kReset : RawTlsServer::End::kClose});
    // These three are declared outside the block so that they can be checked after client and
    // server are gone.
    std::expected<Response, TransportError> resp;
    std::string answer;
    int accepted = 0;
    {
      RawTlsServer server(ca, std::move(conns));
      auto client = CurlClient::Create(Opts().roots(ca.cert_pem()));  // goes before the server
      ASSERT_TRUE(client.has_value());
      // Without this first exchange the tested request opens its own connection, and a failure
      // there must not lead to a second attempt.
      if (c.kept) {
        Request first = MakeRequest("GET", server.url() + "/first");
        auto r = (*client)->Do(first);
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(BodyOf(*r), "ok");
      }
      Request req = MakeRequest(c.body.empty() ? "GET" : "PUT", server.url() + "/second", c.body);
      if (c.renewal == Renewal::kNone) req.get_body = nullptr;
      if (c.renewal == Renewal::kSameReader) {
        // Hands back the same reader object, which has already been partly consumed. Sending it
        // again would leave out the bytes that went out first, so the client has to recognise it
        // and return the failure.
        req.get_body = [sent = req.body]() -> std::expected<std::shared_ptr<qev::http::Reader>, std::string> {
          return sent;
        };
      }
      resp = (*client)->Do(req);
      if (resp) answer = BodyOf(*resp);
      accepted = server.accepted();
    }
    // The server has stopped: what its scripts saw can be read.
    EXPECT_LE(accepted, 2) << "sent once more at most";
    // The head is written by the second connection's script alone, so a non-empty text means the
    // request really was sent a second time.
    EXPECT_EQ(!again.empty(), c.sent_again) << again;
    if (!c.succeeds) {
      ASSERT_FALSE(resp.has_value());
      EXPECT_FALSE(resp.error().dial_failed);
      EXPECT_FALSE(resp.error().timeout);
      // The failure of the last connection, whether it showed while writing or reading.
      EXPECT_THAT(resp.error().message,
                  ::testing::AnyOf(HasSubstr("connection reset by peer"),
                                   HasSubstr("Connection reset by peer"), HasSubstr("broken pipe")));
      continue;
    }
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(resp->status_code, 200);
    EXPECT_EQ(answer, "ok");
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of two texts of 8
    // MiB.
    EXPECT_TRUE(resent == c.body) << "the body arrived with " << resent.size() << " of "
                                  << c.body.size() << " bytes, or other bytes";
  }
}

TEST(CurlClientAnswer, HeaderLinesAreGatheredByCanonicalName) {
  // An interim answer's headers are forgotten; names come in canonical form, repeated names
  // keep every value in order, and a folded line extends the value before it (a folded line
  // of blanks by one blank).
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  // The names are sent in lower, upper and mixed case, and the checks below look them up in one
  // canonical spelling.
  RawTlsServer server(ca,
                      "HTTP/1.1 100 Continue\r\nx-interim: gone\r\n\r\n"
                      "HTTP/1.1 200 OK\r\n"
                      "x-prvn-requestid-of-this-answer: rid-1\r\n"
                      "x-repeated: one\r\n"
                      "X-REPEATED: two\r\n"
                      "x-folded-value-of-a-long-name: first\r\n"
                      "  second\r\n"
                      "x-folded-blank: value\r\n"
                      " \t \r\n"
                      "Content-Length: 2\r\n\r\nok",
                      RawTlsServer::End::kClose);
  auto client = CurlClient::Create(Opts().roots(ca.cert_pem()));
  ASSERT_TRUE(client.has_value());
  Request req = MakeRequest("GET", server.url() + "/x");
  auto resp = (*client)->Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status_code, 200);
  using Values = std::vector<std::string>;
  const auto& h = resp->header.values;
  // Belongs to the 100 Continue answer, whose headers must be dropped when the final status line
  // arrives.
  EXPECT_FALSE(h.contains("X-Interim"));
  EXPECT_EQ(h.at("X-Prvn-Requestid-Of-This-Answer"), Values{"rid-1"});
  EXPECT_EQ(h.at("X-Repeated"), (Values{"one", "two"}));
  // The line break and the two blanks that begin the folded line become a single blank between the
  // parts.
  EXPECT_EQ(h.at("X-Folded-Value-Of-A-Long-Name"), Values{"first second"});
  // The folded line holds nothing but blanks, so the value gains one trailing blank and keeps it.
  EXPECT_EQ(h.at("X-Folded-Blank"), Values{"value "});
  EXPECT_EQ(qev::http::ReadAll(*resp->body).value_or(""), "ok");
}

// Chunk: one chunk of a chunked answer body.
std::string Chunk(std::string_view data) {
  // The size goes out in hexadecimal, so "first" becomes 5, line break, first, line break. Data
  // must not be empty, because a chunk of size zero marks the end of the body.
  return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

// Gives no length, so the client can learn that the answer is over only from the zero-sized chunk
// at its end.
constexpr const char* kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// OpenStream: a GET of `url` by a fresh client trusting `ca`, its answer read as it arrives
// (the body keeps its client alive).
std::expected<Response, TransportError> OpenStream(const testing::tls::TestCa& ca,
                                                   const std::string& url,
                                                   qev::ContextPtr ctx = nullptr) {
  // The local pointer is dropped on return, so reading the answer afterwards also tests that the
  // body keeps its client.
  auto client = CurlClient::Create(Opts().roots(ca.cert_pem()));
  // A client that cannot be made is reported as a transport failure, so callers have one kind of
  // error to check.
  if (!client) return std::unexpected(TransportError{"Get", url, client.error().Text()});
  Request req = MakeRequest("GET", url);
  req.stream_response = true;
  req.context = std::move(ctx);
  return (*client)->Do(req);
}

TEST(CurlClientStream, FirstBytesReachTheReaderWhileTheServerHoldsTheRest) {
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  // Opened after the first Read. A client that waited for the whole answer would never get there,
  // since the server sends the rest only after the gate opens or 20 seconds have passed.
  Gate first_read;
  bool released_by_reader = false;
  RawTlsServer server(ca, [&](TlsConn& c) {
    c.ReadHead();
    c.Write(std::string(kChunkedHead) + Chunk("first"));
    // The rest goes out only once the client has read the first chunk.
    released_by_reader = first_read.WaitOpen();
    c.Write(Chunk("second") + "0\r\n\r\n");
    c.Drain();
  }, RawTlsServer::End::kClose);
  auto resp = OpenStream(ca, server.url() + "/events");
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status_code, 200);
  char buf[64];
  auto n = resp->body->Read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(std::string(buf, *n), "first");
  first_read.Open();
  EXPECT_EQ(BodyOf(*resp), "second");
  // After the end a Read succeeds with 0 bytes. That is how the end differs from a failure, and it
  // must hold for repeated reads.
  auto after = resp->body->Read(buf, sizeof buf);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, 0u);
  resp->body->Close();
  EXPECT_TRUE(released_by_reader) << "the server's wait ran out: the first bytes came late";
}

// Pattern: the byte at `offset` of the long answers below.
char Pattern(size_t offset) { return static_cast<char>('a' + (offset * 7 + offset / 4099) % 26); }

TEST(CurlClientStream, LongStreamIsHeldWithinItsBufferAndFreesItsConnection) {
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  constexpr size_t kTotal = 24 << 20;
  // 32 KiB, above the smallest size allowed and 768 times smaller than the answer, so the transfer
  // has to be paused and resumed many times.
  constexpr size_t kBuffer = 32 << 10;
  std::mutex mu;
  std::vector<int> ports;
  testing::tls::HttpsServer server(ca, [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      ports.push_back(req.remote_port);
    }
    if (req.path != "/long") {
      res.set_content("short", "text/plain");
      return;
    }
    auto provide = [](size_t offset, size_t length, httplib::DataSink& sink) {
      // Gives at most 100000 bytes a call; the server library calls again with the next offset
      // until the announced total is reached.
      std::string piece(std::min<size_t>(length, 100000), '\0');
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = Pattern(offset + i);
      return sink.write(piece.data(), piece.size());
    };
    res.set_content_provider(kTotal, "application/octet-stream", provide);
  });
  CurlClient::Options o = Opts().roots(ca.cert_pem());
  o.stream_buffer_bytes = kBuffer;
  auto client = CurlClient::Create(o);
  ASSERT_TRUE(client.has_value());
  Request req = MakeRequest("GET", server.url() + "/long");
  req.stream_response = true;
  auto resp = (*client)->Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  // The response holds a plain Reader; the cast reaches held_peak and at the same time proves that
  // the answer is a streamed one.
  auto* streamed = dynamic_cast<qev::http::StreamedBody*>(resp->body.get());
  ASSERT_NE(streamed, nullptr);
  EXPECT_EQ(resp->content_length, static_cast<int64_t>(kTotal));

  // Small reads, so that the connection always has more to give than the reader takes.
  size_t total = 0;
  size_t wrong = 0;
  char buf[1000];
  while (true) {
    auto n = resp->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value()) << n.error();
    if (*n == 0) break;
    // Adds 1 for each byte that differs from the pattern at its position in the whole answer, so
    // one check after the loop covers all 24 MiB.
    for (size_t i = 0; i < *n; ++i) wrong += buf[i] != Pattern(total + i);
    total += *n;
  }
  EXPECT_EQ(total, kTotal);
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(streamed->held_peak(), 0u);
  // The peak covers the whole transfer, so a single moment above the limit would fail this.
  EXPECT_LE(streamed->held_peak(), kBuffer);

  // Read to its end, the answer left its connection to the next request.
  Request next = MakeRequest("GET", server.url() + "/short");
  // The streamed response is still alive and has not been closed, so the connection must have been
  // handed back when its end was read and not when the body is destroyed.
  auto again = (*client)->Do(next);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(BodyOf(*again), "short");
  std::lock_guard lock(mu);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
}

TEST(CurlClientStream, ABlockedReadEndsWhenTheBodyIsClosedOrTheContextEnds) {
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  struct Case {
    const char* name;
    bool cancel;  // end the context rather than close the body
    const char* message;
  } cases[] = {
      {"Close from another thread", false, "read on closed response body"},
      {"context cancelled", true, "context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on the server's thread and read by the test after closed_seen opens.
    std::atomic<bool> peer_closed{false};
    Gate closed_seen;
    RawTlsServer server(ca, [&](TlsConn& conn) {
      conn.ReadHead();
      conn.Write(std::string(kChunkedHead) + Chunk("first"));
      // Nothing more is sent: only the client can end the exchange.
      peer_closed = conn.PeerCloses();
      closed_seen.Open();
    }, RawTlsServer::End::kClose);
    auto ctx = qev::Context::WithCancel(qev::Context::Background());
    auto resp = OpenStream(ca, server.url() + "/events", ctx);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    char buf[64];
    auto n = resp->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(std::string(buf, *n), "first");

    Gate reading;
    // Starts as a success so that an unchanged value fails the check. The reader thread writes it
    // together with buf, so the test touches neither again until after join.
    std::expected<size_t, std::string> blocked = 0;
    std::thread reader([&] {
      reading.Open();
      blocked = resp->body->Read(buf, sizeof buf);
    });
    reading.WaitOpen();
    // Give the read time to block; it ends the same way when the end comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.cancel) {
      ctx->Cancel();
    } else {
      resp->body->Close();
    }
    reader.join();
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), c.message);
    EXPECT_TRUE(closed_seen.WaitOpen());
    // Checked before this test closes the body in the cancel case, so there the end of the context
    // alone must have closed the connection.
    EXPECT_TRUE(peer_closed) << "the connection must be closed, not kept";
    // The first failure stays: a later Read gives the same message and does not report a clean
    // end.
    auto later = resp->body->Read(buf, sizeof buf);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), c.message);
    // In the first case this is the second Close of the same body, which must be harmless.
    resp->body->Close();
  }
}

TEST(CurlClientStream, ACutConnectionIsAReadErrorAfterTheBytesThatCame) {
  auto env = NoProxyEnv();
  testing::tls::TestCa ca;
  struct Case {
    const char* name;
    RawTlsServer::End end;
    const char* message;
  } cases[] = {
      {"reset", RawTlsServer::End::kReset, "read: connection reset by peer"},
      {"closed", RawTlsServer::End::kClose, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate first_read;
    RawTlsServer server(ca, [&](TlsConn& conn) {
      conn.ReadHead();
      conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      first_read.WaitOpen();  // the connection ends while the reader waits for the rest
    }, c.end);
    auto resp = OpenStream(ca, server.url() + "/x");
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    // Makes sure the streamed path is the one being tested, since an answer read whole reports
    // these failures with the same texts.
    ASSERT_NE(dynamic_cast<qev::http::StreamedBody*>(resp->body.get()), nullptr);
    char buf[256];
    auto first = resp->body->Read(buf, sizeof buf);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(std::string(buf, *first), "partial");
    first_read.Open();
    // The 7 bytes that came have been read, so this Read has nothing to give and must report the
    // cut, with 93 of the 100 announced bytes missing.
    auto rest = resp->body->Read(buf, sizeof buf);
    ASSERT_FALSE(rest.has_value());
    EXPECT_THAT(rest.error(), HasSubstr(c.message));
    resp->body->Close();
  }
}

}  // namespace

// End to end over loopback HTTPS: a generic client's request with the default chain and the
// default retryer, sent by the libcurl transport to a local server whose certificate comes
// from a throw-away test CA.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qev/client/client.h"
#include "qev/defaults/defaults.h"
#include "qev/http/curl_client.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "tls/https_server.h"
#include "tls/raw_tls_server.h"
#include "tls/test_ca.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string Code(const errors::Error& err) {
  auto* e = dynamic_cast<const qev::qeverr::Error*>(err.get());
  return e ? e->Code() : "<not an SDK error>";
}

using testing::tls::RawTlsServer;
using testing::tls::TlsConn;

// ResetServer: a TLS server on 127.0.0.1 that reads each request's head and then resets the
// connection instead of answering (a test makes only a few connections).
std::unique_ptr<RawTlsServer> ResetServer(const testing::tls::TestCa& ca) {
  std::vector<RawTlsServer::Connection> conns(
      8, {[](TlsConn& c) { c.ReadHead(); }, RawTlsServer::End::kReset});
  return std::make_unique<RawTlsServer>(ca, std::move(conns));
}

class HttpsEndToEndTest : public ::testing::Test {
 protected:
  // Call: one PutThing call to `endpoint` with the default chain, the test CA trusted and up
  // to `max_retries` retries; the retry pauses are recorded instead of slept. The calls of one
  // test share their transport (made with the first call's time limit) and its connections.
  errors::Error Call(const std::string& endpoint, int max_retries = 3,
                     std::chrono::milliseconds timeout = 0ms, qev::ContextPtr ctx = nullptr,
                     std::string body = R"({"attributes":{"a":"1"}})") {
    if (!http_) {
      qev::http::CurlClient::Options opts;
      opts.extra_roots_pem = ca_.cert_pem();
      opts.disable_proxy = true;
      opts.timeout = timeout;
      auto http = qev::http::CurlClient::Create(opts);
      EXPECT_TRUE(http.has_value());
      http_ = http.value_or(nullptr);
    }

    qev::Config mine;
    mine.WithRegion("qz-north-1").WithHTTPClient(http_).WithMaxRetries(max_retries);
    mine.SleepDelay = [this](std::chrono::nanoseconds d) { slept_.push_back(d); };
    qev::client::metadata::ClientInfo info;
    info.ServiceName = "svc";
    info.SigningRegion = "qz-north-1";
    info.Endpoint = endpoint;
    auto client =
        qev::client::New(qev::defaults::Config().Copy({mine}), info, qev::defaults::Handlers());
    static const qev::request::Operation kOp{
        .Name = "PutThing", .HTTPMethod = "PUT", .HTTPPath = "/things/thing-1"};
    req_ = client.NewRequest(kOp, {}, {});
    req_->SetStringBody(std::move(body));
    if (ctx) req_->SetContext(ctx);
    return req_->Send();
  }

  // CloseClient drops the request and with it the last hold on its transport, whose idle
  // connections would otherwise keep the local server waiting when it stops.
  void CloseClient() {
    req_.reset();
    http_.reset();
  }

  testing::tls::TestCa ca_;
  std::shared_ptr<qev::http::CurlClient> http_;
  std::unique_ptr<qev::request::Request> req_;
  std::vector<std::chrono::nanoseconds> slept_;
};

TEST_F(HttpsEndToEndTest, A500IsRetriedAndTheBodySentAgain) {
  std::mutex mu;
  std::vector<std::string> bodies;
  testing::tls::HttpsServer server(ca_, [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    bodies.push_back(req.body);
    if (bodies.size() == 1) {
      res.status = 500;
      res.set_content("boom", "text/plain");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  errors::Error err = Call(server.url());
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(req_->RetryCount, 1);
  EXPECT_EQ(req_->HTTPResponse->status_code, 200);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], R"({"attributes":{"a":"1"}})");
  EXPECT_EQ(bodies[1], bodies[0]);
  ASSERT_EQ(slept_.size(), 1u);
  EXPECT_GE(slept_[0], 30ms);
  EXPECT_LT(slept_[0], 60ms);
  CloseClient();
}

TEST_F(HttpsEndToEndTest, A429HonoursRetryAfter) {
  std::atomic<int> calls{0};
  testing::tls::HttpsServer server(ca_, [&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) {
      res.status = 429;
      res.set_header("Retry-After", "3");
      res.set_content("slow down", "text/plain");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  errors::Error err = Call(server.url());
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(calls.load(), 2);
  ASSERT_EQ(slept_.size(), 1u);
  EXPECT_GE(slept_[0], 3500ms) << "Retry-After plus the first throttled back-off";
  EXPECT_LT(slept_[0], 4s);
  CloseClient();
}

TEST_F(HttpsEndToEndTest, TooMany500sEndWithTheLastAnswer) {
  std::atomic<int> calls{0};
  testing::tls::HttpsServer server(ca_, [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.status = 500;
  });
  errors::Error err = Call(server.url(), 2);
  EXPECT_EQ(Code(err), "UnknownError");
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(req_->HTTPResponse->status_code, 500);
  CloseClient();
}

TEST_F(HttpsEndToEndTest, AConnectionResetWhileAwaitingTheAnswerIsNotRetried) {
  auto server = ResetServer(ca_);
  errors::Error err = Call(server->url());
  EXPECT_EQ(Code(err), "RequestError");
  EXPECT_THAT(err.Text(), HasSubstr("send request failed\ncaused by: Put \"" + server->url() +
                                    "/things/thing-1\": read tcp "));
  EXPECT_THAT(err.Text(), HasSubstr("read: connection reset by peer"));
  EXPECT_EQ(server->accepted(), 1);
  EXPECT_EQ(req_->HTTPResponse->status_code, 0) << "a response is always left";
}

TEST_F(HttpsEndToEndTest, AKeptConnectionResetBeforeTheBodyWasReadIsSentOnceMore) {
  // A call with no retries whose request (a body of some MiB) goes on the connection of an
  // earlier call; the server reads its head and resets the connection. The transport sends it
  // again on a new connection, the body renewed from the request's start; the same reset on
  // a connection of the call's own still fails the call.
  const std::string large(8 << 20, 'q');
  constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    const char* name;
    bool kept;
    bool succeeds;
    int connections;
  } cases[] = {
      {"on a kept connection", true, true, 2},
      {"on a connection of its own", false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string resent;
    RawTlsServer server(ca_, {{[&](TlsConn& conn) {
                                 if (c.kept) {
                                   conn.ReadRequest();
                                   conn.Write(kOk);
                                 }
                                 conn.ReadHead();
                               },
                               RawTlsServer::End::kReset},
                              {[&](TlsConn& conn) {
                                 resent = conn.ReadRequest();
                                 conn.Write(kOk);
                                 conn.Drain();
                               },
                               RawTlsServer::End::kClose}});
    if (c.kept) {
      errors::Error first = Call(server.url(), 0);
      ASSERT_FALSE(first) << first.Text();
    }
    errors::Error err = Call(server.url(), 0, 0ms, nullptr, large);
    EXPECT_EQ(server.accepted(), c.connections);
    EXPECT_EQ(req_->RetryCount, 0);
    if (c.succeeds) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(req_->HTTPResponse->status_code, 200);
      EXPECT_TRUE(resent == large) << "the body arrived with " << resent.size() << " bytes";
    } else {
      EXPECT_EQ(Code(err), "RequestError");
      EXPECT_THAT(err.Text(), HasSubstr("connection reset by peer"));
    }
    CloseClient();
  }
}

TEST_F(HttpsEndToEndTest, ARefusedConnectionIsRetried) {
  int port;
  {
    // A port that was free a moment ago and has no listener now.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    close(fd);
  }
  errors::Error err = Call("https://127.0.0.1:" + std::to_string(port), 2);
  EXPECT_EQ(Code(err), "RequestError");
  EXPECT_THAT(err.Text(), HasSubstr("connect: connection refused"));
  EXPECT_EQ(req_->RetryCount, 2);
}

TEST_F(HttpsEndToEndTest, ACancelledContextStopsTheCall) {
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  int calls = 0;
  testing::tls::HttpsServer server(ca_, [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    ++calls;
    arrived = true;
    cv.notify_all();
    cv.wait_for(lock, 5s, [&] { return release; });
    res.set_content("{}", "application/json");
  });
  std::thread canceller([&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return arrived; });
    ctx->Cancel();
  });
  errors::Error err = Call(server.url(), 3, 0ms, ctx);
  canceller.join();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(Code(err), "RequestCanceled");
  EXPECT_EQ(err.Text(), "RequestCanceled: request context canceled\ncaused by: context canceled");
  EXPECT_EQ(req_->Retryable, std::optional<bool>(false));
  EXPECT_TRUE(slept_.empty());
  CloseClient();
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpsEndToEndTest, ATimeOutIsRetriedThenReported) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls{0};
  testing::tls::HttpsServer server(ca_, [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return release; });
    res.set_content("{}", "application/json");
  });
  // The limit leaves room for the TLS handshake on a loaded machine: only the held answer may
  // run out of time.
  errors::Error err = Call(server.url(), 1, 1500ms);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(Code(err), "RequestError");
  EXPECT_THAT(err.Text(), HasSubstr("Client.Timeout exceeded while awaiting headers"));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(req_->RetryCount, 1);
  CloseClient();
}

}  // namespace

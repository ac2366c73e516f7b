// Loopback stand-ins for the tests of the service clients and of the credential providers
// that call them: an HTTPS server on 127.0.0.1 (certificate from a throw-away test CA) that
// records every request and answers from a queue of scripted replies, and a configuration
// provider whose clients send to it over the SDK's libcurl transport with the default handler
// chain. Given a signing name, the stand-in checks every request's signature independently
// (sigv4_check.h) against the static keys below.
//
//   testing::loopback::LoopbackService svc;
//   svc.Push({.status = 200, .body = "<AssumeRoleResponse>...</AssumeRoleResponse>"});
//   testing::loopback::LoopbackProvider provider(svc);
//   auto client = sts::New(provider);
//   ... client->AssumeRole(input) ...
//   EXPECT_EQ(svc.received().at(0).body, "Action=AssumeRole&...");
//
// Tests only: nothing here reaches past loopback.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

#include "loopback/sigv4_check.h"
#include "qev/client/client.h"
#include "qev/config.h"
#include "qev/corehandlers/handlers.h"
#include "qev/credentials/credentials.h"
#include "qev/credentials/providers.h"
#include "qev/defaults/defaults.h"
#include "qev/http/curl_client.h"
#include "tls/https_server.h"
#include "tls/test_ca.h"

namespace testing::loopback {

// kAccessKeyID / kSecretKey: the static keys LoopbackConfig signs with.
inline constexpr const char* kAccessKeyID = "AKIDLOOPBACKTEST";
inline constexpr const char* kSecretKey = "sekrit";
// kRegion: the region LoopbackConfig sets.
inline constexpr const char* kRegion = "us-test-1";

// Received: one request as the stand-in saw it.
struct Received {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // without the query
  std::string query;   // the raw query ("" for none)
  httplib::Headers headers;
  std::string body;
  // signature_problem: what VerifySignature found wrong; "" when the signature verified or
  // when the stand-in was given no signing name to check against.
  std::string signature_problem;

  // Header: the first value of the header `name` (any case), "" when absent.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// Reply: one scripted answer.
struct Reply {
  int status = 200;
  std::string body = {};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
  // stream: when set, the body is sent chunked as this function writes it (after `body`, if
  // any), so that a test can hold the rest of an answer back; it returns when the body ends.
  std::function<void(httplib::DataSink& sink)> stream = nullptr;
};

// WriteReply: `reply` as the answer `res` to the request that arrived as number `number`
// (from 1), with the "X-Prvo-Requestid" header described below.
void WriteReply(Reply reply, size_t number, httplib::Response& res);

// LoopbackService: the recording HTTPS stand-in. With no reply queued it answers 500 with an
// empty body, so a test that sends more than it scripted fails visibly. Every answer carries
// "X-Prvo-Requestid: rid-<n>" (n: the request's arrival number, from 1) unless the scripted
// reply sets that header itself. With a non-empty `signing_name`, every request's signature
// is checked against kAccessKeyID, kSecretKey, `region` (kRegion unless given) and that name.
class LoopbackService {
 public:
  LoopbackService() : LoopbackService(std::string()) {}
  explicit LoopbackService(std::string signing_name, std::string region = kRegion);
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  // Push queues one reply.
  void Push(Reply r);
  // received: every request so far, in arrival order.
  std::vector<Received> received() const;
  // url: "https://127.0.0.1:<port>".
  std::string url() const { return server_.url(); }
  const testing::tls::TestCa& ca() const { return ca_; }

  // HTTPClient: a libcurl transport that trusts the stand-in's CA and ignores proxies.
  std::shared_ptr<qev::http::Client> HTTPClient() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  testing::tls::TestCa ca_;
  std::string signing_name_;
  std::string region_;
  mutable std::mutex mu_;
  std::deque<Reply> replies_;
  std::vector<Received> received_;
  testing::tls::HttpsServer server_;
  // client_: after the server, so that its pooled connections close before the server stops
  // (a stop waits for open idle connections).
  mutable std::shared_ptr<qev::http::Client> client_;
};

// ErrorReply: a failed REST-JSON answer whose error type is in the "X-Prvo-Errortype" header.
inline Reply ErrorReply(int status, const std::string& code, std::string body = "{}") {
  return Reply{.status = status, .body = std::move(body), .headers = {{"X-Prvo-Errortype", code}}};
}

// LoopbackConfig: the default configuration with the stand-in's transport and URL, the test
// region, static keys (or `creds`), retries without pauses.
qev::Config LoopbackConfig(const LoopbackService& svc,
                           qev::credentials::CredentialsPtr creds = nullptr);

// LoopbackHandlers: the default chain with the input check, as a session hands it out.
qev::request::Handlers LoopbackHandlers();

// LoopbackProvider: a configuration provider over the stand-in. The endpoint is the
// stand-in's URL; the signing name is `signing_name` (empty: none, marked derived).
class LoopbackProvider : public qev::client::ConfigProvider {
 public:
  explicit LoopbackProvider(const LoopbackService& svc, qev::Config over = {},
                            std::string signing_name = "");

  qev::client::Config ClientConfig(std::string_view service,
                                   const std::vector<qev::Config>& cfgs) override;

  // asked_for: the endpoint keys the clients asked for, in order.
  std::vector<std::string> asked_for;

 private:
  qev::Config cfg_;
  std::string signing_name_;
};

// DirectHTTPClient: a libcurl transport that ignores the environment's proxies, for stand-ins
// on plain HTTP at 127.0.0.1. A fault (std::runtime_error) when libcurl cannot be set up.
std::shared_ptr<qev::http::Client> DirectHTTPClient();

}  // namespace testing::loopback

// Loopback stand-ins for the tests of the token and sign-in service clients and of the
// credential providers that call them: an HTTPS server on 127.0.0.1 (certificate from a
// throw-away test CA) that records every request and answers from a queue of scripted
// replies, and a configuration provider whose clients send to it over the SDK's libcurl
// transport with the default handler chain.
//
//   sts::testutil::LoopbackService svc;
//   svc.Push({.status = 200, .body = "<AssumeRoleResponse>...</AssumeRoleResponse>"});
//   sts::testutil::LoopbackProvider provider(svc);
//   auto client = sts::New(provider);
//   ... client->AssumeRole(input) ...
//   EXPECT_EQ(svc.received().at(0).body, "Action=AssumeRole&...");
//
// Tests only: nothing here reaches past loopback.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

#include "qev/client/client.h"
#include "qev/config.h"
#include "qev/corehandlers/handlers.h"
#include "qev/credentials/credentials.h"
#include "qev/credentials/providers.h"
#include "qev/defaults/defaults.h"
#include "qev/http/curl_client.h"
#include "tls/https_server.h"
#include "tls/test_ca.h"

namespace sts::testutil {

// kAccessKeyID / kSecretKey: the static keys LoopbackConfig signs with.
inline constexpr const char* kAccessKeyID = "AKIDLOOPBACKTEST";
inline constexpr const char* kSecretKey = "sekrit";
// kRegion: the region LoopbackConfig sets.
inline constexpr const char* kRegion = "us-test-1";

// Received: one request as the stand-in saw it.
struct Received {
  std::string method;
  std::string path;    // without the query
  std::string query;   // the raw query ("" for none)
  httplib::Headers headers;
  std::string body;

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
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// LoopbackService: the recording HTTPS stand-in. With no reply queued it answers 500 with an
// empty body, so a test that sends more than it scripted fails visibly.
class LoopbackService {
 public:
  LoopbackService()
      : server_(ca_, [this](const httplib::Request& req, httplib::Response& res) {
          Handle(req, res);
        }) {}

  // Push queues one reply.
  void Push(Reply r) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back(std::move(r));
  }
  // received: every request so far, in arrival order.
  std::vector<Received> received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  // url: "https://127.0.0.1:<port>".
  std::string url() const { return server_.url(); }
  const testing::tls::TestCa& ca() const { return ca_; }

  // HTTPClient: a libcurl transport that trusts the stand-in's CA and ignores proxies.
  std::shared_ptr<qev::http::Client> HTTPClient() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!client_) {
      qev::http::CurlClient::Options opts;
      opts.extra_roots_pem = ca_.cert_pem();
      opts.disable_proxy = true;
      auto made = qev::http::CurlClient::Create(opts);
      if (made) client_ = *made;
    }
    return client_;
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.method = req.method;
    const std::string& target = req.target;
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    r.headers = req.headers;
    r.body = req.body;
    Reply reply{.status = 500, .body = ""};
    {
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(std::move(r));
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
  }

  testing::tls::TestCa ca_;
  mutable std::mutex mu_;
  std::deque<Reply> replies_;
  std::vector<Received> received_;
  testing::tls::HttpsServer server_;
  // client_: after the server, so that its pooled connections close before the server stops
  // (a stop waits for open idle connections).
  mutable std::shared_ptr<qev::http::Client> client_;
};

// LoopbackConfig: the default configuration with the stand-in's transport and URL, the test
// region, static keys (or `creds`), retries without pauses.
inline qev::Config LoopbackConfig(const LoopbackService& svc,
                                  qev::credentials::CredentialsPtr creds = nullptr) {
  qev::Config cfg = qev::defaults::Config();
  cfg.WithRegion(kRegion).WithHTTPClient(svc.HTTPClient()).WithEndpoint(svc.url());
  cfg.WithCredentials(creds ? std::move(creds)
                            : qev::credentials::NewStaticCredentials(kAccessKeyID, kSecretKey, ""));
  cfg.WithSleepDelay([](std::chrono::nanoseconds) {});
  return cfg;
}

// LoopbackHandlers: the default chain with the input check, as a session hands it out.
inline qev::request::Handlers LoopbackHandlers() {
  qev::request::Handlers h = qev::defaults::Handlers();
  h.Validate.PushBackNamed(qev::corehandlers::ValidateParametersHandler);
  return h;
}

// LoopbackProvider: a configuration provider over the stand-in. The endpoint is the
// stand-in's URL; the signing name is `signing_name` (empty: none, marked derived).
class LoopbackProvider : public qev::client::ConfigProvider {
 public:
  explicit LoopbackProvider(const LoopbackService& svc, qev::Config over = {},
                            std::string signing_name = "")
      : cfg_(LoopbackConfig(svc)), signing_name_(std::move(signing_name)) {
    cfg_.MergeIn({std::move(over)});
  }

  qev::client::Config ClientConfig(std::string_view service,
                                   const std::vector<qev::Config>& cfgs) override {
    asked_for.emplace_back(service);
    std::vector<const qev::Config*> layers;
    for (const auto& c : cfgs) layers.push_back(&c);
    qev::client::Config cc;
    cc.Config = std::make_shared<qev::Config>(cfg_.Copy(layers));
    cc.Handlers = LoopbackHandlers();
    cc.Endpoint = qev::StringValue(cc.Config->Endpoint);
    cc.SigningRegion = qev::StringValue(cc.Config->Region);
    cc.PartitionID = "qev";
    cc.SigningName = signing_name_;
    cc.SigningNameDerived = signing_name_.empty();
    return cc;
  }

  // asked_for: the endpoint keys the clients asked for, in order.
  std::vector<std::string> asked_for;

 private:
  qev::Config cfg_;
  std::string signing_name_;
};

}  // namespace sts::testutil

#include "loopback/loopback.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "internal/asciicase/asciicase.h"

namespace testing::loopback {

void WriteReply(Reply reply, size_t number, httplib::Response& res) {
  res.status = reply.status;
  const bool own_id = std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& h) {
    return ::internal::asciicase::EqualFold(h.first, "X-Prvo-Requestid");
  });
  if (!own_id) res.set_header("X-Prvo-Requestid", "rid-" + std::to_string(number));
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.stream) {
    res.set_chunked_content_provider(
        reply.content_type,
        [body = std::move(reply.body), stream = std::move(reply.stream)](
            size_t, httplib::DataSink& sink) {
          if (!body.empty()) sink.write(body.data(), body.size());
          stream(sink);
          sink.done();
          return true;
        });
    return;
  }
  res.set_content(reply.body, reply.content_type);
}

LoopbackService::LoopbackService(std::string signing_name, std::string region)
    : signing_name_(std::move(signing_name)),
      region_(std::move(region)),
      server_(ca_,
              [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); }) {}

void LoopbackService::Push(Reply r) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(r));
}

std::vector<Received> LoopbackService::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::shared_ptr<qev::http::Client> DirectHTTPClient() {
  qev::http::CurlClient::Options opts;
  opts.disable_proxy = true;
  auto made = qev::http::CurlClient::Create(opts);
  if (!made) throw std::runtime_error("cannot make a libcurl transport: " + made.error().Text());
  return *made;
}

std::shared_ptr<qev::http::Client> LoopbackService::HTTPClient() const {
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

void LoopbackService::Handle(const httplib::Request& req, httplib::Response& res) {
  Received r;
  r.method = req.method;
  r.target = req.target;
  const size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
  r.headers = req.headers;
  r.body = req.body;
  if (!signing_name_.empty()) {
    r.signature_problem =
        VerifySignature(req, SignatureKeys{kAccessKeyID, kSecretKey, region_, signing_name_});
  }
  Reply reply{.status = 500, .body = ""};
  size_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(std::move(r));
    number = received_.size();
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
  }
  WriteReply(std::move(reply), number, res);
}

qev::Config LoopbackConfig(const LoopbackService& svc, qev::credentials::CredentialsPtr creds) {
  qev::Config cfg = qev::defaults::Config();
  cfg.WithRegion(kRegion).WithHTTPClient(svc.HTTPClient()).WithEndpoint(svc.url());
  cfg.WithCredentials(creds ? std::move(creds)
                            : qev::credentials::NewStaticCredentials(kAccessKeyID, kSecretKey, ""));
  cfg.WithSleepDelay([](std::chrono::nanoseconds) {});
  return cfg;
}

qev::request::Handlers LoopbackHandlers() {
  qev::request::Handlers h = qev::defaults::Handlers();
  h.Validate.PushBackNamed(qev::corehandlers::ValidateParametersHandler);
  return h;
}

LoopbackProvider::LoopbackProvider(const LoopbackService& svc, qev::Config over,
                                   std::string signing_name)
    : cfg_(LoopbackConfig(svc)), signing_name_(std::move(signing_name)) {
  cfg_.MergeIn({std::move(over)});
}

qev::client::Config LoopbackProvider::ClientConfig(std::string_view service,
                                                   const std::vector<qev::Config>& cfgs) {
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

}  // namespace testing::loopback

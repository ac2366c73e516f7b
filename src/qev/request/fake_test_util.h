// Test helpers of the request package: a scripted HTTP client, a capturing logger, the
// minimal send, response-check and after-retry steps that the send-loop tests run with, and
// counters of the handler lists' runs.
#pragma once

#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fakes/sdk_logger.h"
#include "qev/http/http.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace qev::request::testutil {

// FakeClient: answers each call with the next scripted outcome (a status code or a transport
// failure) and records the body it read for each call. The last outcome repeats.
class FakeClient : public http::Client {
 public:
  using Outcome = std::variant<int, std::string>;  // status code, or a transport failure text
  explicit FakeClient(std::vector<Outcome> script) : script_(std::move(script)) {}

  std::expected<http::Response, http::TransportError> Do(http::Request& req) override {
    std::lock_guard lock(mu_);
    Outcome o = script_.at(std::min(calls_, script_.size() - 1));
    ++calls_;
    std::string body = "<no body>";
    if (req.body) {
      auto all = http::ReadAll(*req.body);
      body = all ? *all : "<read error>";
    }
    bodies_.push_back(body);
    methods_.push_back(req.method);
    if (auto* text = std::get_if<std::string>(&o)) {
      http::TransportError e;
      e.op = "Post";
      e.url = req.url.String();
      e.message = *text;
      return std::unexpected(e);
    }
    http::Response resp;
    resp.status_code = std::get<int>(o);
    resp.body = std::make_shared<http::StringReader>("response body");
    return resp;
  }

  size_t calls() const { return calls_; }
  const std::vector<std::string>& bodies() const { return bodies_; }
  const std::vector<std::string>& methods() const { return methods_; }

 private:
  std::mutex mu_;
  std::vector<Outcome> script_;
  size_t calls_ = 0;
  std::vector<std::string> bodies_;
  std::vector<std::string> methods_;
};

// CaptureLogger: keeps every logged line (values joined by blanks).
struct CaptureLogger : testing_fakes::LinesLogger {
  CaptureLogger() : LinesLogger(" ") {}
};

// FixedRetryer: retries transport failures and 5xx answers up to `max` times.
class FixedRetryer : public Retryer {
 public:
  explicit FixedRetryer(int max) : max_(max) {}
  int MaxRetries() const override { return max_; }
  std::chrono::nanoseconds RetryRules(Request&) const override { return {}; }
  bool ShouldRetry(Request& r) const override {
    if (!r.Error) return false;
    return r.HTTPResponse == nullptr || r.HTTPResponse->status_code == 0 ||
           r.HTTPResponse->status_code >= 500;
  }

 private:
  int max_;
};

// SendStep: sends through the configured client and records the response or the failure.
inline void SendStep(Request& r) {
  auto resp = r.Config.HTTPClient->Do(*r.HTTPRequest);
  if (!resp) {
    r.HTTPResponse = nullptr;
    r.Error = qeverr::New("RequestError", "send request failed", errors::New(resp.error().Text()));
    return;
  }
  r.HTTPResponse = std::make_shared<http::Response>(std::move(*resp));
}

// ValidateResponseStep: statuses from 300 on (and 0) fail.
inline void ValidateResponseStep(Request& r) {
  int s = r.HTTPResponse ? r.HTTPResponse->status_code : 0;
  if (s == 0 || s >= 300) r.Error = qeverr::New("UnknownError", "unknown error", r.Error);
}

// AfterRetryStep: asks the policy when nothing decided yet, then counts the retry and clears
// the error when another attempt will be made.
inline void AfterRetryStep(Request& r) {
  if (!r.Retryable.has_value()) r.Retryable = r.ShouldRetry();
  if (!r.WillRetry()) return;
  r.RetryDelay = r.RetryRules();
  ++r.RetryCount;
  r.Error = {};
}

// RunCounts: how often each handler list ran, by the list's name ("Validate", "Complete", ...).
using RunCounts = std::map<std::string, int>;

// CountRuns appends to each list of `h` that the send loop runs a step named "test.count" that
// counts the list's runs in `counts`, which must outlive the lists.
inline void CountRuns(Handlers& h, RunCounts& counts) {
  for (auto [name, list] : std::initializer_list<std::pair<const char*, HandlerList*>>{
           {"Validate", &h.Validate},
           {"Build", &h.Build},
           {"Sign", &h.Sign},
           {"Send", &h.Send},
           {"UnmarshalMeta", &h.UnmarshalMeta},
           {"ValidateResponse", &h.ValidateResponse},
           {"Unmarshal", &h.Unmarshal},
           {"UnmarshalError", &h.UnmarshalError},
           {"Retry", &h.Retry},
           {"AfterRetry", &h.AfterRetry},
           {"CompleteAttempt", &h.CompleteAttempt},
           {"Complete", &h.Complete}}) {
    list->PushBackNamed({"test.count", [&counts, name](Request&) { ++counts[name]; }});
  }
}

}  // namespace qev::request::testutil

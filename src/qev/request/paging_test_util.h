// Test helpers of the pagination and waiter tests: two small records, a scripted HTTP client
// that answers with "Member=value" lines, and the send, response-check and decoding steps
// that stand in for the protocol handlers.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fakes/sdk_logger.h"
#include "qev/http/http.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/qevutil/path_value.h"
#include "qev/request/request.h"
#include "qev/shape/shape.h"

namespace qev::request::pagingtest {

namespace s = ::qev::shape;

struct Entry {
  std::optional<std::string> Key;
  static const s::Record kShape;
};

struct ListInput {
  std::optional<std::string> NextToken;
  std::optional<std::string> KeyMarker;
  std::optional<std::string> IdMarker;
  std::optional<int64_t> MaxItems;
  static const s::Record kShape;
};

struct ListOutput {
  std::optional<std::string> NextToken;
  std::optional<std::string> NextKeyMarker;
  std::optional<std::string> NextIdMarker;
  std::optional<std::string> NextMarker;
  std::optional<bool> IsTruncated;
  std::optional<std::string> Status;
  std::optional<std::vector<std::string>> States;
  std::optional<std::vector<Entry>> Contents;
  static const s::Record kShape;
};

QEV_SHAPE_TABLES_BEGIN
inline constinit const s::Member kEntryMembers[] = {{QEV_SHAPE_MEMBER(Entry, Key)}};
inline constinit const s::Member kListInputMembers[] = {
    {QEV_SHAPE_MEMBER(ListInput, NextToken)},
    {QEV_SHAPE_MEMBER(ListInput, KeyMarker)},
    {QEV_SHAPE_MEMBER(ListInput, IdMarker)},
    {QEV_SHAPE_MEMBER(ListInput, MaxItems)},
};
inline constinit const s::Member kListOutputMembers[] = {
    {QEV_SHAPE_MEMBER(ListOutput, NextToken)},    {QEV_SHAPE_MEMBER(ListOutput, NextKeyMarker)},
    {QEV_SHAPE_MEMBER(ListOutput, NextIdMarker)}, {QEV_SHAPE_MEMBER(ListOutput, NextMarker)},
    {QEV_SHAPE_MEMBER(ListOutput, IsTruncated)},  {QEV_SHAPE_MEMBER(ListOutput, Status)},
    {QEV_SHAPE_MEMBER(ListOutput, States)},       {QEV_SHAPE_MEMBER(ListOutput, Contents)},
};
QEV_SHAPE_TABLES_END
inline constinit const s::Record Entry::kShape = {
    .name = "Entry", .type = &s::kType<Entry>, .members = kEntryMembers};
inline constinit const s::Record ListInput::kShape = {
    .name = "ListInput", .type = &s::kType<ListInput>, .members = kListInputMembers,
    .bits = s::kRecInput};
inline constinit const s::Record ListOutput::kShape = {
    .name = "ListOutput", .type = &s::kType<ListOutput>, .members = kListOutputMembers,
    .bits = s::kRecOutput};

// Answer: one scripted answer: a status, an error code for failures, and a body of
// "Member=value" lines ("Contents=a,b" fills a list of entries, "States=x,y" a list of texts,
// "IsTruncated=true|false" the flag).
struct Answer {
  Answer(int s, std::string b = "", std::string code = "")
      : status(s), body(std::move(b)), error_code(std::move(code)) {}
  // TransportFailure: an answer that never arrives (the connection is refused).
  static Answer TransportFailure() {
    Answer a(0);
    a.transport_failure = true;
    return a;
  }
  int status;
  std::string body;
  std::string error_code;
  bool transport_failure = false;
};

// ScriptedClient: answers each call with the next scripted answer; the last one repeats.
class ScriptedClient : public http::Client {
 public:
  explicit ScriptedClient(std::vector<Answer> script) : script_(std::move(script)) {}
  std::expected<http::Response, http::TransportError> Do(http::Request& req) override {
    const Answer& a = script_.at(std::min(calls_, script_.size() - 1));
    ++calls_;
    user_agents.push_back(req.header.Get("User-Agent"));
    if (a.transport_failure) {
      http::TransportError e;
      e.op = "Post";
      e.url = req.url.String();
      e.message = "dial tcp: connection refused";
      e.dial_failed = true;
      return std::unexpected(e);
    }
    http::Response resp;
    resp.status_code = a.status;
    resp.status = std::to_string(a.status);
    if (!a.error_code.empty()) resp.header.Set("X-Error-Code", a.error_code);
    resp.body = std::make_shared<http::StringReader>(a.body);
    return resp;
  }
  size_t calls() const { return calls_; }
  std::vector<std::string> user_agents;

 private:
  std::vector<Answer> script_;
  size_t calls_ = 0;
};

// Decode fills the output record from "Member=value" lines.
inline void Decode(const std::string& body, ListOutput& out) {
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    std::vector<std::string> parts;
    for (size_t p = 0; p <= value.size();) {
      size_t comma = value.find(',', p);
      if (comma == std::string::npos) comma = value.size();
      if (comma > p) parts.push_back(value.substr(p, comma - p));
      p = comma + 1;
    }
    if (key == "IsTruncated") {
      out.IsTruncated = value == "true";
    } else if (key == "States") {
      out.States = parts;
    } else if (key == "Contents") {
      out.Contents.emplace();
      for (const auto& k : parts) out.Contents->push_back(Entry{k});
    } else {
      qevutil::SetValueAtPath(&out, key, s::Any(value).view());
    }
  }
}

// Steps: the send, response-check and decoding steps over a scripted client.
inline Handlers Steps(std::shared_ptr<ScriptedClient> client,
                      std::shared_ptr<std::vector<std::string>> sent_tokens) {
  Handlers h;
  h.Send.PushBack([client, sent_tokens](Request& r) {
    if (sent_tokens) {
      const auto* in = r.Params.As<ListInput>();
      std::string seen = in == nullptr ? "<no input>"
                                       : (in->NextToken ? *in->NextToken : "<absent>");
      if (in != nullptr && (in->KeyMarker || in->IdMarker)) {
        seen = (in->KeyMarker ? *in->KeyMarker : "<absent>") + "/" +
               (in->IdMarker ? *in->IdMarker : "<absent>");
      }
      sent_tokens->push_back(seen);
    }
    auto resp = client->Do(*r.HTTPRequest);
    if (!resp) {
      r.Error = qeverr::New("RequestError", "send request failed",
                            errors::New(resp.error().Text()));
      return;
    }
    r.HTTPResponse = std::make_shared<http::Response>(std::move(*resp));
  });
  h.ValidateResponse.PushBack([](Request& r) {
    if (r.HTTPResponse && r.HTTPResponse->status_code >= 300) {
      const std::string code = r.HTTPResponse->header.Get("X-Error-Code");
      r.Error = qeverr::NewRequestFailure(qeverr::New(code.empty() ? "Failure" : code, "failed"),
                                          r.HTTPResponse->status_code, "req-1");
    }
  });
  h.Unmarshal.PushBack([](Request& r) {
    auto* out = r.Data.As<ListOutput>();
    if (out == nullptr) return;
    auto body = http::ReadAll(*r.HTTPResponse->body);
    Decode(body ? *body : "", *out);
  });
  return h;
}

// NewListRequest: a request for `op` with a copy of `input` (absent stays absent, and an
// empty input is used) and a new output record.
inline std::unique_ptr<Request> NewListRequest(const Handlers& h, const Operation& op,
                                               std::shared_ptr<ListInput> input,
                                               ::qev::Config cfg = {}) {
  client::metadata::ClientInfo info;
  info.ServiceName = "svc";
  info.Endpoint = "https://svc.example.invalid";
  if (!input) input = std::make_shared<ListInput>();
  return New(std::move(cfg), info, h, nullptr, op, Record::Own(std::move(input)),
             Record::Own(std::make_shared<ListOutput>()));
}

// LinesLogger: keeps every logged line (values joined by blanks).
struct LinesLogger : testing_fakes::LinesLogger {
  LinesLogger() : testing_fakes::LinesLogger(" ") {}
};

}  // namespace qev::request::pagingtest

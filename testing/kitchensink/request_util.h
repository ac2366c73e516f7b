// Test helpers for the codec tests over the kitchen-sink records: a request for a path
// template with an input and an output record, the body it would send, and a scripted
// response.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qev/http/http.h"
#include "qev/request/record.h"
#include "qev/request/request.h"

namespace kitchensink::testutil {

// NewRequest: a request to https://svc.example for `path` (no handlers, no retries).
inline std::unique_ptr<qev::request::Request> NewRequest(std::string method, std::string path,
                                                         qev::request::Record params,
                                                         qev::request::Record data = {},
                                                         std::string name = "Op") {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://svc.example";
  qev::request::Operation op;
  op.Name = std::move(name);
  op.HTTPMethod = std::move(method);
  op.HTTPPath = std::move(path);
  return qev::request::New({}, info, {}, nullptr, op, std::move(params), std::move(data));
}

// BodyText: what the request's body would send ("" for none).
inline std::string BodyText(qev::request::Request& r) {
  auto body = r.GetBody();
  if (!body) return "";
  auto all = qev::http::ReadAll(*body);
  (void)body->Seek(0, 0);
  return all ? *all : "<read error>";
}

// TrackedBody: a response body that records whether it was closed.
class TrackedBody : public qev::http::StringReader {
 public:
  explicit TrackedBody(std::string s) : StringReader(std::move(s)) {}
  void Close() override { closed = true; }
  bool closed = false;
};

// Respond: gives the request a response with the status, headers and body.
inline std::shared_ptr<TrackedBody> Respond(
    qev::request::Request& r, int status, std::string body,
    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  auto resp = std::make_shared<qev::http::Response>();
  resp->status_code = status;
  for (const auto& [k, v] : headers) resp->header.Add(k, v);
  auto b = std::make_shared<TrackedBody>(std::move(body));
  resp->body = b;
  r.HTTPResponse = std::move(resp);
  return b;
}

}  // namespace kitchensink::testutil

// Fuzzes the response side of the protocols. The input is an HTTP response: two bytes of
// status, header lines "Name: value" up to an empty line, then the body.
//   - The REST binding fills the status and header members of a record with one member of
//     every header kind, with and without lower-cased header-map keys: both readings must
//     agree (the same outcome, the same members, the map keys the same but for case), the
//     status member must be the status and a text header member the header's value.
//   - The REST-JSON, REST-XML and JSON-RPC response steps fill records with payloads of every
//     kind; a failure must be the protocol's decode failure.
//   - The error readers of REST-JSON, JSON-RPC, Query and REST-XML: exactly one of service
//     error and decode failure; a request failure with the response's status; a REST-JSON
//     code never holds the ":" part of the wire code.
//
// fuzz-deps: internal_asciicase private_protocol_rest private_protocol_restjson private_protocol_restxml private_protocol_jsonrpc private_protocol_query qev_kitchensink_records qev_qeverr qev_request
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "internal/asciicase/asciicase.h"
#include "private/protocol/jsonrpc/jsonrpc.h"
#include "private/protocol/query/query.h"
#include "private/protocol/rest/rest.h"
#include "private/protocol/restjson/restjson.h"
#include "private/protocol/restxml/restxml.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "service/kitchensink/records.h"

namespace {

namespace ks = kitchensink;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

using ::internal::asciicase::ToLower;

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::shared_ptr<qev::http::Response> Response() const {
    auto resp = std::make_shared<qev::http::Response>();
    resp->status_code = status;
    for (const auto& [k, v] : headers) resp->header.Add(k, v);
    resp->body = std::make_shared<qev::http::StringReader>(body);
    return resp;
  }
};

Answer Split(std::string_view in) {
  Answer a;
  if (in.size() >= 2) {
    a.status = 100 + (static_cast<unsigned char>(in[0]) << 8 | static_cast<unsigned char>(in[1])) % 500;
    in.remove_prefix(2);
  }
  while (!in.empty()) {
    const std::size_t nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    a.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  a.body = std::string(in);
  return a;
}

void HeaderBinding(const Answer& a) {
  const auto resp = a.Response();
  ks::PutSinkOutput plain, lowered;
  const errors::Error e1 =
      protocol::rest::UnmarshalResponse(*resp, ks::PutSinkOutput::kShape, &plain, false);
  const errors::Error e2 =
      protocol::rest::UnmarshalResponse(*resp, ks::PutSinkOutput::kShape, &lowered, true);
  if (static_cast<bool>(e1) != static_cast<bool>(e2) || (e1 && e1.Text() != e2.Text())) {
    Fail("header maps: the two readings fail otherwise", e1 ? e1.Text() : "ok",
         e2 ? e2.Text() : "ok");
  }
  if (e1) return;
  if (plain.Code != lowered.Code || plain.ETag != lowered.ETag || plain.Count != lowered.Count ||
      plain.Flag != lowered.Flag || plain.Digest != lowered.Digest || plain.Hint != lowered.Hint) {
    Fail("header members differ between the two readings", a.body);
  }
  if (plain.Code != a.status) Fail("the status member is not the status", std::to_string(a.status));
  // An empty header value leaves its member unset.
  if (!resp->header.Get("ETag").empty() && plain.ETag != resp->header.Get("ETag")) {
    Fail("a text header member is not the header", resp->header.Get("ETag"), plain.ETag.value_or("<unset>"));
  }
  std::set<std::string> want, got;
  if (plain.Metadata) {
    for (const auto& [k, v] : *plain.Metadata) want.insert(ToLower(k));
  }
  if (lowered.Metadata) {
    for (const auto& [k, v] : *lowered.Metadata) {
      if (k != ToLower(k)) Fail("a lower-cased header map key is not lower case", k);
      got.insert(k);
    }
  }
  if (want != got) Fail("header map keys differ but for case", a.body);
}

template <class Out>
void ResponseSteps(const Answer& a, void (*meta)(qev::request::Request&),
                   void (*unmarshal)(qev::request::Request&), const char* name) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://sink.example";
  qev::request::Operation op;
  op.Name = "PutSink";
  auto out = std::make_shared<Out>();
  auto req = qev::request::New(qev::Config{}, info, qev::request::Handlers{}, nullptr, op, {},
                               qev::request::Record::Own(out));
  req->HTTPResponse = a.Response();
  meta(*req);
  if (!req->Error) unmarshal(*req);
  if (req->Error) {
    const auto* e = req->Error.template As<qev::qeverr::Error>();
    if (e == nullptr || e->Code() != "SerializationError") Fail(name, req->Error.Text());
  }
}

void CheckDecoded(const protocol::DecodedError& d, int status, bool sanitized, const char* name) {
  if (static_cast<bool>(d.service_error) == static_cast<bool>(d.decode_failure)) {
    Fail(name, "not exactly one of service error and decode failure");
  }
  if (!d.service_error) return;
  const auto* f = d.service_error.As<qev::qeverr::RequestFailure>();
  if (f == nullptr || f->StatusCode() != status) Fail(name, "no request failure with the status", d.service_error.Text());
  if (sanitized && f->Code().find(':') != std::string::npos) Fail(name, "a code with its \":\" part", f->Code());
}

void QueryStyle(const Answer& a, void (*step)(qev::request::Request&), const char* name) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://sink.example";
  qev::request::Operation op;
  op.Name = "GetThing";
  auto req = qev::request::New(qev::Config{}, info, qev::request::Handlers{}, nullptr, op, {}, {});
  req->HTTPResponse = a.Response();
  req->RequestID = "rid";
  step(*req);
  const auto* f = req->Error.As<qev::qeverr::RequestFailure>();
  if (f == nullptr || f->StatusCode() != a.status) Fail(name, "no request failure with the status", req->Error.Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Answer a = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  HeaderBinding(a);

  ResponseSteps<ks::PutSinkOutput>(a, protocol::restjson::UnmarshalMeta, protocol::restjson::Unmarshal, "restjson");
  ResponseSteps<ks::GetBlobOutput>(a, protocol::restjson::UnmarshalMeta, protocol::restjson::Unmarshal, "restjson blob");
  ResponseSteps<ks::PutConfigOutput>(a, protocol::restjson::UnmarshalMeta, protocol::restjson::Unmarshal, "restjson structure payload");
  ResponseSteps<ks::PutSinkOutput>(a, protocol::restxml::UnmarshalMeta, protocol::restxml::Unmarshal, "restxml");
  ResponseSteps<ks::PutConfigOutput>(a, protocol::restxml::UnmarshalMeta, protocol::restxml::Unmarshal, "restxml structure payload");
  ResponseSteps<ks::GetSinkOutput>(a, protocol::jsonrpc::UnmarshalMeta, protocol::jsonrpc::Unmarshal, "jsonrpc");

  const protocol::ResponseMetadata meta{a.status, "rid"};
  {
    auto resp = a.Response();
    CheckDecoded(protocol::restjson::NewUnmarshalTypedError(ks::exceptionFromCode())->UnmarshalError(*resp, meta),
                 a.status, true, "restjson error");
  }
  {
    auto resp = a.Response();
    CheckDecoded(protocol::jsonrpc::NewUnmarshalTypedError(ks::exceptionFromCode())->UnmarshalError(*resp, meta),
                 a.status, false, "jsonrpc error");
  }
  QueryStyle(a, protocol::query::UnmarshalError, "query error");
  QueryStyle(a, protocol::restxml::UnmarshalError, "restxml error");
  return 0;
}

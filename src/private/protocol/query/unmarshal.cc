// The Query response steps: the result document, the request id and the error document.
#include <fmt/format.h>

#include "internal/blanks/blanks.h"
#include "private/protocol/query/query.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::query {
namespace {

namespace xu = ::protocol::xml::xmlutil;

std::string Trim(std::string_view s) { return std::string(::internal::blanks::Trim(s)); }

// LastText: the text of the last child named `name`, or null.
const std::string* LastText(const xu::XMLNode* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  const auto* list = node->ChildrenNamed(name);
  if (list == nullptr || list->empty()) return nullptr;
  return &list->back()->Text;
}

void CloseBody(qev::request::Request& r) {
  if (r.HTTPResponse && r.HTTPResponse->body) r.HTTPResponse->body->Close();
}

int StatusCode(const qev::request::Request& r) {
  return r.HTTPResponse ? r.HTTPResponse->status_code : 0;
}

}  // namespace

errors::Error xmlResponseError::UnmarshalXMLElement(const xu::XMLNode& element) {
  if (element.Name.Local == "ErrorResponse") {
    // Element paths: Error>Code, Error>Message, RequestId; a repeated element keeps its last.
    const xu::XMLNode* error = nullptr;
    if (const auto* errs = element.ChildrenNamed("Error"); errs != nullptr) {
      for (const auto& e : *errs) {
        error = e.get();
        if (const auto* code = LastText(error, "Code")) response.Code = *code;
        if (const auto* msg = LastText(error, "Message")) response.Message = *msg;
      }
    }
    if (const auto* id = LastText(&element, "RequestId")) response.RequestID = *id;
    return {};
  }
  if (element.Name.Local == "ServiceUnavailableException") {
    response.Code = "ServiceUnavailableException";
    response.Message = "service is unavailable";
    return {};
  }
  return errors::Errorf("unknown error response tag, {}", xu::StartElementText(element));
}

void Unmarshal(qev::request::Request& r) {
  if (r.DataFilled()) {
    errors::Error err;
    if (const qev::shape::Record* shape = r.Data.Shape()) {
      err = xu::UnmarshalXML(qev::shape::Ref{shape->type, r.Data.Get()}, *r.HTTPResponse->body,
                             r.Operation.Name + "Result");
    } else {
      err = errors::Errorf("output record without descriptor ({})", r.Data.Type().name());
    }
    if (err) {
      r.Error = qev::qeverr::NewRequestFailure(
          qev::qeverr::New("SerializationError", "failed decoding Query response", err),
          StatusCode(r), r.RequestID);
    }
  }
  CloseBody(r);
}

void UnmarshalMeta(qev::request::Request& r) {
  r.RequestID = r.HTTPResponse ? r.HTTPResponse->header.Get("X-Prvo-Requestid") : std::string();
}

void UnmarshalError(qev::request::Request& r) {
  xmlResponseError doc;
  errors::Error err;
  if (r.HTTPResponse && r.HTTPResponse->body) err = xu::UnmarshalXMLError(doc, *r.HTTPResponse->body);
  CloseBody(r);
  if (err) {
    r.Error = qev::qeverr::NewRequestFailure(
        qev::qeverr::New("SerializationError", "failed to unmarshal error message", err),
        StatusCode(r), r.RequestID);
    return;
  }
  std::string request_id = doc.response.RequestID.empty() ? r.RequestID : doc.response.RequestID;
  r.Error = qev::qeverr::NewRequestFailure(
      qev::qeverr::New(Trim(doc.response.Code), Trim(doc.response.Message)), StatusCode(r),
      std::move(request_id));
}

qev::request::NamedHandler UnmarshalHandler() { return {"qevsdk.query.Unmarshal", Unmarshal}; }
qev::request::NamedHandler UnmarshalMetaHandler() {
  return {"qevsdk.query.UnmarshalMeta", UnmarshalMeta};
}
qev::request::NamedHandler UnmarshalErrorHandler() {
  return {"qevsdk.query.UnmarshalError", UnmarshalError};
}

}  // namespace protocol::query

/*
 * Carries REST-XML requests and responses by running the REST binding and adding an XML body step
 * for structure payloads or none. Raw payloads stay with the REST binding in both directions, and
 * errors go to the Query protocol. Failures to encode or decode the XML end up in the request's
 * Error as request failures.
 */
#include "private/protocol/restxml/restxml.h"

#include "private/protocol/query/query.h"
#include "private/protocol/rest/rest.h"
#include "private/protocol/xml/xmlutil/xmlutil.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::restxml {
namespace {

// An empty type means that the record names no payload member, so its unbound members form the
// document.
bool IsXMLPayload(const std::string& payload_type) {
  return payload_type.empty() || payload_type == "structure";
}

// The two public build steps share this body and differ just in how the path is cleaned.
void BuildWith(qev::request::Request& r, ::protocol::rest::PathCleaning cleaning) {
  ::protocol::rest::Build(r, cleaning);
  if (!IsXMLPayload(::protocol::rest::PayloadType(r.Params.Shape()))) return;
  // Stays empty when the request has no filled input, and BuildXML is called with that empty
  // value.
  qev::shape::Value input;
  if (const qev::shape::Record* shape = r.Params.Shape(); shape != nullptr && r.ParamsFilled()) {
    input = qev::shape::Value{shape->type, r.Params.Get()};
  }
  std::string body;
  if (auto err = ::protocol::xml::xmlutil::BuildXML(input, body)) {
    // The status is 0 because no response exists yet.
    r.Error = qev::qeverr::NewRequestFailure(
        qev::qeverr::New("SerializationError", "failed to encode rest XML request", err), 0,
        r.RequestID);
    return;
  }
  r.SetReaderBody(std::make_shared<qev::http::StringReader>(std::move(body)));
}

}  // namespace

void Build(qev::request::Request& r) { BuildWith(r, ::protocol::rest::PathCleaning::kConfigured); }

void BuildVerbatimPath(qev::request::Request& r) {
  BuildWith(r, ::protocol::rest::PathCleaning::kNever);
}

void Unmarshal(qev::request::Request& r) {
  // Returns before the Close below, since a payload handed over as a reader must stay open for the
  // caller.
  if (!IsXMLPayload(::protocol::rest::PayloadType(r.Data.Shape()))) {
    ::protocol::rest::Unmarshal(r);
    return;
  }
  qev::shape::Ref output;
  if (const qev::shape::Record* shape = r.Data.Shape(); shape != nullptr && r.DataFilled()) {
    output = qev::shape::Ref{shape->type, r.Data.Get()};
  }
  auto& body = *r.HTTPResponse->body;
  if (auto err = ::protocol::xml::xmlutil::UnmarshalXML(output, body, "")) {
    r.Error = qev::qeverr::NewRequestFailure(
        qev::qeverr::New("SerializationError", "failed to decode REST XML response", err),
        r.HTTPResponse->status_code, r.RequestID);
  }
  // Reached after a decoding failure too, so the body is closed on both outcomes.
  body.Close();
}

void UnmarshalMeta(qev::request::Request& r) { ::protocol::rest::UnmarshalMeta(r); }

void UnmarshalError(qev::request::Request& r) { ::protocol::query::UnmarshalError(r); }

qev::request::NamedHandler BuildHandler() { return {"qevsdk.restxml.Build", Build}; }
qev::request::NamedHandler BuildVerbatimPathHandler() {
  return {"qevsdk.restxml.Build", BuildVerbatimPath};
}
qev::request::NamedHandler UnmarshalHandler() { return {"qevsdk.restxml.Unmarshal", Unmarshal}; }
qev::request::NamedHandler UnmarshalMetaHandler() {
  return {"qevsdk.restxml.UnmarshalMeta", UnmarshalMeta};
}
qev::request::NamedHandler UnmarshalErrorHandler() {
  return {"qevsdk.restxml.UnmarshalError", UnmarshalError};
}

}  // namespace protocol::restxml

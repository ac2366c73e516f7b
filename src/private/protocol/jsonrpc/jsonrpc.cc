/*
 * Encodes a request's input record as a JSON body with its headers, decodes a successful response
 * into the output record, and turns an error response into a typed exception or a generic request
 * failure. Build and Unmarshal return nothing and report failure through r.Error. An error body is
 * parsed twice: first into ErrorResponse to learn its code, then, if the code names a known
 * exception, from the saved bytes into that exception.
 */
#include "private/protocol/jsonrpc/jsonrpc.h"

#include <optional>

#include "private/protocol/json/jsonutil/jsonutil.h"
#include "private/protocol/rest/rest.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::jsonrpc {
namespace {

namespace s = ::qev::shape;

// ErrorResponse: the generic error body of JSON-RPC.
struct ErrorResponse {
  std::optional<std::string> Code;
  std::optional<std::string> Message;
  static const s::Record kShape;
};

// The error body is read ignoring key case, so "Message" fills the second member as well as
// "message".
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kErrorResponseMembers[] = {
    {QEV_SHAPE_MEMBER(ErrorResponse, Code), .wire_name = "__type"},
    {QEV_SHAPE_MEMBER(ErrorResponse, Message), .wire_name = "message"},
};
QEV_SHAPE_TABLES_END

// kBodyStart: the room a JSON body is written into at first; most bodies fit.
constexpr size_t kBodyStart = 256;

}  // namespace

constinit const s::Record ErrorResponse::kShape = {
    .name = "jsonErrorResponse", .type = &s::kType<ErrorResponse>,
    .members = kErrorResponseMembers};

void Build(qev::request::Request& r) {
  std::string body;
  if (r.ParamsFilled()) {
    body.reserve(kBodyStart);
    const s::Record* shape = r.Params.Shape();
    errors::Error err =
        shape == nullptr ? errors::New("the input record has no descriptor")
                         : json::jsonutil::BuildJSONTo(body, s::Value{shape->type, r.Params.Get()});
    if (err) {
      // Returning here leaves the request without a new body or headers, so a partly written body
      // is not sent.
      r.Error = qev::qeverr::New("SerializationError", "failed encoding JSON RPC request", err);
      return;
    }
  } else {
    body = std::string(kEmptyJSON);
  }
  r.SetBufferBody(std::move(body));
  // Prefix "Svc" and operation "List" give "Svc.List".
  if (!r.ClientInfo.TargetPrefix.empty()) {
    r.HTTPRequest->header.Add("X-Prv-Target",
                              r.ClientInfo.TargetPrefix + "." + r.Operation.Name);
  }
  // A Content-Type that is already set is kept.
  if (!r.ClientInfo.JSONVersion.empty() && !r.HTTPRequest->header.Has("Content-Type")) {
    r.HTTPRequest->header.Set("Content-Type", "application/x-prv-json-" + r.ClientInfo.JSONVersion);
  }
}

void Unmarshal(qev::request::Request& r) {
  if (!r.HTTPResponse) return;
  qev::http::Reader& body = *r.HTTPResponse->body;
  if (r.DataFilled() && r.Data.Shape() != nullptr) {
    const s::Record& shape = *r.Data.Shape();
    // The content length only sizes the first read buffer; a wrong or negative one does not limit
    // what is read.
    if (auto err = json::jsonutil::UnmarshalJSON(s::Ref{shape.type, r.Data.Get()}, body,
                                                 r.HTTPResponse->content_length)) {
      r.Error = qev::qeverr::NewRequestFailure(
          qev::qeverr::New("SerializationError", "failed decoding JSON RPC response", err),
          r.HTTPResponse->status_code, r.RequestID);
    }
  }
  // Reached after a decoding failure too, and when there is no output record to fill.
  body.Close();
}

void UnmarshalMeta(qev::request::Request& r) { rest::UnmarshalMeta(r); }

qev::request::NamedHandler BuildHandler() { return {"qevsdk.jsonrpc.Build", &Build}; }
qev::request::NamedHandler UnmarshalHandler() { return {"qevsdk.jsonrpc.Unmarshal", &Unmarshal}; }
qev::request::NamedHandler UnmarshalMetaHandler() {
  return {"qevsdk.jsonrpc.UnmarshalMeta", &UnmarshalMeta};
}

UnmarshalTypedError::UnmarshalTypedError(ExceptionTable exceptions) : exceptions_(exceptions) {
  CheckSorted(exceptions_);
}

std::shared_ptr<UnmarshalTypedError> NewUnmarshalTypedError(ExceptionTable exceptions) {
  return std::make_shared<UnmarshalTypedError>(exceptions);
}

// Splits the header at semicolons, keeping empty pieces: "A;B" gives two parts, "A" one, "A;"
// gives "A" and an empty text. The result is empty when no query exceptions are registered, so two
// parts imply there are entries to search.
std::vector<std::string> UnmarshalTypedError::QueryCodeParts(
    const qev::http::Response& resp) const {
  std::vector<std::string> parts;
  if (QueryExceptions.empty()) return parts;
  const std::string header = resp.header.Get("x-prvo-query-error");
  if (header.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t semi = header.find(';', start);
    parts.push_back(header.substr(start, semi == std::string::npos ? std::string::npos
                                                                   : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return parts;
}

// The first slot of the result carries the service's error; the second is set instead when the
// body itself could not be decoded.
DecodedError UnmarshalTypedError::UnmarshalError(qev::http::Response& resp,
                                                 const ResponseMetadata& meta) const {
  ErrorResponse body;
  std::string bytes;
  // This consumes the response stream, so the text is kept in `bytes` for the second parse.
  if (auto err = json::jsonutil::UnmarshalJSONError(s::Ref::Of(body), *resp.body, &bytes)) {
    return {{}, err};
  }
  std::string code = body.Code.value_or("");
  // Drops everything up to the first '#': "ns#NotFound" becomes "NotFound".
  if (const size_t hash = code.find('#'); hash != std::string::npos) code.erase(0, hash + 1);
  const std::string message = body.Message.value_or("");
  const std::vector<std::string> parts = QueryCodeParts(resp);

  if (ExceptionCtor make = FindException(exceptions_, code)) {
    std::shared_ptr<ServiceException> exc;
    if (parts.size() == 2) {
      for (const QueryExceptionEntry& q : QueryExceptions) {
        if (q.code == code) exc = q.make(meta, parts[0]);
      }
    }
    // Without two header parts, or without an entry for this code, the exception is made without a
    // query code.
    if (!exc) exc = make(meta);
    if (auto err = json::jsonutil::UnmarshalJSONCaseInsensitive(
            s::Ref{exc->Shape().type, exc->MutableSelf()}, bytes)) {
      return {{}, err};
    }
    return {errors::Error(std::move(exc)), {}};
  }
  // With no modeled exception, the header's first part replaces the body's code: "A;B" reports
  // "A".
  if (parts.size() == 2 && !QueryExceptions.empty()) code = parts[0];
  return {qev::qeverr::NewRequestFailure(qev::qeverr::New(code, message),
                                         static_cast<int>(meta.StatusCode), meta.RequestID),
          {}};
}

}  // namespace protocol::jsonrpc

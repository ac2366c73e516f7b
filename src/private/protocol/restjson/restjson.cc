/*
 * Speaks REST-JSON by joining two other protocols: the REST binding handles URL, headers and raw
 * payloads, and the JSON-RPC code handles the JSON body. Build and Unmarshal pick the path from
 * the record's payload type. Error responses go through UnmarshalTypedError, which finds a code in
 * the headers or the body, looks it up in the exception table, and fills either a typed exception
 * or a general request failure.
 */
#include "private/protocol/restjson/restjson.h"

#include <optional>

#include "internal/blanks/blanks.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "private/protocol/jsonrpc/jsonrpc.h"
#include "private/protocol/rest/rest.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::restjson {
namespace {

namespace s = ::qev::shape;

// ErrorResponse: the generic error body of REST-JSON.
struct ErrorResponse {
  std::optional<std::string> Type;
  std::optional<std::string> Code;
  std::optional<std::string> Message;
  static const s::Record kShape;
};

// The JSON reader ignores letter case for these names, so a body with "Message" fills the
// "message" member too.
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kErrorResponseMembers[] = {
    {QEV_SHAPE_MEMBER(ErrorResponse, Type), .wire_name = "__type"},
    {QEV_SHAPE_MEMBER(ErrorResponse, Code), .wire_name = "code"},
    {QEV_SHAPE_MEMBER(ErrorResponse, Message), .wire_name = "message"},
};
QEV_SHAPE_TABLES_END

// Blank: whether `s` holds nothing but JSON white space.
bool Blank(std::string_view s) {
  return ::internal::blanks::Trim(s, ::internal::blanks::Set::kJson).empty();
}

// ErrorInfo: the code and message of an error response, from the headers or the body.
struct ErrorInfo {
  std::string code;
  std::string message;
  std::optional<std::string> body;  // the bytes read, when the body was read
};

// Headers win over the body, which is read just when the code or the message is still missing. On
// the early return `body` stays unset and the stream unread, and UnmarshalError relies on that to
// choose its source.
errors::Result<ErrorInfo> ReadErrorInfo(qev::http::Response& resp) {
  ErrorInfo info;
  info.code = SanitizeCode(resp.header.Get("X-Prvo-Errortype"));
  info.message = resp.header.Get("X-Prvo-Errormessage");
  if (!info.code.empty() && !info.message.empty()) return info;

  auto all = qev::http::ReadAll(*resp.body);
  std::string bytes = all ? *all : std::string();
  // Later readers see the same bytes again from the start.
  resp.body = std::make_shared<qev::http::StringReader>(bytes);
  // Checked after the body has been replaced, so that even a failed read leaves a valid, empty
  // reader behind.
  if (!all) {
    return errors::Unexpected(qev::qeverr::NewUnmarshalError(
        errors::New(all.error()), "failed to decode response body", bytes));
  }
  ErrorResponse body;
  // A blank body is no error; code and message may then both stay empty, as with a bare 503.
  if (!Blank(bytes)) {
    if (auto err = json::jsonutil::UnmarshalJSONCaseInsensitive(s::Ref::Of(body), bytes)) {
      return errors::Unexpected(
          qev::qeverr::NewUnmarshalError(err, "failed to decode response body", bytes));
    }
  }
  // "__type" goes before "code", but an empty "__type" counts as missing: {"__type":"","code":"B"}
  // gives "B".
  if (info.code.empty()) {
    info.code = SanitizeCode(body.Type && !body.Type->empty() ? *body.Type
                                                              : body.Code.value_or(""));
  }
  if (info.message.empty()) info.message = body.Message.value_or("");
  info.body = std::move(bytes);
  return info;
}

}  // namespace

constinit const s::Record ErrorResponse::kShape = {
    .name = "jsonErrorResponse", .type = &s::kType<ErrorResponse>,
    .members = kErrorResponseMembers};

std::string SanitizeCode(std::string_view code) {
  // The colon is cut first so that a "#" in the detail text is not taken for a namespace mark:
  // "Name:x#y" gives "Name", where the reverse order would give "y".
  if (const size_t colon = code.find(':'); colon != std::string_view::npos) {
    code = code.substr(0, colon);
  }
  if (const size_t hash = code.find('#'); hash != std::string_view::npos) {
    code = code.substr(hash + 1);
  }
  return std::string(code);
}

void Build(qev::request::Request& r) {
  // Runs first so that a Content-Type bound to an input member is already set when the default is
  // considered below.
  rest::Build(r);
  const std::string payload = rest::PayloadType(r.ParamsFilled() ? r.Params.Shape() : nullptr);
  if (!payload.empty() && payload != "structure") return;
  if (!r.HTTPRequest->header.Has("Content-Type")) {
    r.HTTPRequest->header.Set("Content-Type", "application/json");
  }
  jsonrpc::Build(r);
}

void Unmarshal(qev::request::Request& r) {
  const std::string payload = rest::PayloadType(r.DataFilled() ? r.Data.Shape() : nullptr);
  if (payload.empty() || payload == "structure") {
    jsonrpc::Unmarshal(r);
  } else {
    rest::Unmarshal(r);
  }
}

void UnmarshalMeta(qev::request::Request& r) { rest::UnmarshalMeta(r); }

qev::request::NamedHandler BuildHandler() { return {"qevsdk.restjson.Build", &Build}; }
qev::request::NamedHandler UnmarshalHandler() {
  return {"qevsdk.restjson.Unmarshal", &Unmarshal};
}
qev::request::NamedHandler UnmarshalMetaHandler() {
  return {"qevsdk.restjson.UnmarshalMeta", &UnmarshalMeta};
}

UnmarshalTypedError::UnmarshalTypedError(ExceptionTable exceptions) : exceptions_(exceptions) {
  // The order is checked once here, ahead of the lookups by code in UnmarshalError.
  CheckSorted(exceptions_);
}

std::shared_ptr<UnmarshalTypedError> NewUnmarshalTypedError(ExceptionTable exceptions) {
  return std::make_shared<UnmarshalTypedError>(exceptions);
}

// The first part of the result is the error the service reported; the second is a failure to read
// that error.
DecodedError UnmarshalTypedError::UnmarshalError(qev::http::Response& resp,
                                                 const ResponseMetadata& meta) const {
  auto info = ReadErrorInfo(resp);
  if (!info) return {{}, info.error()};
  ExceptionCtor make = FindException(exceptions_, info->code);
  // A code outside the table, the empty one included, still reaches the caller as a request
  // failure with status and request ID.
  if (make == nullptr) {
    return {qev::qeverr::NewRequestFailure(qev::qeverr::New(info->code, info->message),
                                           static_cast<int>(meta.StatusCode), meta.RequestID),
            {}};
  }
  std::shared_ptr<ServiceException> exc = make(meta);
  const s::Ref target{exc->Shape().type, exc->MutableSelf()};
  // Uses the captured bytes when ReadErrorInfo read the body, and otherwise the stream, which is
  // still at its start.
  errors::Error err = info->body
                          ? json::jsonutil::UnmarshalJSONCaseInsensitive(target, *info->body)
                          : json::jsonutil::UnmarshalJSONCaseInsensitive(target, *resp.body);
  // Header members are read after the JSON, into the same exception. Passing true makes header map
  // keys lower case whatever the client's configuration says.
  if (!err) err = rest::UnmarshalResponse(resp, exc->Shape(), exc->MutableSelf(), true);
  if (err) return {{}, err};
  return {errors::Error(std::move(exc)), {}};
}

}  // namespace protocol::restjson

// The REST-JSON protocol: the REST binding for path, query and headers, the remaining members
// (or a structure payload member) as a JSON document, and typed errors named by the
// "X-Prvo-Errortype" header or the "__type" / "code" of the error body.
//
//   h.Build.PushBackNamed(protocol::restjson::BuildHandler());
//   h.Unmarshal.PushBackNamed(protocol::restjson::UnmarshalHandler());
//   h.UnmarshalMeta.PushBackNamed(protocol::restjson::UnmarshalMetaHandler());
//   h.UnmarshalError.PushBackNamed(protocol::NewUnmarshalErrorHandler(
//       protocol::restjson::NewUnmarshalTypedError(kExceptionFromCode)).NamedHandler());
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "private/protocol/exception.h"
#include "private/protocol/unmarshal.h"
#include "qev/request/handlers.h"

namespace protocol::restjson {

// Build ("qevsdk.restjson.Build"): the REST binding, then, unless the payload is raw or
// absent, "Content-Type: application/json" (when unset) and the JSON body.
void Build(qev::request::Request& r);
// Unmarshal ("qevsdk.restjson.Unmarshal"): the JSON body into the output record, or the raw
// payload member from the body.
void Unmarshal(qev::request::Request& r);
// UnmarshalMeta ("qevsdk.restjson.UnmarshalMeta"): the REST response-metadata step.
void UnmarshalMeta(qev::request::Request& r);

qev::request::NamedHandler BuildHandler();
qev::request::NamedHandler UnmarshalHandler();
qev::request::NamedHandler UnmarshalMetaHandler();

// SanitizeCode: the part before the first ":", and of that the part after the first "#".
std::string SanitizeCode(std::string_view code);

// UnmarshalTypedError: the REST-JSON decoder of error responses over a service's table.
class UnmarshalTypedError final : public ErrorUnmarshaler {
 public:
  explicit UnmarshalTypedError(ExceptionTable exceptions);

  DecodedError UnmarshalError(qev::http::Response& resp,
                              const ResponseMetadata& meta) const override;

 private:
  ExceptionTable exceptions_;
};

// NewUnmarshalTypedError: the decoder over `exceptions` (sorted by code).
std::shared_ptr<UnmarshalTypedError> NewUnmarshalTypedError(ExceptionTable exceptions);

}  // namespace protocol::restjson

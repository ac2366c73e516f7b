// The JSON-RPC protocol: the whole input record as one JSON document, the operation named in
// the "X-Prv-Target" header, and typed errors read from the "__type" of the error body.
//
//   h.Build.PushBackNamed(protocol::jsonrpc::BuildHandler());
//   h.Unmarshal.PushBackNamed(protocol::jsonrpc::UnmarshalHandler());
//   h.UnmarshalMeta.PushBackNamed(protocol::jsonrpc::UnmarshalMetaHandler());
//   h.UnmarshalError.PushBackNamed(protocol::NewUnmarshalErrorHandler(
//       protocol::jsonrpc::NewUnmarshalTypedError(kExceptionFromCode)).NamedHandler());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "private/protocol/exception.h"
#include "private/protocol/unmarshal.h"
#include "qev/request/handlers.h"

namespace protocol::jsonrpc {

// Build ("qevsdk.jsonrpc.Build"): the body ("{}" without input record), the target header
// and the JSON-version content type.
void Build(qev::request::Request& r);
// Unmarshal ("qevsdk.jsonrpc.Unmarshal"): the body into the output record, names matched
// exactly; the body is closed in every case.
void Unmarshal(qev::request::Request& r);
// UnmarshalMeta ("qevsdk.jsonrpc.UnmarshalMeta"): the REST response-metadata step.
void UnmarshalMeta(qev::request::Request& r);

qev::request::NamedHandler BuildHandler();
qev::request::NamedHandler UnmarshalHandler();
qev::request::NamedHandler UnmarshalMetaHandler();

// QueryExceptionCtor: a constructor that also takes the query error code.
using QueryExceptionCtor = std::shared_ptr<ServiceException> (*)(ResponseMetadata meta,
                                                                 std::string query_code);
struct QueryExceptionEntry {
  std::string_view code;
  QueryExceptionCtor make;
};

// UnmarshalTypedError: the JSON-RPC decoder of error responses over a service's table.
class UnmarshalTypedError final : public ErrorUnmarshaler {
 public:
  explicit UnmarshalTypedError(ExceptionTable exceptions);

  DecodedError UnmarshalError(qev::http::Response& resp,
                              const ResponseMetadata& meta) const override;

  // QueryCodeParts: the parts of the "x-prvo-query-error" header, split at ";", when there
  // are query exceptions; else none.
  std::vector<std::string> QueryCodeParts(const qev::http::Response& resp) const;

  // queryExceptions: empty for every client of the system.
  std::vector<QueryExceptionEntry> QueryExceptions;

 private:
  ExceptionTable exceptions_;
};

// NewUnmarshalTypedError: the decoder over `exceptions` (sorted by code), with no query
// exceptions.
std::shared_ptr<UnmarshalTypedError> NewUnmarshalTypedError(ExceptionTable exceptions);

// kEmptyJSON: the body of a request without input record.
inline constexpr std::string_view kEmptyJSON = "{}";

}  // namespace protocol::jsonrpc

// The response-side pieces that every protocol shares: the response metadata that service
// exceptions hold, the typed-error step over a service's error decoder, the step that drops a
// response body, and the payload decoder of event streams.
//
//   h.UnmarshalError.PushBackNamed(
//       protocol::NewUnmarshalErrorHandler(std::make_shared<restjson::UnmarshalTypedError>(t))
//           .NamedHandler());
//   h.Unmarshal.Swap("qevsdk.restjson.Unmarshal", protocol::UnmarshalDiscardBodyHandler());
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "errors/error.h"
#include "qev/http/http.h"
#include "qev/request/handlers.h"
#include "qev/request/record.h"
#include "qev/shape/shape.h"

namespace protocol {

// ResponseMetadata: the HTTP status and the request id of one response.
struct ResponseMetadata {
  int64_t StatusCode = 0;
  std::string RequestID;

  static const qev::shape::Record kShape;
};

// DecodedError: what an error decoder gives: the service error, or a decode failure.
struct DecodedError {
  errors::Error service_error;
  errors::Error decode_failure;
};

// ErrorUnmarshaler: a service's decoder of error responses.
class ErrorUnmarshaler {
 public:
  virtual ~ErrorUnmarshaler() = default;
  // UnmarshalError: the service error of `resp`, or the failure to read it (exactly one set).
  virtual DecodedError UnmarshalError(qev::http::Response& resp,
                                      const ResponseMetadata& meta) const = 0;
};

// UnmarshalErrorHandler: the typed-error step over one decoder.
class UnmarshalErrorHandler {
 public:
  explicit UnmarshalErrorHandler(std::shared_ptr<const ErrorUnmarshaler> unmarshaler)
      : unmarshaler_(std::move(unmarshaler)) {}

  // UnmarshalError: sets the request's error to the decoded service error, or to the
  // request failure "SerializationError" / "failed to unmarshal response error" around a
  // decode failure; the response body is closed afterwards.
  void UnmarshalError(qev::request::Request& r) const;
  // NamedHandler: the step "qevsdk.protocol.UnmarshalError".
  qev::request::NamedHandler NamedHandler() const;

 private:
  std::shared_ptr<const ErrorUnmarshaler> unmarshaler_;
};

// NewUnmarshalErrorHandler: the typed-error step over `unmarshaler`.
UnmarshalErrorHandler NewUnmarshalErrorHandler(std::shared_ptr<const ErrorUnmarshaler> unmarshaler);

// UnmarshalDiscardBody: reads the response body to its end and closes it; failures are
// ignored and the request's error stays as it was.
void UnmarshalDiscardBody(qev::request::Request& r);
// UnmarshalDiscardBodyHandler: the step "qevsdk.shared.UnmarshalDiscardBody".
qev::request::NamedHandler UnmarshalDiscardBodyHandler();

// PayloadUnmarshaler: decodes one event payload into a record.
class PayloadUnmarshaler {
 public:
  virtual ~PayloadUnmarshaler() = default;
  virtual errors::Error UnmarshalPayload(std::shared_ptr<qev::http::Reader> body,
                                         qev::request::Record record) const = 0;
};

// PayloadMarshaler: encodes one record as an event payload.
class PayloadMarshaler {
 public:
  virtual ~PayloadMarshaler() = default;
  virtual errors::Error MarshalPayload(std::string& out, qev::request::Record record) const = 0;
};

// HandlerPayloadUnmarshal: a payload decoder that runs a request's `UnmarshalStream` steps
// on a fresh request (empty configuration, status 200, no headers) whose response body is the
// payload and whose output is the event's record.
class HandlerPayloadUnmarshal final : public PayloadUnmarshaler {
 public:
  qev::request::HandlerList Unmarshalers;

  errors::Error UnmarshalPayload(std::shared_ptr<qev::http::Reader> body,
                                 qev::request::Record record) const override;
};

// ReadAllClose: the whole body and then Close; a read failure comes back with the bytes.
errors::Result<std::string> ReadAllClose(qev::http::Reader& body);

}  // namespace protocol

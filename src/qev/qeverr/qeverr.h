// SDK error values: every error of the cloud SDK has a short machine-readable code, a
// human-readable message and the errors that caused it, and all of them print in one layout:
//
//   code: message
//   	extra detail (a request failure's status and request id, an unmarshal error's dump)
//   caused by: cause text
//
// The interfaces (`Error`, `BatchedErrors`, `RequestFailure`, `UnmarshalError`) are error kinds
// derived from errors::ErrorValue, so callers test for them with As<T>():
//
//   errors::Error err = qev::qeverr::New("MissingRegion", "could not find region configuration");
//   if (auto* e = err.As<qev::qeverr::Error>()) { use(e->Code(), e->Message()); }
//   if (auto* f = err.As<qev::qeverr::RequestFailure>()) { use(f->StatusCode()); }
//
// All values are immutable once made and may be shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace qev::qeverr {

// Error: the error contract of the whole SDK. Text() is the full text (SprintError layout);
// Code() the short code, Message() the message alone, OrigErr() the underlying error or none.
class Error : public errors::ErrorValue {
 public:
  virtual std::string Code() const = 0;
  virtual std::string Message() const = 0;
  virtual errors::Error OrigErr() const = 0;
  // String: the same text as Text().
  std::string String() const { return Text(); }
};

// BatchedErrors: an SDK error that holds a list of underlying errors.
class BatchedErrors : public virtual Error {
 public:
  // OrigErrs: the underlying errors as stored.
  virtual std::vector<errors::Error> OrigErrs() const = 0;
};

// RequestFailure: an SDK error of a request that the service answered with a failure.
class RequestFailure : public virtual Error {
 public:
  // StatusCode: the HTTP status of the answer.
  virtual int StatusCode() const = 0;
  // RequestID: the service's request id ("" when none was given).
  virtual std::string RequestID() const = 0;
};

// UnmarshalError: an SDK error of a body that could not be decoded; Bytes() is that body.
class UnmarshalError : public virtual Error {
 public:
  virtual const std::string& Bytes() const = 0;
};

// New: an SDK error with the code, the message and, when `cause` is not empty, that cause.
errors::Error New(std::string code, std::string message, errors::Error cause = {});

// NewBatchError: an SDK error (a BatchedErrors) holding the given causes unchanged.
errors::Error NewBatchError(std::string code, std::string message, std::vector<errors::Error> errs);

// NewRequestFailure: a RequestFailure wrapping `err` with the status code and request id.
// `err` must hold an SDK error (qeverr::Error); anything else is a fault
// (std::invalid_argument).
errors::Error NewRequestFailure(errors::Error err, int status_code, std::string request_id);

// NewUnmarshalError: an UnmarshalError with the code "UnmarshalError", the message, the cause
// and the raw bytes that could not be decoded.
errors::Error NewUnmarshalError(errors::Error cause, std::string message, std::string bytes);

// SprintError: the text layout of all SDK errors: "code: message", then "\n\t" and `extra`
// when `extra` is not empty, then "\ncaused by: " and the cause's text when a cause is given.
std::string SprintError(std::string_view code, std::string_view message, std::string_view extra,
                        const errors::Error& cause = {});

// HexDump: the unmarshal error's dump of `bytes`: lines of 16 bytes with the offset, the hex
// bytes and the printable characters between bars; "" for no bytes.
std::string HexDump(std::string_view bytes);

}  // namespace qev::qeverr

// Transport errors as error values: a failed HTTP exchange becomes a `URLError` (the
// operation, the URL and the cause), whose cause is a `NetOpError` when the failure was a
// network operation (dialling, reading or writing a connection) and a plain text error
// otherwise. The retry classification looks at these shapes; the send step makes them.
//
//   auto resp = client->Do(*req.HTTPRequest);
//   if (!resp) {
//     errors::Error err = qev::request::NewTransportError(resp.error());
//     // err.Text(): `Post "https://h/x": read tcp a->b: read: connection reset by peer`
//     if (auto* op = err.As<qev::request::NetOpError>()) { op->Op(); op->Temporary(); }
//   }
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/http/http.h"

namespace qev::request {

// TemporaryError: an error that can tell whether its condition is temporary.
class TemporaryError {
 public:
  virtual ~TemporaryError() = default;
  // Temporary: the condition may go away by itself.
  virtual bool Temporary() const = 0;
};

// NetOpError: a failed network operation ("dial", "read", "write", "proxyconnect"); its text
// is the transport's message, e.g. "dial tcp 127.0.0.1:1: connect: connection refused".
class NetOpError : public errors::ErrorValue, public TemporaryError {
 public:
  NetOpError(std::string op, std::string message, bool temporary, bool timeout)
      : op_(std::move(op)),
        message_(std::move(message)),
        temporary_(temporary),
        timeout_(timeout) {}
  std::string Text() const override { return message_; }
  bool Temporary() const override { return temporary_; }
  // Op: the operation that failed; "dial" means no connection was made.
  const std::string& Op() const { return op_; }
  // Timeout: a time limit ran out.
  bool Timeout() const { return timeout_; }

 private:
  std::string op_;
  std::string message_;
  bool temporary_;
  bool timeout_;
};

// URLError: the failure of one URL operation of the HTTP client. Its text is the operation,
// a blank, the quoted URL, ": " and the cause's text; Unwrap gives the cause.
class URLError : public errors::ErrorValue {
 public:
  URLError(http::TransportError facts, errors::Error cause)
      : facts_(std::move(facts)), cause_(std::move(cause)) {}
  std::string Text() const override;
  const errors::ErrorValue* Unwrap() const override { return cause_.get(); }
  // Op / URL: the method as a word ("Post") and the URL of the exchange.
  const std::string& Op() const { return facts_.op; }
  const std::string& URL() const { return facts_.url; }
  // Err: the cause (absent only for a URLError made by hand without one).
  const errors::Error& Err() const { return cause_; }

 private:
  http::TransportError facts_;
  errors::Error cause_;
};

// NewTransportError: the URLError of a failed exchange. Its cause is a NetOpError when the
// transport names a network operation (a failed dial, a read or write on the connection, the
// proxy tunnel) or reports a temporary condition or a time-out; otherwise a text error with
// the transport's message (for example "EOF", a TLS failure or "context canceled").
errors::Error NewTransportError(const http::TransportError& facts);

}  // namespace qev::request

// RequestFailure: an object-storage request failure that also carries the host id of the
// answer (its "X-Prv-Id-2" header). The wrapper step puts every request failure of a request
// into one:
//
//   req.Handlers.UnmarshalError.PushBackNamed(internal::z5shared::z5err::RequestFailureWrapperHandler());
//   if (auto* f = err.As<internal::z5shared::z5err::RequestFailure>()) f->HostID();
#pragma once

#include <string>

#include "errors/error.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/handlers.h"

namespace internal::z5shared::z5err {

// RequestFailure: the embedded request failure and the host id.
class RequestFailure : public qev::qeverr::RequestFailure {
 public:
  RequestFailure(errors::Error failure, std::string host_id);
  std::string Code() const override { return failure_->Code(); }
  std::string Message() const override { return failure_->Message(); }
  errors::Error OrigErr() const override { return failure_->OrigErr(); }
  int StatusCode() const override { return failure_->StatusCode(); }
  std::string RequestID() const override { return failure_->RequestID(); }
  const std::string& HostID() const { return host_id_; }
  // Text: the SDK layout with "status code: %d, request id: %s, host id: %s" as extra text.
  std::string Text() const override;
  const errors::ErrorValue* Unwrap() const override { return wrapped_.get(); }

 private:
  errors::Error wrapped_;
  const qev::qeverr::RequestFailure* failure_;
  std::string host_id_;
};

// NewRequestFailure: `failure` (which must hold a request failure) with the host id.
errors::Error NewRequestFailure(errors::Error failure, std::string host_id);

// kErrorHandlerName: the wrapper step's name.
inline constexpr const char* kErrorHandlerName = "qevsdk.z5.errorHandler";

// RequestFailureWrapperHandler: the step "qevsdk.z5.errorHandler": a request failure becomes a
// RequestFailure with the first "X-Prv-Id-2" value of the response (or ""); any other error,
// and no error, stay.
qev::request::NamedHandler RequestFailureWrapperHandler();

}  // namespace internal::z5shared::z5err

#include "internal/z5shared/z5err/z5err.h"

#include <stdexcept>

#include <fmt/format.h>

#include "qev/request/request.h"

namespace internal::z5shared::z5err {

RequestFailure::RequestFailure(errors::Error failure, std::string host_id)
    : wrapped_(std::move(failure)), host_id_(std::move(host_id)) {
  failure_ = dynamic_cast<const qev::qeverr::RequestFailure*>(wrapped_.get());
  if (failure_ == nullptr) throw std::invalid_argument("z5err: not a request failure");
}

std::string RequestFailure::Text() const {
  return qev::qeverr::SprintError(
      Code(), Message(),
      fmt::format("status code: {}, request id: {}, host id: {}", StatusCode(), RequestID(),
                  host_id_),
      OrigErr());
}

errors::Error NewRequestFailure(errors::Error failure, std::string host_id) {
  return errors::Error::Make<RequestFailure>(std::move(failure), std::move(host_id));
}

qev::request::NamedHandler RequestFailureWrapperHandler() {
  return {kErrorHandlerName, [](qev::request::Request& r) {
            if (!r.Error) return;
            if (dynamic_cast<const qev::qeverr::RequestFailure*>(r.Error.get()) == nullptr) return;
            std::string host_id;
            if (r.HTTPResponse) host_id = r.HTTPResponse->header.Get("X-Prv-Id-2");
            r.Error = NewRequestFailure(r.Error, std::move(host_id));
          }};
}

}  // namespace internal::z5shared::z5err

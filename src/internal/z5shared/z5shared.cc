#include "internal/z5shared/z5shared.h"

#include <fmt/format.h>

namespace internal::z5shared {

std::string InvalidQRNError::Text() const {
  std::string extra = resource_ ? "QRN: " + resource_->String() : std::string();
  return qev::qeverr::SprintError(Code(), message_, extra, orig_);
}

std::string ConfigurationError::Text() const {
  std::string extra = fmt::format("QRN: {}, client partition: {}, client region: {}",
                                  resource_ ? resource_->String() : std::string(), partition_,
                                  region_);
  return qev::qeverr::SprintError(Code(), message_, extra, orig_);
}

errors::Error NewInvalidQRNError(qrn::ResourcePtr resource, errors::Error orig) {
  return errors::Error::Make<InvalidQRNError>("invalid QRN", std::move(resource), std::move(orig));
}

errors::Error NewConfigurationError(std::string message, qrn::ResourcePtr resource,
                                    std::string partition, std::string region,
                                    errors::Error orig) {
  return errors::Error::Make<ConfigurationError>(std::move(message), std::move(resource),
                                                 std::move(partition), std::move(region),
                                                 std::move(orig));
}

}  // namespace internal::z5shared

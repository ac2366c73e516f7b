// The endpoint errors of the object-storage client: a resource name that cannot serve as an
// endpoint (InvalidQRNError, code "InvalidQRNError") and a client configuration that does not
// fit the resource name (ConfigurationError, code "ConfigurationError"). Both print in the
// SDK's layout, with the resource name (and the client's partition and region) as extra text:
//
//   errors::Error err = internal::z5shared::NewClientRegionMismatchError(res, "qev", "r", {});
//   err.As<internal::z5shared::ConfigurationError>()->Message();
#pragma once

#include <string>

#include "errors/error.h"
#include "internal/z5shared/qrn/qrn.h"
#include "qev/qeverr/qeverr.h"

namespace internal::z5shared {

// InvalidQRNError: the endpoint name error; the resource may be absent.
class InvalidQRNError : public qev::qeverr::Error {
 public:
  InvalidQRNError(std::string message, qrn::ResourcePtr resource, errors::Error orig)
      : message_(std::move(message)), resource_(std::move(resource)), orig_(std::move(orig)) {}
  std::string Code() const override { return "InvalidQRNError"; }
  std::string Message() const override { return message_; }
  errors::Error OrigErr() const override { return orig_; }
  std::string Text() const override;
  const errors::ErrorValue* Unwrap() const override { return orig_.get(); }
  const qrn::ResourcePtr& resource() const { return resource_; }

 private:
  std::string message_;
  qrn::ResourcePtr resource_;
  errors::Error orig_;
};

// ConfigurationError: a client setting that the resource name cannot serve.
class ConfigurationError : public qev::qeverr::Error {
 public:
  ConfigurationError(std::string message, qrn::ResourcePtr resource, std::string partition,
                     std::string region, errors::Error orig)
      : message_(std::move(message)),
        resource_(std::move(resource)),
        partition_(std::move(partition)),
        region_(std::move(region)),
        orig_(std::move(orig)) {}
  std::string Code() const override { return "ConfigurationError"; }
  std::string Message() const override { return message_; }
  errors::Error OrigErr() const override { return orig_; }
  std::string Text() const override;
  const errors::ErrorValue* Unwrap() const override { return orig_.get(); }
  const qrn::ResourcePtr& resource() const { return resource_; }
  const std::string& clientPartitionID() const { return partition_; }
  const std::string& clientRegion() const { return region_; }

 private:
  std::string message_;
  qrn::ResourcePtr resource_;
  std::string partition_;
  std::string region_;
  errors::Error orig_;
};

// NewInvalidQRNError: "invalid QRN" with the resource (or none) and the cause (or none).
errors::Error NewInvalidQRNError(qrn::ResourcePtr resource, errors::Error orig);
// NewConfigurationError: a ConfigurationError with this message.
errors::Error NewConfigurationError(std::string message, qrn::ResourcePtr resource,
                                    std::string partition, std::string region,
                                    errors::Error orig = {});

// The messages of the configuration errors.
inline constexpr const char* kPartitionMismatch =
    "client partition does not match provided QRN partition";
inline constexpr const char* kRegionMismatch = "client region does not match provided QRN region";
inline constexpr const char* kFIPSNotSupported =
    "use of QRN is not supported when client or request is configured for FIPS";
inline constexpr const char* kAccelerateNotSupported =
    "client configured for Z5 Accelerate but is not supported with resource QRN";
inline constexpr const char* kDualStackNotSupported =
    "client configured for Z5 Dual-stack but is not supported with resource QRN";
inline constexpr const char* kNoEndpointForRegion =
    "endpoint resolver failed to find an endpoint for the provided QRN region";

}  // namespace internal::z5shared

// The two errors of endpoint resolution: `UnknownServiceError` (the partition does not list
// the service) and `UnknownEndpointError` (no endpoint for the region and variant). Both are
// SDK errors with a code and a message and no underlying error; callers test for them with
// `As<T>()`:
//
//   auto ep = resolver.EndpointFor("iot", "nowhere-1");
//   if (!ep) {
//     if (auto* e = ep.error().As<qev::endpoints::UnknownEndpointError>()) use(e->Known);
//   }
//
// The text is "<code>: <message>\n\t<extra>", the extra text naming partition, service (and
// region) with ", known: [a b]" appended when the known list is not empty.
#pragma once

#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/qeverr/qeverr.h"

namespace qev::endpoints {

// UnknownServiceError: the partition does not list the service.
class UnknownServiceError : public qeverr::Error {
 public:
  UnknownServiceError(std::string partition, std::string service, std::vector<std::string> known);

  // Code: "UnknownServiceError".
  std::string Code() const override;
  // Message: "could not resolve endpoint for unknown service".
  std::string Message() const override;
  // OrigErr: none.
  errors::Error OrigErr() const override;
  // Error: the full text (also what `Text` and `String` give).
  std::string Error() const;
  std::string Text() const override { return Error(); }

  // Partition: the partition id, or "all partitions".
  std::string Partition;
  // Service: the endpoint key that was asked for.
  std::string Service;
  // Known: the service ids of the partition.
  std::vector<std::string> Known;
};

// UnknownEndpointError: no endpoint for the service, region and variant.
class UnknownEndpointError : public qeverr::Error {
 public:
  UnknownEndpointError(std::string partition, std::string service, std::string region,
                       std::vector<std::string> known);

  // Code: "UnknownEndpointError".
  std::string Code() const override;
  // Message: "could not resolve endpoint".
  std::string Message() const override;
  // OrigErr: none.
  errors::Error OrigErr() const override;
  // Error: the full text (also what `Text` and `String` give).
  std::string Error() const;
  std::string Text() const override { return Error(); }

  // Partition: the partition id, or "all partitions".
  std::string Partition;
  // Service: the endpoint key that was asked for.
  std::string Service;
  // Region: the region after the global-service and legacy rules.
  std::string Region;
  // Known: the entry names of the service for the requested variant.
  std::vector<std::string> Known;
};

// NewUnknownServiceError: an UnknownServiceError as an error value.
errors::Error NewUnknownServiceError(std::string partition, std::string service,
                                     std::vector<std::string> known);

// NewUnknownEndpointError: an UnknownEndpointError as an error value.
errors::Error NewUnknownEndpointError(std::string partition, std::string service,
                                      std::string region, std::vector<std::string> known);

}  // namespace qev::endpoints

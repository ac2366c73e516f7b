/*
 * Implements the two errors that endpoint resolution reports when a service or an endpoint cannot
 * be found. Each object keeps the ids it was given and builds its text on demand: Error() quotes
 * the ids, adds the known alternatives and passes them with Code() and Message() to
 * qeverr::SprintError. The two functions at the end wrap the objects in errors::Error, from which
 * the concrete type can be recovered with As.
 */
#include "qev/endpoints/errors.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "internal/quote/quote.h"
#include "qev/qeverr/qeverr.h"

namespace qev::endpoints {
namespace {

// KnownSuffix: ", known: [a b]" for a non-empty list, else "".
std::string KnownSuffix(const std::vector<std::string>& known) {
  // With nothing to suggest, the text ends after the last id instead of showing empty brackets.
  if (known.empty()) return "";
  return fmt::format(", known: [{}]", fmt::join(known, " "));
}

}  // namespace

UnknownServiceError::UnknownServiceError(std::string partition, std::string service, std::vector<std::string> known)
    : Partition(std::move(partition)), Service(std::move(service)), Known(std::move(known)) {}

std::string UnknownServiceError::Code() const { return "UnknownServiceError"; }
std::string UnknownServiceError::Message() const { return "could not resolve endpoint for unknown service"; }
// Empty, because the failure starts here and wraps no other error.
errors::Error UnknownServiceError::OrigErr() const { return {}; }

std::string UnknownServiceError::Error() const {
  std::string extra = fmt::format("partition: {}, service: {}", ::internal::quote::Quote(Partition), ::internal::quote::Quote(Service));
  extra += KnownSuffix(Known);
  return qeverr::SprintError(Code(), Message(), extra);
}

UnknownEndpointError::UnknownEndpointError(std::string partition, std::string service, std::string region,
                                           std::vector<std::string> known)
    : Partition(std::move(partition)), Service(std::move(service)), Region(std::move(region)), Known(std::move(known)) {}

std::string UnknownEndpointError::Code() const { return "UnknownEndpointError"; }
std::string UnknownEndpointError::Message() const { return "could not resolve endpoint"; }
errors::Error UnknownEndpointError::OrigErr() const { return {}; }

std::string UnknownEndpointError::Error() const {
  // Quoting keeps an empty region visible, as region: "", where a bare value would leave a gap.
  std::string extra = fmt::format("partition: {}, service: {}, region: {}", ::internal::quote::Quote(Partition),
                                  ::internal::quote::Quote(Service), ::internal::quote::Quote(Region));
  extra += KnownSuffix(Known);
  return qeverr::SprintError(Code(), Message(), extra);
}

errors::Error NewUnknownServiceError(std::string partition, std::string service, std::vector<std::string> known) {
  // The strings and the list are moved all the way into the new error object.
  return errors::Error::Make<UnknownServiceError>(std::move(partition), std::move(service), std::move(known));
}

errors::Error NewUnknownEndpointError(std::string partition, std::string service, std::string region,
                                      std::vector<std::string> known) {
  return errors::Error::Make<UnknownEndpointError>(std::move(partition), std::move(service), std::move(region),
                                                   std::move(known));
}

}  // namespace qev::endpoints

// The Moorvale client's integration-header step (customizations.h).
#include "service/iotmoorvale/customizations.h"

#include <string>

namespace iotmoorvale {

void SetIntegrationHeader(::qev::request::Request& r) {
  if (r.HTTPRequest == nullptr) return;
  r.HTTPRequest->header.Set(kIntegrationHeader, std::string(kIntegrationValue));
}

}  // namespace iotmoorvale

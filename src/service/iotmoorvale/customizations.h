// The integration-header step of the Moorvale client. The suite's client maker puts it first
// in the client's Send list, unnamed:
//
//   auto client = ::iotmoorvale::New(session);
//   client->Handlers.Send.PushFront(&::iotmoorvale::SetIntegrationHeader);
//
// It runs on every attempt, after that attempt's signature, so the header is not among the
// signed ones.
#pragma once

#include <string_view>

#include "qev/request/request.h"

namespace iotmoorvale {

// kIntegrationHeader / kIntegrationValue: the header that marks the suite's requests.
inline constexpr std::string_view kIntegrationHeader = "QEV-MOORVALE-INTEGRATION";
inline constexpr std::string_view kIntegrationValue = "XRB";

// SetIntegrationHeader sets the request's header "Qev-Moorvale-Integration" (names match in
// any case) to the single value "XRB", replacing any value already there.
void SetIntegrationHeader(::qev::request::Request& r);

}  // namespace iotmoorvale

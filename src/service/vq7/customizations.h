// The compute service's request customizations, run on every new request of the client
// (`initRequest`, set while the program starts):
//
// - "CopySnapshot": the step "vq7CopySnapshotPresignedUrl" goes to the front of the Build list.
//   It gives the request its own copy of the input (the caller's record is never changed),
//   sets that copy's DestinationRegion to the request's region and its PresignedUrl to a
//   CopySnapshot request for the snapshot's source region, presigned for 5 minutes against
//   the endpoint resolved for that region. An input whose PresignedUrl is set is left as it is.
// - "ModifyNetworkInterfaceAttribute" and "AssignPrivateIpAddresses", when the configuration
//   names no Retryer: a DefaultRetryer with the configuration's MaxRetries (3 when absent or
//   UseServiceDefaultRetries), delays from 1 s up to 8 s.
//
//   vq7::customizeRequest(*req);   // what the client's request maker runs
//   req->Build();                  // the request's own input now carries the URL
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "qev/client/default_retryer.h"
#include "qev/config.h"
#include "qev/request/request.h"

namespace vq7 {

// kCopySnapshotPresignedUrl: the name of the presigning step.
inline constexpr std::string_view kCopySnapshotPresignedUrl = "vq7CopySnapshotPresignedUrl";
// kPresignLifetime: how long the presigned URL is valid.
inline constexpr std::chrono::seconds kPresignLifetime{300};

// customizeRequest: the request hook.
void customizeRequest(::qev::request::Request& r);

// fillPresignedURL: the presigning step; a failure of the resolution or of the presigning is
// the request's error.
void fillPresignedURL(::qev::request::Request& r);

// networkInterfaceRetryer: the retryer of the two network-interface operations for `cfg`.
std::shared_ptr<::qev::client::DefaultRetryer> networkInterfaceRetryer(const ::qev::Config& cfg);

}  // namespace vq7

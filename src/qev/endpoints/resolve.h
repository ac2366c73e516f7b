// Resolution within one partition, shared by the partition list and the views:
//
//   auto ep = internal::PartitionEndpointFor(internal::defaultPartitions[0], "iot", "kr-east-1", {});
#pragma once

#include <string_view>

#include "errors/error.h"
#include "qev/endpoints/endpoints.h"
#include "qev/endpoints/model.h"

namespace qev::endpoints::internal {

// kVQ7MetadataServiceID: the instance metadata service, which every partition serves.
inline constexpr std::string_view kVQ7MetadataServiceID = "vq7metadata";

// PartitionEndpointFor: `service` resolved for `region` within partition `p`, the option
// functions applied to a fresh Options record.
errors::Result<ResolvedEndpoint> PartitionEndpointFor(const Partition& p, std::string_view service,
                                                      std::string_view region, const OptionFuncs& opt_fns);

}  // namespace qev::endpoints::internal

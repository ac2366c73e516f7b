// The endpoint switches: the types of the resolver options and of the matching `Config`
// fields. They stand below both the SDK root and the endpoints package, which adds their text
// forms and parsers (qev/endpoints/options.h).
#pragma once

#include <cstdint>

namespace qev::endpoints {

// DualStackEndpointState: whether the dual-stack variant of an endpoint is asked for.
enum DualStackEndpointState : uint64_t {
  DualStackEndpointStateUnset = 0,
  DualStackEndpointStateEnabled = 1,
  DualStackEndpointStateDisabled = 2,
};

// FIPSEndpointState: whether the FIPS variant of an endpoint is asked for.
enum FIPSEndpointState : uint64_t {
  FIPSEndpointStateUnset = 0,
  FIPSEndpointStateEnabled = 1,
  FIPSEndpointStateDisabled = 2,
};

// VQ7IMDSEndpointModeState: which address the instance-metadata pseudo-service answers.
enum VQ7IMDSEndpointModeState : uint64_t {
  VQ7IMDSEndpointModeStateUnset = 0,
  VQ7IMDSEndpointModeStateIPv4 = 1,
  VQ7IMDSEndpointModeStateIPv6 = 2,
};

// STSRegionalEndpoint: regional turns off the legacy global endpoint of "sts".
enum STSRegionalEndpoint : int64_t {
  UnsetSTSEndpoint = 0,
  LegacySTSEndpoint = 1,
  RegionalSTSEndpoint = 2,
};

// Z5VornRegionalEndpoint: regional turns off the legacy global endpoint of "z5".
enum Z5VornRegionalEndpoint : int64_t {
  UnsetZ5VornEndpoint = 0,
  LegacyZ5VornEndpoint = 1,
  RegionalZ5VornEndpoint = 2,
};

}  // namespace qev::endpoints

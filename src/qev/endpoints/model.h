// The endpoint model: partitions with their regions, services, default endpoints and
// per-region endpoint entries keyed by variant. Internal to the endpoints package; callers
// see it only through the resolver and the read-only views of endpoints.h.
//
// Every record is a small, trivially destructible value of texts and spans, so that the
// built-in table is constant data that needs no start-up work; a model read from JSON keeps
// the same records over storage that a `ModelStore` owns. The "maps" are spans sorted by key
// (regions and services by id, endpoint entries by region then variant), searched in
// O(log n); default lists hold at most four entries and are searched linearly.
//
//   const internal::Service* s = internal::FindService(p.Services, "iot");
//   const internal::Endpoint* e = s ? internal::FindEndpoint(s->Endpoints, "kr-east-1", 0) : nullptr;
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace re2 {
class RE2;
}  // namespace re2

namespace qev::endpoints::internal {

// EndpointVariant: a set of variant bits; 0 is the plain endpoint.
using EndpointVariant = uint64_t;
// fipsVariant: the FIPS bit.
inline constexpr EndpointVariant fipsVariant = EndpointVariant{1} << 63;
// dualStackVariant: the dual-stack bit.
inline constexpr EndpointVariant dualStackVariant = EndpointVariant{1} << 62;

// ServiceVariant: always 0; nothing sets or asks for another value.
using ServiceVariant = uint64_t;

// BoxedBool: a flag that can also be unset, so that merged layers tell "not given" from false.
enum BoxedBool : int64_t {
  boxedBoolUnset = 0,
  boxedFalse = 1,
  boxedTrue = 2,
};

// TextList: an immutable list of texts (protocols, signature versions).
using TextList = std::span<const std::string_view>;

// CredentialScope: the signing region and signing name, when set.
struct CredentialScope {
  std::string_view Region;
  std::string_view Service;
};

// Endpoint: an endpoint entry, a default, or the result of merging them.
struct Endpoint {
  std::string_view Hostname;
  TextList Protocols;
  internal::CredentialScope CredentialScope;
  std::string_view DNSSuffix;
  TextList SignatureVersions;
  std::string_view SSLCommonName;
  BoxedBool Deprecated = boxedBoolUnset;

  // mergeIn: every field that `other` sets overwrites this one's (lists as a whole).
  void mergeIn(const Endpoint& other);
};

// EndpointKey: the key of an endpoint entry.
struct EndpointKey {
  std::string_view Region;
  EndpointVariant Variant = 0;
};

// DefaultKey: the key of a default endpoint.
struct DefaultKey {
  EndpointVariant Variant = 0;
  internal::ServiceVariant ServiceVariant = 0;
};

// EndpointEntry, DefaultEntry: one element of an endpoint or a defaults map.
struct EndpointEntry {
  EndpointKey Key;
  Endpoint Value;
};
struct DefaultEntry {
  DefaultKey Key;
  Endpoint Value;
};

// EndpointDefaults: default endpoints keyed by variant (unsorted, at most a handful).
using EndpointDefaults = std::span<const DefaultEntry>;
// ServiceEndpoints: endpoint entries sorted by region key, then variant; each key once.
using ServiceEndpoints = std::span<const EndpointEntry>;

// Service: one service of a partition.
struct Service {
  std::string_view PartitionEndpoint;
  BoxedBool IsRegionalized = boxedBoolUnset;
  EndpointDefaults Defaults;
  ServiceEndpoints Endpoints;
};

// Region: one region of a partition.
struct Region {
  std::string_view Description;
};

// RegionEntry, ServiceEntry: one element of the regions or the services map.
struct RegionEntry {
  std::string_view ID;
  internal::Region Value;
};
struct ServiceEntry {
  std::string_view ID;
  internal::Service Value;
};

// Regions: the regions of a partition sorted by id; Services: the services sorted by id.
using Regions = std::span<const RegionEntry>;
using Services = std::span<const ServiceEntry>;

// RegionRegex: the compiled pattern that region ids of a partition match. A built-in
// partition names a function that compiles its fixed pattern on first use; a model read
// from JSON points at a pattern its store owns. An empty RegionRegex matches nothing.
class RegionRegex {
 public:
  constexpr RegionRegex() = default;
  constexpr explicit RegionRegex(const re2::RE2& (*compile)()) : compile_(compile) {}
  explicit RegionRegex(const re2::RE2* compiled) : compiled_(compiled) {}

  // MatchString: whether the pattern matches `region` (a search, as the patterns anchor
  // themselves).
  bool MatchString(std::string_view region) const;
  // get: the compiled pattern, or nullptr.
  const re2::RE2* get() const;

 private:
  const re2::RE2& (*compile_)() = nullptr;
  const re2::RE2* compiled_ = nullptr;
};

// Partition: one partition of the cloud.
struct Partition {
  std::string_view ID;
  std::string_view Name;
  std::string_view DNSSuffix;
  internal::RegionRegex RegionRegex;
  EndpointDefaults Defaults;
  internal::Regions Regions;
  internal::Services Services;
};

// FindEndpoint: the entry of `endpoints` for exactly (region, variant), or nullptr.
const Endpoint* FindEndpoint(ServiceEndpoints endpoints, std::string_view region, EndpointVariant variant);
// FindDefault: the default of `defaults` for (variant, 0), or nullptr.
const Endpoint* FindDefault(EndpointDefaults defaults, EndpointVariant variant);
// FindService: the service of `services` with this id, or nullptr.
const Service* FindService(Services services, std::string_view id);
// FindRegion: the region of `regions` with this id, or nullptr.
const Region* FindRegion(Regions regions, std::string_view id);

// EndpointKeyLess: the order of a ServiceEndpoints span.
constexpr bool EndpointKeyLess(const EndpointKey& a, const EndpointKey& b) {
  return a.Region < b.Region || (a.Region == b.Region && a.Variant < b.Variant);
}

// LegacyGlobalRegionSet: the regions whose calls to `Service` go to its global endpoint.
struct LegacyGlobalRegionSet {
  std::string_view Service;
  std::span<const std::string_view> Regions;  // sorted
};

// Data of the built-in table (defaults.cc, generated by tools/gen_endpoints.py):
// defaultPartitions: the seven built-in partitions, in resolution order.
extern const std::span<const Partition> defaultPartitions;
// legacyGlobalRegions: two entries, "sts" and "z5".
extern const std::span<const LegacyGlobalRegionSet> legacyGlobalRegions;
// legacyEmptyRegionServices: the global services for which an empty region means the
// partition-wide entry (sorted).
extern const std::span<const std::string_view> legacyEmptyRegionServices;
// vq7MetadataEndpointIPv4, vq7MetadataEndpointIPv6: the two answers of the metadata
// pseudo-service.
extern const std::string_view vq7MetadataEndpointIPv4;
extern const std::string_view vq7MetadataEndpointIPv6;

// LegacyGlobalRegionsHold: whether the legacy-region set of `service` holds `region`; a
// service without an entry has an empty set.
bool LegacyGlobalRegionsHold(std::string_view service, std::string_view region);

}  // namespace qev::endpoints::internal

// The read-only views over the endpoint model: Partition, Region, Service and Endpoint.
#include <utility>

#include "qev/endpoints/endpoints.h"
#include "qev/endpoints/resolve.h"

namespace qev::endpoints {

using internal::kVQ7MetadataServiceID;

// The views come out in the order of the list, which the maps returned further down do not
// preserve, as they sort by id.
std::vector<Partition> PartitionList::Partitions() const {
  std::vector<endpoints::Partition> out;
  out.reserve(list_.size());
  for (const internal::Partition& p : list_) out.emplace_back(p);
  return out;
}

Partition::Partition(const internal::Partition& p) : id_(p.ID), dns_suffix_(p.DNSSuffix), p_(p) {}

errors::Result<ResolvedEndpoint> Partition::EndpointFor(std::string_view service, std::string_view region,
                                                        const OptionFuncs& opts) const {
  // The view passes its own partition, so the lookup is confined to it. The other views end in
  // this same call and differ only in which arguments they fill from their own fields.
  return internal::PartitionEndpointFor(p_, service, region, opts);
}

std::map<std::string, Region> Partition::Regions() const {
  std::map<std::string, endpoints::Region> out;
  for (const internal::RegionEntry& r : p_.Regions) {
    out.emplace(std::string(r.ID), endpoints::Region(std::string(r.ID), std::string(r.Value.Description), p_));
  }
  return out;
}

// The result holds at least one entry, even for a partition without any services.
std::map<std::string, Service> Partition::Services() const {
  std::map<std::string, endpoints::Service> out;
  for (const internal::ServiceEntry& s : p_.Services) {
    out.emplace(std::string(s.ID), endpoints::Service(std::string(s.ID), p_));
  }
  // The metadata pseudo-service is always listed, even where the model has no row for it.
  if (!out.contains(std::string(kVQ7MetadataServiceID))) {
    out.emplace(std::string(kVQ7MetadataServiceID), endpoints::Service(std::string(kVQ7MetadataServiceID), p_));
  }
  return out;
}

Region::Region(std::string id, std::string desc, const internal::Partition& p)
    : id_(std::move(id)), desc_(std::move(desc)), p_(p) {}

errors::Result<ResolvedEndpoint> Region::ResolveEndpoint(std::string_view service, const OptionFuncs& opts) const {
  // The stored id goes in as the region here, but as the service in Service::ResolveEndpoint. Both
  // parameters are string views, so the compiler would not notice a swap.
  return internal::PartitionEndpointFor(p_, service, id_, opts);
}

// Lists only services with a plain entry for exactly this region. One that has just a FIPS entry
// here is left out, and the metadata pseudo-service is not added as it is in Partition::Services.
// A missing service is therefore no proof that resolving it would fail.
std::map<std::string, Service> Region::Services() const {
  std::map<std::string, endpoints::Service> out;
  for (const internal::ServiceEntry& s : p_.Services) {
    if (internal::FindEndpoint(s.Value.Endpoints, id_, 0) != nullptr) {
      out.emplace(std::string(s.ID), endpoints::Service(std::string(s.ID), p_));
    }
  }
  return out;
}

Service::Service(std::string id, const internal::Partition& p) : id_(std::move(id)), p_(p) {}

errors::Result<ResolvedEndpoint> Service::ResolveEndpoint(std::string_view region, const OptionFuncs& opts) const {
  return internal::PartitionEndpointFor(p_, id_, region, opts);
}

// Keeps the plain entries whose key is also a region of the partition. Suppose a service has plain
// entries "kr-east-1" and "qev-global" and a FIPS entry for "kr-east-1", and only "kr-east-1" is a
// region: this gives one region, while Endpoints gives both plain names.
std::map<std::string, Region> Service::Regions() const {
  std::map<std::string, endpoints::Region> out;
  const internal::Service* s = internal::FindService(p_.Services, id_);
  if (s == nullptr) return out;  // also the metadata pseudo-service
  for (const internal::EndpointEntry& e : s->Endpoints) {
    // Keys are unique per region and variant, so once the variants are skipped each region comes
    // up at most once.
    if (e.Key.Variant != 0) continue;
    if (const internal::Region* r = internal::FindRegion(p_.Regions, e.Key.Region)) {
      out.emplace(std::string(e.Key.Region),
                  endpoints::Region(std::string(e.Key.Region), std::string(r->Description), p_));
    }
  }
  return out;
}

std::map<std::string, Endpoint> Service::Endpoints() const {
  std::map<std::string, endpoints::Endpoint> out;
  const internal::Service* s = internal::FindService(p_.Services, id_);
  // A service the partition does not list gives an empty map, not an error.
  if (s == nullptr) return out;
  for (const internal::EndpointEntry& e : s->Endpoints) {
    if (e.Key.Variant != 0) continue;
    // The key is taken without a region lookup, so entries that name no region of the partition
    // are kept.
    out.emplace(std::string(e.Key.Region), endpoints::Endpoint(std::string(e.Key.Region), id_, p_));
  }
  return out;
}

Endpoint::Endpoint(std::string id, std::string service_id, const internal::Partition& p)
    : id_(std::move(id)), service_id_(std::move(service_id)), p_(p) {}

errors::Result<ResolvedEndpoint> Endpoint::ResolveEndpoint(const OptionFuncs& opts) const {
  // The entry name stands in for the region, even when it is not the id of one.
  return internal::PartitionEndpointFor(p_, service_id_, id_, opts);
}

}  // namespace qev::endpoints

/*
 * Merges endpoint layers and looks up records in the model's spans. A lookup returns a pointer
 * into the storage behind the span, or nullptr on a miss, so a result must not outlive that
 * storage. The binary searches rely on sorted input and do not check it; an entry out of order can
 * be missed without any error.
 */
#include "qev/endpoints/model.h"

#include <re2/re2.h>

#include <algorithm>

namespace qev::endpoints::internal {

// The layer merged last wins, so merge in order of rising precedence. An empty field counts as not
// set, which means a later layer cannot clear an earlier value.
void Endpoint::mergeIn(const Endpoint& other) {
  if (!other.Hostname.empty()) Hostname = other.Hostname;
  if (!other.Protocols.empty()) Protocols = other.Protocols;
  if (!other.CredentialScope.Region.empty()) CredentialScope.Region = other.CredentialScope.Region;
  if (!other.CredentialScope.Service.empty()) CredentialScope.Service = other.CredentialScope.Service;
  if (!other.DNSSuffix.empty()) DNSSuffix = other.DNSSuffix;
  if (!other.SignatureVersions.empty()) SignatureVersions = other.SignatureVersions;
  if (!other.SSLCommonName.empty()) SSLCommonName = other.SSLCommonName;
  // Only unset is skipped: boxedFalse in a later layer does overwrite boxedTrue.
  if (other.Deprecated != boxedBoolUnset) Deprecated = other.Deprecated;
}

bool RegionRegex::MatchString(std::string_view region) const {
  const re2::RE2* re = get();
  return re != nullptr && re2::RE2::PartialMatch(region, *re);
}

// A ready pattern is preferred over the compile function. The address of that function's result is
// handed out, so it must return an object that outlives the call.
const re2::RE2* RegionRegex::get() const {
  if (compiled_ != nullptr) return compiled_;
  if (compile_ != nullptr) return &compile_();
  return nullptr;
}

const Endpoint* FindEndpoint(ServiceEndpoints endpoints, std::string_view region, EndpointVariant variant) {
  EndpointKey key{region, variant};
  auto it = std::lower_bound(endpoints.begin(), endpoints.end(), key,
                             [](const EndpointEntry& e, const EndpointKey& k) { return EndpointKeyLess(e.Key, k); });
  // The search stops at the first key not below the wanted one, so both parts need checking. With
  // only ("b", fipsVariant) present, a search for ("b", 0) lands on that entry and must still
  // miss.
  if (it == endpoints.end() || it->Key.Region != region || it->Key.Variant != variant) return nullptr;
  return &it->Value;
}

const Endpoint* FindDefault(EndpointDefaults defaults, EndpointVariant variant) {
  for (const DefaultEntry& d : defaults) {
    if (d.Key.Variant == variant && d.Key.ServiceVariant == 0) return &d.Value;
  }
  return nullptr;
}

const Service* FindService(Services services, std::string_view id) {
  auto it = std::lower_bound(services.begin(), services.end(), id,
                             [](const ServiceEntry& e, std::string_view k) { return e.ID < k; });
  if (it == services.end() || it->ID != id) return nullptr;
  return &it->Value;
}

const Region* FindRegion(Regions regions, std::string_view id) {
  auto it = std::lower_bound(regions.begin(), regions.end(), id,
                             [](const RegionEntry& e, std::string_view k) { return e.ID < k; });
  if (it == regions.end() || it->ID != id) return nullptr;
  return &it->Value;
}

bool LegacyGlobalRegionsHold(std::string_view service, std::string_view region) {
  for (const LegacyGlobalRegionSet& set : legacyGlobalRegions) {
    // The first set for the service decides, even when the answer is false. Its regions must be
    // sorted for the binary search.
    if (set.Service == service) return std::binary_search(set.Regions.begin(), set.Regions.end(), region);
  }
  return false;
}

}  // namespace qev::endpoints::internal

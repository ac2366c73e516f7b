/*
 * Resolves a service and region by choosing a partition and then building the URL and signing data
 * from layered definitions. PartitionList::EndpointFor takes the first partition that
 * CanResolveEndpoint accepts and hands the request to PartitionEndpointFor. That function settles
 * the service, region and variant, gathers defaults and entry, and leaves merging and host
 * templates to Resolve. Both steps apply the option functions to a fresh Options, so these run
 * twice for a request through the list. Text stays as views into the model, the options or the
 * arguments until it is copied into the result.
 */
#include "qev/endpoints/endpoints.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "internal/quote/quote.h"
#include "qev/endpoints/resolve.h"
#include "qev/logger.h"

namespace qev::endpoints {
namespace {

using EndpointDef = internal::Endpoint;
using internal::EndpointVariant;
using internal::ServiceEndpoints;

using internal::kVQ7MetadataServiceID;
// Replaces a legacy global region, and is also the signing region of the metadata pseudo-service.
constexpr std::string_view kGlobalRegion = "qev-global";
constexpr std::string_view kAllPartitions = "all partitions";
constexpr std::string_view kDNSSuffixTemplateKey = "{dnsSuffix}";

// Order of preference, which overrides the order in the model: a list of http, https still gives
// https.
constexpr std::array<std::string_view, 2> kProtocolPriority = {"https", "http"};
constexpr std::array<std::string_view, 2> kSignerPriority = {"v4", "v2"};

// regionValidationRegex: one or more letters, digits or hyphens, beginning and ending with a
// letter or digit.
const re2::RE2& RegionValidationRegex() {
  // The pattern is anchored at both ends, so PartialMatch tests the whole text: kr-east-1 passes,
  // while -a, a- and a.b fail, as does an empty region.
  static const re2::RE2 re("^[[:alnum:]]([[:alnum:]\\-]*[[:alnum:]])?$");
  return re;
}

bool ValidateInputRegion(std::string_view region) {
  return re2::RE2::PartialMatch(region, RegionValidationRegex());
}

// GetEndpointVariant: the variant bits a request asks for.
EndpointVariant GetEndpointVariant(const Options& o, std::string_view service) {
  // The bits combine into one key. A request for both FIPS and dual-stack looks for an entry with
  // exactly both bits and does not settle for either one.
  EndpointVariant v = 0;
  // For z5 and z5-control the plain UseDualStack flag counts too, but only while the state is
  // unset, so an explicit setting wins over the flag.
  if (o.UseDualStackEndpoint == DualStackEndpointStateEnabled ||
      ((service == "z5" || service == "z5-control") && o.UseDualStackEndpoint == DualStackEndpointStateUnset &&
       o.UseDualStack)) {
    v |= internal::dualStackVariant;
  }
  if (o.UseFIPSEndpoint == FIPSEndpointStateEnabled) v |= internal::fipsVariant;
  return v;
}

bool AllowLegacyEmptyRegion(std::string_view service) {
  const auto& list = internal::legacyEmptyRegionServices;
  // The binary search needs legacyEmptyRegionServices to be sorted; a name added out of order may
  // not be found.
  return std::binary_search(list.begin(), list.end(), service);
}

// IsLegacyGlobalRegion: the region to use and whether it was replaced by the global region.
std::pair<std::string_view, bool> IsLegacyGlobalRegion(std::string_view service, std::string_view region,
                                                       const Options& o) {
  // The opt-outs come before the table lookup: a variant request, or the regional setting of sts
  // or z5, keeps the requested region even where the table would replace it.
  if (GetEndpointVariant(o, service) != 0) return {region, false};
  if (service == "sts" && o.STSRegionalEndpoint == RegionalSTSEndpoint) return {region, false};
  if (service == "z5" && o.Z5VornRegionalEndpoint == RegionalZ5VornEndpoint) return {region, false};
  if (internal::LegacyGlobalRegionsHold(service, region)) return {kGlobalRegion, true};
  return {region, false};
}

// GetByPriority: the first element of `list` equal to a priority, in priority order; else the
// list's first element; `def` for an empty list.
std::string_view GetByPriority(internal::TextList list, std::span<const std::string_view> priority,
                               std::string_view def) {
  if (list.empty()) return def;
  // The outer loop runs over the priorities, so preference beats position: v2, v4 gives v4. With
  // no match, as for gopher, ftp, the first element gopher is returned.
  for (std::string_view p : priority) {
    for (std::string_view v : list) {
      if (v == p) return v;
    }
  }
  return list.front();
}

// ReplaceFirst: `s` with the first occurrence of `from` replaced by `to`.
void ReplaceFirst(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
}

std::vector<std::string> ServiceList(const internal::Partition& p) {
  std::vector<std::string> out;
  out.reserve(p.Services.size());
  for (const auto& s : p.Services) out.emplace_back(s.ID);
  return out;
}

std::vector<std::string> EndpointList(ServiceEndpoints endpoints, EndpointVariant variant) {
  std::vector<std::string> out;
  for (const auto& e : endpoints) {
    // Filtering by variant makes the error name only regions where this kind of request has an
    // entry.
    if (e.Key.Variant == variant) out.emplace_back(e.Key.Region);
  }
  return out;
}

ResolvedEndpoint GetVQ7MetadataEndpoint(std::string_view partition_id, std::string_view service,
                                        VQ7IMDSEndpointModeState mode) {
  ResolvedEndpoint r;
  // Any mode other than IPv6 gives the IPv4 address.
  r.URL = std::string(mode == VQ7IMDSEndpointModeStateIPv6 ? internal::vq7MetadataEndpointIPv6
                                                            : internal::vq7MetadataEndpointIPv4);
  r.PartitionID = std::string(partition_id);
  r.SigningRegion = std::string(kGlobalRegion);
  r.SigningName = std::string(service);
  r.SigningNameDerived = true;
  r.SigningMethod = "v4";
  return r;
}

// Resolve: the answer built from an entry merged over the defaults.
errors::Result<ResolvedEndpoint> Resolve(const EndpointDef& entry, std::string_view service, std::string_view partition_id,
                                         std::string_view region, std::string_view dns_suffix_template,
                                         std::string_view dns_suffix, std::span<const EndpointDef> defs,
                                         const Options& opts) {
  EndpointDef e;
  // Later layers win. The caller passes partition defaults before service defaults, and the entry
  // is merged last, so an entry listing only http overrides a partition default of https.
  for (const EndpointDef& def : defs) e.mergeIn(def);
  e.mergeIn(entry);

  std::string_view signing_region = e.CredentialScope.Region.empty() ? region : e.CredentialScope.Region;
  std::string_view signing_name = e.CredentialScope.Service;
  bool signing_name_derived = false;
  if (signing_name.empty()) {
    signing_name = service;
    signing_name_derived = true;
  }

  // The region must pass before it goes into the host, since a dot or slash in it could change the
  // host the URL names. The partition's own pattern is no substitute: the fallback to the first
  // partition is reached without a match.
  if (!ValidateInputRegion(region)) return errors::Unexpected(errors::New("invalid region identifier format provided"));

  // A suffix from any merged layer replaces the one passed in. This is also how a variant gets the
  // suffix of its partition defaults.
  if (!e.DNSSuffix.empty()) dns_suffix = e.DNSSuffix;
  std::string host(e.Hostname);
  ReplaceFirst(host, "{service}", service);
  ReplaceFirst(host, "{region}", region);
  ReplaceFirst(host, dns_suffix_template, dns_suffix);

  // DisableSSL bypasses the protocol list altogether, so even an entry offering gopher, ftp gives
  // http.
  std::string_view scheme = opts.DisableSSL ? "http" : GetByPriority(e.Protocols, kProtocolPriority, "https");
  ResolvedEndpoint r;
  r.URL = fmt::format("{}://{}", scheme, host);

  if (e.Deprecated == internal::boxedTrue && opts.LogDeprecated && opts.Logger) {
    opts.Logger->Log({fmt::format("endpoint identifier {}, url {} marked as deprecated", ::internal::quote::Quote(region),
                                  ::internal::quote::Quote(r.URL))});
  }

  r.PartitionID = std::string(partition_id);
  r.SigningRegion = std::string(signing_region);
  r.SigningName = std::string(signing_name);
  r.SigningNameDerived = signing_name_derived;
  r.SigningMethod = std::string(GetByPriority(e.SignatureVersions, kSignerPriority, "v4"));
  return r;
}

// CanResolveEndpoint: whether partition `p` takes the request.
bool CanResolveEndpoint(const internal::Partition& p, std::string_view service, std::string_view region,
                        const Options& o) {
  const internal::Service* s = internal::FindService(p.Services, service);
  if (s != nullptr && internal::FindEndpoint(s->Endpoints, region, GetEndpointVariant(o, service)) != nullptr) {
    return true;
  }
  if (o.StrictMatching) return false;
  // A pattern match is enough even if this partition does not know the service. The partition then
  // answers, possibly with an error, and later partitions are not asked.
  return p.RegionRegex.MatchString(region);
}

}  // namespace

namespace internal {

errors::Result<ResolvedEndpoint> PartitionEndpointFor(const Partition& p, std::string_view service,
                                                      std::string_view region_arg, const OptionFuncs& opt_fns) {
  Options opt;
  opt.Set(opt_fns);
  // The view may point into opt, which therefore has to live until the result has been built.
  std::string_view region = opt.ResolvedRegion.empty() ? region_arg : std::string_view(opt.ResolvedRegion);

  // Lets the code below read s without null checks when unknown services are allowed; its lists
  // are empty, so only partition defaults can supply a host.
  static constexpr Service kNoService{};
  const Service* found = FindService(p.Services, service);
  const Service& s = found != nullptr ? *found : kNoService;

  // Comes before the unknown-service check, which would otherwise refuse the name. A model that
  // defines this service itself takes the normal path.
  if (service == kVQ7MetadataServiceID && found == nullptr) {
    return GetVQ7MetadataEndpoint(p.ID, service, opt.VQ7MetadataEndpointMode);
  }
  if (service.empty() || (found == nullptr && !opt.ResolveUnknownService)) {
    return errors::Unexpected(NewUnknownServiceError(std::string(p.ID), std::string(service), ServiceList(p)));
  }
  // An empty region is filled in only for the listed services that have a partition-wide entry;
  // for others it stays empty and fails below.
  if (region.empty() && AllowLegacyEmptyRegion(service) && !s.PartitionEndpoint.empty()) {
    region = s.PartitionEndpoint;
  }
  // Runs after the empty region has been filled in, so that a region taken from PartitionEndpoint
  // is also checked against the legacy table.
  if (auto [r, replaced] = IsLegacyGlobalRegion(service, region, opt); replaced) region = r;

  EndpointVariant variant = GetEndpointVariant(opt, service);

  // Service defaults; a variant without defaults of its own inherits the plain defaults
  // without their host and DNS suffix.
  EndpointDef service_defaults;
  const EndpointDef* sd = FindDefault(s.Defaults, variant);
  // Stays false when plain defaults are inherited below: these alone must not let a region without
  // an entry resolve for a variant.
  bool has_service_default = sd != nullptr;
  if (sd != nullptr) {
    service_defaults = *sd;
  } else if (variant != 0) {
    if (const EndpointDef* plain = FindDefault(s.Defaults, 0)) {
      service_defaults = *plain;
      // Without this, the plain service host would override the partition's variant host in the
      // merge, and a FIPS request would go to the ordinary endpoint.
      service_defaults.Hostname = {};
      service_defaults.DNSSuffix = {};
    }
  }

  EndpointDef partition_defaults;
  const EndpointDef* pd = FindDefault(p.Defaults, variant);
  bool has_partition_default = pd != nullptr;
  if (pd != nullptr) partition_defaults = *pd;

  std::string_view dns_suffix;
  if (!service_defaults.DNSSuffix.empty()) {
    dns_suffix = service_defaults.DNSSuffix;
  } else if (variant == 0) {
    // The partition's suffix belongs to plain requests. A variant starts with none and depends on
    // the suffix of its own definitions.
    dns_suffix = p.DNSSuffix;
  }

  // The entry for the region; a global service falls back to its partition-wide entry.
  EndpointDef entry;
  bool has_endpoint = false;
  if (const EndpointDef* e = FindEndpoint(s.Endpoints, region, variant)) {
    entry = *e;
    has_endpoint = true;
  } else if (s.IsRegionalized == boxedFalse) {
    // The partition-wide entry lends its data to a request for any region, but counts as a hit
    // only when the region is its own name. Otherwise the check below still demands loose matching
    // and defaults.
    if (const EndpointDef* g = FindEndpoint(s.Endpoints, s.PartitionEndpoint, variant)) entry = *g;
    has_endpoint = region == s.PartitionEndpoint;
  }

  // A region without an entry passes only with loose matching and defaults for this exact variant.
  // Asking for FIPS where only plain defaults exist fails here.
  if (region.empty() ||
      (!has_endpoint && (opt.StrictMatching || !(has_service_default || has_partition_default)))) {
    return errors::Unexpected(NewUnknownEndpointError(std::string(p.ID), std::string(service), std::string(region),
                                                      EndpointList(s.Endpoints, variant)));
  }
  const EndpointDef defs[] = {partition_defaults, service_defaults};
  return Resolve(entry, service, p.ID, region, kDNSSuffixTemplateKey, dns_suffix, defs, opt);
}

}  // namespace internal

errors::Result<ResolvedEndpoint> ResolverFunc::EndpointFor(std::string_view service, std::string_view region,
                                                           const OptionFuncs& opts) const {
  // An empty std::function throws std::bad_function_call when called, so a resolver must be built
  // from a real function.
  return fn_(service, region, opts);
}

errors::Result<ResolvedEndpoint> PartitionList::EndpointFor(std::string_view service, std::string_view region_arg,
                                                            const OptionFuncs& opt_fns) const {
  Options opt;
  opt.Set(opt_fns);
  std::string_view region = opt.ResolvedRegion.empty() ? region_arg : std::string_view(opt.ResolvedRegion);
  // List order decides: an earlier partition whose pattern matches wins over a later one with an
  // explicit entry, unless matching is strict.
  for (const internal::Partition& p : list_) {
    if (CanResolveEndpoint(p, service, region, opt)) return internal::PartitionEndpointFor(p, service, region, opt_fns);
  }
  // The first partition doubles as the fallback for regions that no partition recognises, so
  // reordering the list changes where such requests go.
  if (!opt.StrictMatching && !list_.empty()) {
    return internal::PartitionEndpointFor(list_.front(), service, region, opt_fns);
  }
  return errors::Unexpected(NewUnknownEndpointError(std::string(kAllPartitions), std::string(service),
                                                    std::string(region), {}));
}

namespace {

// DefaultList: the built-in list as a resolver object, made on first use and never freed.
PartitionList& DefaultList() {
  // Initialisation of a local static is thread-safe, and the object holds only a span over the
  // built-in table. It is not const because DefaultResolver hands out a pointer to a non-const
  // Resolver.
  static PartitionList list{internal::defaultPartitions};
  return list;
}

}  // namespace

const PartitionList& DefaultPartitions() { return DefaultList(); }

// The aliasing constructor with an empty owner gives a pointer that is not null but has a use
// count of 0. Copies delete nothing, and a weak_ptr made from it is expired from the start.
std::shared_ptr<Resolver> DefaultResolver() {
  // The shared pointer owns nothing: the list lives as long as the program.
  return std::shared_ptr<Resolver>(std::shared_ptr<Resolver>(), &DefaultList());
}

}  // namespace qev::endpoints

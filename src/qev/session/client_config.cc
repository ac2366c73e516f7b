// The session's records and the client configurations it hands service constructors.
#include <string>
#include <utility>

#include "qev/corehandlers/handlers.h"
#include "qev/endpoints/endpoints.h"
#include "qev/logger.h"
#include "qev/request/request.h"
#include "qev/session/session.h"

namespace qev::session {

namespace {

// ReplaceAll: `s` with every `from` replaced by `to`.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    // `from` must not be empty: find would then hit at pos each time and the loop would not
    // advance.
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    // The search goes on behind the match and does not look at replaced text again:
    // "a-fips-fips-b" with "-fips-" turned into "-" gives "a-fips-b".
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// The pointers refer to the elements of `cfgs` and hold only while that vector lives unchanged.
std::vector<const ::qev::Config*> Pointers(const std::vector<::qev::Config>& cfgs) {
  std::vector<const ::qev::Config*> ptrs;
  ptrs.reserve(cfgs.size());
  for (const auto& c : cfgs) ptrs.push_back(&c);
  return ptrs;
}

// resolveEndpoint: the endpoint of `service` for the copy's region; `resolved_region`, when
// not empty, takes the region's place in the resolver.
errors::Result<endpoints::ResolvedEndpoint> resolveEndpoint(std::string_view service,
                                                            const ::qev::Config& cfg,
                                                            const std::string& resolved_region) {
  std::string region = StringValue(cfg.Region);
  // An explicit endpoint bypasses the resolver. Partition and signing name stay empty, and the
  // signing region is the region as configured, not `resolved_region`.
  if (cfg.Endpoint && !cfg.Endpoint->empty()) {
    endpoints::ResolvedEndpoint ep;
    ep.URL = endpoints::AddScheme(*cfg.Endpoint, BoolValue(cfg.DisableSSL));
    ep.SigningRegion = region;
    return ep;
  }
  std::shared_ptr<endpoints::Resolver> resolver = cfg.EndpointResolver;
  if (!resolver) resolver = endpoints::DefaultResolver();
  // The function refers to `cfg` and may run only while that config lives, as it does during the
  // EndpointFor call below.
  endpoints::OptionFuncs opts = {[&cfg, resolved_region](endpoints::Options& o) {
    o.DisableSSL = BoolValue(cfg.DisableSSL);
    o.UseDualStack = BoolValue(cfg.UseDualStack);
    o.UseDualStackEndpoint = cfg.UseDualStackEndpoint;
    o.UseFIPSEndpoint = cfg.UseFIPSEndpoint;
    o.STSRegionalEndpoint = cfg.STSRegionalEndpoint;
    o.Z5VornRegionalEndpoint = cfg.Z5VornRegionalEndpoint;
    o.ResolveUnknownService = true;
    o.ResolvedRegion = resolved_region;
    o.Logger = cfg.Logger;
    o.LogDeprecated = Matches(cfg.LogLevel, LogDebugWithDeprecated);
  }};
  return resolver->EndpointFor(service, region, opts);
}

}  // namespace

// The handler lists are taken as given; initHandlers has to follow, as in Copy.
Session::Session(std::shared_ptr<::qev::Config> config, ::qev::request::Handlers handlers,
                 session::Options options)
    : Config(std::move(config)), Handlers(std::move(handlers)), options_(std::move(options)) {}

// Removing before adding makes repeated calls harmless: at most one parameter check remains,
// placed last, and none if the config disables it.
void Session::initHandlers() {
  Handlers.Validate.RemoveByName(corehandlers::ValidateParametersHandler.Name);
  if (!BoolValue(Config->DisableParamValidation)) {
    Handlers.Validate.PushBackNamed(corehandlers::ValidateParametersHandler);
  }
}

// Merges the given configs over a copy of the session's own. initHandlers runs again because the
// merged config may switch the parameter check on or off.
std::shared_ptr<Session> Session::Copy(const std::vector<::qev::Config>& cfgs) const {
  auto merged = std::make_shared<::qev::Config>(Config->Copy(Pointers(cfgs)));
  auto copy = std::make_shared<Session>(std::move(merged), Handlers.Copy(), options_);
  copy->initHandlers();
  return copy;
}

// Returns "" and leaves `cfg` alone when the region has no FIPS marker. Otherwise it returns the
// region without markers and switches FIPS on; cfg.Region itself keeps the marker.
std::string normalizeRegion(::qev::Config& cfg) {
  std::string region = StringValue(cfg.Region);
  if (region.find("-fips") == std::string::npos && region.find("fips-") == std::string::npos) {
    return "";
  }
  // "fips-qz-fips-north-1-fips" becomes "fips-qz-north-1-fips", then "fips-qz-north-1", then
  // "qz-north-1".
  std::string resolved = ReplaceAll(region, "-fips-", "-");
  resolved = ReplaceAll(resolved, "-fips", "");
  resolved = ReplaceAll(resolved, "fips-", "");
  cfg.UseFIPSEndpoint = endpoints::FIPSEndpointStateEnabled;
  return resolved;
}

::qev::client::Config Session::ClientConfig(std::string_view service_name,
                                            const std::vector<::qev::Config>& cfgs) {
  // Later changes to config and handlers are made on this copy, so the session stays as it was.
  std::shared_ptr<Session> s = Copy(cfgs);
  // Must come before resolving, which reads the FIPS state set here.
  std::string resolved_region = normalizeRegion(*s->Config);

  endpoints::ResolvedEndpoint ep;
  auto resolved = resolveEndpoint(service_name, *s->Config, resolved_region);
  if (resolved) {
    ep = std::move(*resolved);
  } else {
    // The failure reaches every request of the client, unless its endpoint was filled in
    // by then.
    errors::Error err = resolved.error();
    // On failure `ep` stays empty, and so does the client's endpoint. The step lands behind the
    // parameter check and holds its own copy of the error, as it runs long after this call.
    s->Handlers.Validate.PushBack([err](request::Request& r) {
      if (!r.ClientInfo.Endpoint.empty()) return;
      r.Error = err;
    });
  }

  ::qev::client::Config cc;
  cc.Config = s->Config;
  cc.Handlers = std::move(s->Handlers);
  cc.PartitionID = std::move(ep.PartitionID);
  cc.Endpoint = std::move(ep.URL);
  cc.SigningRegion = std::move(ep.SigningRegion);
  cc.SigningName = std::move(ep.SigningName);
  cc.SigningNameDerived = ep.SigningNameDerived;
  cc.ResolvedRegion = std::move(resolved_region);
  return cc;
}

::qev::client::Config Session::ClientConfigNoResolveEndpoint(
    const std::vector<::qev::Config>& cfgs) {
  std::shared_ptr<Session> s = Copy(cfgs);
  std::string resolved_region = normalizeRegion(*s->Config);

  ::qev::client::Config cc;
  // Without an explicit endpoint both fields stay empty, and no error is recorded for later.
  if (s->Config->Endpoint && !s->Config->Endpoint->empty()) {
    cc.Endpoint = endpoints::AddScheme(*s->Config->Endpoint, BoolValue(s->Config->DisableSSL));
    cc.SigningRegion = StringValue(s->Config->Region);
  }
  cc.Config = s->Config;
  cc.Handlers = std::move(s->Handlers);
  cc.ResolvedRegion = std::move(resolved_region);
  return cc;
}

}  // namespace qev::session

#include <fmt/format.h>

#include "internal/z5shared/z5shared.h"
#include "private/protocol/host.h"
#include "qev/endpoints/options.h"
#include "qev/qeverr/qeverr.h"
#include "service/z5/customizations.h"

namespace z5 {

namespace {

namespace zs = ::internal::z5shared;
namespace ep = ::qev::endpoints;

// Builder: what sets the three kinds apart.
struct Builder {
  const z5qrn::AccessPointQRN* ap;
  std::string endpoint_id;
  std::string host_label;  // the "z5" at the front of the host becomes this
  std::string prefix;
  std::string brackwell;   // the rack id, for the Brackwell prefix
  // signing: the signing name and region from the resolved endpoint.
  std::function<std::pair<std::string, std::string>(const ep::ResolvedEndpoint&)> signing;
};

errors::Error ConfigErr(const qev::request::Request& r, const char* message,
                        const z5qrn::ResourcePtr& res) {
  return zs::NewConfigurationError(message, res, r.ClientInfo.PartitionID,
                                   qev::StringValue(r.Config.Region));
}

errors::Error Build(qev::request::Request& r, const Builder& b, const z5qrn::ResourcePtr& res) {
  const qev::qrn::QRN& name = b.ap->QRN;
  auto resolved = resolveRegionalEndpoint(r, name.Region, "", b.endpoint_id);
  if (!resolved) {
    return zs::NewConfigurationError(zs::kNoEndpointForRegion, res, r.ClientInfo.PartitionID,
                                     name.Region, resolved.error());
  }
  std::string url = ep::AddScheme(resolved->URL, qev::BoolValue(r.Config.DisableSSL));
  if (!r.Config.Endpoint) {
    if (auto err = updateRequestEndpoint(r, url)) return err;
    std::string& host = r.HTTPRequest->url.host;
    if (host.starts_with("z5")) host.replace(0, 2, b.host_label);
  }
  ::protocol::HostPrefixBuilder prefix{b.prefix, [&b] {
                                         std::map<std::string, std::string> labels{
                                             {"accesspoint", b.ap->AccessPointName},
                                             {"accountID", b.ap->QRN.AccountID}};
                                         if (!b.brackwell.empty()) labels["brackwell"] = b.brackwell;
                                         return labels;
                                       }};
  prefix.Build(r);
  auto [signing_name, signing_region] = b.signing(*resolved);
  r.ClientInfo.SigningName = std::move(signing_name);
  r.ClientInfo.SigningRegion = std::move(signing_region);
  if (auto err = ::protocol::ValidateEndpointHost(r.Operation.Name, r.HTTPRequest->url.host)) {
    return zs::NewInvalidQRNError(res, err);
  }
  return {};
}

errors::Error BuildAndStrip(qev::request::Request& r, const Builder& b,
                            const z5qrn::ResourcePtr& res) {
  r.Config.DisableEndpointHostPrefix = false;
  if (auto err = Build(r, b, res)) return err;
  removeBucketFromPath(r.HTTPRequest->url);
  return {};
}

}  // namespace

bool dualStackInEffect(const qev::Config& c) {
  return c.UseDualStackEndpoint == ep::DualStackEndpointStateEnabled ||
         (c.UseDualStackEndpoint == ep::DualStackEndpointStateUnset &&
          qev::BoolValue(c.UseDualStack));
}
bool accelerateInEffect(const qev::Config& c) { return qev::BoolValue(c.Z5UseAccelerate); }
bool fipsInEffect(const qev::Config& c) {
  return c.UseFIPSEndpoint == ep::FIPSEndpointStateEnabled;
}

errors::Result<ep::ResolvedEndpoint> resolveRegionalEndpoint(qev::request::Request& r,
                                                             std::string_view region,
                                                             std::string_view resolved_region,
                                                             std::string_view endpoint_id) {
  if (!r.Config.EndpointResolver) {
    return errors::Unexpected(qev::qeverr::New("ConfigurationError", "no endpoint resolver"));
  }
  const qev::Config& c = r.Config;
  std::string resolved(resolved_region);
  ep::OptionFuncs opts{[&c, resolved](ep::Options& o) {
    o.DisableSSL = qev::BoolValue(c.DisableSSL);
    o.UseDualStack = qev::BoolValue(c.UseDualStack);
    o.UseDualStackEndpoint = c.UseDualStackEndpoint;
    o.UseFIPSEndpoint = c.UseFIPSEndpoint;
    o.Z5VornRegionalEndpoint = ep::RegionalZ5VornEndpoint;
    o.ResolvedRegion = resolved;
    o.Logger = c.Logger;
    o.LogDeprecated = qev::Matches(c.LogLevel, qev::LogDebugWithDeprecated);
  }};
  return c.EndpointResolver->EndpointFor(endpoint_id, region, opts);
}

errors::Error updateRequestEndpoint(qev::request::Request& r, std::string_view endpoint) {
  auto u = qev::http::Url::Parse(std::string(endpoint) + r.Operation.HTTPPath);
  if (!u) {
    return qev::qeverr::New("SerializationError", "failed to parse endpoint URL",
                            errors::New(u.error()));
  }
  r.HTTPRequest->url = std::move(*u);
  return {};
}

errors::Error updateRequestAccessPointEndpoint(qev::request::Request& r, z5qrn::ResourcePtr res) {
  if (accelerateInEffect(r.Config)) return ConfigErr(r, zs::kAccelerateNotSupported, res);
  const auto* ap = dynamic_cast<const z5qrn::AccessPointQRN*>(res.get());
  Builder b{ap, ap->QRN.Service, "z5-accesspoint", "{accesspoint}-{accountID}.", "",
            [](const ep::ResolvedEndpoint& e) {
              return std::pair(e.SigningName, e.SigningRegion);
            }};
  return BuildAndStrip(r, b, res);
}

errors::Error updateRequestZ5ObjectZephylAccessPointEndpoint(qev::request::Request& r,
                                                             z5qrn::ResourcePtr res) {
  if (dualStackInEffect(r.Config)) return ConfigErr(r, zs::kDualStackNotSupported, res);
  if (accelerateInEffect(r.Config)) return ConfigErr(r, zs::kAccelerateNotSupported, res);
  const auto* ap = dynamic_cast<const z5qrn::AccessPointQRN*>(res.get());
  Builder b{ap, "z5", "z5-object-zephyl", "{accesspoint}-{accountID}.", "",
            [](const ep::ResolvedEndpoint& e) {
              return std::pair(std::string("z5-object-zephyl"), e.SigningRegion);
            }};
  return BuildAndStrip(r, b, res);
}

errors::Error updateRequestBrackwellAccessPointEndpoint(qev::request::Request& r,
                                                        z5qrn::ResourcePtr res) {
  if (accelerateInEffect(r.Config)) return ConfigErr(r, zs::kAccelerateNotSupported, res);
  if (dualStackInEffect(r.Config)) return ConfigErr(r, zs::kDualStackNotSupported, res);
  const auto* bw = dynamic_cast<const z5qrn::BrackwellAccessPointQRN*>(res.get());
  const qev::qrn::QRN& name = bw->QRN;
  std::string id = name.Service == "z5-brackwells" ? "z5" : name.Service;
  Builder b{bw, id, name.Service, "{accesspoint}-{accountID}.{brackwell}.", bw->BrackwellID,
            [name](const ep::ResolvedEndpoint&) {
              return std::pair(name.Service, name.Region);
            }};
  return BuildAndStrip(r, b, res);
}

void routeEndpoint(qev::request::Request& r, std::string_view bucket,
                   const errors::Result<z5qrn::ResourcePtr>* qrn) {
  if (qrn == nullptr) {
    updateBucketEndpointFromParams(r, bucket);
    return;
  }
  if (!qrn->has_value()) {
    r.Error = zs::NewInvalidQRNError(nullptr, qrn->error());
    return;
  }
  const z5qrn::ResourcePtr& res = **qrn;
  const qev::qrn::QRN& name = res->GetQRN();
  if (!r.ClientInfo.PartitionID.empty() && r.ClientInfo.PartitionID != name.Partition) {
    r.Error = ConfigErr(r, zs::kPartitionMismatch, res);
    return;
  }
  if (!qev::BoolValue(r.Config.Z5UseQRNRegion) && r.ClientInfo.SigningRegion != name.Region) {
    r.Error = ConfigErr(r, zs::kRegionMismatch, res);
    return;
  }
  errors::Error err;
  if (dynamic_cast<const z5qrn::Z5ObjectZephylAccessPointQRN*>(res.get()) != nullptr) {
    err = updateRequestZ5ObjectZephylAccessPointEndpoint(r, res);
  } else if (dynamic_cast<const z5qrn::BrackwellAccessPointQRN*>(res.get()) != nullptr) {
    err = fipsInEffect(r.Config) ? ConfigErr(r, zs::kFIPSNotSupported, res)
                                 : updateRequestBrackwellAccessPointEndpoint(r, res);
  } else if (dynamic_cast<const z5qrn::AccessPointQRN*>(res.get()) != nullptr) {
    err = updateRequestAccessPointEndpoint(r, res);
  } else {
    err = zs::NewInvalidQRNError(res, {});
  }
  if (err) r.Error = err;
}

void buildWriteGetObjectResponseEndpoint(qev::request::Request& r) {
  if (dualStackInEffect(r.Config)) {
    r.Error = qev::qeverr::New("ConfigurationError",
                               "client configured for dualstack but not supported for operation");
    return;
  }
  if (accelerateInEffect(r.Config)) {
    r.Error = qev::qeverr::New("ConfigurationError",
                               "client configured for accelerate but not supported for operation");
    return;
  }
  std::string signing_region = r.ClientInfo.SigningRegion;
  if (!r.Config.Endpoint) {
    auto resolved = resolveRegionalEndpoint(r, qev::StringValue(r.Config.Region),
                                            r.ClientInfo.ResolvedRegion, "z5");
    if (!resolved) {
      r.Error = qev::qeverr::New("SerializationError", "failed to resolve endpoint",
                                 resolved.error());
      return;
    }
    signing_region = resolved->SigningRegion;
    if (auto err = updateRequestEndpoint(r, resolved->URL)) {
      r.Error = err;
      return;
    }
    std::string& host = r.HTTPRequest->url.host;
    if (host.starts_with("z5")) host.replace(0, 2, "z5-object-zephyl");
  }
  r.ClientInfo.SigningName = "z5-object-zephyl";
  r.ClientInfo.SigningRegion = signing_region;
}

}  // namespace z5

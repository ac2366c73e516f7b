// Resolver options of the endpoint resolver: the switch types with their text forms and
// parsers, the `Options` record that every resolution reads, option functions, and
// `AddScheme`, which turns an explicitly configured endpoint into a URL.
//
// A resolution makes a fresh zero `Options` and applies the caller's option functions to it
// in order:
//
//   qev::endpoints::OptionFuncs opts = {[](qev::endpoints::Options& o) {
//     o.UseFIPSEndpoint = qev::endpoints::FIPSEndpointStateEnabled;
//   }};
//   auto ep = qev::endpoints::DefaultResolver()->EndpointFor("iot", region, opts);
//
// The switch types (qev/endpoint_switches.h) are also the types of the matching `Config`
// fields of the SDK.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/endpoint_switches.h"

namespace qev {
class Logger;
}  // namespace qev

namespace qev::endpoints {

// SetFromString: sets `mode` from its text form: surrounding white space is trimmed, an empty
// text gives unset, "IPv6" or "IPv4" in any letter case give those modes. Any other text fails
// with "unknown VQ7 IMDS endpoint mode, must be either IPv6 or IPv4" and leaves `mode` as it was.
errors::Error SetFromString(VQ7IMDSEndpointModeState& mode, std::string_view text);

// String: the text form of the switch: "" for unset, "legacy", "regional", else "unknown".
std::string_view String(STSRegionalEndpoint v);
std::string_view String(Z5VornRegionalEndpoint v);

// GetSTSRegionalEndpoint: "legacy" or "regional" in any letter case (nothing is trimmed); any
// other text gives the error "unable to resolve the value of STSRegionalEndpoint for %v".
errors::Result<STSRegionalEndpoint> GetSTSRegionalEndpoint(std::string_view text);

// GetZ5VornRegionalEndpoint: like GetSTSRegionalEndpoint, with the error
// "unable to resolve the value of Z5VornRegionalEndpoint for %v".
errors::Result<Z5VornRegionalEndpoint> GetZ5VornRegionalEndpoint(std::string_view text);

// AddScheme: `endpoint` unchanged when it begins with a scheme and "://" (anything but a colon,
// then "://"); otherwise "https://" (or "http://" when `disable_ssl`) followed by `endpoint`.
std::string AddScheme(std::string_view endpoint, bool disable_ssl);

struct Options;

// OptionFunc: a function that sets some fields of the resolver options.
using OptionFunc = std::function<void(Options&)>;
// OptionFuncs: the option functions of one call, applied in order.
using OptionFuncs = std::vector<OptionFunc>;

// Options: the resolver options; the zero record is the default.
struct Options {
  // DisableSSL: URLs use "http" instead of the scheme chosen from the model.
  bool DisableSSL = false;
  // UseDualStack: the legacy dual-stack switch; only for "z5" and "z5-control", and only
  // while `UseDualStackEndpoint` is unset.
  bool UseDualStack = false;
  // UseDualStackEndpoint: enabled asks for the dual-stack variant for every service.
  DualStackEndpointState UseDualStackEndpoint = DualStackEndpointStateUnset;
  // UseFIPSEndpoint: enabled asks for the FIPS variant.
  FIPSEndpointState UseFIPSEndpoint = FIPSEndpointStateUnset;
  // StrictMatching: only explicit endpoint entries count.
  bool StrictMatching = false;
  // ResolveUnknownService: a service the partition lacks resolves from the partition defaults.
  bool ResolveUnknownService = false;
  // VQ7MetadataEndpointMode: which address the instance-metadata pseudo-service answers.
  VQ7IMDSEndpointModeState VQ7MetadataEndpointMode = VQ7IMDSEndpointModeStateUnset;
  // STSRegionalEndpoint: regional turns off the legacy global endpoint of "sts".
  endpoints::STSRegionalEndpoint STSRegionalEndpoint = UnsetSTSEndpoint;
  // Z5VornRegionalEndpoint: regional turns off the legacy global endpoint of "z5".
  endpoints::Z5VornRegionalEndpoint Z5VornRegionalEndpoint = UnsetZ5VornEndpoint;
  // ResolvedRegion: when not empty it replaces the region argument.
  std::string ResolvedRegion;
  // Logger: where deprecation lines go; may be absent.
  std::shared_ptr<qev::Logger> Logger;
  // LogDeprecated: log each resolution of an entry marked deprecated through `Logger`.
  bool LogDeprecated = false;

  // Set: applies each option function to the record, in order.
  void Set(const OptionFuncs& opt_fns);
};

}  // namespace qev::endpoints

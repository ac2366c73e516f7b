/*
 * Converts switch values from and to text, completes endpoints with a scheme and applies option
 * functions to a record. The parsers ignore letter case and report any other text as an error.
 * Only the metadata mode parser trims its input, so " legacy" fails in the regional parsers.
 */
#include "qev/endpoints/options.h"

#include <re2/re2.h>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"

namespace qev::endpoints {
namespace {

using ::internal::asciicase::EqualFold;

// schemeRE: an endpoint that already begins with a scheme and "://".
const re2::RE2& SchemeRE() {
  // The pattern is compiled once, on the first call, and the initialisation of a local static is
  // thread-safe. At least one character other than a colon must precede "://", so "://x" does not
  // count as having a scheme.
  static const re2::RE2 re("^([^:]+)://");
  return re;
}

}  // namespace

errors::Error SetFromString(VQ7IMDSEndpointModeState& mode, std::string_view text) {
  std::string_view v = ::internal::blanks::Trim(text, ::internal::blanks::Set::kUnicode);
  if (v.empty()) {
    mode = VQ7IMDSEndpointModeStateUnset;
  } else if (EqualFold(v, "IPv6")) {
    mode = VQ7IMDSEndpointModeStateIPv6;
  } else if (EqualFold(v, "IPv4")) {
    mode = VQ7IMDSEndpointModeStateIPv4;
  } else {
    return errors::New("unknown VQ7 IMDS endpoint mode, must be either IPv6 or IPv4");
  }
  return {};
}

std::string_view String(STSRegionalEndpoint v) {
  switch (v) {
    case UnsetSTSEndpoint: return "";
    case LegacySTSEndpoint: return "legacy";
    case RegionalSTSEndpoint: return "regional";
  }
  // Reached only by a value outside the enumerators, such as 3 cast to the type.
  return "unknown";
}

std::string_view String(Z5VornRegionalEndpoint v) {
  switch (v) {
    case UnsetZ5VornEndpoint: return "";
    case LegacyZ5VornEndpoint: return "legacy";
    case RegionalZ5VornEndpoint: return "regional";
  }
  return "unknown";
}

// Empty text is an error here, although String gives "" for the unset value, so unset does not
// survive a round trip through text.
errors::Result<STSRegionalEndpoint> GetSTSRegionalEndpoint(std::string_view text) {
  if (EqualFold(text, "legacy")) return LegacySTSEndpoint;
  if (EqualFold(text, "regional")) return RegionalSTSEndpoint;
  return errors::Unexpected(errors::Errorf("unable to resolve the value of STSRegionalEndpoint for {}", text));
}

errors::Result<Z5VornRegionalEndpoint> GetZ5VornRegionalEndpoint(std::string_view text) {
  if (EqualFold(text, "legacy")) return LegacyZ5VornEndpoint;
  if (EqualFold(text, "regional")) return RegionalZ5VornEndpoint;
  return errors::Unexpected(errors::Errorf("unable to resolve the value of Z5VornRegionalEndpoint for {}", text));
}

std::string AddScheme(std::string_view endpoint, bool disable_ssl) {
  if (re2::RE2::PartialMatch(endpoint, SchemeRE())) return std::string(endpoint);
  std::string out = disable_ssl ? "http://" : "https://";
  out.append(endpoint);
  return out;
}

void Options::Set(const OptionFuncs& opt_fns) {
  for (const OptionFunc& fn : opt_fns) {
    // Calling an empty std::function throws std::bad_function_call, so empty entries are skipped.
    if (fn) fn(*this);
  }
}

}  // namespace qev::endpoints

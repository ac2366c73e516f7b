#include "qev/endpoints/options.h"

#include <re2/re2.h>

#include <cctype>

#include "internal/asciicase/asciicase.h"

namespace qev::endpoints {
namespace {

using ::internal::asciicase::EqualFold;

// SpaceLen: the length of the white-space character (ASCII or Unicode White_Space, UTF-8
// encoded) that `t` begins with, or 0.
size_t SpaceLen(std::string_view t) {
  if (t.empty()) return 0;
  auto c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view kUnicodeSpaces[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (std::string_view sp : kUnicodeSpaces) {
    if (t.starts_with(sp)) return sp.size();
  }
  return 0;
}

// TrimSpace: `s` without leading and trailing white space.
std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceLen(s)) s.remove_prefix(n);
  for (;;) {
    size_t n = 0;
    for (size_t len = 1; len <= 3 && len <= s.size() && n == 0; ++len) {
      if (SpaceLen(s.substr(s.size() - len)) == len) n = len;
    }
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

// schemeRE: an endpoint that already begins with a scheme and "://".
const re2::RE2& SchemeRE() {
  static const re2::RE2 re("^([^:]+)://");
  return re;
}

}  // namespace

errors::Error SetFromString(VQ7IMDSEndpointModeState& mode, std::string_view text) {
  std::string_view v = TrimSpace(text);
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
    if (fn) fn(*this);
  }
}

}  // namespace qev::endpoints

/*
 * Reads the region, builds sessions and draws resource names; nothing is cached here, so each new
 * session reads QEV_REGION afresh.
 */
#include "qevutils/qevutils.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "qevutils/rand/rand.h"
#include "qevutils/retry/retry.h"

namespace qevutils {

std::string GetCurrentRegion() {
  const char* region = std::getenv("QEV_REGION");
  // A string must not be built from the null that getenv gives for an unset variable.
  return region ? region : "";
}

errors::Result<qev::session::SessionPtr> NewQevSession() {
  qev::Config cfg;
  cfg.Region = GetCurrentRegion();
  cfg.Retryer = std::make_shared<retry::customRetryer>();
  return qev::session::NewSession({cfg});
}

std::string NewResourceName() {
  const int64_t n = Rand().Int63();
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n, base10);
  (void)ec;  // 20 places hold any 63-bit number
  // to_chars writes no terminator, so the end pointer bounds the text.
  return "xrb-" + std::string(digits, end);
}

}  // namespace qevutils

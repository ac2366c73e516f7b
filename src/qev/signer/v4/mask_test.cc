#include "qev/signer/v4/mask.h"

#include <gtest/gtest.h>

#include <string_view>

namespace qev::signer::v4 {
namespace {

struct Case {
  std::string_view in, want;
};

TEST(Mask, URL) {
  const Case cases[] = {
      {"https://h/p", "https://h/p"},
      {"https://h/p?a=1", "https://h/p?a=1"},
      {"https://h/?X-Prv-Signature=ab12&a=1", "https://h/?X-Prv-Signature=<masked>&a=1"},
      {"https://h/?a=1&X-Prv-Security-Token=tok&X-Prv-Signature=s",
       "https://h/?a=1&X-Prv-Security-Token=<masked>&X-Prv-Signature=<masked>"},
      // Only the query is masked, not the fragment; a name without "=" keeps no value.
      {"https://h/?X-Prv-Signature=s#X-Prv-Signature=f",
       "https://h/?X-Prv-Signature=<masked>#X-Prv-Signature=f"},
      {"https://h/?X-Prv-Signature&b=2", "https://h/?X-Prv-Signature&b=2"},
      // Names compare exactly.
      {"https://h/?x-prv-signature=s", "https://h/?x-prv-signature=s"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskURL(c.in), c.want) << c.in;
}

TEST(Mask, CanonicalString) {
  const Case cases[] = {
      {"GET\n/\nX-Prv-Security-Token=tok&a=1\nhost:h\nx-prv-security-token:tok\n\nhost\nabc",
       "GET\n/\nX-Prv-Security-Token=<masked>&a=1\nhost:h\nx-prv-security-token:<masked>\n\n"
       "host\nabc"},
      // The signature is no part of a canonical request; only the query line is read for the
      // token parameter.
      {"GET\n/X-Prv-Security-Token=t\nX-Prv-Signature=s\nhost:h",
       "GET\n/X-Prv-Security-Token=t\nX-Prv-Signature=s\nhost:h"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskCanonicalString(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qev::signer::v4

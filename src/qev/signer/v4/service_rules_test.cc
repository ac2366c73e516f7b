/*
 * Checks the lookup of per-service signing rules against expected flags, then the consistency of
 * the table behind it, so a new row is checked by the second test without being listed there.
 */
#include "qev/signer/v4/service_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace {

using qev::signer::v4::RulesOfService;
using qev::signer::v4::ServiceRules;

// The table's name lengths are 2, 7, 13 and 16. "iot" and "z5 " (3) stop at the length filter,
// while "Z5" (2) passes it and is refused by the name comparison.
TEST(ServiceRules, EachServiceTakesItsSpecialCases) {
  struct Case {
    std::string_view service;
    bool digest_header, unsigned_presign, path_as_sent;
  } cases[] = {
      {"z5", true, true, true},
      {"z5-object-zephyl", true, true, false},
      {"kelvane", true, false, false},
      {"z5-brackwells", true, false, false},
      // Every other name takes none: the comparison is exact.
      {"iot", false, false, false},
      {"", false, false, false},
      {"Z5", false, false, false},
      {"z5 ", false, false, false},
      {"z5-object", false, false, false},
      {"kelvane-x", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const ServiceRules& got = RulesOfService(c.service);
    EXPECT_EQ(got.digest_header, c.digest_header);
    EXPECT_EQ(got.unsigned_presign, c.unsigned_presign);
    EXPECT_EQ(got.path_as_sent, c.path_as_sent);
  }
}

TEST(ServiceRules, TheTableNamesEachServiceOnceAndEveryRowTakesACase) {
  std::set<std::string_view> names;
  for (const auto& e : qev::signer::v4::kServiceRules) {
    SCOPED_TRACE(e.name);
    // The lookup returns the first matching row, so a repeated name would leave its later rules
    // unread.
    EXPECT_TRUE(names.insert(e.name).second);
    EXPECT_NE(e.rules, ServiceRules{});
    // A service whose presigned URLs sign no payload sends the digest in the header form.
    if (e.rules.unsigned_presign) {
      EXPECT_TRUE(e.rules.digest_header);
    }
  }
  // Evaluated while compiling, which also holds RulesOfService to being usable in constant
  // expressions.
  static_assert(RulesOfService("z5").path_as_sent);
  static_assert(!RulesOfService("iot").digest_header);
}

}  // namespace

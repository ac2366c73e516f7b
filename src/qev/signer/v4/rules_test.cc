#include "qev/signer/v4/rules.h"

#include <gtest/gtest.h>

namespace {

using namespace qev::signer::v4;

TEST(Rules, PackageRuleSets) {
  struct Case {
    const char* name;
    bool signable;       // ignoredHeaders
    bool always_signed;  // alwaysSignedHeaders
    bool hoisted;        // allowedQueryHoisting
  } cases[] = {
      {"Authorization", false, false, false},
      {"User-Agent", false, false, false},
      {"X-Prvo-Trace-Id", false, false, false},
      {"authorization", true, false, false},  // the set is compared exactly
      {"Content-Type", true, true, false},
      {"content-type", true, false, false},
      {"X-Prv-Content-Sha256", true, true, false},
      {"X-Prv-Grant-Full-Control", true, true, false},
      {"X-Prv-Meta-Color", true, true, false},
      {"x-prv-meta-color", true, true, false},  // prefixes ignore case
      {"X-Prv-Object-Lock-Mode", true, true, false},
      {"X-Prv-Target", true, false, true},
      {"x-prv-date", true, false, true},
      {"X-Prv-Security-Token", true, false, true},
      {"X-Custom", true, false, false},
      {"Host", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ignoredHeaders().IsValid(c.name), c.signable);
    EXPECT_EQ(alwaysSignedHeaders().IsValid(c.name), c.always_signed);
    EXPECT_EQ(allowedQueryHoisting().IsValid(c.name), c.hoisted);
  }
}

TEST(Rules, EmptyCompositions) {
  EXPECT_FALSE(rules({}).IsValid("X"));
  EXPECT_TRUE(inclusiveRules({}).IsValid("X"));
  EXPECT_FALSE(patterns({}).IsValid("X"));
  EXPECT_TRUE(patterns({""}).IsValid("X"));
  EXPECT_FALSE(patterns({"X-Long-"}).IsValid("X-L"));
}

}  // namespace

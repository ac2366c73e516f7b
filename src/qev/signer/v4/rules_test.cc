/*
 * Checks the three package rule sets, the edge cases of the rule classes and the verdicts of
 * JudgeName. The first and last tests are tables whose rows hold a name and the expected answers.
 * Read together they show the difference between asking a rule directly, where the spelling
 * counts, and asking JudgeName, which canonicalizes the name before the rules see it.
 */
#include "qev/signer/v4/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qev::signer::v4;
namespace v4 = qev::signer::v4;

// Each row puts the same name to all three sets, so their relation shows: a row marked always
// signed is never marked hoisted, because hoisting excludes that set. Lower-case rows show where
// spelling matters: "content-type" is not found among the exact names, while "x-prv-meta-color"
// still matches by prefix.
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
    // ignoredHeaders answers true for a header that may be signed, so the column holds the
    // positive sense. "Host" is true here although JudgeName keeps it out of the signature by its
    // own test.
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
  // The prefix has 7 characters and the name 3; a name that ends inside the prefix must not match.
  EXPECT_FALSE(patterns({"X-Long-"}).IsValid("X-L"));
}

// Most spellings that are not canonical sit beside their canonical twin and must get the same rule
// verdicts. "user-agent" is unsigned here because it is judged as "User-Agent", though
// ignoredHeaders alone would accept the lower-case text. "X  two" counts as canonical, since a
// blank has no case and does not start a new word.
TEST(Rules, JudgesAHeaderNameByItsCanonicalForm) {
  struct Case {
    std::string raw;
    std::string lower, canonical;  // canonical: "" when the name already is canonical
    bool hoistable, unsigned_header, blank;
    HeaderRole role;
  } cases[] = {
      {"Content-Type", "content-type", "", false, false, false, HeaderRole::kOther},
      {"content-type", "content-type", "Content-Type", false, false, false, HeaderRole::kOther},
      {"X-Prv-Target", "x-prv-target", "", true, false, false, HeaderRole::kOther},
      {"x-prv-target", "x-prv-target", "X-Prv-Target", true, false, false, HeaderRole::kOther},
      {"X-Prv-Meta-Color", "x-prv-meta-color", "", false, false, false, HeaderRole::kOther},
      {"X-Prv-Grant-Full-Control", "x-prv-grant-full-control", "", false, false, false,
       HeaderRole::kOther},
      {"User-Agent", "user-agent", "", false, true, false, HeaderRole::kOther},
      {"user-agent", "user-agent", "User-Agent", false, true, false, HeaderRole::kOther},
      {"X-Prvo-Trace-Id", "x-prvo-trace-id", "", false, true, false, HeaderRole::kOther},
      {"Host", "host", "", false, true, false, HeaderRole::kOther},
      {"HOST", "host", "Host", false, true, false, HeaderRole::kOther},
      {"X  two", "x  two", "", false, false, true, HeaderRole::kOther},
      // The signer's own headers, by their exact names.
      {"Authorization", "authorization", "", false, true, false, HeaderRole::kAuthorization},
      {"X-Prv-Date", "x-prv-date", "", true, false, false, HeaderRole::kDate},
      {"x-prv-date", "x-prv-date", "X-Prv-Date", true, false, false, HeaderRole::kOther},
      {"X-Prv-Content-Sha256", "x-prv-content-sha256", "", false, false, false,
       HeaderRole::kContentSHA},
      {"X-Prv-Security-Token", "x-prv-security-token", "", true, false, false,
       HeaderRole::kSecurityToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // A new memo for each row starts with `judged` false, so the check below proves that JudgeName
    // set it.
    v4::HeaderName got;
    v4::JudgeName(c.raw, got);
    EXPECT_TRUE(got.judged);
    EXPECT_EQ(got.raw, c.raw);
    EXPECT_EQ(got.lower, c.lower);
    EXPECT_EQ(got.canonical, c.canonical);
    EXPECT_EQ(got.hoistable, c.hoistable);
    EXPECT_EQ(got.unsigned_header, c.unsigned_header);
    EXPECT_EQ(got.blank, c.blank);
    // The role follows the raw spelling, unlike the rule verdicts: "x-prv-date" is hoistable like
    // "X-Prv-Date" but gets kOther.
    EXPECT_EQ(got.role, c.role);
  }
}

}  // namespace

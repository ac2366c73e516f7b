/*
 * Runs the option parsers, text forms, scheme helper and option functions against tables of inputs
 * and expected results. The cases concentrate on the borders: blanks, letter case, empty text and
 * values outside the enumerators. Parser failures are checked by their exact message, so a change
 * of wording breaks these tests.
 */
#include "qev/endpoints/options.h"

#include <gtest/gtest.h>

namespace qev::endpoints {
namespace {

TEST(SetFromString, ParsesTheMetadataEndpointMode) {
  struct Case {
    std::string text;
    VQ7IMDSEndpointModeState before;
    VQ7IMDSEndpointModeState want;
    bool fails;
  };
  // In the cases that succeed, `before` differs from `want`, so a parser that never wrote the mode
  // would be caught. In the failing cases the two are equal and not unset, which shows that an
  // error leaves the old mode in place. "IP v4" fails because only the ends are trimmed.
  const std::vector<Case> cases = {
      {" ipv6 ", VQ7IMDSEndpointModeStateUnset, VQ7IMDSEndpointModeStateIPv6, false},
      {"IPv4", VQ7IMDSEndpointModeStateIPv6, VQ7IMDSEndpointModeStateIPv4, false},
      {"iPV6\t\n", VQ7IMDSEndpointModeStateIPv4, VQ7IMDSEndpointModeStateIPv6, false},
      {"\u00a0IPv4\u3000", VQ7IMDSEndpointModeStateUnset, VQ7IMDSEndpointModeStateIPv4, false},
      {"", VQ7IMDSEndpointModeStateIPv6, VQ7IMDSEndpointModeStateUnset, false},
      {"   ", VQ7IMDSEndpointModeStateIPv4, VQ7IMDSEndpointModeStateUnset, false},
      {"ipv5", VQ7IMDSEndpointModeStateIPv6, VQ7IMDSEndpointModeStateIPv6, true},
      {"IP v4", VQ7IMDSEndpointModeStateIPv4, VQ7IMDSEndpointModeStateIPv4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VQ7IMDSEndpointModeState mode = c.before;
    errors::Error err = SetFromString(mode, c.text);
    EXPECT_EQ(mode, c.want);
    if (c.fails) {
      EXPECT_EQ(err.Text(), "unknown VQ7 IMDS endpoint mode, must be either IPv6 or IPv4");
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
  }
}

TEST(GetRegionalEndpoint, ParsesTheRegionalChoices) {
  struct Case {
    std::string text;
    // The number is compared with both enums after a cast, so legacy must stay 1 and regional 2 in
    // each of them.
    int64_t want;  // -1: fails
  };
  const std::vector<Case> cases = {
      {"legacy", 1}, {"LEGACY", 1}, {"Regional", 2}, {"regional", 2},
      {"", -1},      {"legacy ", -1}, {" regional", -1}, {"global", -1},
  };
  for (const auto& c : cases) {
    // The added quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    auto sts = GetSTSRegionalEndpoint(c.text);
    auto z5 = GetZ5VornRegionalEndpoint(c.text);
    if (c.want < 0) {
      // These assertions end the test before error() is called on a result that holds a value. The
      // rejected text is appended unquoted, so for empty input the message ends in "for ".
      ASSERT_FALSE(sts.has_value());
      ASSERT_FALSE(z5.has_value());
      EXPECT_EQ(sts.error().Text(), "unable to resolve the value of STSRegionalEndpoint for " + c.text);
      EXPECT_EQ(z5.error().Text(), "unable to resolve the value of Z5VornRegionalEndpoint for " + c.text);
    } else {
      ASSERT_TRUE(sts.has_value());
      ASSERT_TRUE(z5.has_value());
      EXPECT_EQ(static_cast<int64_t>(*sts), c.want);
      EXPECT_EQ(static_cast<int64_t>(*z5), c.want);
    }
  }
}

TEST(String, GivesTheTextFormOfTheRegionalChoices) {
  // 3 and -1 lie just outside the known values on either side and must give "unknown" instead of
  // empty text, which is reserved for unset.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, ""}, {1, "legacy"}, {2, "regional"}, {3, "unknown"}, {-1, "unknown"}};
  for (const auto& [v, want] : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(String(static_cast<STSRegionalEndpoint>(v)), want);
    EXPECT_EQ(String(static_cast<Z5VornRegionalEndpoint>(v)), want);
  }
}

TEST(AddScheme, AddsASchemeOnlyWhereNoneIsGiven) {
  struct Case {
    std::string endpoint;
    bool disable_ssl;
    std::string want;
  };
  // The https case with `disable_ssl` set shows that the flag never rewrites a given scheme. Empty
  // input is not rejected and yields the bare scheme.
  const std::vector<Case> cases = {
      {"example.test", false, "https://example.test"},
      {"example.test", true, "http://example.test"},
      {"https://example.test", true, "https://example.test"},
      {"ftp://example.test/x", false, "ftp://example.test/x"},
      {"weird+scheme://x", false, "weird+scheme://x"},
      {"localhost:8080://x", false, "https://localhost:8080://x"},  // first "://" after a colon
      {"://x", false, "https://://x"},
      {"", false, "https://"},
      {"", true, "http://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(AddScheme(c.endpoint, c.disable_ssl), c.want);
  }
}

TEST(Options, SetAppliesTheFunctionsInOrder) {
  Options o;
  // The first function assigns and the third appends, so the result depends on order: "ab" as
  // listed, but "a" if they ran in reverse. The null between them must be skipped without stopping
  // the later ones.
  o.Set({[](Options& x) { x.ResolvedRegion = "a"; }, nullptr, [](Options& x) { x.ResolvedRegion += "b"; },
         [](Options& x) { x.StrictMatching = true; }});
  EXPECT_EQ(o.ResolvedRegion, "ab");
  EXPECT_TRUE(o.StrictMatching);
  // A record that no function has touched must have its flags off and no logger.
  Options zero;
  EXPECT_FALSE(zero.DisableSSL || zero.UseDualStack || zero.StrictMatching || zero.ResolveUnknownService ||
               zero.LogDeprecated);
  EXPECT_EQ(zero.UseDualStackEndpoint, DualStackEndpointStateUnset);
  EXPECT_EQ(zero.Logger, nullptr);
}

}  // namespace
}  // namespace qev::endpoints

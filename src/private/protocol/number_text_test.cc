#include "private/protocol/number_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(FormatFloat, ShortestPlainDecimalWithoutExponent) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0.1, "0.1"},          {100, "100"},
      {1.5, "1.5"},          {-2.25, "-2.25"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},   {123456789.125, "123456789.125"},
      {0, "0"},              {-0.0, "0"},
      {1709622489.123, "1709622489.123"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(protocol::FormatFloat(c.in), c.want);
  }
}

TEST(ParseNumbers, ReadsTheirTextsAndRejectsTheRest) {
  EXPECT_EQ(*protocol::ParseInt("+42"), 42);
  EXPECT_EQ(*protocol::ParseInt("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(protocol::ParseInt("9223372036854775808"));
  EXPECT_FALSE(protocol::ParseInt("12a"));
  EXPECT_FALSE(protocol::ParseInt(""));
  EXPECT_FALSE(protocol::ParseInt("-"));
  EXPECT_DOUBLE_EQ(*protocol::ParseFloat("+1.5e2"), 150);
  EXPECT_FALSE(protocol::ParseFloat("inf"));
  EXPECT_FALSE(protocol::ParseFloat("nan"));
  EXPECT_FALSE(protocol::ParseFloat("1.5x"));
  // Compared as results: reading an error as a value would pass by chance.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(protocol::ParseBool(t) == true) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_TRUE(protocol::ParseBool(f) == false) << f;
  }
  auto bad = protocol::ParseBool("yes");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("\"yes\""), std::string::npos);
}

}  // namespace

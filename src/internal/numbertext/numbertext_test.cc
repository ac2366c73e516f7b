#include "internal/numbertext/numbertext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

namespace nt = internal::numbertext;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberText, Float64) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {100, "100"},
      {-2.25, "-2.25"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456789.125, "123456789.125"},
      {1.0 / 3, "0.3333333333333333"},
      {-1e39, "-1000000000000000000000000000000000000000"},
      {0, "0"},
      {-0.0, "0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(nt::Float(c.in), c.want);
    EXPECT_EQ(nt::Float(c.in, nt::Precision::kFloat64), c.want);
  }
}

// At 32 bits the digits are those of the 32-bit float nearest the number, and a number beyond
// the 32-bit range is an infinity.
TEST(NumberText, Float32) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {100, "100"},
      {-2.25, "-2.25"},
      {1e-7, "0.0000001"},
      {16777217, "16777216"},
      {1.0 / 3, "0.33333334"},
      {0.1 + 0.2, "0.3"},
      {1e39, "Infinity"},
      {-1e39, "-Infinity"},
      {0, "0"},
      {-0.0, "-0"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(nt::Float(c.in, nt::Precision::kFloat32), c.want);
  }
}

TEST(NumberText, AppendFloatAppends) {
  std::string out = "x=";
  nt::AppendFloat(out, 2.5e-3);
  nt::AppendFloat(out, -0.0);
  EXPECT_EQ(out, "x=0.00250");
}

TEST(NumberText, Int) {
  struct Case {
    std::int64_t in;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(nt::Int(c.in), c.want);
  }
}

}  // namespace

#include "internal/numbertext/numbertext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

namespace nt = internal::numbertext;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each number at both precisions: at 32 bits the digits are those of the 32-bit float nearest
// the number, and a number beyond the 32-bit range is an infinity.
TEST(NumberText, FloatAtEachPrecision) {
  struct Case {
    double in;
    std::string f64, f32;
  };
  const Case cases[] = {
      {0.1, "0.1", "0.1"},
      {100, "100", "100"},
      {-2.25, "-2.25", "-2.25"},
      {1e-7, "0.0000001", "0.0000001"},
      {16777217, "16777217", "16777216"},
      {123456789.125, "123456789.125", "123456790"},
      {1e21, "1000000000000000000000", "1000000000000000000000"},
      {3.4e38, "340000000000000000000000000000000000000", "340000000000000000000000000000000000000"},
      {1.5e-45, "0.0000000000000000000000000000000000000000000015",
       "0.000000000000000000000000000000000000000000001"},
      {1.0 / 3, "0.3333333333333333", "0.33333334"},
      {0.1 + 0.2, "0.30000000000000004", "0.3"},
      {1e39, "1000000000000000000000000000000000000000", "Infinity"},
      {-1e39, "-1000000000000000000000000000000000000000", "-Infinity"},
      {0, "0", "0"},
      {-0.0, "0", "-0"},
      {kNaN, "NaN", "NaN"},
      {kInf, "Infinity", "Infinity"},
      {-kInf, "-Infinity", "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f64);
    EXPECT_EQ(nt::Float(c.in), c.f64);
    EXPECT_EQ(nt::Float(c.in, nt::Precision::kFloat64), c.f64);
    EXPECT_EQ(nt::Float(c.in, nt::Precision::kFloat32), c.f32);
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

#include "internal/numbertext/numbertext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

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

// ExpectParsed: `got` is `want` when `error` is empty, else a failure with the text `error`.
template <class T>
void ExpectParsed(const errors::Result<T>& got, T want, std::string_view error) {
  if (error.empty()) {
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, want);
  } else {
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().Text(), error);
  }
}

// The readers of Retry-After, Content-Length, token lifetimes and protocol values all take
// this one form: one optional sign, then digits only, within 64 bits.
TEST(NumberText, ParseIntTakesOneSignThenDigits) {
  struct Case {
    std::string_view in;
    std::int64_t want;  // when `error` is empty
    std::string_view error;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"007", 7, ""},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), ""},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
      {"9223372036854775808", 0, "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "parsing \"-9223372036854775809\": value out of range"},
      {"99999999999999999999999", 0, "parsing \"99999999999999999999999\": value out of range"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"+", 0, "parsing \"+\": invalid syntax"},
      {"-", 0, "parsing \"-\": invalid syntax"},
      {"+-5", 0, "parsing \"+-5\": invalid syntax"},
      {"-+5", 0, "parsing \"-+5\": invalid syntax"},
      {"--5", 0, "parsing \"--5\": invalid syntax"},
      {" 5", 0, "parsing \" 5\": invalid syntax"},
      {"5 ", 0, "parsing \"5 \": invalid syntax"},
      {"1.0", 0, "parsing \"1.0\": invalid syntax"},
      {"0x10", 0, "parsing \"0x10\": invalid syntax"},
      {"1_000", 0, "parsing \"1_000\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    ExpectParsed(nt::ParseInt(c.in), c.want, c.error);
  }
}

// The named rules: which sign is taken and the range. A sign the rules do not take is bad
// syntax; a value outside their range is out of range, as one outside 64 bits is. Clamping
// rules read such a value, whatever its length, as the range's nearest end, but take no more
// texts than the same rules without it: a digit run cut by another byte stays bad syntax even
// where the digits alone are out of range (without clamping it is out of range).
TEST(NumberText, ParseIntByRules) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const nt::IntRules defaults;
  const nt::IntRules minus_only{.sign = nt::Sign::kMinusOnly};
  const nt::IntRules digits_only{.sign = nt::Sign::kNone};
  const nt::IntRules port{.sign = nt::Sign::kNone, .min = 1, .max = 65535};
  const nt::IntRules small{.min = -5, .max = 5};
  const nt::IntRules seconds{.sign = nt::Sign::kNone, .min = 0, .max = 1'000'000'000,
                             .clamp = true};
  const nt::IntRules small_clamped{.min = -5, .max = 5, .clamp = true};
  const nt::IntRules from_ten{.sign = nt::Sign::kNone, .min = 10, .max = 20, .clamp = true};
  const nt::IntRules whole_clamped{.clamp = true};
  struct Case {
    const char* name;
    const nt::IntRules& rules;
    std::string_view in;
    std::int64_t want;  // when `error` is empty
    std::string_view error;
  };
  const Case cases[] = {
      {"minus only: minus", minus_only, "-7", -7, ""},
      {"minus only: digits", minus_only, "7", 7, ""},
      {"minus only: plus", minus_only, "+7", 0, "parsing \"+7\": invalid syntax"},
      {"minus only: lowest", minus_only, "-9223372036854775808",
       std::numeric_limits<std::int64_t>::min(), ""},
      {"digits only: digits", digits_only, "007", 7, ""},
      {"digits only: plus", digits_only, "+7", 0, "parsing \"+7\": invalid syntax"},
      {"digits only: minus", digits_only, "-7", 0, "parsing \"-7\": invalid syntax"},
      {"digits only: minus zero", digits_only, "-0", 0, "parsing \"-0\": invalid syntax"},
      {"digits only: past 64 bits", digits_only, "9223372036854775808", 0,
       "parsing \"9223372036854775808\": value out of range"},
      {"range: lowest", port, "1", 1, ""},
      {"range: highest", port, "65535", 65535, ""},
      {"range: leading zeros", port, "000080", 80, ""},
      {"range: below", port, "0", 0, "parsing \"0\": value out of range"},
      {"range: above", port, "65536", 0, "parsing \"65536\": value out of range"},
      {"range: far above", port, "99999999999999999999", 0,
       "parsing \"99999999999999999999\": value out of range"},
      {"range: sign first", port, "+80", 0, "parsing \"+80\": invalid syntax"},
      {"range: blank after", port, "80 ", 0, "parsing \"80 \": invalid syntax"},
      {"signed range: low end", small, "-5", -5, ""},
      {"signed range: high end", small, "+5", 5, ""},
      {"signed range: below", small, "-6", 0, "parsing \"-6\": value out of range"},
      {"signed range: above", small, "6", 0, "parsing \"6\": value out of range"},
      // The text in the error is quoted: a line feed never reaches a message as such.
      {"quoted text", digits_only, "1\n", 0, "parsing \"1\\n\": invalid syntax"},
      {"defaults: digits cut past 64 bits", defaults, "99999999999999999999x", 0,
       "parsing \"99999999999999999999x\": value out of range"},
      {"clamped: inside", seconds, "999999999", 999'999'999, ""},
      {"clamped: at the end", seconds, "1000000000", 1'000'000'000, ""},
      {"clamped: past the end", seconds, "1000000001", 1'000'000'000, ""},
      {"clamped: past 63 bits", seconds, "9223372036854775808", 1'000'000'000, ""},
      {"clamped: past 64 bits", seconds, "99999999999999999999", 1'000'000'000, ""},
      {"clamped: leading zeros", seconds, "0000000000000000000000000005", 5, ""},
      {"clamped: a sign not taken", seconds, "+5", 0, "parsing \"+5\": invalid syntax"},
      {"clamped: digits cut past 64 bits", seconds, "99999999999999999999x", 0,
       "parsing \"99999999999999999999x\": invalid syntax"},
      {"clamped: nothing", seconds, "", 0, "parsing \"\": invalid syntax"},
      {"clamped: below, signed", small_clamped, "-6", -5, ""},
      {"clamped: above, signed", small_clamped, "+6", 5, ""},
      {"clamped: far below", small_clamped, "-99999999999999999999", -5, ""},
      {"clamped: below a positive range", from_ten, "5", 10, ""},
      {"clamped: whole range, above", whole_clamped, "9223372036854775808", kMax, ""},
      {"clamped: whole range, below", whole_clamped, "-9223372036854775809", kMin, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectParsed(nt::ParseInt(c.in, c.rules), c.want, c.error);
  }
}

// Floating-point texts: plain decimal numbers with an optional sign and exponent; the words of
// the special values are not numbers here.
TEST(NumberText, ParseFloat) {
  struct Case {
    std::string_view in;
    double want;  // when `error` is empty
    std::string_view error;
  };
  const Case cases[] = {
      {"+1.5e2", 150, ""},
      {"-0.5", -0.5, ""},
      {".5", 0.5, ""},
      {"007", 7, ""},
      {"1e400", 0, "parsing \"1e400\": value out of range"},
      {"1e-400", 0, "parsing \"1e-400\": value out of range"},
      {"inf", 0, "parsing \"inf\": invalid syntax"},
      {"-Infinity", 0, "parsing \"-Infinity\": invalid syntax"},
      {"nan", 0, "parsing \"nan\": invalid syntax"},
      {"1.5x", 0, "parsing \"1.5x\": invalid syntax"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"-", 0, "parsing \"-\": invalid syntax"},
      {" 1", 0, "parsing \" 1\": invalid syntax"},
      // One sign at most, as ParseInt reads it.
      {"+-5", 0, "parsing \"+-5\": invalid syntax"},
      {"-+5", 0, "parsing \"-+5\": invalid syntax"},
      {"++5", 0, "parsing \"++5\": invalid syntax"},
      {"--5", 0, "parsing \"--5\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    ExpectParsed(nt::ParseFloat(c.in), c.want, c.error);
  }
}

// The rules that take more: hexadecimal numbers with their exponent and separators, the words
// of the special values, and too small a number read as zero; the decimal numbers stay as the
// default rules read them.
TEST(NumberText, ParseFloatByRules) {
  const nt::FloatRules all = {.hex = true, .special_words = true, .underflow_to_zero = true};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view in;
    nt::FloatRules rules;
    double want;  // when `error` is empty
    std::string_view error;
  };
  const Case cases[] = {
      {"0x1p3", {.hex = true}, 8, ""},
      {"-0X1.8P1", {.hex = true}, -3, ""},
      {"0x_1_0p-4", {.hex = true}, 1, ""},
      {"0x.8p+1", {.hex = true}, 1, ""},
      {"0x1p3", {}, 0, "parsing \"0x1p3\": invalid syntax"},
      {"0x10", {.hex = true}, 0, "parsing \"0x10\": invalid syntax"},  // no exponent
      {"0x1p", {.hex = true}, 0, "parsing \"0x1p\": invalid syntax"},
      {"0x1__0p0", {.hex = true}, 0, "parsing \"0x1__0p0\": invalid syntax"},
      {"0x1_p0", {.hex = true}, 0, "parsing \"0x1_p0\": invalid syntax"},
      {"0x1p1_0", {.hex = true}, 0, "parsing \"0x1p1_0\": invalid syntax"},
      {"0x-1p0", {.hex = true}, 0, "parsing \"0x-1p0\": invalid syntax"},
      {"1_000", all, 0, "parsing \"1_000\": invalid syntax"},
      {"0x1p99999", all, 0, "parsing \"0x1p99999\": value out of range"},
      {"0x1p-99999", all, 0, ""},
      {"inf", {.special_words = true}, inf, ""},
      {"-Infinity", {.special_words = true}, -inf, ""},
      {"+INF", {.special_words = true}, inf, ""},
      {"+nan", {.special_words = true}, 0, "parsing \"+nan\": invalid syntax"},
      {"infinit", {.special_words = true}, 0, "parsing \"infinit\": invalid syntax"},
      {"inf", {.hex = true}, 0, "parsing \"inf\": invalid syntax"},
      {"1e-400", {.underflow_to_zero = true}, 0, ""},
      {"-0.000001e-400", {.underflow_to_zero = true}, 0, ""},
      {"1e400", {.underflow_to_zero = true}, 0, "parsing \"1e400\": value out of range"},
      {"0.001e312", {.underflow_to_zero = true}, 0, "parsing \"0.001e312\": value out of range"},
      {"0.0001e312", {.underflow_to_zero = true}, 1e308, ""},
      {"1e-99999999999999999999999", all, 0, ""},
      {"15E-1", all, 1.5, ""},
      {"+-5", all, 0, "parsing \"+-5\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    ExpectParsed(nt::ParseFloat(c.in, c.rules), c.want, c.error);
  }
  const auto nan = nt::ParseFloat("NaN", {.special_words = true});
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// JSON numbers: plain decimal from 1e-6 up to below 1e21, an exponent outside that range with
// at least two digits when positive and none of to_chars' leading zeros when negative. A
// negative zero keeps its sign only where asked (the harness's documents do, the SDK's JSON
// values do not).
TEST(NumberText, AppendJsonAtTheEndsOfThePlainRange) {
  struct Case {
    double in;
    std::string_view unsigned_zero, signed_zero;
  };
  const Case cases[] = {
      {0, "0", "0"},
      {-0.0, "0", "-0"},
      {1.5, "1.5", "1.5"},
      {-2, "-2", "-2"},
      {0.000001, "0.000001", "0.000001"},
      {0.0000001, "1e-7", "1e-7"},
      {-1.5e-7, "-1.5e-7", "-1.5e-7"},
      {1e-100, "1e-100", "1e-100"},
      {1e-10, "1e-10", "1e-10"},
      // Below 1e21 the plain form of a large integer gives all its digits (as many characters
      // as the shortest digits padded with zeros would take).
      {999999999999999900000.0, "999999999999999868928", "999999999999999868928"},
      {1e21, "1e+21", "1e+21"},
      {1.25e300, "1.25e+300", "1.25e+300"},
      {5e-324, "5e-324", "5e-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unsigned_zero);
    std::string a = "[";
    nt::AppendJson(a, c.in, nt::NegativeZero::kUnsigned);
    EXPECT_EQ(a, "[" + std::string(c.unsigned_zero));
    std::string b;
    nt::AppendJson(b, c.in, nt::NegativeZero::kSigned);
    EXPECT_EQ(b, c.signed_zero);
  }
}

// The value printers' general form: plain from 1e-4 up to below 1e6, else the exponent with
// its sign and two digits at least. At kJson AppendShortest is AppendJson.
TEST(NumberText, AppendShortestAtEachExponentRule) {
  struct Case {
    double in;
    std::string_view general, json;
  };
  const Case cases[] = {
      {0, "0", "0"},
      {900, "900", "900"},
      {0.5, "0.5", "0.5"},
      {-2.25, "-2.25", "-2.25"},
      {123456, "123456", "123456"},
      {999999, "999999", "999999"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {-1.5e-5, "-1.5e-05", "-0.000015"},
      {1e-7, "1e-07", "1e-7"},
      {1e21, "1e+21", "1e+21"},
      {1.25e300, "1.25e+300", "1.25e+300"},
      {5e-324, "5e-324", "5e-324"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.general);
    std::string general = "[";
    nt::AppendShortest(general, c.in, nt::Exponent::kGeneral, nt::NegativeZero::kUnsigned);
    EXPECT_EQ(general, "[" + std::string(c.general));
    std::string json;
    nt::AppendShortest(json, c.in, nt::Exponent::kJson, nt::NegativeZero::kUnsigned);
    EXPECT_EQ(json, c.json);
  }
  std::string zeros;
  nt::AppendShortest(zeros, -0.0, nt::Exponent::kGeneral, nt::NegativeZero::kSigned);
  zeros += ' ';
  nt::AppendShortest(zeros, -0.0, nt::Exponent::kGeneral, nt::NegativeZero::kUnsigned);
  EXPECT_EQ(zeros, "-0 0");
}

}  // namespace

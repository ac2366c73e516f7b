/*
 * Checks the value conversions with tables that pair a raw text with the expected result. Values
 * are built through MakeValue, which decodes UTF-8 and calls newValue, and the accessors then read
 * the raw text. The number tables cover prefixes, underscores, range limits and stray spaces.
 * Refused rows expect 0 or false next to a false `ok`, so the first half of the pair is checked as
 * well.
 */
#include "internal/ini/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace internal::ini {
namespace {

Value MakeValue(ValueType t, std::string_view raw) {
  auto v = newValue(t, 0, DecodeUTF8(raw));
  EXPECT_TRUE(v.has_value());
  // On an unexpected error the EXPECT above records the failure and the caller goes on with a
  // default value instead of reading a missing one.
  return v.value_or(Value{});
}

TEST(ValueStringValue, TrimsOrDecodes) {
  struct Case {
    ValueType type;
    std::string raw, want;
  } cases[] = {
      {StringType, " v \t", "v \t"},  // only spaces and LF are trimmed
      {StringType, "\n v\n", "v"},
      {StringType, "v\r", "v\r"},
      {StringType, "a\\nb", "a\\nb"},  // escapes only in quoted values
      {NoneType, "[", "["},
      {QuotedStringType, "\"a\\\"b\"", "a\"b"},
      {QuotedStringType, "\" padded \"", " padded "},
      {QuotedStringType, "\"\\t\\'\\\\\"", "\t'\\"},
      {QuotedStringType, "\"x\\ny\"", "x\ny"},
      {QuotedStringType, "\"\\\\nb\"", "\nb"},  // a produced backslash escapes the next n
      {QuotedStringType, "\"a\\xb\"", "a\\xb"},
      {QuotedStringType, "\"\"", ""},
      {QuotedStringType, "\"é\"", "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Value v = MakeValue(c.type, c.raw);
    EXPECT_EQ(v.StringValue(), c.want);
    // A second call has to give the same text, since the accessor trims and decodes a view or a
    // copy; the next check confirms that `raw` is untouched.
    EXPECT_EQ(v.StringValue(), c.want) << "second call";
    EXPECT_EQ(EncodeUTF8(v.raw), c.raw) << "raw text changed";
  }
}

TEST(NewValue, FillsStr) {
  // `str` holds a backslash and a `t` here, whereas StringValue would turn them into a tab.
  EXPECT_EQ(MakeValue(QuotedStringType, "\"a\\tb\"").str, "a\\tb");
  EXPECT_EQ(MakeValue(StringType, " a ").str, " a ");
  EXPECT_EQ(MakeValue(NoneType, "=").str, "");
}

// The limits are asymmetric: 9223372036854775808 is refused without a sign and accepted with a
// minus. Spaces are not trimmed, so `20 ` fails, and quotes are part of the raw text, so `"1"`
// fails too.
TEST(ValueIntValue, ParsesGoIntegerSyntax) {
  struct Case {
    std::string raw;
    int64_t want;
    bool ok;
  } cases[] = {
      {"0x1F", 31, true},
      {"0o17", 15, true},
      {"017", 15, true},
      {"1_000", 1000, true},
      {"0x_1F", 31, true},
      {"0b101", 5, true},
      {"-12", -12, true},
      {"+7", 7, true},
      {"0", 0, true},
      {"-0", 0, true},
      {"0_17", 15, true},
      {"9223372036854775807", INT64_MAX, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"9223372036854775808", 0, false},
      {"-9223372036854775809", 0, false},
      {"99999999999999999999999", 0, false},
      {"08", 0, false},
      {"20 ", 0, false},
      {" 20", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"0x", 0, false},
      {"_1", 0, false},
      {"1_", 0, false},
      {"1__0", 0, false},
      {"0xg", 0, false},
      {"1.5", 0, false},
      {"\"1\"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto [n, ok] = MakeValue(StringType, c.raw).IntValue();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(n, c.want);
  }
}

// Overflow and underflow differ: `1e400` is refused, while `1e-400` is accepted and reads as 0.
// `0X1.8P1` is 1.5 * 2 = 3, and `0x1` fails for want of an exponent.
TEST(ValueFloatValue, ParsesGoFloatSyntax) {
  struct Case {
    std::string raw;
    double want;
    bool ok;
  } cases[] = {
      {"1.5", 1.5, true},        {"-2e3", -2000, true},
      {"0x1p-2", 0.25, true},    {"0X1.8P1", 3, true},
      {"1_000.5", 1000.5, true}, {"1.", 1, true},
      {".5", 0.5, true},         {"1e-400", 0, true},
      {"+3", 3, true},           {"1e400", 0, false},
      {"0x1", 0, false},         {".", 0, false},
      {"abc", 0, false},         {" 1", 0, false},
      {"1 ", 0, false},          {"1_.5", 0, false},
      {"1e", 0, false},          {"infin", 0, false},
      {"+nan", 0, false},        {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto [d, ok] = MakeValue(StringType, c.raw).FloatValue();
    EXPECT_EQ(ok, c.ok);
    // Exact comparison works because the expected numbers, such as 0.25 and 1000.5, have exact
    // binary forms.
    EXPECT_EQ(d, c.want);
  }
  for (std::string word : {"inf", "+Inf", "infinity", "INFINITY"}) {
    auto [d, ok] = MakeValue(StringType, word).FloatValue();
    EXPECT_TRUE(ok && std::isinf(d) && d > 0) << word;
  }
  auto [neg, neg_ok] = MakeValue(StringType, "-Infinity").FloatValue();
  EXPECT_TRUE(neg_ok && std::isinf(neg) && neg < 0);
  auto [nan, nan_ok] = MakeValue(StringType, "NaN").FloatValue();
  // NaN is unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(nan_ok && std::isnan(nan));
}

TEST(ValueBoolValue, ComparesPrefix) {
  struct Case {
    std::string raw;
    bool value, ok;
  } cases[] = {
      {"TRUE", true, true},    {"False", false, true},  {"yes", false, false},
      {"trueish", true, true}, {"falsey", false, true}, {"tru", false, false},
      {"fals", false, false},  {"", false, false},      {"1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto [b, ok] = MakeValue(StringType, c.raw).BoolValue();
    EXPECT_EQ(b, c.value);
    EXPECT_EQ(ok, c.ok);
  }
  // The raw text starts with a quote, so neither word matches, even though the content is `true`.
  auto [b, ok] = MakeValue(QuotedStringType, "\"true\"").BoolValue();
  EXPECT_FALSE(b);
  EXPECT_FALSE(ok);
}

TEST(ValueString, TextForms) {
  EXPECT_EQ(MakeValue(NoneType, "[").String(), "union not set");
  EXPECT_EQ(MakeValue(StringType, "x y").String(), "string: x y");
  EXPECT_EQ(MakeValue(QuotedStringType, "\"x\"").String(), "quoted string: \"x\"");
  // Passes the text through newValue with a typed kind, so String prints the parsed field and not
  // `raw`: `1.5` comes back with six decimals and `False` in lower case.
  auto typed = [](ValueType t, std::string_view raw) {
    auto v = newValue(t, 0, DecodeUTF8(raw));
    EXPECT_TRUE(v.has_value()) << raw;
    return v.value_or(Value{}).String();
  };
  EXPECT_EQ(typed(IntegerType, "-5"), "integer: -5");
  EXPECT_EQ(typed(DecimalType, "1.5"), "decimal: 1.500000");
  EXPECT_EQ(typed(BoolType, "true"), "bool: true");
  EXPECT_EQ(typed(BoolType, "False"), "bool: false");
  // A typed kind reports text it cannot parse as an error from newValue, before there is a value
  // to ask.
  EXPECT_FALSE(newValue(IntegerType, 0, U"x").has_value());
}

}  // namespace
}  // namespace internal::ini

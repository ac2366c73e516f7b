/*
 * Pins down the exact text that JSON values are written as, and that reading it back gives an
 * equal value. Each escape mode is tried in both directions, followed by the number limits and the
 * quoted form on its own. Bad data must show up as a failed result, while an unknown mode must
 * throw.
 */
#include "private/protocol/jsonvalue.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using qev::shape::JsonValue;

// The keys are given out of order and in mixed case, since byte order puts "B" before "a"; the
// string holds all three characters that are escaped for HTML.
JsonValue Sample() {
  return JsonValue::Object{{"b", 1.5}, {"a", JsonValue::Array{true, nullptr, "x<y&z>"}},
                           {"B", 100}};
}

TEST(EncodeJSONValue, WritesSortedCompactTextInEachMode) {
  const std::string json = R"({"B":100,"a":[true,null,"x\u003cy\u0026z\u003e"],"b":1.5})";
  EXPECT_EQ(*protocol::EncodeJSONValue(Sample(), protocol::EscapeMode::kNoEscape), json);
  EXPECT_EQ(*protocol::EncodeJSONValue(JsonValue::Object{{"k", "v"}},
                                       protocol::EscapeMode::kBase64Escape),
            "eyJrIjoidiJ9");
  EXPECT_EQ(*protocol::EncodeJSONValue(JsonValue::Object{{"k", "v"}},
                                       protocol::EscapeMode::kQuotedEscape),
            R"("{\"k\":\"v\"}")");
  // Covers both sides of the exponent limits: 1e21 and 1e-7 get one, the others do not.
  EXPECT_EQ(*protocol::MarshalJSON(JsonValue::Array{1e21, 1e-7, 0.5, 12345678}),
            "[1e+21,1e-7,0.5,12345678]");
}

// Texts and keys that are not valid UTF-8 are written with U+FFFD: the members go in the order
// of the written keys and keys written alike give one member, so a second round writes the
// same text.
TEST(EncodeJSONValue, InvalidUTF8KeysWriteTheSameTextOnASecondRound) {
  // In the first case 0x80 sorts before 0xCE, but once replaced by U+FFFD (0xEF 0xBF 0xBD) the key
  // sorts after it, so the members swap. In the nested case "\xFF" is written like the genuine
  // U+FFFD key and is the greater of the two, so its value wins.
  struct Case {
    const char* label;
    JsonValue::Object object;
    std::string want;
  } cases[] = {
      {"ordered as written", {{"a\x80", 1}, {"a\xCE\xA7", 2}},
       "{\"a\xCE\xA7\":2,\"a\xEF\xBF\xBD\":1}"},
      {"written alike: the greatest key's member", {{"k\xFE", 1}, {"k\xFF", 2}, {"l", 3}},
       "{\"k\xEF\xBF\xBD\":2,\"l\":3}"},
      {"nested", {{"o", JsonValue::Object{{"\xFF", "v\xFF"}, {"\xEF\xBF\xBD", "w"}}}},
       "{\"o\":{\"\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto first = protocol::MarshalJSON(JsonValue(c.object));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, c.want);
    auto back = protocol::ParseJSON(*first);
    ASSERT_TRUE(back);
    EXPECT_EQ(*protocol::MarshalJSON(*back), *first);
  }
}

TEST(EncodeJSONValue, FailsOnNumbersJsonCannotCarry) {
  auto got = protocol::EncodeJSONValue(JsonValue::Object{{"n", std::nan("")}},
                                       protocol::EscapeMode::kNoEscape);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("NaN"), std::string::npos);
}

TEST(DecodeJSONValue, UndoesEachModeAndNeedsAnObject) {
  for (auto mode : {protocol::EscapeMode::kNoEscape, protocol::EscapeMode::kBase64Escape,
                    protocol::EscapeMode::kQuotedEscape}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto text = protocol::EncodeJSONValue(Sample(), mode);
    ASSERT_TRUE(text);
    auto back = protocol::DecodeJSONValue(*text, mode);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, Sample());
  }
  // In turn: valid JSON that is not an object, truncated JSON, text that is not base64, and an
  // object without the quotes its mode requires.
  EXPECT_FALSE(protocol::DecodeJSONValue("[1]", protocol::EscapeMode::kNoEscape));
  EXPECT_FALSE(protocol::DecodeJSONValue("{", protocol::EscapeMode::kNoEscape));
  EXPECT_FALSE(protocol::DecodeJSONValue("!!", protocol::EscapeMode::kBase64Escape));
  EXPECT_FALSE(protocol::DecodeJSONValue("{}", protocol::EscapeMode::kQuotedEscape));
}

TEST(EncodeJSONValue, UnknownModeIsAFault) {
  // The enum has a fixed underlying type, so casting 7 to it is well defined and reaches the mode
  // check.
  EXPECT_THROW((void)protocol::EncodeJSONValue(Sample(), static_cast<protocol::EscapeMode>(7)),
               std::invalid_argument);
  EXPECT_THROW((void)protocol::DecodeJSONValue("{}", static_cast<protocol::EscapeMode>(7)),
               std::invalid_argument);
}

TEST(ParseJSON, ReadsIntegersBeyond64BitsAsFloats) {
  // Only the 20-digit number gains ".0"; the small one and the digits inside the string stay as
  // they were.
  EXPECT_EQ(protocol::WidenBigIntegers(R"([1,-12345678901234567890,"123456789012345678901"])"),
            R"([1,-12345678901234567890.0,"123456789012345678901"])");
  // A fraction or an exponent already makes the parser read a floating-point number, so neither
  // literal is touched.
  EXPECT_EQ(protocol::WidenBigIntegers("[1e400, 12345678901234567890.5]"), std::nullopt);
  // 19 digits fit 64 bits but for a negative number below the smallest signed one.
  EXPECT_EQ(protocol::WidenBigIntegers("[-9223372036854775808,9999999999999999999]"), std::nullopt);
  EXPECT_EQ(protocol::WidenBigIntegers("[-9223372036854775809]"), "[-9223372036854775809.0]");
  // This number has 21 digits and is a multiple of 16384, the spacing of doubles in its range, so
  // it is held exactly and can be compared digit by digit.
  auto v = protocol::ParseJSON(R"({"n":100000000000709623808})");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v->AsObject()->at("n").AsNumber(), 100000000000709623808.0);
  EXPECT_EQ(*protocol::MarshalJSON(*v), R"({"n":100000000000709623808})");
  EXPECT_EQ(*protocol::MarshalJSON(JsonValue::Array{-0.0}), "[0]");
}

TEST(QuotedTextForm, EscapesAndReadsBack) {
  struct Case {
    std::string raw;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"q\"r\\s", R"("q\"r\\s")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\x8b", R"("\u200b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(protocol::Quote(c.raw), c.quoted);
    auto back = protocol::Unquote(c.quoted);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, c.raw);
  }
  // Covers empty text, a lone quote, a missing quote at either end, an unknown escape and a bare
  // quote in the middle.
  for (const char* bad : {"", "\"", "\"a", "a\"", "\"\\q\"", "\"a\"b\""}) {
    EXPECT_FALSE(protocol::Unquote(bad)) << bad;
  }
  // Escapes read hex digits of either case, and nothing else.
  auto upper = protocol::Unquote(R"("\xAB\u00E9\U0001F600")");
  ASSERT_TRUE(upper) << upper.error().Text();
  // The three escapes give one raw byte, two bytes and four bytes.
  EXPECT_EQ(*upper, "\xab\xc3\xa9\xf0\x9f\x98\x80");
  // The colon comes right after "9" in ASCII, so it catches a digit check that reaches one too
  // far; "\x0" is one digit short.
  for (const char* bad : {R"("\xg0")", R"("\x0")", R"("\u00:0")", R"("\U0001F60G")"}) {
    EXPECT_FALSE(protocol::Unquote(bad)) << bad;
  }
}

}  // namespace

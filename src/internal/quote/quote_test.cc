#include "internal/quote/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace internal::quote {
namespace {

struct Case {
  const char* what;
  std::string in;
  std::string want;  // without the surrounding quotes
};

// One row per class of characters of the form.
TEST(Quote, WritesEachClassOfCharacters) {
  const Case cases[] = {
      {"empty", "", ""},
      // Printable ASCII, the blank included, unchanged; `"` and `\` get a backslash.
      {"ascii printable", " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~",
       " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      // The seven escape letters.
      {"bell", "\a", "\\a"},
      {"backspace", "\b", "\\b"},
      {"form feed", "\f", "\\f"},
      {"line feed", "\n", "\\n"},
      {"carriage return", "\r", "\\r"},
      {"tab", "\t", "\\t"},
      {"vertical tab", "\v", "\\v"},
      // Other bytes below 0x20, and 0x7F: \x and two lower-case hex digits.
      {"NUL", std::string("\0", 1), "\\x00"},
      {"other controls", "\x01\x06\x0e\x1b\x1f", "\\x01\\x06\\x0e\\x1b\\x1f"},
      {"DEL", "\x7f", "\\x7f"},
      // Bytes that are not part of valid UTF-8: \x each.
      {"stray continuation byte", "\x80", "\\x80"},
      {"byte 0xff before ASCII", "\xff!", "\\xff!"},
      {"truncated 3-byte sequence", "\xe4\xb8", "\\xe4\\xb8"},
      {"truncated 4-byte sequence at the end", "x\xf0\x9f\x98", "x\\xf0\\x9f\\x98"},
      {"lead byte before ASCII", "\xc3(", "\\xc3("},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong 3-byte NUL", "\xe0\x80\x80", "\\xe0\\x80\\x80"},
      {"surrogate U+D800", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"5-byte lead", "\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},
      // Printable non-ASCII characters unchanged: letters, marks, numbers, punctuation,
      // symbols, in every plane.
      {"letters", "h\u00e9llo \u4e2d\u0416", "h\u00e9llo \u4e2d\u0416"},
      {"combining mark U+0301", "e\u0301", "e\u0301"},
      {"enclosing mark U+20DD", "\u20dd", "\u20dd"},
      {"numbers", "\u00bd\u0663\u2167", "\u00bd\u0663\u2167"},
      {"punctuation", "\u00a1\u2014\u3001", "\u00a1\u2014\u3001"},
      {"symbols", "\u00a9\u20ac\u2192", "\u00a9\u20ac\u2192"},
      {"symbol beyond the BMP U+1F600", "\U0001F600", "\U0001F600"},
      {"letter beyond the BMP U+20000", "\U00020000", "\U00020000"},
      // Other non-printable characters: \u and four digits, \U and eight above U+FFFF.
      {"C1 control U+0085", "\u0085", "\\u0085"},
      {"no-break space U+00A0", "\u00a0", "\\u00a0"},
      {"b, U+00A0, U+2002", "b\u00a0\u2002", "b\\u00a0\\u2002"},
      {"soft hyphen U+00AD", "\u00ad", "\\u00ad"},
      {"ideographic space U+3000", "\u3000", "\\u3000"},
      {"zero-width space U+200B", "\u200b", "\\u200b"},
      {"line separator U+2028", "\u2028", "\\u2028"},
      {"byte-order mark U+FEFF", "\ufeff", "\\ufeff"},
      {"private use U+E000", "\ue000", "\\ue000"},
      {"unassigned U+0378", "\xcd\xb8", "\\u0378"},
      {"non-character U+FFFF", "\xef\xbf\xbf", "\\uffff"},
      {"language tag U+E0001", "\U000E0001", "\\U000e0001"},
      {"private use plane 15 U+F0000", "\U000F0000", "\\U000f0000"},
      {"private use plane 16 U+10FFFD", "\U0010FFFD", "\\U0010fffd"},
      {"non-character U+1FFFE", "\xf0\x9f\xbf\xbe", "\\U0001fffe"},
      // Mixed.
      {"mixed", "k=\"v\"\t\xe2\x82\xac\xff\u00a0\U0001F600",
       "k=\\\"v\\\"\\t\xe2\x82\xac\\xff\\u00a0\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Quote(c.in), "\"" + c.want + "\"");
  }
}

TEST(Quote, AppendsToWhatIsThere) {
  std::string out = "x=";
  AppendQuoted(out, "a\nb");
  EXPECT_EQ(out, "x=\"a\\nb\"");
}

TEST(IsPrintable, FollowsTheGeneralCategories) {
  EXPECT_TRUE(IsPrintable(U' '));
  EXPECT_TRUE(IsPrintable(U'~'));
  EXPECT_FALSE(IsPrintable(0x1F));
  EXPECT_FALSE(IsPrintable(0x7F));
  EXPECT_FALSE(IsPrintable(0x9F));
  EXPECT_FALSE(IsPrintable(0xA0));     // Zs
  EXPECT_TRUE(IsPrintable(0xA1));      // Po
  EXPECT_FALSE(IsPrintable(0xAD));     // Cf
  EXPECT_TRUE(IsPrintable(0x0301));    // Mn
  EXPECT_FALSE(IsPrintable(0x2002));   // Zs
  EXPECT_FALSE(IsPrintable(0xD800));   // Cs
  EXPECT_FALSE(IsPrintable(0xE000));   // Co
  EXPECT_TRUE(IsPrintable(0xFFFD));    // So
  EXPECT_TRUE(IsPrintable(0x10000));   // Lo, the first supplementary code point
  EXPECT_TRUE(IsPrintable(0x1F600));   // So
  EXPECT_FALSE(IsPrintable(0xE0001));  // Cf
  EXPECT_FALSE(IsPrintable(0x10FFFF));
  EXPECT_FALSE(IsPrintable(0x110000));
  EXPECT_FALSE(IsPrintable(0xFFFFFFFF));
}

}  // namespace
}  // namespace internal::quote

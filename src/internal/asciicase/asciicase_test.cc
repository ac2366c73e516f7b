/*
 * Checks the ASCII folding and character classes with tables of inputs and wanted results, one
 * loop per table. The single-byte functions are also run over all 256 byte values, against an
 * expectation worked out in the test itself. Static assertions repeat a few cases at compile time,
 * so the build breaks if those functions stop being usable in constant expressions.
 */
#include "internal/asciicase/asciicase.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace ac = internal::asciicase;

// Only A-Z and a-z pair up: the bytes right beside the letter ranges ('@' and '[' beside
// A-Z, '`' and '{' beside a-z) and bytes of 0x80 and above never match another byte.
TEST(AsciiCase, EqualFoldPairsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // '@' and '`' (0x40 and 0x60), '[' and '{' (0x5B and 0x7B), and the last bytes of the two UTF-8
  // letters (0x84 and 0xA4) each differ by 0x20, just as 'A' and 'a' do. A fold that merely
  // flipped or masked that bit would wrongly match them. The rows with a NUL give their length
  // explicitly, since a view built from a plain literal would end at the NUL.
  const Case cases[] = {
      {"", "", true},
      {"true", "TRUE", true},
      {"Content-Length", "content-length", true},
      {"IPv6", "ipv6", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"true", "tru", false},
      {"@", "`", false},
      {"[", "{", false},
      {"Z", "z", true},
      {"A", "a", true},
      {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä: not ASCII, so they differ
      {"\xc3\x84", "\xc3\x84", true},
      {"k\xe2\x84\xaa", "kk", false},  // the Kelvin sign is no K here
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {std::string_view("a\0b", 3), "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + std::string(c.b));
    EXPECT_EQ(ac::EqualFold(c.a, c.b), c.want);
    // The swapped call holds the comparison to being symmetric, also where one text is a prefix of
    // the other.
    EXPECT_EQ(ac::EqualFold(c.b, c.a), c.want);
  }
}

TEST(AsciiCase, HasPrefixFold) {
  struct Case {
    std::string_view s, prefix;
    bool want;
  };
  // "X-Met" is shorter than its prefix, so the length check has to answer before any byte past its
  // end is read.
  const Case cases[] = {
      {"X-Meta-Key", "x-meta-", true},
      {"x-meta-", "X-META-", true},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"X-Met", "x-meta-", false},
      {"Y-Meta-Key", "x-meta-", false},
      {"\xc3\x84x", "\xc3\xa4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " / " + std::string(c.prefix));
    EXPECT_EQ(ac::HasPrefixFold(c.s, c.prefix), c.want);
  }
}

TEST(AsciiCase, ContainsFold) {
  struct Case {
    std::string_view hay, needle;
    bool want;
  };
  // An empty needle is found at offset 0 even in an empty text, because 0 + 0 <= 0 lets the loop
  // run once. "xxabC" matches at offset 2, the last one tried (2 + 3 <= 5), so a bound that stops
  // one short fails here.
  const Case cases[] = {
      {"Connection Reset by peer", "connection reset", true},
      {"SSL: Unexpected EOF while reading", "unexpected eof", true},
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"xxabC", "ABC", true},
      {"abxc", "abc", false},
      {"\xc3\x84", "\xc3\xa4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hay) + " / " + std::string(c.needle));
    EXPECT_EQ(ac::ContainsFold(c.hay, c.needle), c.want);
  }
}

TEST(AsciiCase, LowerAndToLower) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"IPv6", "ipv6"},
      {"Windows", "windows"},
      {"already lower 123", "already lower 123"},
      {"@[`{", "@[`{"},
      {"\xc3\x84-\xc3\xa4", "\xc3\x84-\xc3\xa4"},
      {"HTTPS", "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(ac::ToLower(c.in), c.want);
  }
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The range test is made on the int, so it does not depend on whether char is signed: 65 ('A')
    // gives 97 ('a'), while 0xC4 stays as it is.
    const char want = b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : c;
    EXPECT_EQ(ac::Lower(c), want) << "byte " << b;
  }
  static_assert(ac::EqualFold("Host", "hOST"));
}

TEST(AsciiCase, UpperAndToUpper) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"sha256", "SHA256"},
      {"Content-Type", "CONTENT-TYPE"},
      {"@[`{", "@[`{"},
      {"\xc3\xa4-\xc3\x84", "\xc3\xa4-\xc3\x84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(ac::ToUpper(c.in), c.want);
  }
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want = b >= 'a' && b <= 'z' ? static_cast<char>(b - ('a' - 'A')) : c;
    EXPECT_EQ(ac::Upper(c), want) << "byte " << b;
  }
}

// Each class against its members spelled out; every other byte, those of 0x80 and above
// included, is outside it whatever the locale.
TEST(AsciiCase, ClassesHoldOnlyTheirAsciiBytes) {
  struct Case {
    const char* name;
    bool (*in)(char);
    std::string_view members;
  };
  const Case cases[] = {
      {"IsUpper", ac::IsUpper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"IsLower", ac::IsLower, "abcdefghijklmnopqrstuvwxyz"},
      {"IsAlpha", ac::IsAlpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"IsDigit", ac::IsDigit, "0123456789"},
      {"IsAlnum", ac::IsAlnum, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"IsXDigit", ac::IsXDigit, "0123456789ABCDEFabcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int b = 0; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      // The view's length leaves out the literal's closing NUL, so byte 0 counts as a non-member
      // like any other unlisted byte.
      EXPECT_EQ(c.in(ch), c.members.find(ch) != std::string_view::npos) << "byte " << b;
    }
  }
  static_assert(ac::IsXDigit('f') && !ac::IsXDigit('g') && !ac::IsDigit('/'));
}

}  // namespace

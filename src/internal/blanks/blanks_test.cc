#include "internal/blanks/blanks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/utf8/utf8.h"

namespace {

namespace bl = internal::blanks;

// Each set trims its own bytes and keeps the others: the bytes right beside the white space
// range (0x08, 0x0E) and bytes of 0x80 and above (U+00A0 in UTF-8) are never blanks; blanks
// inside the text stay.
TEST(Blanks, TrimRemovesOnlyTheBytesOfItsSet) {
  struct Case {
    std::string_view in;
    bl::Set set;
    std::string_view want;
  };
  using enum bl::Set;
  const Case cases[] = {
      {"", kSpace, ""},
      {" \t\n\v\f\r", kSpace, ""},
      {"\t 1.2.3\r\n", kSpace, "1.2.3"},
      {" a b ", kSpace, "a b"},
      {"\x08x\x0e", kSpace, "\x08x\x0e"},
      {"\xc2\xa0x\xc2\xa0", kSpace, "\xc2\xa0x\xc2\xa0"},
      {std::string_view("\0x\0", 3), kSpace, std::string_view("\0x\0", 3)},
      {" \tv\t ", kSpaceTab, "v"},
      {" v\r\n", kSpaceTab, "v\r\n"},
      {"\vv\f", kSpaceTab, "\vv\f"},
      {" \t", kSpaceTab, ""},
      {"\r\n true \t", kJson, "true"},
      {"\vtrue\f", kJson, "\vtrue\f"},
      {"\u00a0IPv4\u3000", kUnicode, "IPv4"},
      {" \t\n\v\f\r\u0085\u2028x\u205f\u1680\u200a\u202f", kUnicode, "x"},
      {"\u2000\u3000", kUnicode, ""},
      {"a\u3000 b", kUnicode, "a\u3000 b"},
      // Bytes that are not valid UTF-8 are no blanks and stay as they are.
      {" sso\xff ", kUnicode, "sso\xff"},
      {"\xff\u00a0", kUnicode, "\xff"},
      {"x\xe2\u3000", kUnicode, "x\xe2"},
      {"\xe3\x80x\xe3\x80", kUnicode, "\xe3\x80x\xe3\x80"},
      {"\x85x\xa0", kUnicode, "\x85x\xa0"},
      {"\xc0\xa0x", kUnicode, "\xc0\xa0x"},
      // Format characters without the White_Space property: U+180E, U+200B, U+FEFF.
      {"\u180ex\u200b\ufeff", kUnicode, "\u180ex\u200b\ufeff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)) + " set " +
                 std::to_string(static_cast<int>(c.set)));
    EXPECT_EQ(bl::Trim(c.in, c.set), c.want);
  }
}

// The default set is every ASCII white space byte, and nothing of 0x00 to 0xFF else.
TEST(Blanks, DefaultSetIsAsciiWhiteSpace) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool want = b == ' ' || (b >= '\t' && b <= '\r');
    EXPECT_EQ(bl::IsBlank(c), want) << b;
  }
}

// UnicodeBlankLen knows exactly the White_Space characters: every text of one to three bytes
// that begins with a valid UTF-8 character is a blank of that character's length or none, and
// a byte that does not begin one is never a blank.
TEST(Blanks, UnicodeBlanksAreTheWhiteSpaceCharacters) {
  const std::uint32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  int blanks_seen = 0;
  std::string text(3, '\0');
  for (int b0 = 0; b0 < 256; ++b0) {
    // Past a lead byte only continuation bytes (and one byte that is none) matter.
    const int more = b0 < 0xC0 ? 1 : b0 < 0xE0 ? 65 : 65 * 65;
    for (int k = 0; k < more; ++k) {
      const int b1 = k % 65 == 64 ? 'x' : 0x80 + k % 65;
      const int b2 = k / 65 == 64 ? 'x' : 0x80 + k / 65;
      text[0] = static_cast<char>(b0);
      text[1] = static_cast<char>(b1);
      text[2] = static_cast<char>(b2);
      std::size_t len = 0;
      const std::uint32_t c = internal::utf8::Decode(text, 0, len);
      const bool blank = len != 0 && std::find(std::begin(white_space), std::end(white_space),
                                               c) != std::end(white_space);
      blanks_seen += blank ? 1 : 0;
      if (len != 0) ASSERT_EQ(bl::IsUnicodeBlank(c), blank) << std::hex << c;
      ASSERT_EQ(bl::UnicodeBlankLen(text), blank ? len : 0)
          << std::hex << b0 << " " << b1 << " " << b2;
      if (blank) {
        const std::string framed = text.substr(0, len) + "x" + text.substr(0, len);
        ASSERT_EQ(bl::Trim(framed, bl::Set::kUnicode), "x") << std::hex << c;
      }
    }
  }
  EXPECT_EQ(blanks_seen, 25);  // each of them once
}

}  // namespace

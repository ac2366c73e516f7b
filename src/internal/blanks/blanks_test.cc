#include "internal/blanks/blanks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace

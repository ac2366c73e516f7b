#include "internal/quotedtext/quotedtext.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The five named escapes, the \x form at both ends of the control range and for 0x7F, and the
// bytes right beside them (blank, tilde, 0x80 and above) copied as they are.
TEST(QuotedText, EscapesOnlyQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text ~", R"("plain text ~")"},
      {"a\"b", R"("a\"b")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"l1\nl2\r\tx", R"("l1\nl2\r\tx")"},
      {std::string_view("\0", 1), R"("\x00")"},
      {"\x1f\x7f", R"("\x1f\x7f")"},
      {"\x0b\x0c", R"("\x0b\x0c")"},
      {"\xc3\xa4\x80", "\"\xc3\xa4\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::quotedtext::Quoted(c.in), c.want) << c.want;
  }
}

}  // namespace

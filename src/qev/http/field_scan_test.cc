#include "qev/http/field_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HasFieldByte, FindsEachRefusedByteAtEveryPlace) {
  using qev::http::FieldBytes;
  using qev::http::HasFieldByte;
  // Every byte value against each set: the line breaks, the control bytes (tab allowed) and
  // the bytes a request URI refuses (all but printable ASCII).
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = static_cast<unsigned char>(b);
    const bool line_break = c == '\r' || c == '\n' || c == 0;
    const bool control = (c < 0x20 && c != '\t') || c == 0x7f;
    const bool not_uri = c <= 0x20 || c >= 0x7f;
    // Lengths around the sixteen-byte steps, the byte at the start, middle and end.
    for (size_t len : {1, 15, 16, 17, 31, 32, 33, 40}) {
      for (size_t at : {size_t{0}, len / 2, len - 1}) {
        SCOPED_TRACE(testing::Message() << "byte " << b << " length " << len << " at " << at);
        std::string s(len, 'a');
        s[at] = static_cast<char>(c);
        EXPECT_EQ(HasFieldByte(s, FieldBytes::kLineBreaks), line_break);
        EXPECT_EQ(HasFieldByte(s, FieldBytes::kControls), control);
        EXPECT_EQ(HasFieldByte(s, FieldBytes::kNotUriBytes), not_uri);
      }
    }
  }
  EXPECT_FALSE(HasFieldByte("", FieldBytes::kControls));
  EXPECT_FALSE(HasFieldByte("QEV4-HMAC-SHA256 Credential=x/\t\x80\xff", FieldBytes::kControls));
}

}  // namespace

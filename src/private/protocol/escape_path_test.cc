/*
 * Runs one table of paths through EscapePath and NeedsPathEscape, so that a row checks both the
 * escaped text and the yes-or-no answer.
 */
#include "private/protocol/escape_path.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapePath, EscapesEverythingButUnreservedBytes) {
  struct Case {
    std::string in;
    bool encode_sep;
    std::string want;
  };
  // The row with a zero byte gives its length, 3, since a plain literal would end there; "%2F"
  // shows that an existing escape is escaped again.
  const Case cases[] = {
      {"", false, ""},
      {"/a-b.c_d~e/Z9", false, "/a-b.c_d~e/Z9"},
      {"/a b/c", false, "/a%20b/c"},
      {"/a b/c", true, "%2Fa%20b%2Fc"},
      {"a/b", true, "a%2Fb"},
      {"a/b", false, "a/b"},
      {"a+b=c&d:e@f", false, "a%2Bb%3Dc%26d%3Ae%40f"},
      {std::string("\x00\xff\x7f", 3), false, "%00%FF%7F"},
      {"caf\xc3\xa9", false, "caf%C3%A9"},
      {"%2F", false, "%252F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(protocol::EscapePath(c.in, c.encode_sep), c.want);
    // A text that needs no escaping is the one EscapePath gives back unchanged.
    EXPECT_EQ(protocol::NeedsPathEscape(c.in, c.encode_sep), c.want != c.in);
  }
}

}  // namespace

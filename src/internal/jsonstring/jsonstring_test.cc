/*
 * Checks the bytes written under each of the five named rules, using one table of inputs with an
 * expected text per rule. WriteAll runs an input through the rules and the table test compares the
 * results column by column. A second test covers appending to a string that already has content.
 */
#include "internal/jsonstring/jsonstring.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace internal::jsonstring {
namespace {

// Written: `s` written by every named rule, in the order of the columns below.
struct Written {
  // The order matters: the table fills these fields by position, so swapping two would silently
  // exchange the expectations of two rules.
  std::string codec, html_safe, html_safe_escaped, monitoring, html_safe_bytes;
};

// The rule is a template argument, so each one needs its own call; every call starts from an empty
// string.
Written WriteAll(std::string_view s) {
  Written w;
  Append<kCodec>(w.codec, s);
  Append<kHtmlSafe>(w.html_safe, s);
  Append<kHtmlSafeEscapedReplacement>(w.html_safe_escaped, s);
  Append<kMonitoring>(w.monitoring, s);
  Append<kHtmlSafeBytes>(w.html_safe_bytes, s);
  return w;
}

struct Case {
  const char* name;
  // A string_view with an explicit length can carry zero bytes, which a plain C string would cut
  // off.
  std::string_view in;
  // codec, html-safe, html-safe with escaped replacement, monitoring, html-safe bytes
  Written want;
};

TEST(JsonString, EveryRule) {
  // The length 1 is needed: built from the literal alone, the view would stop at the zero byte and
  // be empty.
  const std::string_view nul("\0", 1);
  // Literals such as "a\xff\xfe" "b" are split because a hex escape would otherwise take the b as
  // another digit. Bad input counts per byte: the three bytes of the surrogate give three
  // replacements, the two of the overlong form give two. The long plain run puts its quote at
  // index 16, so the prefix skipped by the scan must still appear in the output.
  const Case cases[] = {
      {"plain", "abc", {R"("abc")", R"("abc")", R"("abc")", R"("abc")", R"("abc")"}},
      {"empty", "", {R"("")", R"("")", R"("")", R"("")", R"("")"}},
      {"quote and backslash", "a\"b\\c",
       {R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"}},
      {"line feed, return, tab", "\n\r\t",
       {R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")"}},
      {"backspace and form feed", "\b\f",
       {R"("\b\f")", R"("\u0008\u000c")", R"("\u0008\u000c")", R"("\u0008\u000c")",
        R"("\u0008\u000c")"}},
      {"other control bytes", std::string_view("\x01\x1f\0", 3),
       {R"("\u0001\u001f\u0000")", R"("\u0001\u001f\u0000")", R"("\u0001\u001f\u0000")",
        R"("\u0001\u001f\u0000")", R"("\u0001\u001f\u0000")"}},
      {"nul alone", nul, {R"("\u0000")", R"("\u0000")", R"("\u0000")", R"("\u0000")", R"("\u0000")"}},
      {"html characters", "<a>&",
       {R"("<a>&")", R"("\u003ca\u003e\u0026")", R"("\u003ca\u003e\u0026")", R"("<a>&")",
        R"("\u003ca\u003e\u0026")"}},
      {"slash and 0x7f", "/\x7f",
       {"\"/\x7f\"", "\"/\x7f\"", "\"/\x7f\"", "\"/\x7f\"", "\"/\x7f\""}},
      {"valid utf-8", "\xC3\xA9\xF0\x9F\x98\x80",
       {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xF0\x9F\x98\x80\"",
        "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xF0\x9F\x98\x80\"",
        "\"\xC3\xA9\xF0\x9F\x98\x80\""}},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9",
       {"\"\xE2\x80\xA8\xE2\x80\xA9\"", R"("\u2028\u2029")", R"("\u2028\u2029")",
        "\"\xE2\x80\xA8\xE2\x80\xA9\"", "\"\xE2\x80\xA8\xE2\x80\xA9\""}},
      {"bad byte, one replacement each", "a\xff\xfe" "b",
       {"\"a\xff\xfe" "b\"", "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"", R"("a\ufffd\ufffdb")",
        R"("a\ufffd\ufffdb")", "\"a\xff\xfe" "b\""}},
      {"sequence cut short", "\xC3",
       {"\"\xC3\"", "\"\xEF\xBF\xBD\"", R"("\ufffd")", R"("\ufffd")", "\"\xC3\""}},
      {"overlong form", "\xC0\xAF",
       {"\"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\ufffd\ufffd")",
        R"("\ufffd\ufffd")", "\"\xC0\xAF\""}},
      {"surrogate", "\xED\xA0\x80",
       {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
        R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")", "\"\xED\xA0\x80\""}},
      {"escape after a long plain run", "0123456789abcdef\"",
       {R"("0123456789abcdef\"")", R"("0123456789abcdef\"")", R"("0123456789abcdef\"")",
        R"("0123456789abcdef\"")", R"("0123456789abcdef\"")"}},
  };
  for (const auto& c : cases) {
    const Written got = WriteAll(c.in);
    // EXPECT lets the remaining rules and cases run after a mismatch, and the case name tells
    // which row failed.
    EXPECT_EQ(got.codec, c.want.codec) << c.name;
    EXPECT_EQ(got.html_safe, c.want.html_safe) << c.name;
    EXPECT_EQ(got.html_safe_escaped, c.want.html_safe_escaped) << c.name;
    EXPECT_EQ(got.monitoring, c.want.monitoring) << c.name;
    EXPECT_EQ(got.html_safe_bytes, c.want.html_safe_bytes) << c.name;
  }
}

// Covers both ways of writing: "a" needs no escape and is written in one step from offset 2,
// growing the text to 5 bytes, while "<" goes through AppendEscaped. Neither may disturb what came
// before.
TEST(JsonString, AppendsAfterWhatIsThere) {
  std::string out = "x:";
  Append<kCodec>(out, "a");
  Append<kHtmlSafe>(out, "<");
  EXPECT_EQ(out, R"(x:"a""\u003c")");
}

}  // namespace
}  // namespace internal::jsonstring

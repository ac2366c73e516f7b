/*
 * Checks the escaping rules, the decoder and the query helpers against tables of literal cases and
 * against sweeps over all 256 byte values. The sweeps work out their expected result separately
 * from the lookup table in the code under test, so a wrong table entry shows up as a mismatch. A
 * round trip then ties Escape to Unescape, and the query tests build on both through
 * ForEachQueryPair, ParseQuery and AppendQuery.
 */
#include "internal/percent/percent.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace internal::percent {
namespace {

// These bytes are spelled out here instead of taken from the code under test, and the expected
// kept sets in EveryByte extend this list.
constexpr std::string_view kUnreservedBytes =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// The byte at index i has value i, so the text holds a NUL at the front and bytes past 0x7F in its
// second half.
std::string AllBytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

struct EscapeCase {
  const char* name;
  Rule rule;
  std::string_view in;
  std::string_view want;
};

TEST(PercentEscape, Cases) {
  const EscapeCase cases[] = {
      {"form blank is plus", kForm, "a b", "a+b"},
      {"form plus is escaped", kForm, "a+b", "a%2Bb"},
      {"form slash is escaped", kForm, "a/b", "a%2Fb"},
      {"form reserved", kForm, "!*'();:@&=+$,/?#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
      {"component blank is %20", kComponent, "a b", "a%20b"},
      {"component slash is escaped", kComponent, "/a/b", "%2Fa%2Fb"},
      {"component dots kept", kComponent, "..", ".."},
      {"path keeps slash", kPath, "/a b/c", "/a%20b/c"},
      {"path escapes sub-delims", kPath, "/a$&+,:;=@", "/a%24%26%2B%2C%3A%3B%3D%40"},
      {"path text keeps sub-delims", kPathText, "/a$&+,:;=@", "/a$&+,:;=@"},
      {"path text escapes the rest", kPathText, "/a b?#%", "/a%20b%3F%23%25"},
      {"upper-case hex", kComponent, "\xff\x0a\xab", "%FF%0A%AB"},
      {"nul byte", kComponent, std::string_view("\0", 1), "%00"},
      {"utf-8 by bytes", kComponent, "\xC3\xA9", "%C3%A9"},
      {"empty", kForm, "", ""},
      {"unreserved kept by every rule", kForm, kUnreservedBytes, kUnreservedBytes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(c.in, c.rule), c.want) << c.name;
    // Comparing input with output is enough here, because an escaped byte is never written as
    // itself: a blank becomes "+" or "%20", and other bytes become three characters.
    EXPECT_EQ(NeedsEscape(c.in, c.rule), c.in != c.want) << c.name;
    // The leading "x" shows that Append adds to the text it is given and does not replace it.
    std::string appended = "x";
    Append(appended, c.in, c.rule);
    EXPECT_EQ(appended, "x" + std::string(c.want)) << c.name;
  }
}

// Over every byte value: the bytes each rule keeps, and the escape of every other byte.
TEST(PercentEscape, EveryByte) {
  struct KeptCase {
    Rule rule;
    std::string kept;
  };
  const KeptCase cases[] = {
      {kForm, std::string(kUnreservedBytes)},
      {kComponent, std::string(kUnreservedBytes)},
      {kPath, std::string(kUnreservedBytes) + "/"},
      {kPathText, std::string(kUnreservedBytes) + "/$&+,:;=@"},
  };
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const auto& c : cases) {
    for (int b = 0; b < 256; ++b) {
      const std::string in(1, static_cast<char>(b));
      std::string want;
      // The search covers only the characters of `kept`, not its terminator, so byte 0 is not
      // found and is expected as "%00".
      if (c.kept.find(static_cast<char>(b)) != std::string::npos) {
        want = in;
      } else if (b == ' ' && c.rule.blank_as_plus) {
        want = "+";
      } else {
        // The high four bits pick the first digit and the low four the second: for "/", 0x2F, that
        // gives 2 and F.
        want = {'%', kHex[b >> 4], kHex[b & 15]};
      }
      EXPECT_EQ(Escape(in, c.rule), want) << "byte " << b;
    }
  }
}

TEST(PercentUnescape, Cases) {
  struct Case {
    std::string_view in;
    bool plus_as_blank;
    bool ok;
    std::string_view want;
  };
  const Case cases[] = {
      {"a%20b", false, true, "a b"},
      {"a+b", true, true, "a b"},
      {"a+b", false, true, "a+b"},
      {"%2b%2B", true, true, "++"},
      {"%e9%C3%A9", false, true, "\xE9\xC3\xA9"},
      {"%", false, false, ""},
      {"a%4", false, false, "a"},
      {"%zz", false, false, ""},
      {"%41", false, true, "A"},
      {"", true, true, ""},
  };
  for (const auto& c : cases) {
    // The old content must be gone even when decoding fails at once: "%" leaves an empty text, and
    // "a%4" leaves just "a".
    std::string out = "stale";
    EXPECT_EQ(Unescape(c.in, c.plus_as_blank, out), c.ok) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Over every byte value: the sixteen digits in either case have their values, every other
// byte (bytes past 0x7F included, whatever the sign of char) is no digit.
TEST(PercentUnescape, HexValueOfEveryByte) {
  constexpr std::string_view kLower = "0123456789abcdef", kUpper = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::size_t lower = kLower.find(c), upper = kUpper.find(c);
    // Decimal digits occur in both strings at the same index, so the order of the two lookups does
    // not matter; "B" is found only in kUpper, at 11.
    const int want = lower != std::string_view::npos   ? static_cast<int>(lower)
                     : upper != std::string_view::npos ? static_cast<int>(upper)
                                                       : -1;
    EXPECT_EQ(HexValue(c), want) << "byte " << b;
  }
}

// Every byte survives a round through each rule and back.
TEST(PercentUnescape, ReversesEveryRule) {
  const std::string all = AllBytes();
  for (Rule rule : {kForm, kComponent, kPath, kPathText}) {
    std::string back;
    // The flag must match the rule. kForm writes a blank as "+" and a real plus as "%2B", so
    // reading "+" as a blank is exact; kPathText keeps a real plus, which that reading would turn
    // into a blank.
    ASSERT_TRUE(Unescape(Escape(all, rule), rule.blank_as_plus, back));
    EXPECT_EQ(back, all);
  }
}

TEST(PercentQuery, ForEachQueryPair) {
  struct Case {
    std::string_view raw;
    std::string_view want;  // the pairs seen, each as "name=value;"
  };
  // A ";" drops the whole stretch up to the next "&", so "a=1;b=2" yields nothing. A bad escape in
  // either the name or the value drops its pair, and only the first "=" splits, which leaves "b=c"
  // as the value of "a".
  const Case cases[] = {
      {"a=1&b=2", "a=1;b=2;"},
      {"b=2&a=1&a=0", "b=2;a=1;a=0;"},
      {"a+b=c%20d", "a b=c d;"},
      {"a&=x&&b=", "a=;=x;b=;"},
      {"a=1;b=2&c=3", "c=3;"},
      {"bad=%zz&ok=1&%4=x", "ok=1;"},
      {"a=b=c", "a=b=c;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string seen;
    ForEachQueryPair(c.raw, [&](const std::string& name, const std::string& value) {
      seen += name + "=" + value + ";";
    });
    EXPECT_EQ(seen, c.want) << c.raw;
  }
}

using Query = std::map<std::string, std::vector<std::string>>;

// The map sorts "d" to the end although it comes first in the text, while the values of "a" stay
// as 2, 1. The name "b c" gets one empty value, and "bad" does not appear at all because "%g" is
// malformed.
TEST(PercentQuery, ParseQueryKeepsValuesInOrderUnderSortedNames) {
  const Query want{{"a", {"2", "1"}}, {"b c", {""}}, {"d", {"x y"}}};
  EXPECT_EQ(ParseQuery<Query>("d=x+y&a=2&b+c&bad=%g&a=1"), want);
}

TEST(PercentQuery, AppendQuery) {
  struct Case {
    Query q;
    Rule rule;
    std::string_view want;
  };
  // A name with an empty list writes nothing, not even a separator, whereas a list holding one
  // empty text writes "e=".
  const Case cases[] = {
      {{{"b", {"2", "1"}}, {"a", {"x y"}}}, kForm, "a=x+y&b=2&b=1"},
      {{{"b", {"2", "1"}}, {"a", {"x y"}}}, kComponent, "a=x%20y&b=2&b=1"},
      {{{"k/", {"v&="}}}, kForm, "k%2F=v%26%3D"},
      {{{"empty", {}}, {"e", {""}}}, kForm, "e="},
      {{}, kForm, ""},
  };
  for (const auto& c : cases) {
    // AppendQuery compares with the length it started from, so text already in `out` does not
    // cause an "&" before the first pair.
    std::string out = "pre?";
    AppendQuery(out, c.q, c.rule);
    EXPECT_EQ(out, "pre?" + std::string(c.want));
  }
}

}  // namespace
}  // namespace internal::percent

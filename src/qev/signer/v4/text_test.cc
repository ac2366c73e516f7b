/*
 * Checks the signer's text helpers: case tables, copying, comparing, appending, finding blanks and
 * collapsing them. The helpers switch method by length, so several tests run over the shared list
 * from TextLengths with text from Sample, and place a difference or a blank at each position in
 * turn. Guard characters around output buffers reveal writes outside the intended range.
 */
#include "qev/signer/v4/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/asciicase/asciicase.h"

namespace {

namespace text = qev::signer::v4::text;

// TextLengths: lengths around each way PutBytes, SameText and FirstBlank take (1-3, 4-7,
// 8-16, longer; one SSE2 step, its tail, several steps).
std::vector<size_t> TextLengths() {
  std::vector<size_t> lengths;
  // Every length up to 40 crosses the switches at 4, 8 and 16 and the first sixteen-byte steps;
  // the longer ones sit around 48 and 64, where a scan ends exactly on a step or just beside it.
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {47, 48, 49, 63, 64, 65, 100}) lengths.push_back(n);
  return lengths;
}

// Sample: `n` bytes without a blank, each unlike its neighbours.
std::string Sample(size_t n) {
  std::string s(n, 'x');
  // The letters repeat only after 26 places, so a byte copied to a neighbouring position changes
  // the text.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(Text, CaseTablesAreTheAsciiCaseRules) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    // The index must be unsigned: where char is signed, byte 0xC4 would otherwise index at -60.
    EXPECT_EQ(text::kLower[static_cast<unsigned char>(c)], internal::asciicase::Lower(c));
    EXPECT_EQ(text::kUpper[static_cast<unsigned char>(c)], internal::asciicase::Upper(c));
  }
  static_assert(text::kLower['Q'] == 'q' && text::kUpper['q'] == 'Q');
  static_assert(text::kLower[0xC4] == static_cast<char>(0xC4));
}

TEST(Text, ToLowerCaseLowersAsciiAndJudgesCanonicalCase) {
  struct Case {
    std::string_view name, lower;
    bool canonical;
  } cases[] = {
      {"", "", true},
      {"Host", "host", true},
      {"X-Prv-Date", "x-prv-date", true},
      {"Content-Type", "content-type", true},
      {"host", "host", false},
      {"HOST", "host", false},
      {"X-prv-date", "x-prv-date", false},
      {"X-Prv-DatE", "x-prv-date", false},
      {"X--Y", "x--y", true},
      {"-Leading", "-leading", true},  // a "-" at the start starts a word
      {"-leading", "-leading", false},
      {"1-Two", "1-two", true},   // a digit has no case
      {"X Prv", "x prv", false},  // only "-" starts a word
      {"X_Prv", "x_prv", false},
      {"@[`{", "@[`{", true},            // neighbours of the letters are no letters
      {"\xc4-\xe4", "\xc4-\xe4", true},  // bytes above ASCII keep their case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The extra "#" must survive, which shows that nothing is written past the name's own size.
    std::string out(c.name.size() + 1, '#');
    EXPECT_EQ(text::ToLowerCase(c.name, out.data()), c.canonical);
    EXPECT_EQ(out, std::string(c.lower) + "#");
  }
}

// Bytes compare as unsigned, so 0x7f comes before 0x80, which a signed comparison would reverse. A
// text that is the start of another comes first, as "host" before "hosts".
TEST(Text, ByteLessOrdersByUnsignedBytes) {
  struct Case {
    std::string_view a, b;
    bool less;
  } cases[] = {
      {"", "", false},         {"", "a", true},         {"a", "", false},
      {"a", "b", true},        {"b", "a", false},       {"host", "host", false},
      {"host", "hosts", true}, {"x-a", "x_a", true},    {"Z", "a", true},
      {"\x7f", "\x80", true},  {"\x80", "\x7f", false}, {"abcdefghij", "abcdefghik", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + std::string(c.b));
    EXPECT_EQ(text::ByteLess(c.a, c.b), c.less);
  }
}

TEST(Text, PutBytesCopiesExactlyTheTextAndGivesItsEnd) {
  for (size_t n : TextLengths()) {
    SCOPED_TRACE(n);
    const std::string s = Sample(n);
    // One guard on each side. Middle lengths are copied as two overlapping blocks: for 5 bytes,
    // 0-3 and then 1-4, which must not reach either guard.
    std::string out(n + 2, '#');
    char* end = text::PutBytes(out.data() + 1, s);
    EXPECT_EQ(end, out.data() + 1 + n);
    EXPECT_EQ(out, "#" + s + "#");
  }
  std::string out = "###";
  EXPECT_EQ(text::PutBytes(out.data() + 1, 'c'), out.data() + 2);
  EXPECT_EQ(out, "#c#");
}

// For 9 bytes the comparison reads two overlapping words, 0-7 and 1-8, so a difference at either
// end has to be seen by one of them. The texts longer by one byte must fail on size alone.
TEST(Text, SameTextSeesADifferenceAtEveryPosition) {
  for (size_t n : TextLengths()) {
    SCOPED_TRACE(n);
    const std::string s = Sample(n);
    EXPECT_TRUE(text::SameText(s, std::string(s)));
    EXPECT_FALSE(text::SameText(s, s + "a"));
    EXPECT_FALSE(text::SameText(s + "a", s));
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      std::string other = s;
      other[i] ^= 0x01;
      EXPECT_FALSE(text::SameText(s, other));
      // Starts again from `s`, so the low-bit change is undone and only the top bit differs.
      other[i] = static_cast<char>(s[i] ^ 0x80);
      EXPECT_FALSE(text::SameText(s, other));
    }
  }
}

TEST(Text, AppendAndWriterPutPiecesInOrder) {
  const std::string long_piece = Sample(33);
  std::string out = "head/";
  // Mixes an empty piece, single characters and pieces on both sides of 16 bytes, appended to a
  // string that already has text to keep.
  text::Append(out, "", 'a', std::string_view("bc"), '\n', std::string_view(long_piece), '/',
               std::string_view("12345678"));
  EXPECT_EQ(out, "head/abc\n" + long_piece + "/12345678");
  text::Append(out, '!');
  EXPECT_EQ(out, "head/abc\n" + long_piece + "/12345678!");

  std::string room = "old text that stays in front";
  text::Room(room, 10);
  EXPECT_EQ(room.size(), 10u);
  text::Room(room, 40);
  // Stops the test if the room is short, since Writer does not check bounds and the puts below
  // need 38 bytes.
  ASSERT_EQ(room.size(), 40u);
  text::Writer w{room.data()};
  w.Put("name");
  w.Put(':');
  w.Put(std::string_view(long_piece));
  // 4 bytes of "name", 1 for the colon and 33 for the long piece make 38. The last two bytes of
  // the room are not written by Writer, so only the first 38 are compared.
  EXPECT_EQ(w.p, room.data() + 38);
  EXPECT_EQ(room.substr(0, 38), "name:" + long_piece);
}

TEST(Text, FirstBlankFindsTheFirstBlankOnly) {
  for (size_t n : TextLengths()) {
    SCOPED_TRACE(n);
    std::string s = Sample(n);
    EXPECT_EQ(text::FirstBlank(s.data(), n), n);
    EXPECT_FALSE(text::HasBlank(s));
    // Bytes one bit or one value away from a blank are no blank.
    for (size_t i = 0; i < n; ++i) s[i] = "\xa0!\x1f\x30\x00\x60\x22\x28"[i % 8];
    // The pattern includes a zero byte, so the scan must go by the given length and not stop at a
    // terminator.
    EXPECT_EQ(text::FirstBlank(s.data(), n), n);
    for (size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(at);
      std::string one = s;
      one[at] = ' ';
      // With SSE2, 20 bytes and a blank at 18, the first step covers 0-15 and the last one rereads
      // 4-19, finding bit 14: 4 + 14 = 18.
      EXPECT_EQ(text::FirstBlank(one.data(), n), at);
      EXPECT_TRUE(text::HasBlank(one));
      // A second blank after the first changes nothing; one past the end is not seen.
      for (size_t later = at + 1; later < n; later += 7) one[later] = ' ';
      EXPECT_EQ(text::FirstBlank(one.data(), n), at);
      // The blank now lies just beyond the given length, so the answer is that length, meaning
      // none found.
      EXPECT_EQ(text::FirstBlank(one.data(), at), at);
    }
  }
}

// In "a  b" the first blank is at 1 and stays, the second is dropped because the byte last written
// is a blank, and "b" moves to 2, giving length 3. A trailing run first shrinks to one blank,
// which is then cut off.
TEST(Text, StripExcessSpacesKeepsOneBlankBetweenWords) {
  struct Case {
    std::string line, stripped;
  } cases[] = {
      {"", ""},
      {" ", ""},
      {"   ", ""},
      {"a", "a"},
      {"a b", "a b"},
      {"a  b", "a b"},
      {" a", "a"},
      {"a ", "a"},
      {"  a   b  c  ", "a b c"},
      {"x-blanks:  a  b", "x-blanks: a b"},
      {"a\t \tb", "a\t \tb"},  // only the blank counts
      {"a \t  b", "a \t b"},
      {"\ta\t", "\ta\t"},
      {"a\xa0\xa0 b", "a\xa0\xa0 b"},  // 0xa0 is no blank
      {"a\n  b", "a\n b"},
      {std::string(40, 'a') + "  " + std::string(20, 'b') + "   ",
       std::string(40, 'a') + " " + std::string(20, 'b')},
      {std::string(17, ' ') + "z" + std::string(17, ' '), "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.line + "]");
    std::string line = c.line;
    size_t n = text::StripExcessSpaces(line.data(), line.size());
    // The strip works in place and can only shorten; bytes after the new length are leftovers, so
    // the comparison takes the first `n` only.
    ASSERT_LE(n, line.size());
    EXPECT_EQ(line.substr(0, n), c.stripped);
  }
}

}  // namespace

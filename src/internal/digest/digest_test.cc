#include "internal/digest/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace dg = internal::digest;

// The digests of the standard test texts, whole and given in pieces of every split.
TEST(Digest, KnownDigestsWholeAndInPieces) {
  struct Case {
    dg::Algorithm algorithm;
    std::string_view data, want;
  };
  const Case cases[] = {
      {dg::Algorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {dg::Algorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {dg::Algorithm::kMd5, "The quick brown fox jumps over the lazy dog",
       "9e107d9d372bb6826bd81d3542a419d6"},
      {dg::Algorithm::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {dg::Algorithm::kSha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data));
    if (c.algorithm == dg::Algorithm::kMd5) EXPECT_EQ(dg::Hex(dg::Md5(c.data)), c.want);
    for (std::size_t split = 0; split <= c.data.size(); ++split) {
      dg::Stream s(c.algorithm);
      s.Update(c.data.substr(0, split));
      s.Update(c.data.substr(split));
      EXPECT_EQ(dg::Hex(s.Final()), c.want) << "split at " << split;
    }
  }
}

// Every byte value, at every length round the sixteen-byte blocks, against the digits written
// out one byte at a time; AppendHex keeps what `out` held.
TEST(Digest, HexOfEveryByteAndLength) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 48, 256}) {
    for (std::size_t from = 0; from + n <= bytes.size(); from += n == 0 ? 256 : n) {
      const std::string_view in = std::string_view(bytes).substr(from, n);
      std::string want = "x:";
      for (unsigned char c : in) {
        want += kDigits[c >> 4];
        want += kDigits[c & 15];
      }
      std::string out = "x:";
      dg::AppendHex(out, in);
      EXPECT_EQ(out, want) << n << " bytes from " << from;
      EXPECT_EQ(dg::Hex(in), want.substr(2));
    }
  }
  // Into a text with room to spare, twice: only the digits are added.
  std::string out = "x:";
  out.reserve(200);
  dg::AppendHex(out, std::string_view("\x01\xab", 2));
  dg::AppendHex(out, std::string_view(bytes).substr(200, 33));
  EXPECT_EQ(out, "x:01ab" + dg::Hex(std::string_view(bytes).substr(200, 33)));
}

// Either case, for every byte value: HexPair writes the two digits of one byte, AppendHex with
// letters those of a text.
TEST(Digest, HexPairAndLettersOfEveryByte) {
  struct Case {
    dg::Letters letters;
    const char* digits;
  } cases[] = {{dg::Letters::kLower, "0123456789abcdef"}, {dg::Letters::kUpper, "0123456789ABCDEF"}};
  for (const Case& c : cases) {
    std::string bytes, want;
    for (int b = 0; b < 256; ++b) {
      bytes += static_cast<char>(b);
      want += c.digits[b >> 4];
      want += c.digits[b & 15];
      char pair[3] = "..";
      dg::HexPair(static_cast<unsigned char>(b), pair, c.letters);
      EXPECT_EQ(std::string(pair), want.substr(want.size() - 2)) << b;
    }
    std::string out = "x:";
    dg::AppendHex(out, bytes, c.letters);
    EXPECT_EQ(out, "x:" + want);
  }
}

}  // namespace

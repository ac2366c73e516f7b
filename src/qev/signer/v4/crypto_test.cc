#include "qev/signer/v4/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qev::signer::v4::crypto::Digest;

TEST(Crypto, HexWritesEveryByteValueAsTwoLowerCaseDigits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int first = 0; first < 256; first += 32) {
    SCOPED_TRACE(first);
    Digest d;
    std::string want;
    for (size_t i = 0; i < d.size(); ++i) {
      d[i] = static_cast<unsigned char>(first + static_cast<int>(i));
      want += kDigits[d[i] >> 4];
      want += kDigits[d[i] & 15];
    }
    EXPECT_EQ(qev::signer::v4::crypto::Hex(d), want);
    std::string appended = "x";
    qev::signer::v4::crypto::AppendHex(appended, d);
    EXPECT_EQ(appended, "x" + want);
  }
}

}  // namespace

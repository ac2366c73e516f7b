/*
 * Holds the hash, HMAC and hex functions to fixed digests and to each other. The first two tests
 * compare hex texts, so a failure there can come from Hex as well as from the hash; the last test
 * checks Hex alone against digits worked out on the spot. The known MACs pin the one-shot HMAC
 * before the prepared key is compared with it.
 */
#include "qev/signer/v4/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using qev::signer::v4::crypto::Digest;
namespace crypto = qev::signer::v4::crypto;

TEST(Crypto, Sha256MatchesKnownDigests) {
  struct Case {
    std::string data;
    const char* want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'),
       "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    EXPECT_EQ(crypto::Hex(crypto::Sha256(c.data)), c.want);
    // The same bytes given in uneven pieces.
    crypto::Sha256Stream s;
    for (size_t i = 0; i < c.data.size();) {
      // The piece size follows the offset: 1 byte at 0, 2 at 1, 4 at 3, up to 64 at 63, so in the
      // 1000-byte text pieces cross the 64-byte block boundary. The empty text skips the loop and
      // reaches Final with no Update.
      size_t n = std::min<size_t>(c.data.size() - i, 1 + i % 67);
      s.Update(c.data.data() + i, n);
      i += n;
    }
    EXPECT_EQ(crypto::Hex(s.Final()), c.want);
  }
}

TEST(Crypto, HmacSha256MatchesKnownMacs) {
  // Keys shorter than a block, of a block's size and longer than a block (hashed first).
  struct Case {
    std::string key, data;
    const char* want;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(64, 'k'), "block-sized key",
       "fa828622183c28b475ecd957cc29b1fe479712fa50bb4333dd58b526dcd751b1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.size());
    EXPECT_EQ(crypto::Hex(crypto::HmacSha256(c.key, c.data)), c.want);
  }
  // A prepared key gives the same MAC every time it is used.
  Digest key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7);
  const std::string_view key_text(reinterpret_cast<const char*>(key.data()), key.size());
  crypto::HmacKey prepared(key);
  for (const char* data : {"first", "", "second, a little longer than the first"}) {
    SCOPED_TRACE(data);
    // Sign must work on copies of the stored hash states: if one call changed them, the MACs of
    // the later texts would differ from the one-shot ones.
    EXPECT_EQ(crypto::Hex(prepared.Sign(data)), crypto::Hex(crypto::HmacSha256(key_text, data)));
  }
}

TEST(Crypto, HexWritesEveryByteValueAsTwoLowerCaseDigits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int first = 0; first < 256; first += 32) {
    SCOPED_TRACE(first);
    Digest d;
    std::string want;
    for (size_t i = 0; i < d.size(); ++i) {
      d[i] = static_cast<unsigned char>(first + static_cast<int>(i));
      // The high half of the byte comes first: 0xaf gives index 10, 'a', then 15, 'f'.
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

// SHA-256 and HMAC-SHA-256 for the signer, on OpenSSL 3's SHA-256 block functions (the ones
// its SHA-256 provider runs, with the processor's SHA instructions where it has them): a
// digest works on a context of its own on the stack, with no allocation and no lookup, and an
// HMAC key keeps the hash states of its inner and outer padded key, so that an HMAC under it
// hashes only the data and the inner digest. Package machinery of the signer.
//
//   unsigned char sum[32];
//   qev::signer::v4::crypto::Sha256("data", sum);
//   std::string hex = qev::signer::v4::crypto::Hex(sum);
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "internal/digest/digest.h"

namespace qev::signer::v4::crypto {

using Digest = std::array<unsigned char, 32>;

// Hex: lower-case hex, two digits per byte, as internal/digest writes it; AppendHex appends it
// to `out`. Inline, so that the signing's steps write the hex of each hash in place whatever
// the compile batches.
inline void AppendHex(std::string& out, const Digest& d) {
  ::internal::digest::AppendHex(out, d.data(), d.size());
}
inline std::string Hex(const Digest& d) {
  std::string out;
  AppendHex(out, d);
  return out;
}

// Sha256: the digest of `data`.
Digest Sha256(std::string_view data);

// Sha256Stream: an incremental SHA-256.
class Sha256Stream {
 public:
  Sha256Stream();
  void Update(const void* data, size_t n);
  Digest Final();

  // State: room for OpenSSL's SHA-256 context (checked where it is used).
  struct alignas(8) State {
    unsigned char bytes[112];
  };

 private:
  State state_;
};

// HmacSha256: the HMAC-SHA-256 of `data` under `key`.
Digest HmacSha256(std::string_view key, std::string_view data);

// HmacKey: a key made ready once, for many HMAC-SHA-256 computations under it.
class HmacKey {
 public:
  explicit HmacKey(const Digest& key);
  ~HmacKey();
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;
  Digest Sign(std::string_view data) const;

 private:
  // The hash states after the inner and the outer padded key.
  Sha256Stream::State inner_, outer_;
};

}  // namespace qev::signer::v4::crypto

// SHA-256 and HMAC-SHA-256 for the signer, on OpenSSL 3's EVP interfaces. The algorithms are
// fetched once per process and every thread reuses its own contexts, so a digest costs no
// allocation. Package machinery of the signer.
//
//   unsigned char sum[32];
//   qev::signer::v4::crypto::Sha256("data", sum);
//   std::string hex = qev::signer::v4::crypto::Hex(sum);
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace qev::signer::v4::crypto {

using Digest = std::array<unsigned char, 32>;

// Hex: lower-case hex, two digits per byte; AppendHex appends it to `out`.
std::string Hex(const Digest& d);
void AppendHex(std::string& out, const Digest& d);

// Sha256: the digest of `data`.
Digest Sha256(std::string_view data);

// Sha256Stream: an incremental SHA-256 over this thread's reusable context; one at a time per
// thread.
class Sha256Stream {
 public:
  Sha256Stream();
  void Update(const void* data, size_t n);
  Digest Final();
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
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qev::signer::v4::crypto

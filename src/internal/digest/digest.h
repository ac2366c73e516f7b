// Digests of request bodies and keys, and their hex text: the object-storage body and key
// digests, the content MD5 of a body and the signer's hex of its hashes and signatures.
//
//   namespace dg = internal::digest;
//   dg::Hex(dg::Md5(""));                     // "d41d8cd98f00b204e9800998ecf8427e"
//   dg::Stream sha(dg::Algorithm::kSha256);
//   sha.Update("ab");
//   sha.Update("c");
//   dg::Hex(sha.Final());                     // the hex SHA-256 of "abc"
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace internal::digest {

// Algorithm: the digests that Stream computes.
enum class Algorithm : std::uint8_t { kMd5, kSha256 };

// Stream: a digest of bytes given in pieces.
class Stream {
 public:
  explicit Stream(Algorithm algorithm);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Update: adds `bytes` to the digest.
  void Update(std::string_view bytes);
  // Final: the digest's bytes (16 for MD5, 32 for SHA-256); the stream is used up.
  std::string Final();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

// Md5: the MD5 digest of `bytes`, 16 bytes.
std::string Md5(std::string_view bytes);

// AppendHex: `n` bytes from `bytes` as lower-case hex, two digits per byte, appended to `out`.
// Sixteen bytes at a time where the processor has SSE2 (every x86-64 does): the signer writes
// the hex of every hash and signature.
void AppendHex(std::string& out, const void* bytes, std::size_t n);

// AppendHex, Hex: the lower-case hex of `bytes`, appended to `out` or as a text.
inline void AppendHex(std::string& out, std::string_view bytes) {
  AppendHex(out, bytes.data(), bytes.size());
}
inline std::string Hex(std::string_view bytes) {
  std::string out;
  AppendHex(out, bytes);
  return out;
}

}  // namespace internal::digest

// Digests of request bodies and keys, and their hex text: the object-storage body and key
// digests, the content MD5 of a body and the signer's hex of its hashes and signatures.
//
//   namespace dg = internal::digest;
//   dg::Hex(dg::Md5(""));                     // "d41d8cd98f00b204e9800998ecf8427e"
//   dg::Stream sha(dg::Algorithm::kSha256);
//   sha.Update("ab");
//   sha.Update("c");
//   dg::Hex(sha.Final());                     // the hex SHA-256 of "abc"
//   dg::AppendHex(out, "\xab", dg::Letters::kUpper);  // appends "AB"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace detail {

// HexPairs: the two hex digits of every byte value, with the letters of `digits`.
constexpr std::array<char, 512> HexPairs(const char (&digits)[17]) {
  std::array<char, 512> t{};
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = digits[i >> 4];
    t[2 * i + 1] = digits[i & 15];
  }
  return t;
}
inline constexpr std::array<char, 512> kHexPairs = HexPairs("0123456789abcdef");
inline constexpr std::array<char, 512> kUpperHexPairs = HexPairs("0123456789ABCDEF");

#if defined(__SSE2__)
// SixteenToHex: the 32 hex digits of the 16 bytes at `in`, written to `out`.
inline void SixteenToHex(const unsigned char* in, char* out) {
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i digit0 = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  auto digits = [&](__m128i nibbles) {
    __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
    return _mm_add_epi8(_mm_add_epi8(nibbles, digit0), letters);
  };
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble);
  const __m128i lo = _mm_and_si128(v, low_nibble);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(hi, lo)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(hi, lo)));
}
#endif

}  // namespace detail

// AppendHex: `n` bytes from `bytes` as lower-case hex, two digits per byte, appended to `out`.
// Thirty-two bytes (a SHA-256 digest) at a time, sixteen by sixteen where the processor has
// SSE2 (every x86-64 does), and inline, so that a digest's fixed length unrolls the loops: the
// signer writes the hex of every hash and signature.
inline void AppendHex(std::string& out, const void* bytes, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    char buf[64];
#if defined(__SSE2__)
    detail::SixteenToHex(in + i, buf);
    detail::SixteenToHex(in + i + 16, buf + 32);
#else
    for (std::size_t k = 0; k < 32; ++k) {
      std::memcpy(buf + 2 * k, &detail::kHexPairs[2 * in[i + k]], 2);
    }
#endif
    out.append(buf, sizeof buf);
  }
  for (; i < n; ++i) out.append(&detail::kHexPairs[2 * in[i]], 2);
}

// Letters: the case of the hex digits a to f.
enum class Letters : std::uint8_t { kLower, kUpper };

// HexPair: the two hex digits of `byte`, written to out[0] and out[1] (an escape's digits).
inline void HexPair(unsigned char byte, char* out, Letters letters = Letters::kLower) {
  const auto& pairs = letters == Letters::kUpper ? detail::kUpperHexPairs : detail::kHexPairs;
  out[0] = pairs[2 * byte];
  out[1] = pairs[2 * byte + 1];
}

// AppendHex, Hex: the lower-case hex of `bytes`, appended to `out` or as a text.
inline void AppendHex(std::string& out, std::string_view bytes) {
  AppendHex(out, bytes.data(), bytes.size());
}
inline std::string Hex(std::string_view bytes) {
  std::string out;
  AppendHex(out, bytes);
  return out;
}
// AppendHex: the hex of `bytes` with the letters of `letters`, appended to `out`.
inline void AppendHex(std::string& out, std::string_view bytes, Letters letters) {
  if (letters == Letters::kLower) return AppendHex(out, bytes);
  for (const char b : bytes) {
    out.append(&detail::kUpperHexPairs[2 * static_cast<unsigned char>(b)], 2);
  }
}

}  // namespace internal::digest

#include "internal/digest/digest.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace internal::digest {

namespace {

// kHexPairs: the two lower-case hex digits of every byte value.
constexpr std::array<char, 512> MakeHexPairs() {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = kHex[i >> 4];
    t[2 * i + 1] = kHex[i & 15];
  }
  return t;
}
constexpr std::array<char, 512> kHexPairs = MakeHexPairs();

const EVP_MD* Md(Algorithm algorithm) {
  return algorithm == Algorithm::kMd5 ? EVP_md5() : EVP_sha256();
}

}  // namespace

Stream::Stream(Algorithm algorithm) : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  // Without a context or a digest nothing can be hashed: the process has run out of memory.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), Md(algorithm), nullptr) != 1) std::abort();
}

Stream::~Stream() = default;

void Stream::Update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Stream::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &len);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string Md5(std::string_view bytes) {
  Stream s(Algorithm::kMd5);
  s.Update(bytes);
  return s.Final();
}

void AppendHex(std::string& out, const void* bytes, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  const std::size_t at = out.size();
  out.resize(at + 2 * n);
  char* dst = out.data() + at;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i digit0 = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  auto digits = [&](__m128i nibbles) {
    __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
    return _mm_add_epi8(_mm_add_epi8(nibbles, digit0), letters);
  };
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble);
    __m128i lo = _mm_and_si128(v, low_nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), digits(_mm_unpacklo_epi8(hi, lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16),
                     digits(_mm_unpackhi_epi8(hi, lo)));
  }
#endif
  for (; i < n; ++i) std::memcpy(dst + 2 * i, &kHexPairs[2 * in[i]], 2);
}

}  // namespace internal::digest

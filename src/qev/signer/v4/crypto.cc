#include "qev/signer/v4/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qev::signer::v4::crypto {

// The deleter stays out of the unnamed namespace: HmacKey::Impl holds a context that uses it.
namespace detail {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace detail

namespace {

// Failures here mean OpenSSL itself is unusable (no SHA-256 in the default provider), which
// no caller can cause or handle: they are faults.
[[noreturn]] void Fault(const char* what) {
  throw std::runtime_error(std::string("openssl: ") + what);
}

EVP_MD* Sha256Md() {
  static EVP_MD* const md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!m) Fault("SHA256 is not available");
    return m;
  }();
  return md;
}

EVP_MAC* HmacMac() {
  static EVP_MAC* const mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!m) Fault("HMAC is not available");
    return m;
  }();
  return mac;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using detail::MacCtxFree;

EVP_MD_CTX* ThreadMdCtx() {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) Fault("out of memory");
  return ctx.get();
}

// NewHmacCtx: an HMAC context with SHA-256 chosen once; later inits only change the key.
EVP_MAC_CTX* NewHmacCtx() {
  EVP_MAC_CTX* c = EVP_MAC_CTX_new(HmacMac());
  if (!c) Fault("out of memory");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_CTX_set_params(c, params) != 1) Fault("cannot set the HMAC digest");
  return c;
}

EVP_MAC_CTX* ThreadMacCtx() {
  thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(NewHmacCtx());
  return ctx.get();
}

Digest MacFinal(EVP_MAC_CTX* c, std::string_view data) {
  Digest out;
  size_t n = 0;
  if (EVP_MAC_update(c, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(c, out.data(), &n, out.size()) != 1 || n != out.size()) {
    Fault("HMAC failed");
  }
  return out;
}

}  // namespace

namespace {

#if !defined(__SSE2__)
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
#endif

// ToHex: the lower-case hex of a digest, in a fixed buffer; sixteen bytes at a time where the
// processor has SSE2 (every x86-64 does).
std::array<char, 64> ToHex(const Digest& d) {
  std::array<char, 64> out;
#if defined(__SSE2__)
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i digit0 = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  auto digits = [&](__m128i nibbles) {
    __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
    return _mm_add_epi8(_mm_add_epi8(nibbles, digit0), letters);
  };
  for (size_t i = 0; i < d.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i));
    __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble);
    __m128i lo = _mm_and_si128(v, low_nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[2 * i]), digits(_mm_unpacklo_epi8(hi, lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[2 * i + 16]),
                     digits(_mm_unpackhi_epi8(hi, lo)));
  }
#else
  for (size_t i = 0; i < d.size(); ++i) std::memcpy(&out[2 * i], &kHexPairs[2 * d[i]], 2);
#endif
  return out;
}

}  // namespace

void AppendHex(std::string& out, const Digest& d) {
  std::array<char, 64> h = ToHex(d);
  out.append(h.data(), h.size());
}

std::string Hex(const Digest& d) {
  std::array<char, 64> h = ToHex(d);
  return std::string(h.data(), h.size());
}

Digest Sha256(std::string_view data) {
  Sha256Stream s;
  s.Update(data.data(), data.size());
  return s.Final();
}

Sha256Stream::Sha256Stream() {
  if (EVP_DigestInit_ex2(ThreadMdCtx(), Sha256Md(), nullptr) != 1) Fault("SHA256 init failed");
}

void Sha256Stream::Update(const void* data, size_t n) {
  if (EVP_DigestUpdate(ThreadMdCtx(), data, n) != 1) Fault("SHA256 update failed");
}

Digest Sha256Stream::Final() {
  Digest out;
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ThreadMdCtx(), out.data(), &n) != 1 || n != out.size()) {
    Fault("SHA256 final failed");
  }
  return out;
}

Digest HmacSha256(std::string_view key, std::string_view data) {
  EVP_MAC_CTX* c = ThreadMacCtx();
  if (EVP_MAC_init(c, reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr) !=
      1) {
    Fault("HMAC init failed");
  }
  return MacFinal(c, data);
}

struct HmacKey::Impl {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx;
};

HmacKey::HmacKey(const Digest& key) : impl_(new Impl{{NewHmacCtx(), {}}}) {
  if (EVP_MAC_init(impl_->ctx.get(), key.data(), key.size(), nullptr) != 1) {
    Fault("HMAC init failed");
  }
}

HmacKey::~HmacKey() = default;

Digest HmacKey::Sign(std::string_view data) const {
  // A null key restarts the computation under the key already set.
  if (EVP_MAC_init(impl_->ctx.get(), nullptr, 0, nullptr) != 1) Fault("HMAC init failed");
  return MacFinal(impl_->ctx.get(), data);
}

}  // namespace qev::signer::v4::crypto

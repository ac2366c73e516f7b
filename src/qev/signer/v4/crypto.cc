#include "qev/signer/v4/crypto.h"

// OpenSSL 3 marks its SHA-256 block functions deprecated in favour of the EVP interfaces,
// which cost a provider look-up, a context allocation or copy and several indirect calls per
// digest: several times the hashing itself for the short texts a signature covers. They are
// the same code the provider runs.
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <string.h>

#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace qev::signer::v4::crypto {

namespace {

static_assert(sizeof(SHA256_CTX) <= sizeof(Sha256Stream::State));
static_assert(alignof(SHA256_CTX) <= alignof(Sha256Stream::State));

constexpr size_t kBlockBytes = SHA256_CBLOCK;

SHA256_CTX* Ctx(Sha256Stream::State& s) { return reinterpret_cast<SHA256_CTX*>(s.bytes); }

// Failures here mean OpenSSL itself is unusable, which no caller can cause or handle: they
// are faults.
[[noreturn]] void Fault(const char* what) {
  throw std::runtime_error(std::string("openssl: ") + what);
}

// Init sets the state to the start of a digest. OpenSSL's initialisation writes the whole
// context; room beyond it is cleared here.
void Init(Sha256Stream::State& s) {
  constexpr size_t kCtxBytes = sizeof(SHA256_CTX);
  if constexpr (kCtxBytes < sizeof s.bytes) {
    std::memset(s.bytes + kCtxBytes, 0, sizeof s.bytes - kCtxBytes);
  }
  if (SHA256_Init(Ctx(s)) != 1) Fault("SHA256 init failed");
}

void Update(Sha256Stream::State& s, const void* data, size_t n) {
  if (SHA256_Update(Ctx(s), data, n) != 1) Fault("SHA256 update failed");
}

Digest Final(Sha256Stream::State& s) {
  Digest out;
  if (SHA256_Final(out.data(), Ctx(s)) != 1) Fault("SHA256 final failed");
  return out;
}

// Wipe clears memory that held a secret, in a way the compiler does not remove; the C
// library's form clears a few words as fast as a plain memset.
void Wipe(void* p, size_t n) {
#if defined(__GLIBC__)
  explicit_bzero(p, n);
#else
  OPENSSL_cleanse(p, n);
#endif
}

// PadKey: the states after the key's inner (0x36) and outer (0x5c) padded blocks; a key
// longer than a block is hashed first.
void PadKey(std::string_view key, Sha256Stream::State& inner, Sha256Stream::State& outer) {
  unsigned char block[kBlockBytes] = {};
  Digest hashed;
  if (key.size() > kBlockBytes) {
    Sha256Stream::State s;
    Init(s);
    Update(s, key.data(), key.size());
    hashed = Final(s);
    std::memcpy(block, hashed.data(), hashed.size());
    OPENSSL_cleanse(&s, sizeof s);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char pad[kBlockBytes];
  for (size_t i = 0; i < kBlockBytes; ++i) pad[i] = block[i] ^ 0x36;
  Init(inner);
  Update(inner, pad, sizeof pad);
  for (size_t i = 0; i < kBlockBytes; ++i) pad[i] = block[i] ^ 0x5c;
  Init(outer);
  Update(outer, pad, sizeof pad);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(hashed.data(), hashed.size());
}

// Mac: the HMAC of `data` from the padded-key states, which stay as they are.
Digest Mac(const Sha256Stream::State& inner, const Sha256Stream::State& outer,
           std::string_view data) {
  Sha256Stream::State s = inner;
  Update(s, data.data(), data.size());
  Digest d = Final(s);
  s = outer;
  Update(s, d.data(), d.size());
  Digest out = Final(s);
  Wipe(&s, sizeof s);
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

Sha256Stream::Sha256Stream() { Init(state_); }

void Sha256Stream::Update(const void* data, size_t n) { crypto::Update(state_, data, n); }

Digest Sha256Stream::Final() { return crypto::Final(state_); }

Digest HmacSha256(std::string_view key, std::string_view data) {
  Sha256Stream::State inner, outer;
  PadKey(key, inner, outer);
  Digest out = Mac(inner, outer, data);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  return out;
}

HmacKey::HmacKey(const Digest& key) {
  PadKey(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), inner_,
         outer_);
}

HmacKey::~HmacKey() {
  OPENSSL_cleanse(&inner_, sizeof inner_);
  OPENSSL_cleanse(&outer_, sizeof outer_);
}

Digest HmacKey::Sign(std::string_view data) const { return Mac(inner_, outer_, data); }

}  // namespace qev::signer::v4::crypto

#pragma GCC diagnostic pop

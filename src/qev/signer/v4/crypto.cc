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

// SigningKeyCache: the derived signing keys of one thread, so that the four-step derivation
// runs once per secret, day and scope rather than at every signing. Package machinery of the
// signer.
//
//   thread_local qev::signer::v4::SigningKeyCache cache;
//   const crypto::HmacKey& key = cache.Get(creds, "20240101", "qz-north-1", "iot");
//
// No entry holds the secret key. An entry is keyed by a tag of the secret: its HMAC-SHA-256
// under a random key made once per process, which tells equal secrets apart from different
// ones and gives nothing of the secret away. Besides, an entry remembers which credentials
// value it was last found for without keeping it alive (a weak reference), so that signing
// again with the same value needs no tag at all; credentials values are immutable, and a
// value behind one owner is never replaced in place. Derived keys stay in memory only.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "qev/credentials/credentials.h"
#include "qev/signer/v4/crypto.h"

namespace qev::signer::v4 {

// kScopeTerminator: the last part of a credential scope.
inline constexpr std::string_view kScopeTerminator = "qev4_request";

// SecretTag: what a cache entry keeps in place of a secret key.
struct SecretTag {
  crypto::Digest digest{};
  bool operator==(const SecretTag&) const = default;
};

// TagOfSecret: the tag of `secret` in this process.
SecretTag TagOfSecret(std::string_view secret);

class SigningKeyCache {
 public:
  // Get: the signing key of the secret of `creds` for the day and scope, derived when no
  // entry has it (in place of the oldest entry).
  const crypto::HmacKey& Get(const std::shared_ptr<const credentials::Value>& creds,
                             std::string_view date, std::string_view region,
                             std::string_view service);

  // Derive: the HMAC-SHA-256 chain "QEV4"+secret, date, region, service, "qev4_request".
  static crypto::Digest Derive(std::string_view secret, std::string_view date,
                               std::string_view region, std::string_view service);

  // Entry: one cached key and what it is found by.
  struct Entry {
    SecretTag tag;
    std::string date, region, service;
    // The credentials value the entry was last found for, not kept alive.
    std::weak_ptr<const credentials::Value> source;
    const credentials::Value* source_ptr = nullptr;
    std::unique_ptr<crypto::HmacKey> key;
  };
  static constexpr size_t kEntries = 4;

  // entries / derivations: what the cache holds and how many keys it has derived.
  const std::array<Entry, kEntries>& entries() const { return entries_; }
  size_t derivations() const { return derivations_; }

 private:
  [[gnu::noinline]] const crypto::HmacKey& Miss(
      const std::shared_ptr<const credentials::Value>& creds, std::string_view date,
      std::string_view region, std::string_view service);

  std::array<Entry, kEntries> entries_;
  size_t next_ = 0;
  size_t derivations_ = 0;
};

}  // namespace qev::signer::v4

/*
 * Finds or derives signing keys in steps of rising cost. Get compares credentials value and scope
 * without hashing; Miss hashes the secret to a tag, and derives a key when no entry matches tag
 * and scope. Either way Miss binds the entry to the given credentials value, so that the next Get
 * for the same value and scope needs no tag. Entries change without a lock, so a cache belongs to
 * one thread, while the tag key serves the whole process.
 */
#include "qev/signer/v4/key_cache.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qev::signer::v4 {

namespace {

// TagKey: the random key of the secret tags, made once per process.
const crypto::Digest& TagKey() {
  static const crypto::Digest key = [] {
    crypto::Digest k;
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
      throw std::runtime_error("openssl: no random bytes for the signing key cache");
    }
    return k;
  }();
  return key;
}

bool SameScope(const SigningKeyCache::Entry& e, std::string_view date, std::string_view region,
               std::string_view service) {
  // An unused entry has no key and is ruled out first; its empty texts could otherwise match an
  // empty scope.
  return e.key && e.date == date && e.region == region && e.service == service;
}

// SameSource: whether the entry was last found for this very credentials value (the weak
// reference keeps the owner's control block, so an owner seen before is never mistaken for
// a new one).
bool SameSource(const SigningKeyCache::Entry& e,
                const std::shared_ptr<const credentials::Value>& creds) {
  // The address alone is not enough, as a new value may be placed where a freed one was; neither
  // owner ordering before the other means both share one control block.
  return e.source_ptr == creds.get() && !e.source.owner_before(creds) &&
         !creds.owner_before(e.source);
}

}  // namespace

SecretTag TagOfSecret(std::string_view secret) {
  thread_local const crypto::HmacKey tagger(TagKey());
  return SecretTag{tagger.Sign(secret)};
}

const crypto::HmacKey& SigningKeyCache::Get(const std::shared_ptr<const credentials::Value>& creds,
                                            std::string_view date, std::string_view region,
                                            std::string_view service) {
  for (auto& e : entries_) {
    if (SameSource(e, creds) && SameScope(e, date, region, service)) return *e.key;
  }
  return Miss(creds, date, region, service);
}

const crypto::HmacKey& SigningKeyCache::Miss(const std::shared_ptr<const credentials::Value>& creds,
                                             std::string_view date, std::string_view region,
                                             std::string_view service) {
  const SecretTag tag = TagOfSecret(creds->SecretAccessKey);
  for (auto& e : entries_) {
    if (e.tag == tag && SameScope(e, date, region, service)) {
      e.source = creds;
      e.source_ptr = creds.get();
      return *e.key;
    }
  }
  Entry& e = entries_[next_];
  // Slots are filled in turn, 0, 1, 2, 3, then 0 again, so the fifth derivation replaces the first
  // key. Hits do not move the turn, however often a key is used.
  next_ = (next_ + 1) % entries_.size();
  e.tag = tag;
  e.date.assign(date);
  e.region.assign(region);
  e.service.assign(service);
  e.source = creds;
  e.source_ptr = creds.get();
  // This destroys the slot's former key, so a reference that an earlier Get returned to it is no
  // longer valid.
  e.key = std::make_unique<crypto::HmacKey>(Derive(creds->SecretAccessKey, date, region, service));
  ++derivations_;
  return *e.key;
}

crypto::Digest SigningKeyCache::Derive(std::string_view secret, std::string_view date,
                                       std::string_view region, std::string_view service) {
  std::string first = "QEV4";
  first.append(secret);
  auto as_view = [](const crypto::Digest& d) {
    return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
  };
  crypto::Digest k = crypto::HmacSha256(first, date);
  // Each result is the key of the next HMAC, so the order of the steps is part of the outcome. The
  // view of `k` is read before the new digest is assigned over it.
  k = crypto::HmacSha256(as_view(k), region);
  k = crypto::HmacSha256(as_view(k), service);
  crypto::Digest out = crypto::HmacSha256(as_view(k), kScopeTerminator);
  OPENSSL_cleanse(first.data(), first.size());
  return out;
}

}  // namespace qev::signer::v4

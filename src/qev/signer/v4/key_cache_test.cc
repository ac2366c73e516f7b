#include "qev/signer/v4/key_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace {

using qev::credentials::Value;
using qev::signer::v4::SigningKeyCache;
using qev::signer::v4::TagOfSecret;
namespace crypto = qev::signer::v4::crypto;

constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

std::shared_ptr<const Value> Creds(std::string_view secret) {
  return std::make_shared<const Value>(Value{"AKID", std::string(secret), "", "StaticProvider"});
}

// Holds: whether `bytes` hold `secret` anywhere.
bool Holds(std::string_view bytes, std::string_view secret) {
  return bytes.find(secret) != std::string_view::npos;
}

std::string_view BytesOf(const crypto::Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// SignsAs: whether `key` is the signing key of `secret` for the scope.
bool SignsAs(const crypto::HmacKey& key, std::string_view secret, std::string_view date) {
  crypto::HmacKey want(SigningKeyCache::Derive(secret, date, "qz-north-1", "iot"));
  return key.Sign("string to sign") == want.Sign("string to sign");
}

TEST(SigningKeyCache, KeysAreFoundBySecretWithoutHoldingIt) {
  SigningKeyCache cache;
  auto a = Creds(kSecret);
  auto a_renewed = Creds(kSecret);  // the same secret in a new value
  auto b = Creds("another-secret-key-of-forty-characters!!");

  EXPECT_TRUE(SignsAs(cache.Get(a, "20240101", "qz-north-1", "iot"), kSecret, "20240101"));
  EXPECT_TRUE(SignsAs(cache.Get(a, "20240101", "qz-north-1", "iot"), kSecret, "20240101"));
  EXPECT_TRUE(SignsAs(cache.Get(a_renewed, "20240101", "qz-north-1", "iot"), kSecret, "20240101"));
  EXPECT_EQ(cache.derivations(), 1u) << "one secret and scope, one derivation";
  EXPECT_TRUE(
      SignsAs(cache.Get(b, "20240101", "qz-north-1", "iot"), b->SecretAccessKey, "20240101"));
  EXPECT_TRUE(SignsAs(cache.Get(a, "20240102", "qz-north-1", "iot"), kSecret, "20240102"));
  EXPECT_TRUE(SignsAs(cache.Get(a, "20240101", "qz-north-1", "iot"), kSecret, "20240101"));
  EXPECT_EQ(cache.derivations(), 3u);

  // Nothing the cache holds is the secret, and the values that carry it are not kept alive.
  std::weak_ptr<const Value> gone = a;
  a.reset();
  a_renewed.reset();
  EXPECT_TRUE(gone.expired());
  for (const auto& e : cache.entries()) {
    for (std::string_view text : {BytesOf(e.tag.digest), std::string_view(e.date),
                                  std::string_view(e.region), std::string_view(e.service)}) {
      EXPECT_FALSE(Holds(text, kSecret));
      EXPECT_FALSE(Holds(text, b->SecretAccessKey));
    }
  }
}

// A key serves its own date, region and service only: one secret signing for two regions or
// two services gets a key for each.
TEST(SigningKeyCache, EachPartOfTheScopeFindsItsOwnKey) {
  SigningKeyCache cache;
  auto a = Creds(kSecret);
  struct Scope {
    std::string_view date, region, service;
  };
  const Scope scopes[] = {{"20240101", "qz-north-1", "iot"},
                          {"20240101", "qz-south-2", "iot"},
                          {"20240101", "qz-north-1", "sts"}};
  for (int round = 0; round < 2; ++round) {
    for (const Scope& s : scopes) {
      crypto::HmacKey want(SigningKeyCache::Derive(kSecret, s.date, s.region, s.service));
      EXPECT_EQ(cache.Get(a, s.date, s.region, s.service).Sign("string to sign"),
                want.Sign("string to sign"))
          << "round " << round << ": " << s.region << " " << s.service;
    }
  }
  EXPECT_EQ(cache.derivations(), 3u);
}

TEST(SecretTag, TellsSecretsApartAndIsKeyed) {
  EXPECT_EQ(TagOfSecret(kSecret), TagOfSecret(std::string(kSecret)));
  EXPECT_NE(TagOfSecret(kSecret), TagOfSecret("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEZ"));
  EXPECT_NE(TagOfSecret(""), TagOfSecret(" "));
  // Not a plain digest of the secret, which a list of known secrets would give away.
  EXPECT_NE(TagOfSecret(kSecret).digest, crypto::Sha256(kSecret));
}

}  // namespace

// Credentials: the keys that sign every cloud call, and the cache that stands in front of one
// provider of them.
//
//   auto creds = qev::credentials::NewEnvCredentials();
//   qev::credentials::ValueResult v = creds->GetWithContext(ctx);
//   if (v.err) return v.err;                 // e.g. "EnvAccessKeyNotFound: ..."
//   sign_with(v.value.AccessKeyID, v.value.SecretAccessKey, v.value.SessionToken);
//
// A `Credentials` cache hands out the value it holds while its provider says the value is
// good, and otherwise asks the provider once on behalf of every caller that needs it at that
// moment (single-flight). A caller whose context ends while it waits gets "RequestCanceled" at
// once; the retrieval goes on in the background and still stores its value. A failed
// retrieval keeps the held value. Caches are shared by reference (`CredentialsPtr`) and
// recognised by identity (see AnonymousCredentials in providers.h).
//
// The providers themselves (static, environment, chain, error) are in providers.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "errors/error.h"
#include "internal/sync/singleflight/singleflight.h"
#include "qev/context/context.h"

namespace qev::credentials {

// Time: the wall-clock time that expiry works in. The zero time is `Time{}`.
using Time = std::chrono::system_clock::time_point;

// Value: the credentials themselves. The value with all four fields empty is the empty value.
struct Value {
  std::string AccessKeyID{};
  std::string SecretAccessKey{};
  std::string SessionToken{};  // empty for long-term keys
  std::string ProviderName{};  // e.g. "EnvProvider", "StaticProvider"

  // HasKeys: both the key id and the secret key are set.
  bool HasKeys() const { return !AccessKeyID.empty() && !SecretAccessKey.empty(); }
  // IsEmpty: all four fields are empty.
  bool IsEmpty() const {
    return AccessKeyID.empty() && SecretAccessKey.empty() && SessionToken.empty() &&
           ProviderName.empty();
  }
  bool operator==(const Value&) const = default;
};

// ValueResult: a credentials value with the error that came with it. On failure the value is
// what the provider returned with its error (usually only its provider name).
struct [[nodiscard]] ValueResult {
  Value value;
  errors::Error err;
};

// SharedValueResult: a ValueResult whose value is shared rather than copied; `value` is never
// null. The value is immutable: a cache replaces the value it holds, it never changes it.
struct [[nodiscard]] SharedValueResult {
  std::shared_ptr<const Value> value;
  errors::Error err;
};

// Provider: retrieves credentials and tells whether the value it gave out last is expired.
// `IsExpired` may be called from several threads at once and must only read; `Retrieve` is
// called by one cache at a time.
class Provider {
 public:
  virtual ~Provider() = default;
  // IsExpired: the value last given out must be replaced.
  virtual bool IsExpired() const = 0;
  // Retrieve: a new value, or an error.
  virtual ValueResult Retrieve() = 0;
};

// ProviderWithContext: a provider whose retrieval takes a cancellation context; the cache
// calls RetrieveWithContext in place of Retrieve.
class ProviderWithContext : public Provider {
 public:
  virtual ValueResult RetrieveWithContext(const ContextPtr& ctx) = 0;
};

// Expirer: a provider that knows when its value expires.
class Expirer {
 public:
  virtual ~Expirer() = default;
  // ExpiresAt: the moment the value starts to count as expired.
  virtual Time ExpiresAt() const = 0;
};

// Expiry: the expiry time of a provider's value, for providers whose credentials end. A
// provider holds one and forwards its IsExpired and ExpiresAt to it.
class Expiry {
 public:
  // CurrentTime: the clock; unset means the system clock.
  std::function<Time()> CurrentTime;

  // SetExpiration stores `expiration`, less `window` when the window is above zero.
  void SetExpiration(Time expiration, std::chrono::nanoseconds window);
  // IsExpired: the stored time lies strictly before now (an Expiry never set is expired).
  bool IsExpired() const;
  // ExpiresAt: the stored time, the window already subtracted.
  Time ExpiresAt() const { return expiration_; }

 private:
  Time expiration_{};
};

class Credentials;
// CredentialsPtr: how caches are held and shared.
using CredentialsPtr = std::shared_ptr<Credentials>;

// Credentials: the cache in front of one provider; safe for use from any number of threads.
// Made only through NewCredentials (its background tasks hold shared ownership of it).
class Credentials : public std::enable_shared_from_this<Credentials> {
  struct PassKey {};

 public:
  Credentials(PassKey, std::shared_ptr<Provider> provider);
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // NewCredentials: a new cache in front of `provider`, holding nothing.
  static CredentialsPtr New(std::shared_ptr<Provider> provider);

  // GetWithContext: the current credentials, retrieving them when needed. A caller whose
  // context ends first gets the empty value and "RequestCanceled". A null context is a fault.
  ValueResult GetWithContext(const ContextPtr& ctx);
  // GetSharedWithContext: GetWithContext, with the value shared instead of copied: a fresh held
  // value comes back as the very value the cache holds. For callers on a hot path (the signer
  // reads the credentials at every signing).
  SharedValueResult GetSharedWithContext(const ContextPtr& ctx);
  // Get: GetWithContext with a background context.
  ValueResult Get();
  // Expire drops the held value, so that the next GetWithContext retrieves.
  void Expire();
  // IsExpired: whether the next GetWithContext would retrieve.
  bool IsExpired() const;
  // ExpiresAt: when the held value expires (the zero time when nothing is held), for
  // providers that are an Expirer; "ProviderNotExpirer" otherwise.
  errors::Result<Time> ExpiresAt() const;

 private:
  using ValuePtr = std::shared_ptr<const Value>;
  bool IsExpiredLocked(const Value& held) const;
  SharedValueResult SingleRetrieve(const ContextPtr& ctx);

  internal::sync::singleflight::Group<ValuePtr> sf_;
  mutable std::shared_mutex m_;
  ValuePtr creds_;  // never null; the empty value when nothing is held
  std::shared_ptr<Provider> provider_;
  ProviderWithContext* with_context_;  // provider_ when it takes a context, else null
  const Expirer* expirer_;             // provider_ when it is an Expirer, else null
};

// NewCredentials: a new cache in front of `provider`, holding nothing.
inline CredentialsPtr NewCredentials(std::shared_ptr<Provider> provider) {
  return Credentials::New(std::move(provider));
}

// The package's shared error values; providers return these very values, never copies.
// ErrNoValidProvidersFoundInChain: "NoCredentialProviders", the chain's non-verbose error.
extern const errors::Error ErrNoValidProvidersFoundInChain;
// ErrAccessKeyIDNotFound: "EnvAccessKeyNotFound".
extern const errors::Error ErrAccessKeyIDNotFound;
// ErrSecretAccessKeyNotFound: "EnvSecretNotFound".
extern const errors::Error ErrSecretAccessKeyNotFound;
// ErrStaticCredentialsEmpty: "EmptyStaticCreds".
extern const errors::Error ErrStaticCredentialsEmpty;

}  // namespace qev::credentials

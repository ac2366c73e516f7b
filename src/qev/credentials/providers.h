// The basic credential providers and the caches made in front of them:
//
//   auto env = qev::credentials::NewEnvCredentials();                 // QEV_ACCESS_KEY_ID, ...
//   auto fixed = qev::credentials::NewStaticCredentials("AKID", "SECRET", "");
//   auto chain = std::make_shared<qev::credentials::ChainProvider>();
//   chain->Providers = {std::make_shared<qev::credentials::EnvProvider>(),
//                       std::make_shared<qev::credentials::StaticProvider>(value)};
//   auto creds = qev::credentials::NewCredentials(chain);
//
// `AnonymousCredentials()` is the process-wide cache that marks a request to go out unsigned;
// it is recognised by identity and never meant to be read. None of these providers has an
// expiry time, so a cache in front of them answers ExpiresAt with "ProviderNotExpirer".
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "qev/credentials/credentials.h"

namespace qev::credentials {

// kStaticProviderName / kEnvProviderName: the names these providers put into their values.
inline constexpr const char* kStaticProviderName = "StaticProvider";
inline constexpr const char* kEnvProviderName = "EnvProvider";

// StaticProvider: hands out one fixed value.
class StaticProvider : public Provider {
 public:
  StaticProvider() = default;
  explicit StaticProvider(Value value) : value_(std::move(value)) {}

  // Retrieve: the fixed value (its ProviderName filled with "StaticProvider" when empty), or
  // ErrStaticCredentialsEmpty when the key id or the secret key is empty.
  ValueResult Retrieve() override;
  // IsExpired: always false.
  bool IsExpired() const override { return false; }
  // HasKeys: whether the fixed value has both keys.
  bool HasKeys() const { return value_.HasKeys(); }
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// EnvProvider: reads the keys from the process environment on every retrieval:
// QEV_ACCESS_KEY_ID (else QEV_ACCESS_KEY), QEV_SECRET_ACCESS_KEY (else QEV_SECRET_KEY) and
// QEV_SESSION_TOKEN.
class EnvProvider : public Provider {
 public:
  // Retrieve: the keys, or ErrAccessKeyIDNotFound / ErrSecretAccessKeyNotFound.
  ValueResult Retrieve() override;
  // IsExpired: true until a Retrieve succeeded; true again after a Retrieve fails.
  bool IsExpired() const override { return !retrieved_.load(); }

 private:
  std::atomic<bool> retrieved_{false};
};

// ChainProvider: asks `Providers` in order and hands out the first value that comes without
// error. Built by its user as a filled record.
class ChainProvider : public Provider {
 public:
  std::vector<std::shared_ptr<Provider>> Providers;
  // VerboseErrors: when every member fails, return a batch error holding the members' errors
  // instead of ErrNoValidProvidersFoundInChain.
  bool VerboseErrors = false;

  ValueResult Retrieve() override;
  // IsExpired: that of the member whose value was handed out last; true when there is none.
  bool IsExpired() const override { return !curr_ || curr_->IsExpired(); }

 private:
  std::shared_ptr<Provider> curr_;
};

// ErrorProvider: always fails with `Err`.
class ErrorProvider : public Provider {
 public:
  errors::Error Err;
  std::string ProviderName;

  ErrorProvider() = default;
  ErrorProvider(errors::Error err, std::string provider_name)
      : Err(std::move(err)), ProviderName(std::move(provider_name)) {}

  // Retrieve: a value holding only ProviderName, and Err.
  ValueResult Retrieve() override { return {Value{.ProviderName = ProviderName}, Err}; }
  bool IsExpired() const override { return false; }
};

// NewStaticCredentials: a cache in front of a StaticProvider with these keys.
CredentialsPtr NewStaticCredentials(std::string id, std::string secret, std::string token);
// NewStaticCredentialsFromCreds: a cache in front of a StaticProvider holding `value`
// unchanged, its ProviderName included.
CredentialsPtr NewStaticCredentialsFromCreds(Value value);
// NewEnvCredentials: a cache in front of a new EnvProvider.
CredentialsPtr NewEnvCredentials();

// AnonymousCredentials: the process-wide marker cache of unsigned requests (static keys, all
// empty). Compare by identity; reading it fails with "EmptyStaticCreds".
const CredentialsPtr& AnonymousCredentials();

}  // namespace qev::credentials

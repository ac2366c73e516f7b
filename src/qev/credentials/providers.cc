#include "qev/credentials/providers.h"

#include <cstdlib>
#include <stdexcept>

#include "qev/qeverr/qeverr.h"

namespace qev::credentials {

namespace {

// Env: the variable's value; unset and empty are the same.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

ValueResult StaticProvider::Retrieve() {
  if (value_.AccessKeyID.empty() || value_.SecretAccessKey.empty()) {
    return {Value{.ProviderName = kStaticProviderName}, ErrStaticCredentialsEmpty};
  }
  if (value_.ProviderName.empty()) value_.ProviderName = kStaticProviderName;
  return {value_, {}};
}

ValueResult EnvProvider::Retrieve() {
  retrieved_ = false;
  std::string id = Env("QEV_ACCESS_KEY_ID");
  if (id.empty()) id = Env("QEV_ACCESS_KEY");
  std::string secret = Env("QEV_SECRET_ACCESS_KEY");
  if (secret.empty()) secret = Env("QEV_SECRET_KEY");
  if (id.empty()) return {Value{.ProviderName = kEnvProviderName}, ErrAccessKeyIDNotFound};
  if (secret.empty()) return {Value{.ProviderName = kEnvProviderName}, ErrSecretAccessKeyNotFound};
  retrieved_ = true;
  return {Value{std::move(id), std::move(secret), Env("QEV_SESSION_TOKEN"), kEnvProviderName}, {}};
}

ValueResult ChainProvider::Retrieve() {
  std::vector<errors::Error> errs;
  for (const auto& p : Providers) {
    if (!p) throw std::invalid_argument("credentials: the provider chain holds a null provider");
    ValueResult r = p->Retrieve();
    if (!r.err) {
      curr_ = p;
      return r;
    }
    errs.push_back(std::move(r.err));
  }
  curr_.reset();
  if (VerboseErrors) {
    return {Value{},
            qeverr::NewBatchError("NoCredentialProviders", "no valid providers in chain", errs)};
  }
  return {Value{}, ErrNoValidProvidersFoundInChain};
}

CredentialsPtr NewStaticCredentials(std::string id, std::string secret, std::string token) {
  return NewCredentials(std::make_shared<StaticProvider>(
      Value{std::move(id), std::move(secret), std::move(token), ""}));
}

CredentialsPtr NewStaticCredentialsFromCreds(Value value) {
  return NewCredentials(std::make_shared<StaticProvider>(std::move(value)));
}

CredentialsPtr NewEnvCredentials() { return NewCredentials(std::make_shared<EnvProvider>()); }

const CredentialsPtr& AnonymousCredentials() {
  static const CredentialsPtr anonymous = NewStaticCredentials("", "", "");
  return anonymous;
}

}  // namespace qev::credentials

// Credential resolution: when a new session's configuration still holds the anonymous
// credentials and the caller gave none, the session picks exactly one credentials provider
// from the environment record and the shared profile and puts a cache in front of it.
//
//   auto creds = qev::session::resolveCredentials(merged, env, shared, handlers, opts);
//   if (!creds) return creds.error();   // e.g. "WebIdentityErr: role QRN is not set"
//   merged->Credentials = *creds;
//
// Order: a profile named in the options; else keys in the environment; else a web-identity
// token file named by the environment; else the shared profile, whose own order is a source
// profile, keys, a credential source, a web-identity token file, sign-in settings, a credential
// process, and last the fallback chain that ends with the remote provider. A role in the
// profile wraps what it found (the web-identity branch assumes its role itself). Nothing here
// talks to a service: every provider fetches on first use.
//
// The providers that call the token service or the sign-in services (assume role, web
// identity, sign-in) come from the packages that hold those service clients; they plug in
// through RegisterCredentialProviderFactories. While a factory is missing, a profile that
// needs it fails session creation with "CredentialProviderUnavailable".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "qev/config.h"
#include "qev/credentials/credentials.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/handlers.h"
#include "qev/session/envConfig.h"
#include "qev/session/session.h"
#include "qev/session/sharedConfig.h"

namespace qev::session {

// credProviderError: a provider that always fails with Err and always counts as expired, so
// that no cache keeps a value from it.
class credProviderError : public ::qev::credentials::Provider {
 public:
  explicit credProviderError(errors::Error err) : Err(std::move(err)) {}
  ::qev::credentials::ValueResult Retrieve() override { return {{}, Err}; }
  bool IsExpired() const override { return true; }

  errors::Error Err;
};

// The error values of resolution, made once (code / message, no cause).
// WebIdentityEmptyTokenFilePathErr: "WebIdentityErr" / "token file path is not set".
const errors::Error& WebIdentityEmptyTokenFilePathErr();
// WebIdentityEmptyRoleQRNErr: "WebIdentityErr" / "role QRN is not set".
const errors::Error& WebIdentityEmptyRoleQRNErr();
// ErrSharedConfigJQDContainerEnvVarEmpty: "SharedConfigErr" / "JqdContainer was specified as
// the credential_source, but 'QEV_CONTAINER_CREDENTIALS_RELATIVE_URI' was not set".
const errors::Error& ErrSharedConfigJQDContainerEnvVarEmpty();
// ErrSharedConfigInvalidCredSource: "SharedConfigErr" / "credential source values must be
// JqdContainer, Vq7InstanceMetadata, or Environment".
const errors::Error& ErrSharedConfigInvalidCredSource();

// AssumeRoleTokenProviderNotSetError: a role with "mfa_serial" and no token provider in the
// options.
class AssumeRoleTokenProviderNotSetError : public ::qev::qeverr::Error {
 public:
  std::string Code() const override { return "AssumeRoleTokenProviderNotSetError"; }
  std::string Message() const override {
    return "assume role with MFA enabled, but AssumeRoleTokenProvider session option not set.";
  }
  errors::Error OrigErr() const override { return {}; }
  std::string Text() const override;
};

// CredentialProviderUnavailableError: a profile needs a provider whose factory is not
// registered ("CredentialProviderUnavailable" / "<kind> credentials provider is not
// available").
class CredentialProviderUnavailableError : public ::qev::qeverr::Error {
 public:
  explicit CredentialProviderUnavailableError(std::string kind) : Kind(std::move(kind)) {}
  std::string Code() const override { return "CredentialProviderUnavailable"; }
  std::string Message() const override;
  errors::Error OrigErr() const override { return {}; }
  std::string Text() const override;

  std::string Kind;  // "assume role", "web identity", "SSO"
};

// AssumeRoleParams: what the role step sets on a new assume-role provider.
struct AssumeRoleParams {
  std::string RoleQRN;
  // RoleSessionName: empty lets the provider make one.
  std::string RoleSessionName;
  // Duration: absent keeps the provider's default.
  std::optional<std::chrono::nanoseconds> Duration;
  std::string ExternalID;
  // SerialNumber / TokenProvider: set together for a role with "mfa_serial".
  std::string SerialNumber;
  AssumeRoleTokenProviderFn TokenProvider;
};

// WebIdentityParams: what the web-identity provider is made with. The token file is read by
// the provider at every retrieval, never here.
struct WebIdentityParams {
  std::string RoleQRN;
  std::string RoleSessionName;
  std::string TokenFilePath;
  // Option: the options' WebIdentityRoleProviderOptions, when present.
  std::function<void(::qev::credentials::stscreds::WebIdentityRoleProvider&)> Option;
};

// SSOParams: what the sign-in provider is made with.
struct SSOParams {
  std::string AccountID;
  std::string RoleName;
  std::string StartURL;
  // With an "sso-session" section: its name, an auxiliary session (anonymous credentials)
  // for the sign-in token client, and the extra configuration for that client (the section's
  // region). The factory derives the token cache path from the name, makes the token client
  // and the bearer-token provider, and gives the provider both. Empty name: none of these.
  std::string SSOSessionName;
  SessionPtr TokenSession;
  ::qev::Config TokenClientConfig;
};

// CredentialProviderFactories: makers of the providers that call a service. `sub_session`
// is a session made directly (no creation) over the configuration the service client must
// use; each maker makes its service client from it.
struct CredentialProviderFactories {
  // AssumeRole: a cache over an assume-role provider; the sub-session's credentials sign the
  // role requests.
  std::function<errors::Result<::qev::credentials::CredentialsPtr>(const SessionPtr& sub_session,
                                                                  const AssumeRoleParams&)>
      AssumeRole;
  // WebIdentity: a web-identity provider over a token-service client of the sub-session.
  std::function<errors::Result<std::shared_ptr<::qev::credentials::Provider>>(
      const SessionPtr& sub_session, const WebIdentityParams&)>
      WebIdentity;
  // SSO: a cache over a sign-in provider.
  std::function<errors::Result<::qev::credentials::CredentialsPtr>(const SessionPtr& sub_session,
                                                                  const SSOParams&)>
      SSO;
};

// RegisterCredentialProviderFactories replaces the process's factories. Called at start-up,
// before sessions are made; returns the factories it replaced.
CredentialProviderFactories RegisterCredentialProviderFactories(CredentialProviderFactories f);

// resolveCredentials: the credentials cache for a new session. `cfg` is the merged
// configuration (its Credentials still AnonymousCredentials); `handlers` the session's lists
// before the input-validation and monitoring steps are added.
errors::Result<::qev::credentials::CredentialsPtr> resolveCredentials(
    const std::shared_ptr<::qev::Config>& cfg, const envConfig& envCfg,
    const sharedConfig& sharedCfg, const ::qev::request::Handlers& handlers,
    const Options& sessOpts);

// resolveCredsFromProfile: the profile path: the profile's base credentials, wrapped by its
// role when it has one.
errors::Result<::qev::credentials::CredentialsPtr> resolveCredsFromProfile(
    const std::shared_ptr<::qev::Config>& cfg, const envConfig& envCfg,
    const sharedConfig& sharedCfg, const ::qev::request::Handlers& handlers,
    const Options& sessOpts);

// resolveCredsFromSource: the profile's "credential_source" ("Environment",
// "Vq7InstanceMetadata" or "JqdContainer", compared exactly).
errors::Result<::qev::credentials::CredentialsPtr> resolveCredsFromSource(
    const std::shared_ptr<::qev::Config>& cfg, const envConfig& envCfg,
    const sharedConfig& sharedCfg, const ::qev::request::Handlers& handlers,
    const Options& sessOpts);

// assumeWebIdentity: a cache over the web-identity provider for the token file and role.
errors::Result<::qev::credentials::CredentialsPtr> assumeWebIdentity(
    const std::shared_ptr<::qev::Config>& cfg, const ::qev::request::Handlers& handlers,
    const std::string& filepath, const std::string& roleQRN, const std::string& sessionName,
    const Options& sessOpts);

// credsFromAssumeRole: a cache over the assume-role provider of the profile's role. `cfg` is
// a copy of the merged configuration whose Credentials are the base credentials.
errors::Result<::qev::credentials::CredentialsPtr> credsFromAssumeRole(
    const ::qev::Config& cfg, const ::qev::request::Handlers& handlers,
    const sharedConfig& sharedCfg, const Options& sessOpts);

// resolveSSOCredentials: a cache over the sign-in provider of the profile.
errors::Result<::qev::credentials::CredentialsPtr> resolveSSOCredentials(
    const ::qev::Config& cfg, const sharedConfig& sharedCfg,
    const ::qev::request::Handlers& handlers);

}  // namespace qev::session

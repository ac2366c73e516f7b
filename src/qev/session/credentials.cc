/*
 * Picks one credentials provider for a new session from its options, the environment record and
 * the shared profile, and returns it behind a cache. Control enters at resolveCredentials, which
 * either settles on the environment or hands over to resolveCredsFromProfile; that one calls
 * itself for source profiles and wraps the base it finds in the profile's role. Providers that
 * call a service are made by a process-wide set of factories behind a mutex, so a factory must be
 * registered before a session that needs it is made. Such a provider gets a sub-session over a
 * copy of the configuration, so setting a field there leaves the session's own alone.
 */
#include "qev/session/credentials.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "qev/credentials/providers.h"
#include "qev/defaults/remote.h"
#include "qev/session/session_internal.h"

namespace qev::session {

namespace {

using ::qev::credentials::CredentialsPtr;
using Creds = errors::Result<CredentialsPtr>;

// Guards the object returned by Factories(). Both are function-local statics built on the first
// call, so registration works even from a static initialiser in another file.
std::mutex& FactoriesMu() {
  static std::mutex mu;
  return mu;
}
CredentialProviderFactories& Factories() {
  static CredentialProviderFactories f;
  return f;
}
// Returns a copy taken under the lock, and callers invoke the copied factory after the lock is
// released. A factory may therefore make sessions or register factories itself; with this
// non-recursive mutex still held, that could deadlock.
CredentialProviderFactories CurrentFactories() {
  std::lock_guard<std::mutex> lock(FactoriesMu());
  return Factories();
}

errors::Error Unavailable(std::string kind) {
  return errors::Error::Make<CredentialProviderUnavailableError>(std::move(kind));
}

// subSession: a session made directly over `cfg` with a private copy of the handler lists
// and empty options; it is the configuration provider of a provider's service client.
SessionPtr subSession(std::shared_ptr<::qev::Config> cfg,
                      const ::qev::request::Handlers& handlers) {
  return std::make_shared<Session>(std::move(cfg), handlers.Copy(), Options{});
}

// fallbackChain: the last resort of the profile path: two members that always fail (so that
// a verbose error tells what was looked at) and the remote provider.
CredentialsPtr fallbackChain(const ::qev::Config& cfg, const envConfig& envCfg,
                             const ::qev::request::Handlers& handlers) {
  auto chain = std::make_shared<::qev::credentials::ChainProvider>();
  chain->VerboseErrors = BoolValue(cfg.CredentialsChainVerboseErrors);
  // Only the remote provider can yield a value here. The two members before it supply text: with
  // envCfg.Profile at "dev" the second reads "failed to load profile, dev."
  chain->Providers = {
      std::make_shared<credProviderError>(qeverr::New(
          "EnvAccessKeyNotFound", "failed to find credentials in the environment.")),
      std::make_shared<credProviderError>(qeverr::New(
          "SharedCredsLoad", fmt::format("failed to load profile, {}.", envCfg.Profile))),
      defaults::RemoteCredProvider(cfg, handlers),
  };
  return ::qev::credentials::NewCredentials(std::move(chain));
}

}  // namespace

// Each call returns a reference to the same static object, so callers can match a returned error
// against it with Is.
const errors::Error& WebIdentityEmptyTokenFilePathErr() {
  static const errors::Error e = qeverr::New("WebIdentityErr", "token file path is not set");
  return e;
}

const errors::Error& WebIdentityEmptyRoleQRNErr() {
  static const errors::Error e = qeverr::New("WebIdentityErr", "role QRN is not set");
  return e;
}

const errors::Error& ErrSharedConfigJQDContainerEnvVarEmpty() {
  static const errors::Error e =
      qeverr::New("SharedConfigErr",
                  "JqdContainer was specified as the credential_source, but "
                  "'QEV_CONTAINER_CREDENTIALS_RELATIVE_URI' was not set");
  return e;
}

const errors::Error& ErrSharedConfigInvalidCredSource() {
  static const errors::Error e = qeverr::New(
      "SharedConfigErr",
      "credential source values must be JqdContainer, Vq7InstanceMetadata, or Environment");
  return e;
}

std::string AssumeRoleTokenProviderNotSetError::Text() const {
  return qeverr::SprintError(Code(), Message(), "");
}

// Kind goes in unchanged at the front, so it has to read as part of the sentence: "web identity"
// gives "web identity credentials provider is not available".
std::string CredentialProviderUnavailableError::Message() const {
  return fmt::format("{} credentials provider is not available", Kind);
}

std::string CredentialProviderUnavailableError::Text() const {
  return qeverr::SprintError(Code(), Message(), "");
}

// Swaps the whole set instead of merging it: a member left empty in f makes that kind unavailable
// even if it was registered before. After the swap f holds the old set, which the caller can
// register again later.
CredentialProviderFactories RegisterCredentialProviderFactories(CredentialProviderFactories f) {
  std::lock_guard<std::mutex> lock(FactoriesMu());
  std::swap(Factories(), f);
  return f;
}

Creds resolveCredentials(const std::shared_ptr<::qev::Config>& cfg, const envConfig& envCfg,
                         const sharedConfig& sharedCfg, const ::qev::request::Handlers& handlers,
                         const Options& sessOpts) {
  // A profile named by the options outranks keys in the environment; one named only by the
  // environment does not.
  if (!sessOpts.Profile.empty()) {
    // Taken even when the profile holds no credentials or is in no file; it then ends in the
    // fallback chain, not in the environment keys below.
    return resolveCredsFromProfile(cfg, envCfg, sharedCfg, handlers, sessOpts);
  }
  if (envCfg.Creds.HasKeys()) {
    return ::qev::credentials::NewStaticCredentialsFromCreds(envCfg.Creds);
  }
  // The token file path alone selects this branch. If the role is missing, assumeWebIdentity fails
  // and that error ends resolution; the shared profile is not tried instead.
  if (!envCfg.WebIdentityTokenFilePath.empty()) {
    return assumeWebIdentity(cfg, handlers, envCfg.WebIdentityTokenFilePath, envCfg.RoleQRN,
                             envCfg.RoleSessionName, sessOpts);
  }
  return resolveCredsFromProfile(cfg, envCfg, sharedCfg, handlers, sessOpts);
}

// Finds the base first, then wraps it in the role. If a has source b and b has source c, the calls
// go down to c for its static keys, b's role is built over those, and a's role over b's. sessOpts
// is passed down unchanged, so a duration or token provider in the options applies to each role of
// the chain.
Creds resolveCredsFromProfile(const std::shared_ptr<::qev::Config>& cfg, const envConfig& envCfg,
                              const sharedConfig& sharedCfg,
                              const ::qev::request::Handlers& handlers,
                              const Options& sessOpts) {
  Creds base;
  // Tested before the profile's own keys, so a profile with both uses its source profile. The
  // recursion keeps no count of visits and relies on the SourceProfile links coming to an end.
  if (sharedCfg.SourceProfile) {
    base = resolveCredsFromProfile(cfg, envCfg, *sharedCfg.SourceProfile, handlers, sessOpts);
  } else if (sharedCfg.Creds.HasKeys()) {
    base = ::qev::credentials::NewStaticCredentialsFromCreds(sharedCfg.Creds);
  } else if (!sharedCfg.CredentialSource.empty()) {
    base = resolveCredsFromSource(cfg, envCfg, sharedCfg, handlers, sessOpts);
  } else if (!sharedCfg.WebIdentityTokenFile.empty()) {
    // The web-identity provider assumes the profile's role itself.
    return assumeWebIdentity(cfg, handlers, sharedCfg.WebIdentityTokenFile, sharedCfg.RoleQRN,
                             sharedCfg.RoleSessionName, sessOpts);
  } else if (!sharedCfg.SSOSessionName.empty() || !sharedCfg.SSORegion.empty() ||
             !sharedCfg.SSOAccountID.empty() || !sharedCfg.SSOStartURL.empty() ||
             !sharedCfg.SSORoleName.empty()) {
    // One sign-in setting is enough to get here, so an incomplete set is judged by
    // validateSSOConfiguration instead of slipping through to the later sources.
    base = resolveSSOCredentials(*cfg, sharedCfg, handlers);
  } else if (!sharedCfg.CredentialProcess.empty()) {
    base = processCredentials(sharedCfg.CredentialProcess, sessOpts);
  } else {
    base = fallbackChain(*cfg, envCfg, handlers);
  }
  // A failed base ends resolution, also when it comes up from a source profile, so base is
  // dereferenced below only when it holds a value.
  if (!base) return base;

  if (sharedCfg.RoleQRN.empty()) return base;
  ::qev::Config with_base = *cfg;
  // The base goes into a copy because the caller and the other levels of the recursion share cfg
  // and must keep seeing the credentials it came with.
  with_base.Credentials = std::move(*base);
  return credsFromAssumeRole(with_base, handlers, sharedCfg, sessOpts);
}

Creds resolveCredsFromSource(const std::shared_ptr<::qev::Config>& cfg, const envConfig& envCfg,
                             const sharedConfig& sharedCfg,
                             const ::qev::request::Handlers& handlers, const Options&) {
  const std::string& source = sharedCfg.CredentialSource;
  if (source == "Environment") {
    // Missing keys are not caught here: the session is still made, and the first Get fails with
    // ErrStaticCredentialsEmpty.
    return ::qev::credentials::NewStaticCredentialsFromCreds(envCfg.Creds);
  }
  if (source == "Vq7InstanceMetadata") {
    return ::qev::credentials::NewCredentials(defaults::RemoteCredProvider(*cfg, handlers));
  }
  if (source == "JqdContainer") {
    // Unset and empty both fail at creation. A non-empty value is not examined here; the remote
    // provider judges it at retrieval.
    const char* rel = std::getenv("QEV_CONTAINER_CREDENTIALS_RELATIVE_URI");
    if (rel == nullptr || *rel == '\0') {
      return errors::Unexpected(ErrSharedConfigJQDContainerEnvVarEmpty());
    }
    return ::qev::credentials::NewCredentials(defaults::RemoteCredProvider(*cfg, handlers));
  }
  return errors::Unexpected(ErrSharedConfigInvalidCredSource());
}

Creds assumeWebIdentity(const std::shared_ptr<::qev::Config>& cfg,
                        const ::qev::request::Handlers& handlers, const std::string& filepath,
                        const std::string& roleQRN, const std::string& sessionName,
                        const Options& sessOpts) {
  // Both settings are checked before the factory lookup, so an incomplete setup is reported as
  // such even when no web identity factory is registered.
  if (filepath.empty()) return errors::Unexpected(WebIdentityEmptyTokenFilePathErr());
  if (roleQRN.empty()) return errors::Unexpected(WebIdentityEmptyRoleQRNErr());

  CredentialProviderFactories f = CurrentFactories();
  if (!f.WebIdentity) return errors::Unexpected(Unavailable("web identity"));

  WebIdentityParams params;
  params.RoleQRN = roleQRN;
  params.RoleSessionName = sessionName;
  params.TokenFilePath = filepath;
  if (sessOpts.CredentialsProviderOptions) {
    params.Option = sessOpts.CredentialsProviderOptions->WebIdentityRoleProviderOptions;
  }
  // The token-service client sees the merged configuration as it is now, anonymous
  // credentials included: the sub-session holds a snapshot, so the cache made here never
  // becomes the credentials of its own client.
  auto provider = f.WebIdentity(subSession(std::make_shared<::qev::Config>(*cfg), handlers), params);
  if (!provider) return errors::Unexpected(provider.error());
  // This factory returns a bare provider, unlike the other two, so the cache is added here.
  return ::qev::credentials::NewCredentials(std::move(*provider));
}

Creds credsFromAssumeRole(const ::qev::Config& cfg, const ::qev::request::Handlers& handlers,
                          const sharedConfig& sharedCfg, const Options& sessOpts) {
  // Checked at creation and ahead of the factory lookup, so an MFA role with no way to get a code
  // does not wait until first use to fail.
  if (!sharedCfg.MFASerial.empty() && !sessOpts.AssumeRoleTokenProvider) {
    return errors::Unexpected(errors::Error::Make<AssumeRoleTokenProviderNotSetError>());
  }
  CredentialProviderFactories f = CurrentFactories();
  if (!f.AssumeRole) return errors::Unexpected(Unavailable("assume role"));

  AssumeRoleParams params;
  params.RoleQRN = sharedCfg.RoleQRN;
  params.RoleSessionName = sharedCfg.RoleSessionName;
  // A non-zero option wins with no lower limit, so 5 minutes is passed on. The profile's value is
  // divided with truncation: 959 seconds gives 15 and leaves Duration absent, 960 gives 16 and is
  // used.
  if (sessOpts.AssumeRoleDuration.count() != 0) {
    params.Duration = sessOpts.AssumeRoleDuration;
  } else if (sharedCfg.AssumeRoleDuration &&
             *sharedCfg.AssumeRoleDuration / std::chrono::minutes(1) > 15) {
    // Only more than 15 whole minutes counts (960 seconds or more).
    params.Duration = *sharedCfg.AssumeRoleDuration;
  }
  params.ExternalID = sharedCfg.ExternalID;
  if (!sharedCfg.MFASerial.empty()) {
    params.SerialNumber = sharedCfg.MFASerial;
    params.TokenProvider = sessOpts.AssumeRoleTokenProvider;
  }
  return f.AssumeRole(subSession(std::make_shared<::qev::Config>(cfg), handlers), params);
}

Creds resolveSSOCredentials(const ::qev::Config& cfg, const sharedConfig& sharedCfg,
                            const ::qev::request::Handlers& handlers) {
  if (auto err = sharedCfg.validateSSOConfiguration()) return errors::Unexpected(err);
  CredentialProviderFactories f = CurrentFactories();
  if (!f.SSO) return errors::Unexpected(Unavailable("SSO"));

  // Region is changed on a copy, so the session being made keeps its own region while the sign-in
  // client gets another.
  auto cfg_copy = std::make_shared<::qev::Config>(cfg);
  SSOParams params;
  params.AccountID = sharedCfg.SSOAccountID;
  params.RoleName = sharedCfg.SSORoleName;
  params.StartURL = sharedCfg.SSOStartURL;
  if (sharedCfg.SSOSession) {
    cfg_copy->Region = sharedCfg.SSOSession->SSORegion;
    // The sign-in token client needs a session of its own that resolves no credentials.
    ::qev::Config anonymous;
    anonymous.Credentials = ::qev::credentials::AnonymousCredentials();
    auto token_session = NewSession({anonymous});
    if (!token_session) return errors::Unexpected(token_session.error());
    params.SSOSessionName = sharedCfg.SSOSessionName;
    params.TokenSession = std::move(*token_session);
    // Copied after Region was set above, so the token client gets the section's region too.
    params.TokenClientConfig = *cfg_copy;
  } else {
    cfg_copy->Region = sharedCfg.SSORegion;
  }
  return f.SSO(subSession(cfg_copy, handlers), params);
}

}  // namespace qev::session

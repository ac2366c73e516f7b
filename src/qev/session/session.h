// Session: the configuration provider of every service client. A session is made once from
// four layers of settings (the caller's explicit `Config`, the environment, the shared config
// and credentials files, the defaults), with one credentials cache chosen for it, and then
// hands each service constructor a private client configuration with the endpoint resolved
// for that service.
//
//   qev::Config mine;
//   mine.WithRegion("qz-north-1");
//   auto sess = qev::session::NewSession({mine});
//   if (!sess) return sess.error();   // e.g. "failed to load environment config, ..."
//   qev::client::Config cc = (*sess)->ClientConfig("iot", {});
//   auto client = qev::client::New(*cc.Config, info_with(cc), cc.Handlers);
//
// Creation returns either a complete session or an error; it fetches no credential. A made
// session never changes: `Copy`, `ClientConfig` and `ClientConfigNoResolveEndpoint` work on
// copies and may run from several threads at once. What copies share is what the `Config`
// fields refer to: the credentials cache, the HTTP client, the logger and the resolver.
// Sessions are made from one thread at a time (TLS options change the HTTP client in place).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/client/client.h"
#include "qev/config.h"
#include "qev/endpoints/options.h"
#include "qev/http/http.h"
#include "qev/request/handlers.h"

namespace qev::credentials::processcreds {
class ProcessProvider;
}
namespace qev::credentials::stscreds {
class WebIdentityRoleProvider;
}

namespace qev::session {

// SharedConfigState: whether the shared config file is read.
enum SharedConfigState : int {
  // SharedConfigStateFromEnv: "QEV_SDK_LOAD_CONFIG" decides.
  SharedConfigStateFromEnv = 0,
  // SharedConfigDisable: the shared config file is never read.
  SharedConfigDisable = 1,
  // SharedConfigEnable: it is read, and the environment is read in its extended form.
  SharedConfigEnable = 2,
};

// CredentialsProviderOptions: adjustment hooks for providers that the session makes.
struct CredentialsProviderOptions {
  // WebIdentityRoleProviderOptions: receives the web-identity provider after construction.
  std::function<void(::qev::credentials::stscreds::WebIdentityRoleProvider&)>
      WebIdentityRoleProviderOptions;
  // ProcessProviderOptions: receives the process provider after construction.
  std::function<void(::qev::credentials::processcreds::ProcessProvider&)> ProcessProviderOptions;
};

// AssumeRoleTokenProviderFn: supplies the multi-factor code of a role with "mfa_serial".
using AssumeRoleTokenProviderFn = std::function<errors::Result<std::string>()>;

// Options: the caller's choices for NewSessionWithOptions; a field left at its zero value is
// not given.
struct Options {
  // Config: explicit settings, the highest layer.
  ::qev::Config Config;
  // Profile: the profile to use; non-empty replaces the environment's profile and makes
  // credential resolution start from the shared profile.
  std::string Profile;
  // SharedConfigState: whether the shared config file is read.
  session::SharedConfigState SharedConfigState = SharedConfigStateFromEnv;
  // SharedConfigFiles: when present (even empty), exactly these files, in this order.
  std::optional<std::vector<std::string>> SharedConfigFiles;
  // AssumeRoleTokenProvider: the multi-factor code source of a role with "mfa_serial".
  AssumeRoleTokenProviderFn AssumeRoleTokenProvider;
  // AssumeRoleDuration: the lifetime asked for assumed-role credentials; 0 = not given.
  std::chrono::nanoseconds AssumeRoleDuration{0};
  // CustomCABundle: PEM certificates that become the only trusted roots.
  std::shared_ptr<::qev::http::Reader> CustomCABundle;
  // ClientTLSCert / ClientTLSKey: a PEM client certificate and its private key.
  std::shared_ptr<::qev::http::Reader> ClientTLSCert;
  std::shared_ptr<::qev::http::Reader> ClientTLSKey;
  // Handlers: the session's step lists; all fourteen empty = the default chain.
  ::qev::request::Handlers Handlers;
  // VQ7IMDSEndpoint / VQ7IMDSEndpointMode: the instance-metadata endpoint and its mode, first
  // choice.
  std::string VQ7IMDSEndpoint;
  ::qev::endpoints::VQ7IMDSEndpointModeState VQ7IMDSEndpointMode =
      ::qev::endpoints::VQ7IMDSEndpointModeStateUnset;
  // CredentialsProviderOptions: adjustment hooks for the providers the session makes.
  std::shared_ptr<session::CredentialsProviderOptions> CredentialsProviderOptions;
};

// Session: the merged configuration and handler lists that service clients are made from.
class Session : public ::qev::client::ConfigProvider,
                public ::qev::client::ConfigNoResolveEndpointProvider {
 public:
  // Session: a session holding `config` (shared, not copied), `handlers` and `options`. It
  // runs no set-up of its own; creation calls initHandlers.
  Session(std::shared_ptr<::qev::Config> config, ::qev::request::Handlers handlers,
          session::Options options);

  // Config: the merged configuration; copies share what its fields refer to.
  std::shared_ptr<::qev::Config> Config;
  // Handlers: the session's own fourteen lists.
  ::qev::request::Handlers Handlers;

  // Copy: a new session whose Config is this one's merged with each given record in order,
  // with a copy of the handler lists and the same options, then initHandlers.
  std::shared_ptr<Session> Copy(const std::vector<::qev::Config>& cfgs = {}) const;

  // ClientConfig: a client configuration for the service's endpoint key. A resolution
  // failure does not fail the call: every request of the client then fails at Validate with
  // it (unless the request's endpoint was filled before that step).
  ::qev::client::Config ClientConfig(std::string_view service_name,
                                     const std::vector<::qev::Config>& cfgs) override;

  // ClientConfigNoResolveEndpoint: a client configuration that carries only an explicitly
  // configured endpoint; no resolver is asked.
  ::qev::client::Config ClientConfigNoResolveEndpoint(
      const std::vector<::qev::Config>& cfgs) override;

  // initHandlers: leaves exactly one "core.ValidateParametersHandler", last in Validate,
  // unless DisableParamValidation is true (then none).
  void initHandlers();

  // options: the options the session was made with.
  const session::Options& options() const { return options_; }

 private:
  session::Options options_;
};

using SessionPtr = std::shared_ptr<Session>;

// NewSession: merges the records, in order, into the Config of otherwise empty Options and
// continues as NewSessionWithOptions.
errors::Result<SessionPtr> NewSession(const std::vector<::qev::Config>& cfgs = {});

// NewSessionWithOptions: a session from the options, the environment, the shared files and
// the defaults, with its credentials provider, TLS options and client-side monitoring.
errors::Result<SessionPtr> NewSessionWithOptions(Options opts);

// normalizeRegion: the region without its FIPS marker (every "-fips-" becomes "-", then
// "-fips" and "fips-" are removed) when it holds "-fips" or "fips-", and then `cfg`'s
// UseFIPSEndpoint becomes enabled; "" and no change otherwise.
std::string normalizeRegion(::qev::Config& cfg);

// csmConfig: client-side monitoring settings.
struct csmConfig {
  bool Enabled = false;
  std::string Host;
  std::string Port;
  std::string ClientID;
};

}  // namespace qev::session

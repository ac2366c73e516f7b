// The session's links to the packages it starts: the process provider, the monitoring
// reporter and the TLS options.
#include <string>
#include <vector>

#include "qev/credentials/processcreds/provider.h"
#include "qev/csm/csm.h"
#include "qev/defaults/defaults.h"
#include "qev/http/switchable_client.h"
#include "qev/session/session_internal.h"
#include "qev/session/tls.h"

namespace qev::session {

errors::Result<::qev::credentials::CredentialsPtr> processCredentials(const std::string& command,
                                                                      const Options& sessOpts) {
  std::vector<::qev::credentials::processcreds::Option> opts;
  if (sessOpts.CredentialsProviderOptions &&
      sessOpts.CredentialsProviderOptions->ProcessProviderOptions) {
    opts.push_back(sessOpts.CredentialsProviderOptions->ProcessProviderOptions);
  }
  return ::qev::credentials::processcreds::NewCredentials(command, opts);
}

errors::Error enableCSM(::qev::request::Handlers& handlers, const csmConfig& cfg,
                        const std::shared_ptr<::qev::Logger>& logger) {
  if (logger) logger->Log({"Enabling CSM"});
  auto reporter = ::qev::csm::Start(cfg.ClientID, ::qev::csm::AddressWithDefaults(cfg.Host, cfg.Port));
  if (!reporter) return reporter.error();
  (*reporter)->InjectHandlers(handlers);
  return {};
}

errors::Error applyTLSOptions(Options& opts, ::qev::Config& cfg, const envConfig& envCfg,
                              const sharedConfig& sharedCfg) {
  const bool wants_tls = opts.CustomCABundle || opts.ClientTLSCert || opts.ClientTLSKey ||
                         !envCfg.CustomCABundle.empty() || !sharedCfg.CustomCABundle.empty() ||
                         !envCfg.ClientTLSCert.empty() || !envCfg.ClientTLSKey.empty();
  // The process's default client is never changed: a session with TLS settings of its own
  // sends through a client of its own, so its roots and certificate reach no other session.
  if (wants_tls && cfg.HTTPClient && cfg.HTTPClient == ::qev::defaults::DefaultHTTPClient()) {
    cfg.HTTPClient = std::make_shared<::qev::http::SwitchableClient>(cfg.HTTPClient);
  }
  return setTLSOptions(opts, cfg, envCfg, sharedCfg);
}

}  // namespace qev::session

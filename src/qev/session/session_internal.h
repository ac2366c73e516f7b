// The steps of session creation, for the package's own sources and tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/config.h"
#include "qev/credentials/credentials.h"
#include "qev/logger.h"
#include "qev/request/handlers.h"
#include "qev/session/envConfig.h"
#include "qev/session/session.h"
#include "qev/session/sharedConfig.h"

namespace qev::session {

// mergeConfigSrcs: settles the merged configuration field by field (caller, environment,
// shared profile) and chooses its credentials when they are still the anonymous marker.
errors::Error mergeConfigSrcs(const std::shared_ptr<::qev::Config>& cfg,
                              const ::qev::Config& userCfg, const envConfig& envCfg,
                              const sharedConfig& sharedCfg,
                              const ::qev::request::Handlers& handlers, const Options& sessOpts);

// wrapVQ7IMDSEndpoint: when an instance-metadata endpoint or mode is chosen (options, then
// environment, then shared profile), replaces cfg's resolver by one that answers
// "vq7metadata" with that choice and hands every other key to the resolver it wraps.
void wrapVQ7IMDSEndpoint(::qev::Config& cfg, const Options& opts, const envConfig& envCfg,
                         const sharedConfig& sharedCfg);

// loadCSMConfig: the monitoring settings: the environment's switch when set, else the
// profile "qev_csm" of the shared files (basic keys only).
errors::Result<csmConfig> loadCSMConfig(const envConfig& envCfg,
                                        const std::vector<std::string>& cfgFiles);

// enableCSM: starts the monitoring reporter and adds its steps to `handlers`.
errors::Error enableCSM(::qev::request::Handlers& handlers, const csmConfig& cfg,
                        const std::shared_ptr<::qev::Logger>& logger);

// applyTLSOptions: installs the CA bundle and the client certificate of the options, the
// environment and the shared profile on cfg's HTTP client.
errors::Error applyTLSOptions(Options& opts, ::qev::Config& cfg, const envConfig& envCfg,
                              const sharedConfig& sharedCfg);

// processCredentials: a cache over the process provider for `command`, with the options'
// ProcessProviderOptions as its only option when present.
errors::Result<::qev::credentials::CredentialsPtr> processCredentials(const std::string& command,
                                                                      const Options& sessOpts);

}  // namespace qev::session

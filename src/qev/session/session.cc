// Session creation: the four layers of settings merged field by field, the credentials
// provider, the TLS options and client-side monitoring.
#include "qev/session/session.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "qev/credentials/providers.h"
#include "qev/defaults/defaults.h"
#include "qev/endpoints/endpoints.h"
#include "qev/logger.h"
#include "qev/session/credentials.h"
#include "qev/session/envConfig.h"
#include "qev/session/session_internal.h"
#include "qev/session/sharedConfig.h"

namespace qev::session {

namespace {

constexpr std::string_view kVQ7MetadataEndpointKey = "vq7metadata";
constexpr const char* kCSMProfileName = "qev_csm";

// sharedConfigFiles: the files to read, in order: the options' list when present; else the
// config file and then the credentials file with the shared-config switch on, the
// credentials file alone with it off.
std::vector<std::string> sharedConfigFiles(const Options& opts, const envConfig& envCfg) {
  if (opts.SharedConfigFiles) return *opts.SharedConfigFiles;
  if (envCfg.EnableSharedConfig) return {envCfg.SharedConfigFile, envCfg.SharedCredentialsFile};
  return {envCfg.SharedCredentialsFile};
}

}  // namespace

void wrapVQ7IMDSEndpoint(::qev::Config& cfg, const Options& opts, const envConfig& envCfg,
                         const sharedConfig& sharedCfg) {
  std::string endpoint = opts.VQ7IMDSEndpoint;
  if (endpoint.empty()) endpoint = envCfg.VQ7IMDSEndpoint;
  if (endpoint.empty()) endpoint = sharedCfg.VQ7IMDSEndpoint;
  endpoints::VQ7IMDSEndpointModeState mode = opts.VQ7IMDSEndpointMode;
  if (mode == endpoints::VQ7IMDSEndpointModeStateUnset) mode = envCfg.VQ7IMDSEndpointMode;
  if (mode == endpoints::VQ7IMDSEndpointModeStateUnset) mode = sharedCfg.VQ7IMDSEndpointMode;
  if (endpoint.empty() && mode == endpoints::VQ7IMDSEndpointModeStateUnset) return;

  std::shared_ptr<endpoints::Resolver> wrapped =
      cfg.EndpointResolver ? cfg.EndpointResolver : endpoints::DefaultResolver();
  cfg.EndpointResolver = std::make_shared<endpoints::ResolverFunc>(
      [wrapped, endpoint, mode](std::string_view service, std::string_view region,
                                const endpoints::OptionFuncs& fns)
          -> errors::Result<endpoints::ResolvedEndpoint> {
        if (service != kVQ7MetadataEndpointKey) return wrapped->EndpointFor(service, region, fns);
        if (!endpoint.empty()) {
          endpoints::ResolvedEndpoint ep;
          ep.URL = endpoint;
          ep.SigningName = std::string(kVQ7MetadataEndpointKey);
          ep.SigningRegion = std::string(region);
          return ep;
        }
        endpoints::OptionFuncs with_mode = fns;
        with_mode.push_back(
            [mode](endpoints::Options& o) { o.VQ7MetadataEndpointMode = mode; });
        return wrapped->EndpointFor(service, region, with_mode);
      });
}

errors::Error mergeConfigSrcs(const std::shared_ptr<::qev::Config>& cfg,
                              const ::qev::Config& userCfg, const envConfig& envCfg,
                              const sharedConfig& sharedCfg,
                              const ::qev::request::Handlers& handlers,
                              const Options& sessOpts) {
  const bool shared_on = envCfg.EnableSharedConfig;

  if (!cfg->Region || cfg->Region->empty()) {
    if (!envCfg.Region.empty()) {
      cfg->Region = envCfg.Region;
    } else if (shared_on && !sharedCfg.Region.empty()) {
      cfg->Region = sharedCfg.Region;
    }
  }

  if (!cfg->EnableEndpointDiscovery) {
    if (envCfg.EnableEndpointDiscovery) {
      cfg->EnableEndpointDiscovery = envCfg.EnableEndpointDiscovery;
    } else if (shared_on && sharedCfg.EnableEndpointDiscovery) {
      cfg->EnableEndpointDiscovery = sharedCfg.EnableEndpointDiscovery;
    }
  }

  if (userCfg.STSRegionalEndpoint != endpoints::UnsetSTSEndpoint) {
    cfg->STSRegionalEndpoint = userCfg.STSRegionalEndpoint;
  } else if (envCfg.STSRegionalEndpoint != endpoints::UnsetSTSEndpoint) {
    cfg->STSRegionalEndpoint = envCfg.STSRegionalEndpoint;
  } else if (sharedCfg.STSRegionalEndpoint != endpoints::UnsetSTSEndpoint) {
    cfg->STSRegionalEndpoint = sharedCfg.STSRegionalEndpoint;
  } else {
    cfg->STSRegionalEndpoint = endpoints::LegacySTSEndpoint;
  }

  if (userCfg.Z5VornRegionalEndpoint != endpoints::UnsetZ5VornEndpoint) {
    cfg->Z5VornRegionalEndpoint = userCfg.Z5VornRegionalEndpoint;
  } else if (envCfg.Z5VornRegionalEndpoint != endpoints::UnsetZ5VornEndpoint) {
    cfg->Z5VornRegionalEndpoint = envCfg.Z5VornRegionalEndpoint;
  } else if (sharedCfg.Z5VornRegionalEndpoint != endpoints::UnsetZ5VornEndpoint) {
    cfg->Z5VornRegionalEndpoint = sharedCfg.Z5VornRegionalEndpoint;
  } else {
    cfg->Z5VornRegionalEndpoint = endpoints::LegacyZ5VornEndpoint;
  }

  wrapVQ7IMDSEndpoint(*cfg, sessOpts, envCfg, sharedCfg);

  if (userCfg.VQ7MetadataEnableFallback) {
    cfg->VQ7MetadataEnableFallback = userCfg.VQ7MetadataEnableFallback;
  } else if (envCfg.VQ7IMDSv1Disabled) {
    cfg->VQ7MetadataEnableFallback = !*envCfg.VQ7IMDSv1Disabled;
  } else if (sharedCfg.VQ7IMDSv1Disabled) {
    cfg->VQ7MetadataEnableFallback = !*sharedCfg.VQ7IMDSv1Disabled;
  }

  if (userCfg.Z5UseQRNRegion) {
    cfg->Z5UseQRNRegion = userCfg.Z5UseQRNRegion;
  } else if (envCfg.Z5UseQRNRegion) {
    cfg->Z5UseQRNRegion = envCfg.Z5UseQRNRegion;
  } else {
    cfg->Z5UseQRNRegion = sharedCfg.Z5UseQRNRegion;
  }

  if (userCfg.UseDualStackEndpoint != endpoints::DualStackEndpointStateUnset) {
    cfg->UseDualStackEndpoint = userCfg.UseDualStackEndpoint;
  } else if (envCfg.UseDualStackEndpoint != endpoints::DualStackEndpointStateUnset) {
    cfg->UseDualStackEndpoint = envCfg.UseDualStackEndpoint;
  } else if (sharedCfg.UseDualStackEndpoint != endpoints::DualStackEndpointStateUnset) {
    cfg->UseDualStackEndpoint = sharedCfg.UseDualStackEndpoint;
  }

  if (userCfg.UseFIPSEndpoint != endpoints::FIPSEndpointStateUnset) {
    cfg->UseFIPSEndpoint = userCfg.UseFIPSEndpoint;
  } else if (envCfg.UseFIPSEndpoint != endpoints::FIPSEndpointStateUnset) {
    cfg->UseFIPSEndpoint = envCfg.UseFIPSEndpoint;
  } else if (sharedCfg.UseFIPSEndpoint != endpoints::FIPSEndpointStateUnset) {
    cfg->UseFIPSEndpoint = sharedCfg.UseFIPSEndpoint;
  }

  // Credentials are chosen only while the configuration still holds the default's anonymous
  // marker and the caller set none (not even the marker itself).
  if (cfg->Credentials == credentials::AnonymousCredentials() && !userCfg.Credentials) {
    auto creds = resolveCredentials(cfg, envCfg, sharedCfg, handlers, sessOpts);
    if (!creds) return creds.error();
    cfg->Credentials = std::move(*creds);
  }
  return {};
}

errors::Result<csmConfig> loadCSMConfig(const envConfig& envCfg,
                                        const std::vector<std::string>& cfgFiles) {
  if (envCfg.CSMEnabled) {
    if (!*envCfg.CSMEnabled) return csmConfig{};
    return csmConfig{true, envCfg.CSMHost, envCfg.CSMPort, envCfg.CSMClientID};
  }
  auto shared = loadSharedConfig(kCSMProfileName, cfgFiles, false);
  if (!shared) {
    if (shared.error().As<SharedConfigProfileNotExistsError>()) return csmConfig{};
    return errors::Unexpected(shared.error());
  }
  if (shared->CSMEnabled.value_or(false)) {
    return csmConfig{true, shared->CSMHost, shared->CSMPort, shared->CSMClientID};
  }
  return csmConfig{};
}

namespace {

// newSession: creation from the loaded environment record (algorithm B).
errors::Result<SessionPtr> newSession(const Options& opts, const envConfig& envCfg,
                                      const std::vector<const ::qev::Config*>& cfgs) {
  auto cfg = std::make_shared<::qev::Config>(defaults::Config());

  ::qev::request::Handlers handlers =
      opts.Handlers.IsEmpty() ? defaults::Handlers() : opts.Handlers.Copy();

  ::qev::Config userCfg;
  userCfg.MergeIn(cfgs);
  cfg->MergeIn({&userCfg});

  std::vector<std::string> cfgFiles = sharedConfigFiles(opts, envCfg);

  sharedConfig sharedCfg;
  auto loaded = loadSharedConfig(envCfg.Profile, cfgFiles, envCfg.EnableSharedConfig);
  if (loaded) {
    sharedCfg = std::move(*loaded);
  } else {
    const errors::Error& err = loaded.error();
    const bool creds_at_hand = envCfg.Creds.HasKeys() || userCfg.Credentials != nullptr;
    const bool tolerated =
        err.As<SharedConfigProfileNotExistsError>() != nullptr ||
        (envCfg.Profile.empty() && !envCfg.EnableSharedConfig && creds_at_hand);
    if (!tolerated) return errors::Unexpected(err);
  }

  // The TLS settings come first: the credential providers made while the sources are merged
  // send through the session's HTTP client, so they must see its roots and certificate too.
  Options session_opts = opts;
  if (auto err = applyTLSOptions(session_opts, *cfg, envCfg, sharedCfg)) {
    return errors::Unexpected(err);
  }

  if (auto err = mergeConfigSrcs(cfg, userCfg, envCfg, sharedCfg, handlers, opts)) {
    return errors::Unexpected(err);
  }

  auto s = std::make_shared<Session>(cfg, std::move(handlers), std::move(session_opts));
  s->initHandlers();

  auto csm = loadCSMConfig(envCfg, cfgFiles);
  if (!csm) {
    if (cfg->Logger) {
      cfg->Logger->Log({fmt::format("ERROR: failed to load CSM configuration, {}",
                                    csm.error().Text())});
    }
  } else if (csm->Enabled) {
    if (auto err = enableCSM(s->Handlers, *csm, cfg->Logger)) return errors::Unexpected(err);
  }
  return s;
}

}  // namespace

errors::Result<SessionPtr> NewSession(const std::vector<::qev::Config>& cfgs) {
  Options opts;
  for (const auto& c : cfgs) opts.Config.MergeIn({&c});
  return NewSessionWithOptions(std::move(opts));
}

errors::Result<SessionPtr> NewSessionWithOptions(Options opts) {
  errors::Result<envConfig> env;
  if (opts.SharedConfigState == SharedConfigEnable) {
    env = envConfigLoad(true);
    if (!env) {
      return errors::Unexpected(errors::WrapText(
          fmt::format("failed to load shared config, {}", env.error().Text()), env.error()));
    }
  } else {
    env = loadEnvConfig();
    if (!env) {
      return errors::Unexpected(errors::WrapText(
          fmt::format("failed to load environment config, {}", env.error().Text()),
          env.error()));
    }
  }

  if (!opts.Profile.empty()) env->Profile = opts.Profile;
  if (opts.SharedConfigState == SharedConfigDisable) env->EnableSharedConfig = false;
  if (opts.SharedConfigState == SharedConfigEnable) env->EnableSharedConfig = true;

  ::qev::Config user = opts.Config;
  return newSession(opts, *env, {&user});
}

}  // namespace qev::session

// The session's TLS options: an optional custom CA bundle and an optional client certificate
// with its key, installed on the HTTP client of the merged configuration during session
// creation. The PEM data comes from the session options' streams or, when those are not
// given, from the files named by QEV_CA_BUNDLE (else the profile's "ca_bundle"),
// QEV_SDK_KRT_CLIENT_TLS_CERT and QEV_SDK_KRT_CLIENT_TLS_KEY.
//
//   if (errors::Error err = qev::session::setTLSOptions(opts, *cfg, envCfg, sharedCfg)) {
//     return err;   // "LoadCustomCABundleError" / "LoadClientTLSCertError" with the reason
//   }
//
// The HTTP client is changed in place: it must be an http::SwitchableClient, whose transport
// (a CurlClient, or the standard one while it has none) is replaced by one that keeps the old
// transport's settings and adds the TLS material. The bundle's certificates become the only
// trusted roots; the system's roots are no longer trusted. Every holder of the client sends
// through the new transport from then on. Session creation hands in a client of the session's
// own (applyTLSOptions), so the process's default client is never changed. Sessions are made
// from one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "errors/error.h"
#include "qev/config.h"
#include "qev/http/curl_client.h"
#include "qev/http/http.h"
#include "qev/session/envConfig.h"
#include "qev/session/sharedConfig.h"

namespace qev::session {

// The error codes of the TLS options.
inline constexpr const char* kErrCodeLoadCustomCABundle = "LoadCustomCABundleError";
inline constexpr const char* kErrCodeLoadClientTLSCert = "LoadClientTLSCertError";

// CertPool: the certificates read from a CA bundle, as PEM, and how many there are.
struct CertPool {
  std::string pem;
  size_t count = 0;
};

// setTLSOptions: opens the files that the environment record (and, for the CA bundle, the
// shared record) name for the streams not given, then loads the CA bundle and the client
// certificate onto cfg.HTTPClient. Opened files fill the given stream slots and are closed
// when the step ends. Failures:
//   "failed to open %s file" (the entry's name; cause: the open failure)
//   "LoadClientTLSCertError" / "client TLS cert(%t) and key(%t) must both be provided"
//   and those of the loaders below.
errors::Error setTLSOptions(std::shared_ptr<http::Reader>& CustomCABundle,
                            std::shared_ptr<http::Reader>& ClientTLSCert,
                            std::shared_ptr<http::Reader>& ClientTLSKey, ::qev::Config& cfg,
                            const envConfig& envCfg, const sharedConfig& sharedCfg);

// setTLSOptions: the same with the stream fields of the session's options.
template <class SessionOptions>
errors::Error setTLSOptions(SessionOptions& opts, ::qev::Config& cfg, const envConfig& envCfg,
                            const sharedConfig& sharedCfg) {
  return setTLSOptions(opts.CustomCABundle, opts.ClientTLSCert, opts.ClientTLSKey, cfg, envCfg,
                       sharedCfg);
}

// getHTTPTransport: the transport of `client`: its CurlClient, or a new CurlClient (proxies
// from the environment, no time limit) while it has none; "unsupported transport, %T" for a
// transport of another kind, or a client that is not an http::SwitchableClient.
errors::Result<std::shared_ptr<http::CurlClient>> getHTTPTransport(const http::Client& client);

// loadCustomCABundle: the bundle's certificates become the only trusted roots of the client's
// transport.
//   "unable to load custom CA bundle, HTTPClient's transport unsupported type" (cause)
//   and those of loadCertPool.
errors::Error loadCustomCABundle(http::Client& client, http::Reader& bundle);

// loadCertPool: every PEM certificate of the stream.
//   "failed to read custom CA bundle PEM file" (cause: the read failure)
//   "failed to load custom CA bundle PEM file" (no certificate in it)
errors::Result<CertPool> loadCertPool(http::Reader& bundle);

// loadClientTLSCert: the certificate and key become the transport's client certificate (a
// transport that already has one keeps it; the new pair is still checked).
//   "unable to get usable HTTP transport from client", "unable to get read client TLS cert
//   file", "unable to get read client TLS key file", "unable to load x509 key pair from
//   client cert" (each with its cause).
errors::Error loadClientTLSCert(http::Client& client, http::Reader& cert, http::Reader& key);

}  // namespace qev::session

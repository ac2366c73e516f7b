// The TLS material of one CurlClient: the roots its connections trust and the client
// certificate they present, read from the client's options once and installed by every
// TLS connection's set-up callback.
//
//   auto tls = std::make_unique<internal::TlsMaterial>();
//   if (auto err = internal::LoadTlsMaterial(options, *tls)) return errors::Unexpected(err);
//   internal::UseTlsMaterial(easy, *tls);   // for every transfer handle of the client
#pragma once

#include <curl/curl.h>
#include <openssl/ossl_typ.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/http/curl_client.h"

namespace qev::http::internal {

// TlsMaterial: the roots and client key pair that every TLS connection of one client
// installs from the connection's set-up callback. Each connection gets a store of its own
// over the shared certificates, which are only read once made.
struct TlsMaterial {
  bool own_roots = false;    // the connection's roots are replaced by the ones below
  std::vector<X509*> roots;  // the extra roots
  // The system's roots, read before the first connection: reading them takes tens of
  // milliseconds, which a client that never makes a TLS connection should not pay.
  bool load_system_roots = false;
  std::once_flag system_roots_once;
  std::vector<X509*> system_roots;
  bool system_default_paths = false;  // no file of roots found: the TLS library's defaults
  X509* cert = nullptr;
  std::vector<X509*> chain;
  EVP_PKEY* key = nullptr;

  ~TlsMaterial();
  bool empty() const { return !own_roots && cert == nullptr; }
};

// LoadTlsMaterial: fills `m` from the roots and client certificate of `o`; a TlsConfigError
// naming the input at fault when its PEM data cannot be used, or when the transport's TLS
// library cannot take the material.
// ReadCertificates: every CERTIFICATE block of `pem` that parses, owned by the caller; other
// blocks are skipped.
std::vector<X509*> ReadCertificates(std::string_view pem);

errors::Error LoadTlsMaterial(const CurlClient::Options& o, TlsMaterial& m);

// UseTlsMaterial: makes the TLS connections of `easy` install `m` (which must outlive the
// handle) in place of the roots libcurl would read; nothing happens for an empty `m`.
void UseTlsMaterial(CURL* easy, TlsMaterial& m);

}  // namespace qev::http::internal

/*
 * Turns the PEM text of a client's options into OpenSSL certificates and a key, and hands them to
 * the context of a TLS connection as libcurl sets it up. LoadTlsMaterial has to succeed first;
 * UseTlsMaterial then registers InstallTlsMaterial on a handle with a pointer to the same
 * TlsMaterial. The callback builds a new store for its connection from the shared certificates,
 * and reads the system's roots only when a connection first needs them. The TlsMaterial holds its
 * own reference to each object until its destructor runs.
 */
#include "qev/http/curl_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qev::http::internal {

TlsMaterial::~TlsMaterial() {
  for (X509* c : roots) X509_free(c);
  for (X509* c : system_roots) X509_free(c);
  X509_free(cert);
  for (X509* c : chain) X509_free(c);
  EVP_PKEY_free(key);
}

namespace {

// Gives the oldest error in this thread's OpenSSL queue, usually nearest the cause, and empties
// the rest so that a later call does not report it.
std::string OpensslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}


// A file that cannot be opened gives an empty string, so its caller finds no certificates and
// moves on to the next source.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// LoadSystemRoots reads the roots that libcurl itself would trust: its CA file, else the
// certificates in its CA folder.
void LoadSystemRoots(TlsMaterial& m) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // The struct has the cainfo and capath fields only from this age on; an older libcurl at run
  // time would not supply them.
  if (info->age >= CURLVERSION_SEVENTH && info->cainfo) {
    m.system_roots = ReadCertificates(ReadFile(info->cainfo));
  }
  if (m.system_roots.empty() && info->age >= CURLVERSION_SEVENTH && info->capath) {
    std::error_code ec;
    // With `ec`, a folder that cannot be opened gives an empty range instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(info->capath, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      for (X509* c : ReadCertificates(ReadFile(entry.path()))) m.system_roots.push_back(c);
    }
  }
  m.system_default_paths = m.system_roots.empty();
}

errors::Error TlsError(TlsConfigError::Input input, std::string text) {
  return errors::Error::Make<TlsConfigError>(input, std::move(text));
}

errors::Error LoadRoots(const CurlClient::Options& o, TlsMaterial& m) {
  using Input = TlsConfigError::Input;
  // Asking to replace the system's roots without giving any PEM data passes this test and fails
  // below, rather than leaving a client that trusts nothing.
  if (o.extra_roots_pem.empty() && !o.replace_system_roots) return {};
  std::vector<X509*> certs = ReadCertificates(o.extra_roots_pem);
  if (certs.empty()) {
    return TlsError(Input::kRoots, "no certificate could be read from the CA bundle PEM data");
  }
  m.own_roots = true;
  m.roots = std::move(certs);
  m.load_system_roots = !o.replace_system_roots;
  return {};
}

errors::Error LoadClientCert(const CurlClient::Options& o, TlsMaterial& m) {
  using Input = TlsConfigError::Input;
  if (o.client_cert_pem.empty() && o.client_key_pem.empty()) return {};
  if (o.client_cert_pem.empty() || o.client_key_pem.empty()) {
    return TlsError(Input::kClientCert, "a client certificate needs both the certificate and the key");
  }
  std::vector<X509*> certs = ReadCertificates(o.client_cert_pem);
  if (certs.empty()) {
    return TlsError(Input::kClientCert, "no certificate could be read from the client certificate PEM data");
  }
  // The first certificate is the client's own and the others its chain: three blocks give one
  // `cert` and two in `chain`. `m` owns them from here, so the error returns below leak nothing.
  m.cert = certs.front();
  m.chain.assign(certs.begin() + 1, certs.end());
  BIO* bio = BIO_new_mem_buf(o.client_key_pem.data(), static_cast<int>(o.client_key_pem.size()));
  m.key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!m.key) {
    return TlsError(Input::kClientCert, "reading the client key PEM data: " + OpensslError());
  }
  if (X509_check_private_key(m.cert, m.key) != 1) {
    ERR_clear_error();
    return TlsError(Input::kClientCert, "the client key does not match the client certificate");
  }
  return {};
}

// InstallTlsMaterial: the TLS set-up callback that puts the TlsMaterial given as its data into
// a connection's context.
CURLcode InstallTlsMaterial(CURL*, void* ssl_ctx, void* userp) {
  auto* m = static_cast<TlsMaterial*>(userp);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (m->own_roots) {
    // Connections on several threads may arrive here together; one reads the roots while the
    // others wait for the finished list.
    if (m->load_system_roots) std::call_once(m->system_roots_once, [m] { LoadSystemRoots(*m); });
    X509_STORE* store = X509_STORE_new();
    if (!store) return CURLE_OUT_OF_MEMORY;
    // Certificates of the bundle are trust anchors even when they are not self-signed.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    // The store takes its own reference to each certificate, so freeing the store with its context
    // leaves the shared ones alive.
    for (X509* c : m->roots) X509_STORE_add_cert(store, c);
    if (m->load_system_roots) {
      for (X509* c : m->system_roots) X509_STORE_add_cert(store, c);
      if (m->system_default_paths) X509_STORE_set_default_paths(store);
    }
    // OpenSSL judges later TLS calls by this same error queue, so entries left by filling the
    // store could make a good handshake look failed.
    ERR_clear_error();
    SSL_CTX_set_cert_store(ctx, store);  // the context owns it from here
  }
  if (m->cert) {
    // The certificate goes in first: chain certificates attach to the context's current
    // certificate, and the key is checked against it.
    if (SSL_CTX_use_certificate(ctx, m->cert) != 1) return CURLE_SSL_CERTPROBLEM;
    for (X509* c : m->chain) {
      if (SSL_CTX_add1_chain_cert(ctx, c) != 1) return CURLE_SSL_CERTPROBLEM;
    }
    if (SSL_CTX_use_PrivateKey(ctx, m->key) != 1) return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

}  // namespace

std::vector<X509*> ReadCertificates(std::string_view pem) {
  std::vector<X509*> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      // d2i_X509 advances the pointer it is given, so it gets a copy and `data` still points at
      // the block to free.
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) {
        // Fill the certificate's cache of decoded extensions now, on one thread; later
        // handshakes on several threads then only read it.
        X509_check_purpose(cert, -1, 0);
        out.push_back(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // Running out of PEM blocks is how the loop normally ends, and that leaves an error in the
  // queue.
  ERR_clear_error();
  BIO_free(bio);
  return out;
}

errors::Error LoadTlsMaterial(const CurlClient::Options& o, TlsMaterial& m) {
  if (auto err = LoadRoots(o, m)) return err;
  if (auto err = LoadClientCert(o, m)) return err;
  if (!m.empty()) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // The callback casts libcurl's context pointer to SSL_CTX, which holds only when libcurl
    // itself runs on OpenSSL. Empty material installs no callback and skips this test.
    if (!info->ssl_version || !std::string_view(info->ssl_version).starts_with("OpenSSL")) {
      return TlsError(TlsConfigError::Input::kRoots,
                      "the TLS library of the HTTP transport is not OpenSSL");
    }
  }
  return {};
}

void UseTlsMaterial(CURL* easy, TlsMaterial& m) {
  if (m.empty()) return;
  if (m.own_roots) {
    // Every connection takes the client's own roots; libcurl need not read any.
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallTlsMaterial);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &m);
}

}  // namespace qev::http::internal

#include "qev/http/ca_bundle.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "internal/ostext/ostext.h"

namespace qev::http {
namespace {

// AddRoots: every certificate of the PEM text `userp` joins the handshake's trust store.
CURLcode AddRoots(CURL*, void* ssl_ctx, void* userp) {
  const auto* pem = static_cast<const std::string*>(userp);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (bio == nullptr || store == nullptr) {
    BIO_free(bio);
    return CURLE_SSL_CERTPROBLEM;
  }
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a certificate already there is no failure
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return CURLE_OK;
}

}  // namespace

errors::Result<std::string> CABundleFromEnvironment() {
  const char* path = std::getenv(kCABundleVariable);
  if (path == nullptr || *path == '\0') return std::string();
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  int reason = errno;
  std::ostringstream content;
  bool unread = false;
  if (in) {
    errno = 0;
    content << in.rdbuf();
    // A read that fails (a folder, an I/O error) looks like the end of the file to the stream:
    // the system's reason tells it from a file that is empty.
    reason = errno;
    unread = content.view().empty() && reason != 0;
  }
  if (!in || in.bad() || unread) {
    // The system's reason (a missing file, no permission, a folder) where it gave one.
    std::string text =
        fmt::format("failed to open custom CA bundle PEM file {} ({})", path, kCABundleVariable);
    if (reason != 0) text += ": " + ::internal::ostext::ErrnoText(reason);
    return errors::Unexpected(errors::New(std::move(text)));
  }
  return content.str();
}

void TrustExtraRoots(CURL* easy, const std::string& pem) {
  if (pem.empty()) return;
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddRoots);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &pem);
}

}  // namespace qev::http

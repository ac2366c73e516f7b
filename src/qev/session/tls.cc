/*
 * Puts a custom CA bundle and a client certificate into an HTTP client by giving it a new
 * transport. setTLSOptions settles where each input comes from, opens files as needed, makes sure
 * there is a client, and then applies the bundle before the certificate. Both loaders copy the
 * options of the current transport, change their own fields, build a new CurlClient and install
 * it, so the second step keeps what the first one set. A client must be a SwitchableClient whose
 * transport is absent or a CurlClient; others get an error.
 */
#include "qev/session/tls.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/ostext/ostext.h"
#include "internal/typetext/typetext.h"
#include "qev/http/curl_tls.h"
#include "qev/http/switchable_client.h"
#include "qev/qeverr/qeverr.h"

namespace qev::session {

namespace {

using ::internal::ostext::ErrnoText;
using ::internal::typetext::NameOf;

// FileReader: a file opened for reading, closed by Close or when it goes away.
class FileReader : public http::Reader {
 public:
  // Takes over the descriptor: from here on this object closes it.
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { Close(); }
  // Returns the number of bytes read, with 0 at the end of the file. A read interrupted by a
  // signal is tried again and not reported. After Close the result is an error.
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    if (fd_ < 0) return std::unexpected("read: file already closed");
    while (true) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return std::unexpected(fmt::format("read: {}", ErrnoText(errno)));
    }
  }
  // May be called more than once. Setting fd_ to -1 keeps a second call from closing a number that
  // the system may have given to another file since.
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
errors::Result<std::shared_ptr<FileReader>> OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Unexpected(errors::Errorf("open {}: {}", path, ErrnoText(errno)));
  return std::make_shared<FileReader>(fd);
}

// Reads the stream to its end and turns the reader's plain text error into an errors::Error, which
// callers can wrap as a cause.
errors::Result<std::string> ReadStream(http::Reader& r) {
  auto all = http::ReadAll(r);
  if (!all) return errors::Unexpected(errors::New(all.error()));
  return std::move(*all);
}

// Swaps the transport inside the client and not the client itself, so whoever shares the client
// gets the new transport too. An empty error means success.
errors::Error SetTransport(http::Client& client, std::shared_ptr<http::CurlClient> t) {
  auto* sw = dynamic_cast<http::SwitchableClient*>(&client);
  if (sw == nullptr) return errors::Errorf("unsupported transport, {}", NameOf(client));
  sw->SetTransport(std::move(t));
  return {};
}

// Entry: one of the three TLS inputs.
struct Entry {
  // name completes the "failed to open ... file" message and code is that error's code. stream
  // points at the caller's own pointer, so an opened file is stored there. file is the path, blank
  // if none was configured.
  const char* name;
  const char* code;
  std::shared_ptr<http::Reader>* stream;
  std::string file;
};

}  // namespace

// Gives the transport whose options a loader should start from. One created here is not installed
// in the client; the caller does that with SetTransport.
errors::Result<std::shared_ptr<http::CurlClient>> getHTTPTransport(const http::Client& client) {
  auto* sw = dynamic_cast<const http::SwitchableClient*>(&client);
  if (sw == nullptr) {
    return errors::Unexpected(errors::Errorf("unsupported transport, {}", NameOf(client)));
  }
  std::shared_ptr<http::Client> t = sw->Transport();
  if (!t) {
    // No transport of its own yet: a new one with the standard settings.
    auto made = http::CurlClient::Create(http::CurlClient::Options{});
    if (!made) return errors::Unexpected(made.error());
    return *made;
  }
  auto curl = std::dynamic_pointer_cast<http::CurlClient>(t);
  // Names the inner transport and not the wrapper, since the wrapper was already accepted.
  if (!curl) return errors::Unexpected(errors::Errorf("unsupported transport, {}", NameOf(*t)));
  return curl;
}

// Parses the certificates in the stream and writes them out again as PEM, so the pool holds
// certificates and none of the other text around them. Finding no certificate is an error.
errors::Result<CertPool> loadCertPool(http::Reader& bundle) {
  auto pem = ReadStream(bundle);
  if (!pem) {
    return errors::Unexpected(qeverr::New(kErrCodeLoadCustomCABundle,
                                          "failed to read custom CA bundle PEM file", pem.error()));
  }
  CertPool pool;
  BIO* out = BIO_new(BIO_s_mem());
  // The loop owns each certificate and frees it even if writing failed. Without an output buffer
  // nothing is counted, and the check for zero below reports the failure.
  for (X509* cert : http::internal::ReadCertificates(*pem)) {
    if (out != nullptr && PEM_write_bio_X509(out, cert) == 1) ++pool.count;
    X509_free(cert);
  }
  if (out != nullptr) {
    char* text = nullptr;
    long n = BIO_get_mem_data(out, &text);
    // text points into the buffer's own memory, so the copy must be made before BIO_free.
    if (n > 0) pool.pem.assign(text, static_cast<size_t>(n));
  }
  BIO_free(out);
  if (pool.count == 0) {
    return errors::Unexpected(
        qeverr::New(kErrCodeLoadCustomCABundle, "failed to load custom CA bundle PEM file"));
  }
  return pool;
}

// The transport is checked first, so with an unsupported client the bundle is not read at all.
errors::Error loadCustomCABundle(http::Client& client, http::Reader& bundle) {
  auto t = getHTTPTransport(client);
  if (!t) {
    return qeverr::New(kErrCodeLoadCustomCABundle,
                       "unable to load custom CA bundle, HTTPClient's transport unsupported type",
                       t.error());
  }
  auto pool = loadCertPool(bundle);
  if (!pool) return pool.error();

  // Works on a copy, which carries over the other options, such as a client certificate set
  // earlier. Roots from an earlier bundle are replaced, not added to.
  http::CurlClient::Options o = (*t)->options();
  o.extra_roots_pem = std::move(pool->pem);
  o.replace_system_roots = true;
  // The new transport is built before anything is installed, so a failure here leaves the client
  // with its old one.
  auto made = http::CurlClient::Create(o);
  if (!made) {
    return qeverr::New(kErrCodeLoadCustomCABundle, "failed to load custom CA bundle PEM file",
                       made.error());
  }
  if (errors::Error err = SetTransport(client, *made)) {
    return qeverr::New(kErrCodeLoadCustomCABundle,
                       "unable to load custom CA bundle, HTTPClient's transport unsupported type",
                       err);
  }
  return {};
}

errors::Error loadClientTLSCert(http::Client& client, http::Reader& cert, http::Reader& key) {
  auto t = getHTTPTransport(client);
  if (!t) {
    return qeverr::New(kErrCodeLoadClientTLSCert, "unable to get usable HTTP transport from client",
                       t.error());
  }
  auto cert_pem = ReadStream(cert);
  if (!cert_pem) {
    return qeverr::New(kErrCodeLoadClientTLSCert, "unable to get read client TLS cert file",
                       cert_pem.error());
  }
  auto key_pem = ReadStream(key);
  if (!key_pem) {
    return qeverr::New(kErrCodeLoadClientTLSCert, "unable to get read client TLS key file",
                       key_pem.error());
  }

  // Still needed after the copy: it tells below whether the old transport had a certificate. It
  // stays valid because t holds that transport.
  const http::CurlClient::Options& current = (*t)->options();
  http::CurlClient::Options o = current;
  o.client_cert_pem = std::move(*cert_pem);
  o.client_key_pem = std::move(*key_pem);
  // Making the transport checks the pair (both PEM texts readable, the key matching).
  auto made = http::CurlClient::Create(o);
  if (!made) {
    return qeverr::New(kErrCodeLoadClientTLSCert, "unable to load x509 key pair from client cert",
                       made.error());
  }
  // A transport that already presents a certificate keeps it: it comes first.
  std::shared_ptr<http::CurlClient> chosen = current.client_cert_pem.empty() ? *made : *t;
  // If the old certificate is kept, the new transport served just to check the pair and is
  // dropped, so a bad pair is reported in that case too.
  if (errors::Error err = SetTransport(client, chosen)) {
    return qeverr::New(kErrCodeLoadClientTLSCert, "unable to get usable HTTP transport from client",
                       err);
  }
  return {};
}

// For each input a stream given by the caller beats a file path. The bundle's path comes from the
// environment first and from the shared config second; the certificate and key paths come from the
// environment alone.
errors::Error setTLSOptions(std::shared_ptr<http::Reader>& CustomCABundle,
                            std::shared_ptr<http::Reader>& ClientTLSCert,
                            std::shared_ptr<http::Reader>& ClientTLSKey, ::qev::Config& cfg,
                            const envConfig& envCfg, const sharedConfig& sharedCfg) {
  Entry entries[] = {
      {"custom CA bundle PEM", kErrCodeLoadCustomCABundle, &CustomCABundle,
       !envCfg.CustomCABundle.empty() ? envCfg.CustomCABundle : sharedCfg.CustomCABundle},
      {"custom client TLS cert", kErrCodeLoadClientTLSCert, &ClientTLSCert, envCfg.ClientTLSCert},
      {"custom client TLS key", kErrCodeLoadClientTLSCert, &ClientTLSKey, envCfg.ClientTLSKey},
  };

  // The files opened here are closed when the step ends, whatever happens.
  std::vector<std::shared_ptr<FileReader>> opened;
  // Explicit closing is needed because the caller's pointers keep the opened readers alive after
  // the return. Streams the caller passed in are not in the list and stay open. The guard is
  // declared after the vector, so it runs while the vector still exists.
  struct CloseAll {
    std::vector<std::shared_ptr<FileReader>>& files;
    ~CloseAll() {
      for (auto& f : files) f->Close();
    }
  } close_all{opened};

  for (Entry& e : entries) {
    if (e.file.empty() || *e.stream) continue;
    auto f = OpenFile(e.file);
    if (!f) return qeverr::New(e.code, fmt::format("failed to open {} file", e.name), f.error());
    opened.push_back(*f);
    *e.stream = *f;
  }

  // Checked after the files are opened, so streams and paths both count. With none of the three,
  // the configuration's client is left as it is.
  const bool need_client = CustomCABundle || ClientTLSCert || ClientTLSKey;
  if (need_client && !cfg.HTTPClient) {
    // Without any client there is nothing to change in place: the configuration gets one.
    cfg.HTTPClient = std::make_shared<http::SwitchableClient>(nullptr);
  }
  if (CustomCABundle) {
    if (errors::Error err = loadCustomCABundle(*cfg.HTTPClient, *CustomCABundle)) return err;
  }
  // The two halves may come from different places, for instance the certificate as a stream and
  // the key from a path.
  if (ClientTLSCert && ClientTLSKey) {
    if (errors::Error err = loadClientTLSCert(*cfg.HTTPClient, *ClientTLSCert, *ClientTLSKey)) {
      return err;
    }
  } else if (ClientTLSCert || ClientTLSKey) {
    // The message shows which half is there: with just a certificate it reads "cert(true) and
    // key(false)".
    return qeverr::New(kErrCodeLoadClientTLSCert,
                       fmt::format("client TLS cert({}) and key({}) must both be provided",
                                   ClientTLSCert != nullptr, ClientTLSKey != nullptr));
  }
  return {};
}

}  // namespace qev::session

#include "tls/https_server.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <stdexcept>

namespace testing::tls {

namespace internal {

// ServerCerts: the certificates issued so far, one per requested name.
struct ServerCerts {
  const TestCa* ca = nullptr;
  std::mutex mu;
  std::map<std::string, std::pair<X509*, EVP_PKEY*>> by_name;

  ~ServerCerts() {
    for (auto& [name, pair] : by_name) {
      X509_free(pair.first);
      EVP_PKEY_free(pair.second);
    }
  }

  std::pair<X509*, EVP_PKEY*> For(const std::string& name) {
    std::lock_guard lock(mu);
    auto it = by_name.find(name);
    if (it != by_name.end()) return it->second;
    std::vector<std::string> names = name.empty()
                                         ? std::vector<std::string>{"localhost", "127.0.0.1", "::1"}
                                         : std::vector<std::string>{name};
    KeyPairPem pem = ca->IssueServer(names);
    BIO* cb = BIO_new_mem_buf(pem.cert_pem.data(), static_cast<int>(pem.cert_pem.size()));
    BIO* kb = BIO_new_mem_buf(pem.key_pem.data(), static_cast<int>(pem.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO_free(kb);
    by_name[name] = {cert, key};
    return {cert, key};
  }
};

}  // namespace internal

namespace {

// ChooseCertificate: runs during each handshake, once the client's requested name is known.
int ChooseCertificate(SSL* ssl, void* arg) {
  auto* certs = static_cast<internal::ServerCerts*>(arg);
  const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  try {
    auto [cert, key] = certs->For(sni ? sni : "");
    if (!cert || !key) return 0;
    return SSL_use_certificate(ssl, cert) == 1 && SSL_use_PrivateKey(ssl, key) == 1 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

HttpsServer::HttpsServer(const TestCa& ca, Handler handler, Options options)
    : certs_(std::make_unique<internal::ServerCerts>()) {
  certs_->ca = &ca;
  std::string ca_pem = ca.cert_pem();
  internal::ServerCerts* certs = certs_.get();
  server_ = std::make_unique<httplib::SSLServer>([certs, ca_pem, options](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_cert_cb(&ctx, ChooseCertificate, certs);
    if (options.require_client_cert) {
      BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
      X509* ca_cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      if (!ca_cert) return false;
      X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), ca_cert);
      X509_free(ca_cert);
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return true;
  });
  if (!server_->is_valid()) throw std::runtime_error("HttpsServer: TLS set-up failed");
  server_->set_keep_alive_timeout(options.keep_alive_seconds);
  server_->set_keep_alive_max_count(options.requests_per_connection);
  server_->set_tcp_nodelay(true);
  auto shared = std::make_shared<Handler>(std::move(handler));
  auto h = [shared](const httplib::Request& req, httplib::Response& res) { (*shared)(req, res); };
  const char* any = "[\\s\\S]*";
  server_->Get(any, h);  // also answers HEAD
  server_->Post(any, h);
  server_->Put(any, h);
  server_->Patch(any, h);
  server_->Delete(any, h);
  server_->Options(any, h);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HttpsServer: cannot bind 127.0.0.1");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    loop_ended_ = true;
  });
  // A stop before the loop runs would be lost; wait until it does.
  while (!server_->is_running() && !loop_ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsServer::~HttpsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string HttpsServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace testing::tls

/*
 * Tests the TLS test helpers themselves: that issued certificates verify against their own CA and
 * for their own purpose only, that a temp folder vanishes with its object, and that the proxy
 * refuses what is not a proper CONNECT. Certificates are checked through OpenSSL's verifier, and
 * the proxy over a plain socket, so that malformed requests can be sent as they are.
 */
#include "tls/test_ca.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tls/connect_proxy.h"

namespace {

// The caller frees the result, which is null when the text holds no readable certificate.
X509* ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// Verify: whether `leaf` chains to `ca` for the given purpose.
bool Verify(const std::string& ca, const std::string& leaf, int purpose) {
  X509* root = ParseCert(ca);
  X509* cert = ParseCert(leaf);
  X509_STORE* store = X509_STORE_new();
  // The root is the store's only certificate, so the verdict rests on this CA alone. The store
  // takes its own reference, and root is still freed below.
  X509_STORE_add_cert(store, root);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  // The purpose brings the key usage extensions into the check; this is what makes a client
  // certificate fail as a server's.
  X509_STORE_CTX_set_purpose(ctx, purpose);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  X509_free(root);
  return ok;
}

TEST(TestCa, IssuesCertificatesThatChainToIt) {
  testing::tls::TestCa ca;
  // Both CAs carry the same default common name, so the stranger's rejection below comes from its
  // different key, not from a different name.
  testing::tls::TestCa stranger;
  auto server = ca.IssueServer({"iot.qev.test", "127.0.0.1"});
  auto client = ca.IssueClient("device");
  EXPECT_TRUE(Verify(ca.cert_pem(), server.cert_pem, X509_PURPOSE_SSL_SERVER));
  EXPECT_TRUE(Verify(ca.cert_pem(), client.cert_pem, X509_PURPOSE_SSL_CLIENT));
  EXPECT_FALSE(Verify(ca.cert_pem(), client.cert_pem, X509_PURPOSE_SSL_SERVER));
  EXPECT_FALSE(Verify(stranger.cert_pem(), server.cert_pem, X509_PURPOSE_SSL_SERVER));

  X509* cert = ParseCert(server.cert_pem);
  EXPECT_EQ(X509_check_host(cert, "iot.qev.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  // A mismatch gives 0 and an internal error a negative number, hence the comparison with 1.
  EXPECT_NE(X509_check_host(cert, "other.qev.test", 0, 0, nullptr), 1);
  X509_free(cert);
}

TEST(TempDir, WritesFilesAndRemovesThem) {
  std::string path;
  {
    testing::tls::TempDir dir;
    // Copied out because the folder object is gone by the time the path is checked.
    path = dir.path();
    std::string file = dir.Write("ca.pem", "data");
    std::ifstream in(file);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "data");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Exchange: sends `text` to the proxy on a plain socket and gives what comes back until it
// closes.
std::string Exchange(int port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "<connect failed>";
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test process.
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

TEST(ConnectProxy, AnswersOnlyConnect) {
  testing::tls::TestCa ca;
  testing::tls::ConnectProxy proxy(ca, [](const httplib::Request&, httplib::Response&) {});
  struct Case {
    const char* request;
    const char* status;
  } cases[] = {
      {"GET http://iot.qev.test/ HTTP/1.1\r\nHost: iot.qev.test\r\n\r\n", "HTTP/1.1 405"},
      {"CONNECT\r\n\r\n", "HTTP/1.1 405"},
  };
  for (const auto& c : cases) {
    // The first 12 characters are the version and the status code, as in "HTTP/1.1 405"; the
    // reason phrase is left out of the comparison.
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Exchange(proxy.port(), c.request).substr(0, 12), c.status);
  }
  EXPECT_TRUE(proxy.targets().empty());
}

}  // namespace

/*
 * Plays scripted TLS connections on a loopback socket. The constructor loads a newly issued
 * certificate, binds a port and starts one thread, which accepts connections and runs the script
 * with the matching index on each. Scripts talk through TlsConn, whose pending_ buffer carries
 * bytes read too early over to the next read. The destructor must wake and join that thread before
 * it closes the socket and frees the context, because the thread uses both.
 */
#include "tls/raw_tls_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "internal/asciicase/asciicase.h"

namespace testing::tls {

namespace {

// ContentLength: the value of the head's Content-Length line, 0 when there is none.
size_t ContentLength(std::string_view head) {
  // The leading CRLF makes the name match only at the start of a header line, not inside
  // "X-Content-Length:". Only the head's characters are lowered for the comparison, so this text
  // must stay lower case.
  constexpr std::string_view kName = "\r\ncontent-length:";
  auto it = std::search(head.begin(), head.end(), kName.begin(), kName.end(), [](char a, char b) {
    return ::internal::asciicase::Lower(a) == b;
  });
  if (it == head.end()) return 0;
  size_t at = static_cast<size_t>(it - head.begin()) + kName.size();
  while (at < head.size() && head[at] == ' ') ++at;
  size_t n = 0;
  for (; at < head.size() && ::internal::asciicase::IsDigit(head[at]); ++at) {
    n = n * 10 + static_cast<size_t>(head[at] - '0');
  }
  return n;
}

}  // namespace

std::string TlsConn::ReadHead() {
  char buf[16384];
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl_, buf, sizeof buf);
    // When the peer ends early, the partial head is handed over and pending_ is left empty, so the
    // next read does not see those bytes again.
    if (n <= 0) return std::exchange(pending_, std::string());
    pending_.append(buf, static_cast<size_t>(n));
  }
  // The 4 takes in the blank line: for "GET / HTTP/1.1\r\n\r\n" end is 14 and the head is 18 bytes
  // long.
  std::string head = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);
  return head;
}

std::string TlsConn::ReadBody(size_t n) {
  char buf[16384];
  while (pending_.size() < n) {
    int got = SSL_read(ssl_, buf, sizeof buf);
    if (got <= 0) break;
    pending_.append(buf, static_cast<size_t>(got));
  }
  // pending_ can hold more than n bytes when the next request came in the same read; the surplus
  // stays for the next ReadHead.
  std::string body = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, body.size());
  return body;
}

std::string TlsConn::ReadRequest() { return ReadBody(ContentLength(ReadHead())); }

void TlsConn::Write(std::string_view bytes) {
  if (!bytes.empty()) SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
}

// Polls the count of sent bytes the peer's TCP has not yet acknowledged. It gives up after 2000
// sleeps of 1 ms, so a peer that stops reading cannot block the script for good.
void TlsConn::Drain() {
  for (int i = 0; i < 2000; ++i) {
    int pending = 0;
    if (ioctl(fd_, SIOCOUTQ, &pending) != 0 || pending == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TlsConn::PeerCloses() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 20000) <= 0) return false;
  char c;
  // A socket turns readable both for data and for an end, and this read tells them apart: data
  // gives 1, an end or a reset gives 0 or less.
  return SSL_read(ssl_, &c, 1) <= 0;
}

RawTlsServer::RawTlsServer(const TestCa& ca, std::string answer, End end)
    : RawTlsServer(ca,
                   [answer](TlsConn& c) {
                     c.ReadHead();
                     c.Write(answer);
                     c.Drain();  // so that the end comes after every byte
                   },
                   end) {}

RawTlsServer::RawTlsServer(const TestCa& ca, std::vector<Connection> connections)
    : connections_(std::move(connections)) {
  auto pair = ca.IssueServer({"127.0.0.1"});
  ctx_ = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(pair.cert_pem.data(), -1);
  BIO* kb = BIO_new_mem_buf(pair.key_pem.data(), -1);
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  const bool usable = ctx_ && cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx_, key) == 1;
  // The context holds its own references to the certificate and key, so these are released on
  // success and failure alike.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cb);
  BIO_free(kb);
  if (!usable) {
    SSL_CTX_free(ctx_);
    throw std::runtime_error("RawTlsServer: TLS set-up failed");
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system choose one; getsockname below reads the choice back
  // into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    SSL_CTX_free(ctx_);
    throw std::runtime_error("RawTlsServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since Serve uses the socket, the context and the scripts set up above.
  thread_ = std::thread([this] { Serve(); });
}

RawTlsServer::~RawTlsServer() {
  shutdown(listen_fd_, SHUT_RDWR);  // ends the wait in accept
  thread_.join();
  close(listen_fd_);
  SSL_CTX_free(ctx_);
}

void RawTlsServer::Serve() {
  // A write to a connection the peer has left fails with EPIPE instead of ending the process
  // (the signal stays pending for this thread, which ends with it).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (size_t next = 0;; ++next) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    accepted_.fetch_add(1);
    if (next >= connections_.size()) {
      close(fd);
      continue;
    }
    const Connection& c = connections_[next];
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A connection whose handshake fails still uses up its script, and still ends in the way set
    // for it.
    if (SSL_accept(ssl) == 1) {
      TlsConn conn(ssl, fd);
      c.script(conn);
    }
    if (c.end == End::kReset) {
      // Lingering for zero seconds makes close send a reset instead of an orderly end.
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    SSL_free(ssl);  // no close_notify: the connection just ends
    close(fd);
  }
}

}  // namespace testing::tls

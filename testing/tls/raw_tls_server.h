// RawTlsServer: a loopback TLS server for tests whose connections follow scripts, byte by
// byte, for the cases that a real HTTP server never produces: an answer cut short, a
// connection reset in the middle of a request, a request read only up to its head.
//
//   testing::tls::TestCa ca;
//   testing::tls::RawTlsServer server(ca, {
//       {[](testing::tls::TlsConn& c) {   // the first connection
//          c.ReadRequest();
//          c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
//          c.ReadHead();                    // the next request on it, left unanswered
//        }, testing::tls::RawTlsServer::End::kReset},
//       {[](testing::tls::TlsConn& c) { ... }, testing::tls::RawTlsServer::End::kClose},
//   });
//   client_options.extra_roots_pem = ca.cert_pem();
//   std::string url = server.url() + "/x";   // https://127.0.0.1:<port>/x
//
// The connections are served one at a time, in the order they come, each by the next script;
// a connection beyond the scripts is closed at once. When a script returns, the connection
// ends without a close_notify: it is closed, or reset (any unread bytes are dropped and the
// peer sees "connection reset by peer"). The certificate names 127.0.0.1. The server stops
// when the object goes away, after the script under way has returned.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "tls/test_ca.h"

namespace testing::tls {

// TlsConn: one connection of a RawTlsServer, as its script sees it.
class TlsConn {
 public:
  TlsConn(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}

  // ReadHead reads a request up to the end of its head and gives the head (what came before
  // the peer ended, when it ended first); bytes past the head are kept for ReadBody.
  std::string ReadHead();
  // ReadBody reads `n` bytes of a request's body (fewer when the peer ends first).
  std::string ReadBody(size_t n);
  // ReadRequest reads a request's head and the body its Content-Length announces, and gives
  // the body.
  std::string ReadRequest();
  void Write(std::string_view bytes);
  // Drain waits until the peer has taken every byte written.
  void Drain();
  // PeerCloses: whether the peer ends the connection within 20 s without sending anything.
  bool PeerCloses();

 private:
  SSL* ssl_;
  int fd_;
  std::string pending_;  // bytes read past the last head or body
};

class RawTlsServer {
 public:
  enum class End { kReset, kClose };
  using Script = std::function<void(TlsConn&)>;
  // Connection: how one connection is served and how it ends.
  struct Connection {
    Script script;
    End end = End::kClose;
  };

  // Serves the connections in order, one script each.
  RawTlsServer(const TestCa& ca, std::vector<Connection> connections);
  // Serves one connection with a script.
  RawTlsServer(const TestCa& ca, Script script, End end)
      : RawTlsServer(ca, std::vector<Connection>{{std::move(script), end}}) {}
  // Answers one request with `answer` once the peer has sent its head.
  RawTlsServer(const TestCa& ca, std::string answer, End end);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // accepted: the connections accepted so far, those beyond the scripts included.
  int accepted() const { return accepted_.load(); }

 private:
  void Serve();

  std::vector<Connection> connections_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace testing::tls

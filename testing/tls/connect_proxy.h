// ConnectProxy: a loopback proxy for tests that accepts "CONNECT host:port", terminates TLS
// for the requested host with a certificate from a TestCa, and hands each decrypted request
// to a handler. A process under test that reads HTTPS_PROXY reaches a cloud stand-in through
// it without any test hook of its own:
//
//   testing::tls::TestCa ca;
//   testing::tls::ConnectProxy proxy(ca, [](const httplib::Request& req, httplib::Response& res) {
//     // req.get_header_value("Host") is the host the client meant to reach
//   });
//   setenv("HTTPS_PROXY", proxy.url().c_str(), 1);     // "http://127.0.0.1:<port>"
//   // ... and hand ca.cert_pem() to the process as its CA bundle.
//
// Any other method is answered with 405. One thread relays every tunnel; the TLS side is an
// HttpsServer, so the same handler code serves both. It stops when the object goes away.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tls/https_server.h"
#include "tls/test_ca.h"

namespace testing::tls {

class ConnectProxy {
 public:
  ConnectProxy(const TestCa& ca, HttpsServer::Handler handler)
      : ConnectProxy(ca, std::move(handler), HttpsServer::Options{}) {}
  // `options` are those of the TLS side that serves every tunnel.
  ConnectProxy(const TestCa& ca, HttpsServer::Handler handler, HttpsServer::Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // url: "http://127.0.0.1:<port>", the value for HTTPS_PROXY.
  std::string url() const;
  // targets: the "host:port" of every CONNECT so far, in arrival order.
  std::vector<std::string> targets() const;

 private:
  void Run();

  HttpsServer backend_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace testing::tls

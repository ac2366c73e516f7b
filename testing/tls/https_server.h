// HttpsServer: a loopback HTTPS server for tests, on 127.0.0.1 and a port of the system's
// choosing, whose certificates come from a TestCa. One handler answers every request.
//
//   testing::tls::TestCa ca;
//   testing::tls::HttpsServer server(ca, [](const httplib::Request& req, httplib::Response& res) {
//     res.set_content("{}", "application/json");
//   });
//   client_options.extra_roots_pem = ca.cert_pem();
//   std::string url = server.url() + "/path";            // https://127.0.0.1:<port>/path
//
// The certificate follows the name the client asks for (its server name indication), so one
// server can stand in for any host; a client that sends no name (an IP address) gets one for
// "localhost", "127.0.0.1" and "::1". `Request::target` holds the request target exactly as it
// was sent. The server stops when the object goes away; close clients that keep connections
// open first, or the stop waits for their idle time-out (one second).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "tls/test_ca.h"

namespace testing::tls {

namespace internal {
struct ServerCerts;
}  // namespace internal

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Options: what else the server asks of its clients.
  struct Options {
    // require_client_cert: the handshake fails without a client certificate from the CA.
    bool require_client_cert = false;
    // requests_per_connection: the requests one connection serves before the server closes it.
    size_t requests_per_connection = CPPHTTPLIB_KEEPALIVE_MAX_COUNT;
    // keep_alive_seconds: how long an idle connection stays open before the server closes it.
    int keep_alive_seconds = 1;
  };

  HttpsServer(const TestCa& ca, Handler handler) : HttpsServer(ca, std::move(handler), Options{}) {}
  HttpsServer(const TestCa& ca, Handler handler, Options options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // url: "https://127.0.0.1:<port>".
  std::string url() const;

 private:
  std::unique_ptr<internal::ServerCerts> certs_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> loop_ended_{false};
  int port_ = 0;
};

}  // namespace testing::tls

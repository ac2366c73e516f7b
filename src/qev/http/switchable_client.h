// SwitchableClient: a `Client` whose transport can be replaced while everyone who holds it
// keeps holding the same object. A session's TLS options (a CA bundle, a client certificate)
// replace the transport of the session's client in place, so every configuration that refers
// to that client sends through the new transport from then on. The process's default HTTP
// client is one in its zero state, whose default transport is the plain CurlClient.
//
//   auto client = std::make_shared<qev::http::SwitchableClient>(default_transport);
//   client->Transport();                 // null: the zero state, Do uses default_transport
//   client->SetTransport(tls_transport);  // every later Do goes through tls_transport
//
// Exchanges already under way finish on the transport they started with. Safe for use from
// several threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "qev/http/http.h"

namespace qev::http {

class SwitchableClient : public Client {
 public:
  // default_transport: what Do uses while the client has no transport of its own.
  explicit SwitchableClient(std::shared_ptr<Client> default_transport)
      : default_(std::move(default_transport)) {}

  // Transport: the transport of its own, or null while the client is in its zero state.
  std::shared_ptr<Client> Transport() const {
    std::lock_guard lock(mu_);
    return own_;
  }
  // SetTransport: later exchanges go through `t`; null returns to the default transport.
  void SetTransport(std::shared_ptr<Client> t) {
    std::lock_guard lock(mu_);
    own_ = std::move(t);
  }
  // IsZero: no transport of its own has been set.
  bool IsZero() const { return Transport() == nullptr; }

  // Do: sends through the current transport. Without any transport (no default either) the
  // exchange fails with "no HTTP transport".
  std::expected<Response, TransportError> Do(Request& req) override {
    std::shared_ptr<Client> t;
    {
      std::lock_guard lock(mu_);
      t = own_ ? own_ : default_;
    }
    if (!t) {
      TransportError e;
      e.op = "Do";
      e.url = req.url.String();
      e.message = "no HTTP transport";
      return std::unexpected(e);
    }
    return t->Do(req);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Client> default_;
  std::shared_ptr<Client> own_;
};

}  // namespace qev::http

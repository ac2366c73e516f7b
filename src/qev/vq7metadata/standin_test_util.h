// Test helpers of the metadata packages: a stand-in for the instance metadata service on
// loopback and a scoped environment variable.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "env/scoped_env.h"

namespace qev::vq7metadata::testutil {

// ScopedEnv sets (or, with nullopt, unsets) variables for the life of the object.
using testing_env::ScopedEnv;

// MetadataStandIn: the instance metadata service on loopback. The token request answers with
// `token_status` (and, on 200, the token and the lifetime header); metadata GETs answer from
// `content`, and with 401 when `require_token` is set and the token header is not the current
// token. Every request is logged as "METHOD path token-or-dash".
class MetadataStandIn {
 public:
  MetadataStandIn() {
    server_.Put("/latest/api/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      log_.push_back("PUT " + req.path +
                     " ttl=" + req.get_header_value("X-Qev-Vq7-Metadata-Token-Ttl-Seconds"));
      res.status = token_status;
      if (token_status == 200) {
        if (!ttl.empty()) res.set_header("X-Qev-Vq7-Metadata-Token-Ttl-Seconds", ttl);
        res.set_content(token, "text/plain");
      }
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      std::string got = req.get_header_value("X-Qev-Vq7-Metadata-Token");
      log_.push_back("GET " + req.path + " " + (got.empty() ? "-" : got));
      if (require_token && got != token) {
        res.status = 401;
        return;
      }
      auto it = content.find(req.path);
      if (it == content.end()) {
        res.status = 404;
        res.set_content("no such path", "text/plain");
        return;
      }
      res.set_content(it->second, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MetadataStandIn() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> TakeLog() {
    std::lock_guard lock(mu_);
    return std::exchange(log_, {});
  }
  void Set(std::function<void(MetadataStandIn&)> change) {
    std::lock_guard lock(mu_);
    change(*this);
  }

  // Guarded by mu_ once the server runs (use Set).
  int token_status = 200;
  std::string token = "tok-1";
  std::string ttl = "21600";
  bool require_token = false;
  std::map<std::string, std::string> content = {
      {"/latest/meta-data/instance-id", "i-0123"},
      {"/latest/user-data", "#!/bin/sh\necho hi\n"},
  };

 private:
  httplib::Server server_;
  std::mutex mu_;
  std::vector<std::string> log_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qev::vq7metadata::testutil

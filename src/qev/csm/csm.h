// Client-side monitoring: every service call and every attempt of it becomes a small JSON
// record in one UDP datagram to a monitoring agent on the host (by default 127.0.0.1:31000).
//
//   auto reporter = qev::csm::Start("my-client", qev::csm::AddressWithDefaults(host, port));
//   if (!reporter) return reporter.error();       // "UDPError" / "Could not connect", ...
//   (*reporter)->InjectHandlers(session_handlers);
//
// There is one reporter per process: a later Start with the same client id and address
// reconnects and returns the same reporter; another client id or address is refused and the
// running reporter stays as it was. After each attempt a request queues an attempt record
// ("ApiCallAttempt"), and when it ends a call record ("ApiCall"); one sender task takes them
// from a bounded queue (MetricsChannelSize, 100) and writes them to the agent. Nothing waits
// for the agent or hears from it: a full queue drops records and send failures are ignored.
// Records carry the access key id of the request's credentials, never a secret key or token.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/csm/metric.h"
#include "qev/request/handlers.h"

namespace qev::request {
class Request;
}

namespace qev::csm {

// MetricsChannelSize: the queue capacity of the reporter when it is first made; change it
// before the first Start.
inline int64_t MetricsChannelSize = 100;

// The names of the two steps InjectHandlers adds.
inline constexpr std::string_view kAPICallMetricHandlerName = "qevcsm.SendAPICallMetric";
inline constexpr std::string_view kAPICallAttemptMetricHandlerName =
    "qevcsm.SendAPICallAttemptMetric";

// AddressWithDefaults: the agent address "host:port". An empty host or "localhost" (any
// case) becomes "127.0.0.1", an empty port "31000"; a host holding ":" is put in brackets.
std::string AddressWithDefaults(std::string_view host, std::string_view port);

// Reporter: the process's monitoring reporter. Made by Start only.
class Reporter : public std::enable_shared_from_this<Reporter> {
  struct PassKey {};

 public:
  Reporter(PassKey, std::string client_id, std::string url, size_t capacity);
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // InjectHandlers adds "qevcsm.SendAPICallMetric" at the end of Complete and
  // "qevcsm.SendAPICallAttemptMetric" at the end of CompleteAttempt.
  void InjectHandlers(::qev::request::Handlers& handlers);

  const std::string& clientID() const { return clientID_; }
  const std::string& url() const { return url_; }

 private:
  friend errors::Result<std::shared_ptr<Reporter>> Start(const std::string&, const std::string&);

  // connect replaces the connection by a new UDP socket connected to the address.
  errors::Error connect();
  // start runs the sender task (once).
  void start();
  void sendAPICallAttemptMetric(::qev::request::Request& r);
  void sendAPICallMetric(::qev::request::Request& r);
  void Queue(metric m);

  const std::string clientID_;
  const std::string url_;
  std::mutex conn_mu_;
  int conn_ = -1;  // guarded by conn_mu_
  internal::metricChan metricsCh_;
  bool started_ = false;  // guarded by the package lock
};

// Start: the process's reporter for this client id and agent address, connected anew:
//   "inconsistent client IDs. %q was expected, but received %q"
//   "inconsistent URLs. %q was expected, but received %q"
//   "UDPError" / "Could not connect" (the reporter is forgotten; the next Start makes a new one)
errors::Result<std::shared_ptr<Reporter>> Start(const std::string& client_id,
                                                const std::string& url);

}  // namespace qev::csm

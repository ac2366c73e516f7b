/*
 * Reports finished requests and attempts to a monitoring agent as UDP datagrams, one JSON text
 * each. Start makes or reuses the single process-wide reporter under the package lock, connects
 * its socket and launches the sending thread once. InjectHandlers adds handlers to a client's
 * completion lists; they build a metric from the request, and Queue truncates it and pushes it.
 * The detached thread pops each record, encodes it and sends it on the socket, which conn_mu_
 * guards against a reconnect. A lost record is not reported to the request.
 */
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "internal/asciicase/asciicase.h"
#include "internal/ostext/ostext.h"
#include "internal/quote/quote.h"
#include "qev/credentials/credentials.h"
#include "qev/csm/csm.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace qev::csm {

namespace {

// The package lock and the one reporter of the process.
std::mutex& PackageLock() {
  // Allocated once and never freed, so the lock stays usable by other threads while static objects
  // are destroyed at exit.
  static auto* mu = new std::mutex;
  return *mu;
}
// Gives a reference to the shared pointer itself, through which Start replaces or clears the
// reporter, so the caller must hold PackageLock.
std::shared_ptr<Reporter>& Sender() {
  static auto* sender = new std::shared_ptr<Reporter>;
  return *sender;
}

// SplitHostPort: "host:port" or "[v6]:port".
errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  // The last colon separates the port, so "[::1]:31000" splits into "[::1]" and "31000"; the
  // brackets are then removed because getaddrinfo wants the bare address.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return errors::Unexpected(errors::Errorf("address {}: missing port in address", address));
  }
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

// DialUDP: a UDP socket connected to `address`.
errors::Result<int> DialUDP(const std::string& address) {
  auto hp = SplitHostPort(address);
  if (!hp) return errors::Unexpected(hp.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // The port is passed on as text, so a port that cannot be resolved, such as "notaport", fails
  // here rather than in SplitHostPort.
  if (int rc = getaddrinfo(hp->first.c_str(), hp->second.c_str(), &hints, &res); rc != 0) {
    return errors::Unexpected(
        errors::Errorf("dial udp {}: {}", address, ::internal::ostext::LookupText(rc)));
  }
  int last_errno = 0;
  int fd = -1;
  // Tries the addresses in the resolver's order and stops at the first that connects; fd is -1
  // after the loop if none did.
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    // Connecting a UDP socket sends nothing. It fixes the peer, so that send needs no address, and
    // success does not show that an agent is listening.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    // Saved before close, which may change errno.
    last_errno = errno;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) {
    return errors::Unexpected(
        errors::Errorf("dial udp {}: {}", address,
                       ::internal::ostext::ErrnoText(last_errno != 0 ? last_errno : EINVAL)));
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

// The cast drops the fraction: 1.9 ms counts as 1.
int64_t Millis(std::chrono::system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

int64_t UnixMillis(std::chrono::system_clock::time_point t) { return Millis(t.time_since_epoch()); }

// StatusOf: the status of the response, when there is one (status 0 means nothing came back).
std::optional<int64_t> StatusOf(const ::qev::request::Request& r) {
  if (!r.HTTPResponse || r.HTTPResponse->status_code == 0) return std::nullopt;
  return r.HTTPResponse->status_code;
}

// Without an HTTP request this gives "", which the callers still assign, so the field is then
// present but empty.
std::string UserAgentOf(const ::qev::request::Request& r) {
  return r.HTTPRequest ? r.HTTPRequest->header.Get("User-Agent") : std::string();
}

}  // namespace

std::string AddressWithDefaults(std::string_view host, std::string_view port) {
  std::string h = host.empty() || ::internal::asciicase::EqualFold(host, "localhost")
                      ? "127.0.0.1"
                      : std::string(host);
  std::string p = port.empty() ? "31000" : std::string(port);
  // A colon in the host means an IPv6 literal. The brackets keep its colons apart from the one
  // before the port, as SplitHostPort expects.
  if (h.find(':') != std::string::npos) return "[" + h + "]:" + p;
  return h + ":" + p;
}

// Only stores its arguments; the socket is opened by connect and the thread is made by start.
Reporter::Reporter(PassKey, std::string client_id, std::string url, size_t capacity)
    : clientID_(std::move(client_id)), url_(std::move(url)), metricsCh_(capacity) {}

errors::Error Reporter::connect() {
  // Waits for a send in progress, so the descriptor is not closed while the sending thread uses
  // it.
  std::lock_guard lock(conn_mu_);
  if (conn_ >= 0) {
    ::close(conn_);
    // Cleared before dialing: if the dial fails, the sending thread sees -1 and skips the send
    // instead of using a closed descriptor.
    conn_ = -1;
  }
  auto fd = DialUDP(url_);
  if (!fd) return qeverr::New("UDPError", "Could not connect", fd.error());
  conn_ = *fd;
  return {};
}

void Reporter::start() {
  started_ = true;
  // The thread holds its own shared pointer and its loop has no exit, so a started reporter lives
  // until the process ends, even after Start clears Sender().
  std::thread([self = shared_from_this()] {
    while (true) {
      metric m = self->metricsCh_.Pop();
      const std::string body = m.JSON();
      // Taken only after the record is popped and encoded, so neither step holds up a reconnect.
      std::lock_guard lock(self->conn_mu_);
      // A record that meets no connection or a failed send is lost; it is not queued again.
      if (self->conn_ >= 0) (void)::send(self->conn_, body.data(), body.size(), MSG_NOSIGNAL);
    }
  }).detach();
}

namespace {

// NewMetric: a metric of `type` for the request `r` at `now`, with the fields every metric has.
metric NewMetric(const std::string& client_id, const ::qev::request::Request& r, const char* type,
                 std::chrono::system_clock::time_point now) {
  metric m;
  m.ClientID = client_id;
  m.API = r.Operation.Name;
  m.Service = r.ClientInfo.ServiceID;
  m.Timestamp = UnixMillis(now);
  m.Type = type;
  return m;
}

// ExceptionFields: where a metric keeps one kind of exception, its name and its message.
struct ExceptionFields {
  // These point into a metric owned by the caller. Both must be non-null, since SetException
  // writes through them unchecked.
  std::optional<std::string>* exception;
  std::optional<std::string>* message;
};

// SetException: the request's error, if any, in the fields of its kind (the SDK's or the
// service's); an error of neither kind is left out.
void SetException(const errors::Error& err, ExceptionFields sdk, ExceptionFields qev) {
  if (!err) return;
  metricException e = ClassifyError(err);
  const ExceptionFields* into = e.kind == metricException::Kind::kSDK   ? &sdk
                                : e.kind == metricException::Kind::kQEV ? &qev
                                                                       : nullptr;
  if (into == nullptr) return;
  *into->exception = e.exception;
  *into->message = e.message;
}

}  // namespace

void Reporter::Queue(metric m) {
  // Both kinds of record pass through here, so what enters the queue is already cut to its limits.
  m.TruncateFields();
  (void)metricsCh_.Push(std::move(m));  // a paused or full queue drops it
}

void Reporter::sendAPICallAttemptMetric(::qev::request::Request& r) {
  // One clock reading serves both the timestamp and the latency, so Timestamp minus AttemptLatency
  // gives the attempt's start, up to rounding.
  const auto now = std::chrono::system_clock::now();
  metric m = NewMetric(clientID_, r, "ApiCallAttempt", now);
  m.Version = 1;
  m.UserAgent = UserAgentOf(r);
  m.AttemptLatency = Millis(now - r.AttemptTime);
  m.XPrvRequestID = r.RequestID;
  if (r.Config.Region) m.Region = *r.Config.Region;
  // Only the access key ID is copied; the secret and the session token stay out of the record.
  if (r.Config.Credentials) m.AccessKey = r.Config.Credentials->Get().value.AccessKeyID;
  m.HTTPStatusCode = StatusOf(r);
  SetException(r.Error, {&m.SDKException, &m.SDKExceptionMessage},
               {&m.QEVException, &m.QEVExceptionMessage});
  Queue(std::move(m));
}

void Reporter::sendAPICallMetric(::qev::request::Request& r) {
  const auto now = std::chrono::system_clock::now();
  metric m = NewMetric(clientID_, r, "ApiCall", now);
  // RetryCount leaves out the first attempt, so one retry means two attempts.
  m.AttemptCount = r.RetryCount + 1;
  m.Latency = Millis(now - r.Time);
  m.UserAgent = UserAgentOf(r);
  m.XPrvRequestID = r.RequestID;
  if (r.Config.Region) m.Region = *r.Config.Region;
  // Compares counts only and ignores the outcome: with a limit of 3, no retries give 0; with a
  // limit of 0, the first attempt already gives 1.
  m.MaxRetriesExceeded = r.RetryCount >= r.MaxRetries() ? 1 : 0;
  m.FinalHTTPStatusCode = StatusOf(r);
  SetException(r.Error, {&m.FinalSDKException, &m.FinalSDKExceptionMessage},
               {&m.FinalQEVException, &m.FinalQEVExceptionMessage});
  Queue(std::move(m));
}

void Reporter::InjectHandlers(::qev::request::Handlers& handlers) {
  // Each handler captures this pointer, which keeps the reporter alive as long as any list still
  // holds the handler.
  auto self = shared_from_this();
  handlers.Complete.PushBackNamed(
      {std::string(kAPICallMetricHandlerName),
       [self](::qev::request::Request& r) { self->sendAPICallMetric(r); }});
  handlers.CompleteAttempt.PushBackNamed(
      {std::string(kAPICallAttemptMetricHandlerName),
       [self](::qev::request::Request& r) { self->sendAPICallAttemptMetric(r); }});
}

errors::Result<std::shared_ptr<Reporter>> Start(const std::string& client_id,
                                                const std::string& url) {
  // Held for the whole call, so two first calls at once cannot make two reporters.
  std::lock_guard lock(PackageLock());
  std::shared_ptr<Reporter>& sender = Sender();
  if (!sender) {
    // A negative size becomes 0 here; cast directly, it would turn into a huge capacity.
    const size_t capacity = MetricsChannelSize > 0 ? static_cast<size_t>(MetricsChannelSize) : 0;
    sender = std::make_shared<Reporter>(Reporter::PassKey{}, client_id, url, capacity);
  } else if (sender->clientID() != client_id) {
    // Refused before connect is reached, so a call that doesn't match leaves the working
    // connection alone.
    return errors::Unexpected(errors::Errorf(
        "inconsistent client IDs. {} was expected, but received {}",
        ::internal::quote::Quote(sender->clientID()), ::internal::quote::Quote(client_id)));
  } else if (sender->url() != url) {
    return errors::Unexpected(errors::Errorf("inconsistent URLs. {} was expected, but received {}",
                                             ::internal::quote::Quote(sender->url()),
                                             ::internal::quote::Quote(url)));
  }
  // Runs on a repeated Start too, replacing the socket. On failure the slot is emptied, so a later
  // Start begins afresh and may use another ID or URL.
  if (errors::Error err = sender->connect()) {
    sender = nullptr;
    return errors::Unexpected(err);
  }
  // A reused reporter already has its thread; a second one would compete for the same queue.
  if (!sender->started_) sender->start();
  return sender;
}

}  // namespace qev::csm

/*
 * Prepares monitoring records for the wire and passes them between threads. On the requests' side
 * an error is classified, long texts are cut and the record is pushed; on the sender's side it is
 * popped and written as JSON. The queue's mutex guards only the deque, while the pause flag is a
 * separate atomic that Push reads before it takes the lock.
 */
#include "qev/csm/metric.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "internal/jsonstring/jsonstring.h"
#include "qev/qeverr/qeverr.h"

namespace qev::csm {

namespace {

// Counts bytes, so a cut can fall inside a UTF-8 character; the JSON step turns the broken rest
// into U+FFFD. Unset texts stay unset.
void Cut(std::optional<std::string>& s, size_t n) {
  if (s && s->size() > n) s->resize(n);
}

void AppendJSONString(std::string& out, std::string_view s) {
  ::internal::jsonstring::Append<::internal::jsonstring::kMonitoring>(out, s);
}

// Writer: one JSON object, members in the order they are added.
class Writer {
 public:
  // Only an unset value is left out: a text that is set but empty is still written, as "".
  void Text(std::string_view name, const std::optional<std::string>& v) {
    if (!v) return;
    Name(name);
    AppendJSONString(out_, *v);
  }
  void Int(std::string_view name, const std::optional<int64_t>& v) {
    if (!v) return;
    Name(name);
    out_ += fmt::format("{}", *v);
  }
  std::string Done() { return out_ + "}"; }

 private:
  // Puts the comma before each member but the first, so leaving out unset members cannot produce a
  // stray comma. A ClientId "a" and a Version 1 give {"ClientId":"a","Version":1}.
  void Name(std::string_view name) {
    out_ += first_ ? "" : ",";
    first_ = false;
    AppendJSONString(out_, name);
    out_ += ':';
  }
  std::string out_ = "{";
  bool first_ = true;
};

}  // namespace

void metric::TruncateFields() {
  Cut(ClientID, 255);
  Cut(UserAgent, 256);
  Cut(QEVException, 128);
  Cut(QEVExceptionMessage, 512);
  Cut(SDKException, 128);
  Cut(SDKExceptionMessage, 512);
  Cut(FinalQEVException, 128);
  Cut(FinalQEVExceptionMessage, 512);
  Cut(FinalSDKException, 128);
  Cut(FinalSDKExceptionMessage, 512);
}

// The key spellings are what the agent reads and differ from the field names, as in HttpStatusCode
// for HTTPStatusCode, so renaming a field must not change its key.
std::string metric::JSON() const {
  Writer w;
  w.Text("ClientId", ClientID);
  w.Text("Api", API);
  w.Text("Service", Service);
  w.Int("Timestamp", Timestamp);
  w.Text("Type", Type);
  w.Int("Version", Version);
  w.Int("AttemptCount", AttemptCount);
  w.Int("Latency", Latency);
  w.Text("Fqdn", Fqdn);
  w.Text("UserAgent", UserAgent);
  w.Int("AttemptLatency", AttemptLatency);
  w.Text("SessionToken", SessionToken);
  w.Text("Region", Region);
  w.Text("AccessKey", AccessKey);
  w.Int("HttpStatusCode", HTTPStatusCode);
  w.Text("XPrvId2", XPrvID2);
  w.Text("XPrvoRequestId", XPrvRequestID);
  w.Text("QevException", QEVException);
  w.Text("QevExceptionMessage", QEVExceptionMessage);
  w.Text("SdkException", SDKException);
  w.Text("SdkExceptionMessage", SDKExceptionMessage);
  w.Int("FinalHttpStatusCode", FinalHTTPStatusCode);
  w.Text("FinalQevException", FinalQEVException);
  w.Text("FinalQevExceptionMessage", FinalQEVExceptionMessage);
  w.Text("FinalSdkException", FinalSDKException);
  w.Text("FinalSdkExceptionMessage", FinalSDKExceptionMessage);
  w.Text("DestinationIp", DestinationIP);
  w.Int("ConnectionReused", ConnectionReused);
  w.Int("AcquireConnectionLatency", AcquireConnectionLatency);
  w.Int("ConnectLatency", ConnectLatency);
  w.Int("RequestLatency", RequestLatency);
  w.Int("DnsLatency", DNSLatency);
  w.Int("TcpLatency", TCPLatency);
  w.Int("SslLatency", SSLLatency);
  w.Int("MaxRetriesExceeded", MaxRetriesExceeded);
  return w.Done();
}

metricException ClassifyError(const errors::Error& err) {
  // The cast gives null both for no error and for an error of another type, so both come back as
  // kNone with empty texts.
  auto* e = dynamic_cast<const qeverr::Error*>(err.get());
  if (e == nullptr) return {};
  const std::string code = e->Code();
  const bool sdk =
      code == "RequestError" || code == "SerializationError" || code == "RequestCanceled";
  return {sdk ? metricException::Kind::kSDK : metricException::Kind::kQEV, code, e->Text()};
}

namespace internal {

bool metricChan::Push(metric m) {
  if (IsPaused()) return false;
  {
    std::lock_guard lock(mu_);
    // The size is checked under the same lock as the insertion, so concurrent pushes cannot exceed
    // the capacity. With a capacity of 100 and 100 records waiting, the next one is dropped.
    if (q_.size() >= capacity_) return false;
    q_.push_back(std::move(m));
  }
  // Called after the lock is released, so the woken sender does not run straight into a held
  // mutex.
  cv_.notify_one();
  return true;
}

metric metricChan::Pop() {
  std::unique_lock lock(mu_);
  // The condition covers spurious wakeups and records queued before the wait began. The wait has
  // no time limit, and Pause does not end it.
  cv_.wait(lock, [this] { return !q_.empty(); });
  metric m = std::move(q_.front());
  q_.pop_front();
  return m;
}

// The count can be out of date as soon as the lock is released, so it does not promise that a
// later Push will find room.
size_t metricChan::Size() const {
  std::lock_guard lock(mu_);
  return q_.size();
}

}  // namespace internal

}  // namespace qev::csm

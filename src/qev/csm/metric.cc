#include "qev/csm/metric.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "qev/qeverr/qeverr.h"

namespace qev::csm {

namespace {

void Cut(std::optional<std::string>& s, size_t n) {
  if (s && s->size() > n) s->resize(n);
}

// UTF8Len: the length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
size_t UTF8Len(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n;
  uint32_t cp;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xe0) == 0xc0) {
    n = 2;
    cp = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3;
    cp = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  static constexpr std::array<uint32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      s.remove_prefix(1);
      continue;
    }
    const size_t n = UTF8Len(s);
    if (n == 0) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    out.append(s.substr(0, n));
    s.remove_prefix(n);
  }
  out += '"';
}

// Writer: one JSON object, members in the order they are added.
class Writer {
 public:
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
    if (q_.size() >= capacity_) return false;
    q_.push_back(std::move(m));
  }
  cv_.notify_one();
  return true;
}

metric metricChan::Pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !q_.empty(); });
  metric m = std::move(q_.front());
  q_.pop_front();
  return m;
}

size_t metricChan::Size() const {
  std::lock_guard lock(mu_);
  return q_.size();
}

}  // namespace internal

}  // namespace qev::csm

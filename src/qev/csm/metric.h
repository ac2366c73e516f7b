// The monitoring record and what turns a request into one: its JSON form (members in a fixed
// order, unset ones left out), the length limits applied before it is queued, the
// classification of a request's error, and the bounded queue between the requests and the
// sender task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "errors/error.h"

namespace qev::csm {

// metric: one record. Times are milliseconds since 1970-01-01 UTC, latencies milliseconds.
struct metric {
  std::optional<std::string> ClientID;
  std::optional<std::string> API;
  std::optional<std::string> Service;
  std::optional<int64_t> Timestamp;
  std::optional<std::string> Type;
  std::optional<int64_t> Version;
  std::optional<int64_t> AttemptCount;
  std::optional<int64_t> Latency;
  std::optional<std::string> Fqdn;
  std::optional<std::string> UserAgent;
  std::optional<int64_t> AttemptLatency;
  std::optional<std::string> SessionToken;
  std::optional<std::string> Region;
  std::optional<std::string> AccessKey;
  std::optional<int64_t> HTTPStatusCode;
  std::optional<std::string> XPrvID2;
  std::optional<std::string> XPrvRequestID;
  std::optional<std::string> QEVException;
  std::optional<std::string> QEVExceptionMessage;
  std::optional<std::string> SDKException;
  std::optional<std::string> SDKExceptionMessage;
  std::optional<int64_t> FinalHTTPStatusCode;
  std::optional<std::string> FinalQEVException;
  std::optional<std::string> FinalQEVExceptionMessage;
  std::optional<std::string> FinalSDKException;
  std::optional<std::string> FinalSDKExceptionMessage;
  std::optional<std::string> DestinationIP;
  std::optional<int64_t> ConnectionReused;
  std::optional<int64_t> AcquireConnectionLatency;
  std::optional<int64_t> ConnectLatency;
  std::optional<int64_t> RequestLatency;
  std::optional<int64_t> DNSLatency;
  std::optional<int64_t> TCPLatency;
  std::optional<int64_t> SSLLatency;
  std::optional<int64_t> MaxRetriesExceeded;

  // TruncateFields cuts the texts to their limits in bytes: ClientID 255, UserAgent 256,
  // exception codes 128, exception texts 512.
  void TruncateFields();
  // JSON: the record as one JSON object (texts escaped; bytes that are not UTF-8 become
  // U+FFFD).
  std::string JSON() const;
};

// metricException: the exception pair of a request's error.
struct metricException {
  enum class Kind { kNone, kSDK, kQEV };
  Kind kind = Kind::kNone;
  std::string exception;  // the error's code
  std::string message;    // the error's full text
};

// ClassifyError: an SDK error coded "RequestError", "SerializationError" or "RequestCanceled"
// is a client-side error, any other SDK error a service error; other errors are neither.
metricException ClassifyError(const errors::Error& err);

namespace internal {

// metricChan: the bounded queue of records with its pause flag.
class metricChan {
 public:
  static constexpr int64_t runningEnum = 0;
  static constexpr int64_t pausedEnum = 1;

  explicit metricChan(size_t capacity) : capacity_(capacity) {}

  // Push queues `m` without waiting; false when the queue is paused or full (`m` is dropped).
  bool Push(metric m);
  // Pop waits for the next record.
  metric Pop();
  // IsPaused / Pause: the flag, read and written atomically (a stopped sender pauses it).
  bool IsPaused() const { return paused_.load() == pausedEnum; }
  void Pause() { paused_.store(pausedEnum); }
  size_t Size() const;

 private:
  const size_t capacity_;
  std::atomic<int64_t> paused_{runningEnum};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<metric> q_;
};

}  // namespace internal

}  // namespace qev::csm

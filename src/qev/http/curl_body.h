// The bodies of a CurlClient's answers: an answer read whole (BodyReader) and an answer read
// as it arrives (CurlClient::Stream, the StreamedBody that owns the rest of its transfer; its
// rules are in curl_client.h).
//
//   resp.body = std::make_shared<internal::BodyReader>(std::move(x.body), std::move(failure));
//   resp.body = std::make_shared<CurlClient::Stream>(CurlClient::Stream::Parts{...});
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "qev/http/curl_client.h"
#include "qev/http/curl_exchange.h"

namespace qev::http {

namespace internal {

// kReadOnClosedBody: what a Read of a closed streamed body reports.
inline constexpr const char* kReadOnClosedBody = "read on closed response body";

// BodyReader: the bytes of an answer, then the failure that ended it, if any.
class BodyReader : public Reader {
 public:
  BodyReader(std::string data, std::string failure)
      : data_(std::move(data)), failure_(std::move(failure)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override;
  void Close() override;

 private:
  std::mutex mu_;
  std::string data_;
  std::string failure_;
  size_t pos_ = 0;
};

}  // namespace internal

// Stream: the body of a streamed answer; it owns the rest of the transfer (curl_client.h).
// read_mu_ serializes Read, the driving of the transfer and its end; mu_ guards only what
// Close needs while a Read may hold read_mu_ (the closed mark and whether the multi handle
// may still be woken).
class CurlClient::Stream final : public StreamedBody {
 public:
  struct Parts {
    std::shared_ptr<CurlClient> owner;
    std::unique_ptr<internal::Slot> slot;
    // x: the exchange, whose header lines (in the slot) are read until the transfer ends.
    std::unique_ptr<internal::Exchange> x;
    ContextPtr context;
    std::string key;
    Url url;
    std::string proxy;
  };

  explicit Stream(Parts parts) : p_(std::move(parts)), multi_(p_.slot->multi) {}
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::expected<size_t, std::string> Read(char* buf, size_t n) override;
  void Close() override;
  size_t held_peak() const override { return p_.x->held_peak.load(std::memory_order_relaxed); }

 private:
  // Step drives the transfer once: it unpauses it when it was paused, lets libcurl work, and
  // waits for the connection (or a wake-up) when no bytes came. Called with read_mu_ held
  // and no bytes held.
  void Step();
  // Finish ends the transfer: an unfinished one is removed, which closes its connection; a
  // complete one leaves its connection with the handle, which goes back to the pool.
  void Finish(std::string failure, bool complete);

  Parts p_;
  CURLM* const multi_;
  std::mutex read_mu_;
  bool done_ = false;    // the transfer has ended (read_mu_)
  std::string failure_;  // why it ended, when not at the answer's end (read_mu_)
  std::mutex mu_;
  bool live_ = true;  // the transfer is still in the multi handle (mu_)
  std::atomic<bool> closed_{false};
};

}  // namespace qev::http

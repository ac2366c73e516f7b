// OffsetReader: the lockable reader the request hands the HTTP client for one attempt. It
// reads the request's shared body source; Read, Seek and Close are serialised by its own
// lock, and once closed it gives end-of-data without touching the source, so a late read by
// the HTTP client on an earlier attempt cannot consume the body of the next one.
//
//   auto r = qev::request::newOffsetReader(source, start);   // seeks source to `start`
//   if (r) (*r)->Read(buf, n);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "errors/error.h"
#include "qev/http/http.h"

namespace qev::request {

class OffsetReader : public http::ReadSeeker {
 public:
  explicit OffsetReader(std::shared_ptr<http::ReadSeeker> buf) : buf_(std::move(buf)) {}

  // Read: 0 bytes (end-of-data) once closed, else reads the source.
  std::expected<size_t, std::string> Read(char* buf, size_t n) override;
  // Seek seeks the source, also when closed.
  std::expected<int64_t, std::string> Seek(int64_t offset, int whence) override;
  // Close marks the reader closed; the source stays open.
  void Close() override;
  // CloseAndCopy: Close, then a new reader over the same source at `offset`.
  errors::Result<std::shared_ptr<OffsetReader>> CloseAndCopy(int64_t offset);
  // source: the shared source.
  const std::shared_ptr<http::ReadSeeker>& source() const { return buf_; }
  // closed: Close has been called.
  bool closed() const {
    std::lock_guard lock(lock_);
    return closed_;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<http::ReadSeeker> buf_;
  bool closed_ = false;
};

// newOffsetReader: seeks `buf` to `offset` from its start and gives a new open reader over it,
// or the seek's error.
errors::Result<std::shared_ptr<OffsetReader>> newOffsetReader(std::shared_ptr<http::ReadSeeker> buf,
                                                              int64_t offset);

}  // namespace qev::request

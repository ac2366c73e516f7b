// Body helpers: a wrapper that lets any reader stand where a rewindable body is expected, and
// helpers that find a body's remaining length and copy a body without moving it.
//
//   auto body = std::make_shared<qev::ReaderSeekerCloser>(stream);   // stream cannot seek
//   body->IsSeeker();          // false: such a body is sent once, never rewound
//   auto n = qev::SeekerLen(*seekable);   // bytes from the current position to the end
//
// Positions and lengths are signed 64-bit byte counts; whence is 0 start, 1 current, 2 end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "errors/error.h"
#include "qev/http/http.h"

namespace qev {

// ReaderSeekerCloser: wraps any reader (possibly none) as a seekable, closable body.
class ReaderSeekerCloser : public http::ReadSeeker {
 public:
  explicit ReaderSeekerCloser(std::shared_ptr<http::Reader> r = nullptr) : r_(std::move(r)) {}

  // Read reads from the wrapped reader; with no reader it reads 0 bytes without error.
  std::expected<size_t, std::string> Read(char* buf, size_t n) override;
  // Seek seeks the wrapped reader when it can seek; otherwise gives position 0, no error.
  std::expected<int64_t, std::string> Seek(int64_t offset, int whence) override;
  // Close closes the wrapped reader.
  void Close() override;
  // IsSeeker: whether the wrapped reader can seek.
  bool IsSeeker() const;
  // HasLen: the wrapped reader's unread length when it can tell it (http::Lenner).
  std::optional<int64_t> HasLen() const;
  // GetLen: HasLen's length; else the seek-measured length when the reader can seek; else -1.
  errors::Result<int64_t> GetLen();
  // reader: the wrapped reader.
  const std::shared_ptr<http::Reader>& reader() const { return r_; }

 private:
  std::shared_ptr<http::Reader> r_;
};

// SeekerLen: the bytes from the current position to the end of a seekable reader, the
// position left where it was; a ReaderSeekerCloser answers with its own GetLen.
errors::Result<int64_t> SeekerLen(http::ReadSeeker& r);

// seekerLen: the bytes from the current position to the end, measured by seeking.
errors::Result<int64_t> seekerLen(http::ReadSeeker& r);

// IsReaderSeekable: a ReaderSeekerCloser answers with IsSeeker; any other reader is seekable
// when it is an http::ReadSeeker; no reader is not seekable.
bool IsReaderSeekable(const http::Reader* r);

// CopySeekableBodyResult: the bytes copied and the first error, if any.
struct CopySeekableBodyResult {
  int64_t n = 0;
  errors::Error err;
};

// CopySeekableBody writes everything from the reader's current position to its end through
// `write` and puts the reader back where it was. On a read failure it gives the count copied
// so far and the error, without seeking back.
CopySeekableBodyResult CopySeekableBody(const std::function<void(std::string_view)>& write,
                                        http::ReadSeeker& r);

}  // namespace qev

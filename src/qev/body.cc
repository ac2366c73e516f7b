/*
 * Adapts readers to the seekable body interface, and measures or copies bodies by moving their
 * position and then putting it back. The wrapper forwards calls to the reader it holds and finds
 * out by dynamic_cast whether that reader can seek or tell its length. SeekerLen sends a wrapper
 * to its own GetLen, so one over a plain stream answers -1; measured by seeking it would give 0 -
 * 0 = 0, which looks like an empty body.
 */
#include "qev/body.h"

#include <typeinfo>

namespace qev {

std::expected<size_t, std::string> ReaderSeekerCloser::Read(char* buf, size_t n) {
  if (!r_) return 0;
  return r_->Read(buf, n);
}

std::expected<int64_t, std::string> ReaderSeekerCloser::Seek(int64_t offset, int whence) {
  // The cast of a null pointer gives null, so a wrapper without a reader also ends at position 0.
  if (auto* s = dynamic_cast<http::ReadSeeker*>(r_.get())) return s->Seek(offset, whence);
  return 0;
}

void ReaderSeekerCloser::Close() {
  if (r_) r_->Close();
}

bool ReaderSeekerCloser::IsSeeker() const {
  return dynamic_cast<const http::ReadSeeker*>(r_.get()) != nullptr;
}

std::optional<int64_t> ReaderSeekerCloser::HasLen() const {
  if (auto* l = dynamic_cast<const http::Lenner*>(r_.get())) return l->Len();
  return std::nullopt;
}

errors::Result<int64_t> ReaderSeekerCloser::GetLen() {
  if (auto n = HasLen()) return *n;
  if (auto* s = dynamic_cast<http::ReadSeeker*>(r_.get())) return seekerLen(*s);
  return -1;
}

errors::Result<int64_t> SeekerLen(http::ReadSeeker& r) {
  // A body in memory is the common case, known without a cast that searches the hierarchy.
  if (typeid(r) == typeid(http::StringReader)) return seekerLen(r);
  if (auto* rsc = dynamic_cast<ReaderSeekerCloser*>(&r)) return rsc->GetLen();
  return seekerLen(r);
}

errors::Result<int64_t> seekerLen(http::ReadSeeker& r) {
  auto cur = r.Seek(0, 1);
  if (!cur) return errors::Unexpected(errors::New(cur.error()));
  auto end = r.Seek(0, 2);
  if (!end) return errors::Unexpected(errors::New(end.error()));
  // Restores the position before the result is worked out: at byte 7 of 10, cur is 7, end is 10
  // and the answer is 3.
  auto back = r.Seek(*cur, 0);
  if (!back) return errors::Unexpected(errors::New(back.error()));
  return *end - *cur;
}

bool IsReaderSeekable(const http::Reader* r) {
  if (r == nullptr) return false;
  if (typeid(*r) == typeid(http::StringReader)) return true;
  if (auto* rsc = dynamic_cast<const ReaderSeekerCloser*>(r)) return rsc->IsSeeker();
  return dynamic_cast<const http::ReadSeeker*>(r) != nullptr;
}

CopySeekableBodyResult CopySeekableBody(const std::function<void(std::string_view)>& write,
                                        http::ReadSeeker& r) {
  CopySeekableBodyResult res;
  auto start = r.Seek(0, 1);
  if (!start) {
    res.err = errors::New(start.error());
    return res;
  }
  char buf[32 * 1024];
  while (true) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) {
      res.err = errors::New(n.error());
      return res;
    }
    if (*n == 0) break;
    // The view points into buf, which the next read overwrites, so `write` must use or copy the
    // bytes before it returns.
    write(std::string_view(buf, *n));
    res.n += static_cast<int64_t>(*n);
  }
  // When this seek fails, n still holds the full count, so a caller has to look at err too.
  if (auto back = r.Seek(*start, 0); !back) res.err = errors::New(back.error());
  return res;
}

}  // namespace qev

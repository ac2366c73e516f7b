/*
 * Gathers bytes in a fixed buffer so that the target sees fewer, larger writes, and keeps the
 * buffers in a pool. Write and ReadFrom both append at the buffer's fill mark and call Flush when
 * it is full; ReadFrom also flushes at the end, while Write leaves the remainder for a later
 * Flush. The mutex guards just the pool and its counter, so a buffered writer belongs to one
 * thread between GetReadFrom and its clean-up.
 */
#include "service/z5/z5manager/buffer.h"

#include <algorithm>
#include <cstring>

namespace z5::z5manager {

errors::Result<size_t> BufferedWriter::Write(const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (n_ == buf_.size()) {
      if (auto err = Flush()) return errors::Unexpected(err);
    }
    size_t take = std::min(n - done, buf_.size() - n_);
    std::memcpy(buf_.data() + n_, p + done, take);
    n_ += take;
    done += take;
  }
  return done;
}

errors::Error BufferedWriter::Flush() {
  size_t off = 0;
  while (off < n_) {
    if (w_ == nullptr) return errors::New("buffered writer has no target");
    auto wrote = w_->Write(buf_.data() + off, n_ - off);
    if (!wrote) {
      // Keep what was not written at the front, as a failed flush leaves it.
      std::memmove(buf_.data(), buf_.data() + off, n_ - off);
      n_ -= off;
      return wrote.error();
    }
    if (*wrote == 0) return errors::New("short write");
    off += *wrote;
  }
  n_ = 0;
  return {};
}

std::pair<int64_t, errors::Error> BufferedWriter::ReadFrom(qev::http::Reader& r) {
  int64_t total = 0;
  errors::Error read_err;
  for (;;) {
    if (n_ == buf_.size()) {
      if (auto err = Flush()) return {total, err};
    }
    auto got = r.Read(buf_.data() + n_, buf_.size() - n_);
    if (!got) {
      read_err = errors::New(got.error());
      break;
    }
    if (*got == 0) break;
    n_ += *got;
    total += static_cast<int64_t>(*got);
  }
  // Runs after a read failure too, so the bytes that did arrive still reach the target.
  errors::Error flush_err = Flush();
  return {total, read_err ? read_err : flush_err};
}

std::pair<std::shared_ptr<WriterReadFrom>, std::function<void()>>
PooledBufferedReadFromProvider::GetReadFrom(Writer& w) {
  std::shared_ptr<BufferedWriter> b;
  {
    std::lock_guard lock(mu_);
    if (!pool_.empty()) {
      b = std::move(pool_.back());
      pool_.pop_back();
    } else {
      ++made_;
    }
  }
  if (!b) b = std::make_shared<BufferedWriter>(size_);
  b->Reset(&w);
  // The function captures `this`, so the provider must outlive it. Detaching before the push keeps
  // a pooled buffer from pointing at a writer that has ended.
  auto cleanup = [this, b]() {
    b->Reset(nullptr);
    std::lock_guard lock(mu_);
    pool_.push_back(b);
  };
  return {b, cleanup};
}

size_t PooledBufferedReadFromProvider::made() const {
  std::lock_guard lock(mu_);
  return made_;
}

std::shared_ptr<PooledBufferedReadFromProvider> NewPooledBufferedWriterReadFromProvider(
    size_t size) {
  return std::make_shared<PooledBufferedReadFromProvider>(size);
}

}  // namespace z5::z5manager

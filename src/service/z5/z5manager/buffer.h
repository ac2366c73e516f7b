// The writers of the download manager: a writer at an offset (the caller's target, written
// from several threads at disjoint offsets), a plain writer, and the pooled buffered writers
// through which part bodies pass by default, so that the target receives writes of up to the
// buffer's size and buffers are reused across parts instead of being made for each one.
//
//   auto provider = std::make_shared<PooledBufferedReadFromProvider>(1 << 20);
//   auto [w, cleanup] = provider->GetReadFrom(part_writer);
//   auto n = w->ReadFrom(body);   // the whole body through the buffer, then flushed
//   cleanup();                    // the buffer goes back to the pool
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qev/http/http.h"

namespace z5::z5manager {

// WriterAt: writes bytes at an offset; must allow concurrent calls at disjoint offsets.
class WriterAt {
 public:
  virtual ~WriterAt() = default;
  virtual errors::Result<size_t> WriteAt(const char* p, size_t n, int64_t offset) = 0;
};

// Writer: writes bytes at the current position.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Result<size_t> Write(const char* p, size_t n) = 0;
};

// WriterReadFrom: a writer that can also take a whole reader.
class WriterReadFrom : public Writer {
 public:
  // ReadFrom: reads `r` to its end into this writer; the count read and the first failure.
  virtual std::pair<int64_t, errors::Error> ReadFrom(qev::http::Reader& r) = 0;
};

// WriterReadFromProvider: hands out a WriterReadFrom over a writer and its clean-up function.
class WriterReadFromProvider {
 public:
  virtual ~WriterReadFromProvider() = default;
  virtual std::pair<std::shared_ptr<WriterReadFrom>, std::function<void()>> GetReadFrom(
      Writer& w) = 0;
};

// BufferedWriter: a buffer of a fixed size in front of a writer.
class BufferedWriter : public WriterReadFrom {
 public:
  explicit BufferedWriter(size_t size) : buf_(size) {}
  // Reset points the writer at `w` (or at nothing) and drops what was not flushed.
  void Reset(Writer* w) {
    w_ = w;
    n_ = 0;
  }
  errors::Result<size_t> Write(const char* p, size_t n) override;
  // ReadFrom reads straight into the buffer, flushing it whenever it is full, and flushes at
  // the end; the count read and the read's failure, or the flush's when the read had none.
  std::pair<int64_t, errors::Error> ReadFrom(qev::http::Reader& r) override;
  errors::Error Flush();
  size_t size() const { return buf_.size(); }

 private:
  std::vector<char> buf_;
  size_t n_ = 0;
  Writer* w_ = nullptr;
};

// PooledBufferedReadFromProvider: buffered writers of `size` bytes from a pool shared by all
// threads; an empty pool makes a new one.
class PooledBufferedReadFromProvider : public WriterReadFromProvider {
 public:
  explicit PooledBufferedReadFromProvider(size_t size) : size_(size) {}
  std::pair<std::shared_ptr<WriterReadFrom>, std::function<void()>> GetReadFrom(
      Writer& w) override;
  // made: how many buffered writers the pool has made so far.
  size_t made() const;

 private:
  size_t size_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<BufferedWriter>> pool_;
  size_t made_ = 0;
};

// NewPooledBufferedWriterReadFromProvider: a provider of `size`-byte buffered writers.
std::shared_ptr<PooledBufferedReadFromProvider> NewPooledBufferedWriterReadFromProvider(
    size_t size);

}  // namespace z5::z5manager

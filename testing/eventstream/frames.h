// Event-stream frames for tests, built byte by byte with a checksum code of their own, and
// readers that hand them out in pieces; the decoder's, event reader's and service clients'
// tests, the fuzz target and the benchmark share them.
//
//   std::string f = testing::eventstream::Frame(headers, "payload");
//   testing::eventstream::ChunkReader r(f, 1);   // one byte per read
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "private/protocol/eventstream/header.h"
#include "qev/http/http.h"

namespace testing::eventstream {

inline void PutU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

inline std::uint32_t Crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Prelude: the 12 prelude bytes with a correct prelude checksum.
inline std::string Prelude(std::uint32_t total, std::uint32_t headers_len) {
  std::string out;
  PutU32(out, total);
  PutU32(out, headers_len);
  PutU32(out, Crc(out));
  return out;
}

// FrameFromSection: a frame with the encoded headers section and payload given, and correct
// lengths and checksums.
inline std::string FrameFromSection(std::string_view section, std::string_view payload) {
  std::string out = Prelude(static_cast<std::uint32_t>(section.size() + payload.size() + 16),
                            static_cast<std::uint32_t>(section.size()));
  out.append(section);
  out.append(payload);
  PutU32(out, Crc(out));
  return out;
}

// EncodedHeaders: the headers section of a header list.
inline std::string EncodedHeaders(const ::protocol::eventstream::Headers& hs) {
  ::protocol::eventstream::StringSink sink;
  (void)::protocol::eventstream::EncodeHeaders(sink, hs);
  return sink.Take();
}

// Frame: a well-formed frame of the headers (duplicates kept) and the payload.
inline std::string Frame(const ::protocol::eventstream::Headers& hs, std::string_view payload) {
  return FrameFromSection(EncodedHeaders(hs), payload);
}

// StringHeader: one encoded header with a string value, for hand-built sections.
inline std::string StringHeader(std::string_view name, std::string_view value) {
  std::string out;
  out.push_back(static_cast<char>(name.size()));
  out.append(name);
  out.push_back(static_cast<char>(::protocol::eventstream::stringValueType));
  out.push_back(static_cast<char>(value.size() >> 8));
  out.push_back(static_cast<char>(value.size() & 0xFF));
  out.append(value);
  return out;
}

// ChunkReader: hands out its bytes at most `chunk` at a time and counts what it gave.
class ChunkReader : public qev::http::Reader {
 public:
  explicit ChunkReader(std::string data, std::size_t chunk = 1 << 20)
      : data_(std::move(data)), chunk_(chunk) {}
  std::expected<std::size_t, std::string> Read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  std::size_t pos() const { return pos_; }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// SeekableChunkReader: a ChunkReader whose position can be moved (and which is not the
// in-memory reader of qev::http), counting what it gave.
class SeekableChunkReader : public qev::http::ReadSeeker {
 public:
  explicit SeekableChunkReader(std::string data, std::size_t chunk = 1 << 20)
      : data_(std::move(data)), chunk_(chunk) {}
  std::expected<std::size_t, std::string> Read(char* buf, std::size_t n) override {
    if (pos_ >= data_.size()) return 0;
    const std::size_t k = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  std::expected<std::int64_t, std::string> Seek(std::int64_t offset, int whence) override {
    const std::int64_t base = whence == 0   ? 0
                              : whence == 1 ? static_cast<std::int64_t>(pos_)
                                            : static_cast<std::int64_t>(data_.size());
    if (base + offset < 0) return std::unexpected("negative position");
    pos_ = static_cast<std::size_t>(base + offset);
    return base + offset;
  }
  std::size_t pos() const { return pos_; }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// FailingReader: gives its bytes, then fails with `error`.
class FailingReader : public qev::http::Reader {
 public:
  FailingReader(std::string data, std::string error)
      : data_(std::move(data)), error_(std::move(error)) {}
  std::expected<std::size_t, std::string> Read(char* buf, std::size_t n) override {
    if (pos_ == data_.size()) return std::unexpected(error_);
    const std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  std::string error_;
  std::size_t pos_ = 0;
};

}  // namespace testing::eventstream

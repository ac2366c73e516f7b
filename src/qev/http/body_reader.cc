/*
 * Serves a string as a byte source with a movable position, and drains a Reader into one string,
 * with or without a size bound. Both drains loop over Read, take a count of 0 as the end, and give
 * up the bytes gathered so far when a Read fails.
 */
#include "qev/http/http.h"

#include <algorithm>
#include <cstring>

namespace qev::http {

std::expected<size_t, std::string> StringReader::Read(char* buf, size_t n) {
  // Seek may have left pos_ past the end; without this test the unsigned subtraction below would
  // wrap.
  if (pos_ >= data_.size()) return 0;
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::expected<int64_t, std::string> StringReader::Seek(int64_t offset, int whence) {
  int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(pos_)
                                               : static_cast<int64_t>(data_.size());
  if (whence < 0 || whence > 2) return std::unexpected("Seek: invalid whence");
  int64_t target = base + offset;
  if (target < 0) return std::unexpected("Seek: negative position");
  // With 5 bytes of data, Seek(3, 2) gives 8 and the next Read gives 0.
  pos_ = static_cast<size_t>(target);
  return target;
}

std::expected<std::string, std::string> ReadAll(Reader& r) {
  std::string out;
  char buf[16384];
  while (true) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

std::expected<std::string, std::string> ReadAllBounded(Reader& r, size_t max_bytes) {
  std::string out;
  char buf[16384];
  while (true) {
    // Near the bound one byte more is asked for, which tells a body of exactly max_bytes
    // from a longer one.
    size_t left = max_bytes - out.size();
    auto n = r.Read(buf, left < sizeof buf ? left + 1 : sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // With max_bytes 10 the first read asks for 11: a count of 11 is refused, while 10 passes and
    // the next read asks for 1.
    if (*n > left) {
      return std::unexpected("body is larger than " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buf, *n);
  }
}

}  // namespace qev::http

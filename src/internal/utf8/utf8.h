// UTF-8 decoding shared by the text writers (JSON escaping, the pretty printer).
//
//   size_t len;
//   uint32_t c = internal::utf8::Decode(text, i, len);   // len == 0: not valid UTF-8 here
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace internal::utf8 {

// Decode: the character at s[i] and its length in bytes; length 0 (and 0 returned) for a byte
// that does not start a valid, shortest-form UTF-8 sequence of a scalar value.
inline uint32_t Decode(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 0;
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  size_t n;
  uint32_t c;
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  len = n;
  return c;
}

// Valid: whether all of `s` is valid UTF-8.
inline bool Valid(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    Decode(s, i, len);
    if (len == 0) return false;
  }
  return true;
}

// ReplaceInvalid: `s` with every byte that does not belong to a valid sequence replaced by
// U+FFFD, as the text writers write it.
inline std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, len = 0; i < s.size(); i += len == 0 ? 1 : len) {
    Decode(s, i, len);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

}  // namespace internal::utf8

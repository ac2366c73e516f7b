#include "private/protocol/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace protocol {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

errors::Error CorruptAt(size_t offset) {
  return errors::Errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

void AppendBase64(std::string& out, std::string_view data) {
  const size_t start = out.size();
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{src[i]} << 16;
    if (rest == 2) v |= uint32_t{src[i + 1]} << 8;
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  AppendBase64(out, data);
  return out;
}

errors::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;    // sextets in the current quantum
  int fill = 0;    // "=" seen in the current quantum
  size_t fill_at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Fill may only end a quantum of two or three sextets.
      if (have < 2) return errors::Unexpected(CorruptAt(i));
      if (fill == 0) fill_at = i;
      ++fill;
      if (have + fill > 4) return errors::Unexpected(CorruptAt(i));
      if (have + fill == 4) {
        if (have == 2) {
          out += static_cast<char>(acc >> 4);
        } else {
          out += static_cast<char>(acc >> 10);
          out += static_cast<char>((acc >> 2) & 0xFF);
        }
        // Nothing but line breaks may follow the fill.
        for (size_t k = i + 1; k < text.size(); ++k) {
          if (text[k] != '\r' && text[k] != '\n') return errors::Unexpected(CorruptAt(k));
        }
        return out;
      }
      continue;
    }
    if (fill > 0) return errors::Unexpected(CorruptAt(i));
    const int8_t d = kDecode[static_cast<unsigned char>(c)];
    if (d < 0) return errors::Unexpected(CorruptAt(i));
    acc = (acc << 6) | static_cast<uint32_t>(d);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  if (fill > 0) return errors::Unexpected(CorruptAt(fill_at));
  if (have != 0) return errors::Unexpected(CorruptAt(text.size()));
  return out;
}

}  // namespace protocol

/*
 * Turns bytes into base64 text and back, three bytes to four characters of six bits each. Encoding
 * sizes the output once and writes into it directly. Decoding has a strict general routine that
 * skips line breaks and finds the offset of the first bad byte. The byte-list form first tries a
 * faster pass over unbroken text and, if that meets anything unexpected, starts again with the
 * general routine, so errors come from one place. Both decoders fill a local buffer, and the
 * caller sees it only on success.
 */
#include "internal/base64/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace internal::base64 {
namespace {

// A character's position is its six-bit value; encoding indexes this string and the decode table
// is built from it, so the two directions cannot drift apart.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  // Stops at 64 to leave out the literal's closing NUL, which thus stays at -1 like every byte
  // outside the alphabet.
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

errors::Error CorruptAt(size_t offset) {
  return errors::Errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

void Append(std::string& out, std::string_view data) {
  const size_t start = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The pointer is taken
  // after the resize, which may move the buffer.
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
    // The missing bytes count as zero bits. For "fo", v is 0x666F00, whose first three sextets are
    // 25, 38 and 60, giving "Zm8" and one "=".
    uint32_t v = uint32_t{src[i]} << 16;
    if (rest == 2) v |= uint32_t{src[i + 1]} << 8;
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
}

std::string Encode(std::string_view data) {
  std::string out;
  Append(out, data);
  return out;
}

namespace {

// Works for any container with value_type and push_back. Bytes decoded before an error stay in
// `out`, so callers pass a local one.
template <class Out>
errors::Error DecodeTo(std::string_view text, Out& out) {
  uint32_t acc = 0;
  int have = 0;    // sextets in the current quantum
  int fill = 0;    // "=" seen in the current quantum
  size_t fill_at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Fill may only end a quantum of two or three sextets.
      if (have < 2) return CorruptAt(i);
      if (fill == 0) fill_at = i;
      ++fill;
      if (have + fill > 4) return CorruptAt(i);
      if (have + fill == 4) {
        if (have == 2) {
          // Two sextets hold 12 bits, of which the low 4 are padding: "Zg==" gives 25 * 64 + 32 =
          // 1632, and 1632 >> 4 is 102, 'f'. Three sextets hold 18 bits, with 2 to drop.
          out.push_back(static_cast<typename Out::value_type>(acc >> 4));
        } else {
          out.push_back(static_cast<typename Out::value_type>(acc >> 10));
          out.push_back(static_cast<typename Out::value_type>((acc >> 2) & 0xFF));
        }
        // Nothing but line breaks may follow the fill.
        for (size_t k = i + 1; k < text.size(); ++k) {
          if (text[k] != '\r' && text[k] != '\n') return CorruptAt(k);
        }
        return {};
      }
      continue;
    }
    // Once fill has begun, no data may follow before the quantum is complete: "Zm=v" fails at byte
    // 3.
    if (fill > 0) return CorruptAt(i);
    const int8_t d = kDecode[static_cast<unsigned char>(c)];
    if (d < 0) return CorruptAt(i);
    acc = (acc << 6) | static_cast<uint32_t>(d);
    if (++have == 4) {
      // Needs no mask, since the accumulator restarts at zero for each quantum and holds just 24
      // bits here.
      out.push_back(static_cast<typename Out::value_type>(acc >> 16));
      out.push_back(static_cast<typename Out::value_type>((acc >> 8) & 0xFF));
      out.push_back(static_cast<typename Out::value_type>(acc & 0xFF));
      acc = 0;
      have = 0;
    }
  }
  // Fill that never completed its quantum is blamed on its first "=", so "Zg=" reports 2; a text
  // that stops without fill reports its own length, so "Zm9" reports 3.
  if (fill > 0) return CorruptAt(fill_at);
  if (have != 0) return CorruptAt(text.size());
  return {};
}

}  // namespace

errors::Result<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  if (auto err = DecodeTo(text, out)) return errors::Unexpected(err);
  return out;
}

errors::Error DecodeInto(std::string_view text, std::vector<std::uint8_t>& out) {
  // The common case, a text of whole quanta without line breaks, decodes four characters at
  // a time; anything else takes the general path (with its failure texts).
  bool plain = text.size() % 4 == 0;
  for (size_t i = 0; plain && i < text.size(); ++i) plain = text[i] != '\r' && text[i] != '\n';
  if (plain) {
    const size_t fill = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // Cannot wrap below zero: fill is nonzero only for a nonempty text, which then has at least
    // four characters. "Zg==" gives 3 - 2 = 1 byte.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 - fill);
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const size_t whole = text.size() / 4 - (fill > 0 ? 1 : 0);
    bool ok = true;
    for (size_t q = 0; q < whole && ok; ++q) {
      const int a = kDecode[src[4 * q]], b = kDecode[src[4 * q + 1]];
      const int c = kDecode[src[4 * q + 2]], d = kDecode[src[4 * q + 3]];
      // Invalid characters decode to -1, and its sign bit survives the OR, so one test covers all
      // four.
      if ((a | b | c | d) < 0) {
        ok = false;
        break;
      }
      const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
      bytes[3 * q] = static_cast<std::uint8_t>(v >> 16);
      bytes[3 * q + 1] = static_cast<std::uint8_t>(v >> 8);
      bytes[3 * q + 2] = static_cast<std::uint8_t>(v);
    }
    if (ok && fill > 0) {
      const size_t q = whole;
      const int a = kDecode[src[4 * q]], b = kDecode[src[4 * q + 1]];
      // With two "=" the third character is fill, whose table entry is -1, so zero stands in for
      // it.
      const int c = fill == 1 ? kDecode[src[4 * q + 2]] : 0;
      ok = (a | b | c) >= 0;
      if (ok) {
        const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
        bytes[3 * q] = static_cast<std::uint8_t>(v >> 16);
        if (fill == 1) bytes[3 * q + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    if (ok) {
      out = std::move(bytes);
      return {};
    }
  }
  // Starts over from the first character, so the reported offset counts from the beginning of the
  // text.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  if (auto err = DecodeTo(text, bytes)) return err;
  out = std::move(bytes);
  return {};
}

}  // namespace internal::base64

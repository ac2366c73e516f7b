#include "internal/quote/quote.h"

#include <algorithm>
#include <cstdint>

#include "internal/quote/printable.h"
#include "internal/utf8/utf8.h"

namespace internal::quote {
namespace {

// InRanges: whether `c` lies in one of the sorted, disjoint closed ranges.
template <class Range>
bool InRanges(std::span<const Range> ranges, char32_t c) {
  // The first range that does not end before `c`.
  auto it =
      std::partition_point(ranges.begin(), ranges.end(), [c](const Range& r) { return r.hi < c; });
  return it != ranges.end() && it->lo <= c;
}

// AppendHex: a backslash, `letter` and `digits` lower-case hexadecimal digits of `v`.
void AppendHex(std::string& out, char letter, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += letter;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// PlainAscii: a byte that the form writes unchanged (printable ASCII but `"` and `\`).
constexpr bool PlainAscii(unsigned char b) {
  return b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
}

// AppendAsciiEscape: an ASCII byte that is not written unchanged: a one-letter escape, or \x
// for the other controls below 0x20 and 0x7F.
void AppendAsciiEscape(std::string& out, unsigned char b) {
  static constexpr std::string_view kEscaped = "\"\\\a\b\f\n\r\t\v";
  static constexpr std::string_view kLetters = "\"\\abfnrtv";
  if (const size_t k = kEscaped.find(static_cast<char>(b)); k != std::string_view::npos) {
    out += '\\';
    out += kLetters[k];
  } else {
    AppendHex(out, 'x', b, 2);
  }
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c <= 0xFFFF) return InRanges(detail::kPrintableBmp, c);
  return InRanges(detail::kPrintableSupplementary, c);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // ASCII fast path: a run of bytes written unchanged goes out in one piece.
    size_t run = i;
    while (run < s.size() && PlainAscii(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      AppendAsciiEscape(out, b);
      ++i;
      continue;
    }
    size_t len;
    const uint32_t c = utf8::Decode(s, i, len);
    if (len == 0) {  // not part of valid UTF-8 (stray, truncated, overlong, surrogate, ...)
      AppendHex(out, 'x', b, 2);
      ++i;
      continue;
    }
    if (IsPrintable(c)) {
      out.append(s.substr(i, len));
    } else if (c <= 0xFFFF) {
      AppendHex(out, 'u', c, 4);
    } else {
      AppendHex(out, 'U', c, 8);
    }
    i += len;
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

}  // namespace internal::quote

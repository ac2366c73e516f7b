// Trimming blanks from the ends of a text. Which characters count as blanks depends on the
// data: command output, error documents and header values of requests trim every ASCII white
// space byte; a received HTTP header line only blanks and tabs; JSON text its four white space
// bytes; the SDK's settings (an sso-session name, the metadata endpoint mode) every Unicode
// white space character.
//
//   namespace bl = internal::blanks;
//   bl::Trim("\t 1.2.3\r\n");                          // "1.2.3"
//   bl::Trim(" v\r", bl::Set::kSpaceTab);              // "v\r"
//   bl::Trim("\u00a0IPv6\u3000", bl::Set::kUnicode);   // "IPv6"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace internal::blanks {

// Set: the characters that Trim removes.
enum class Set : std::uint8_t {
  kSpace,     // " \t\n\v\f\r": every ASCII white space byte
  kSpaceTab,  // " \t": the optional white space around an HTTP header value
  kJson,      // " \t\n\r": the white space of JSON text
  kUnicode,   // the characters of Unicode's White_Space property, UTF-8 encoded: kSpace and
              // U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
              // U+3000. A byte that is not part of valid UTF-8 is no blank: it ends the trim
              // and stays as it is.
};

// IsBlank: whether the one-byte character `c` belongs to `set` (for kUnicode: the ASCII
// white space bytes; its other characters take two or three bytes, see UnicodeBlankLen).
constexpr bool IsBlank(char c, Set set = Set::kSpace) {
  switch (set) {
    case Set::kSpaceTab:
      return c == ' ' || c == '\t';
    case Set::kJson:
      return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    case Set::kSpace:
    case Set::kUnicode:
      break;
  }
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// IsUnicodeBlank: whether the code point `c` is a kUnicode blank: one of Unicode's White_Space
// characters.
constexpr bool IsUnicodeBlank(char32_t c) {
  if (c < 0x80) return IsBlank(static_cast<char>(c));
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// UnicodeBlankLen: the length in bytes of the kUnicode blank that `s` begins with, 0 when it
// begins with none.
constexpr std::size_t UnicodeBlankLen(std::string_view s) {
  if (s.empty()) return 0;
  if (IsBlank(s[0])) return 1;
  auto at = [s](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  switch (at(0)) {
    case 0xC2:  // U+0085, U+00A0
      return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000 to U+200A, U+2028, U+2029, U+202F; U+205F
      if (at(1) == 0x80) {
        const unsigned char c = at(2);
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      }
      return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Trim: `s` without the characters of `set` at either end (empty when it holds nothing else).
// Inline, so that the set of a call folds into its loops (the signer trims every header value).
constexpr std::string_view Trim(std::string_view s, Set set = Set::kSpace) {
  if (set == Set::kUnicode) {
    while (std::size_t n = UnicodeBlankLen(s)) s.remove_prefix(n);
    // A blank of two or three bytes is a lead byte and its continuation bytes: the blank that
    // ends `s`, if any, is one of its last three suffixes.
    for (std::size_t n = 1; n <= 3 && n <= s.size();) {
      if (UnicodeBlankLen(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        n = 1;
      } else {
        ++n;
      }
    }
    return s;
  }
  while (!s.empty() && IsBlank(s.front(), set)) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back(), set)) s.remove_suffix(1);
  return s;
}

}  // namespace internal::blanks

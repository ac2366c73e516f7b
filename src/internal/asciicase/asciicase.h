// ASCII case rules and character classes: only the letters A to Z and a to z pair up; every
// other byte, UTF-8 bytes included, matches only itself. The classes hold ASCII bytes only,
// whatever the locale: a byte of 0x80 and above is in none of them.
//
//   internal::asciicase::IsAlnum('7');                                   // true
//   internal::asciicase::IsAlpha('\xc4');                                // false
//   internal::asciicase::EqualFold("Content-Length", "content-length");  // true
//   internal::asciicase::HasPrefixFold("X-Meta-Key", "x-meta-");         // true
//   internal::asciicase::ToLower("IPv6");                                // "ipv6"
//   internal::asciicase::ToUpper("sha256");                              // "SHA256"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace internal::asciicase {

// IsUpper: whether `c` is an ASCII upper-case letter, A to Z.
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// IsLower: whether `c` is an ASCII lower-case letter, a to z.
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// IsAlpha: whether `c` is an ASCII letter.
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }

// IsDigit: whether `c` is a decimal digit, 0 to 9.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// IsAlnum: whether `c` is an ASCII letter or a decimal digit.
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

// Lower: `c` in lower case when it is an ASCII upper-case letter, else `c` itself.
constexpr char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Upper: `c` in upper case when it is an ASCII lower-case letter, else `c` itself.
constexpr char Upper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// IsXDigit: whether `c` is a hexadecimal digit, 0 to 9, A to F or a to f.
constexpr bool IsXDigit(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// HasPrefixFold: whether `s` begins with `prefix`, ASCII letters compared without case.
constexpr bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// EqualFold: whether `a` and `b` are the same text, ASCII letters compared without case.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && HasPrefixFold(a, b);
}

// ContainsFold: whether `needle` stands anywhere in `hay`, ASCII letters compared without case.
constexpr bool ContainsFold(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (HasPrefixFold(hay.substr(i), needle)) return true;
  }
  return false;
}

// ToLower: `s` with every ASCII upper-case letter in lower case.
std::string ToLower(std::string_view s);

// ToUpper: `s` with every ASCII lower-case letter in upper case.
std::string ToUpper(std::string_view s);

}  // namespace internal::asciicase

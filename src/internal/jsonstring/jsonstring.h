// The writing of a text as a JSON string: double quotes around it, a backslash before a
// double quote or a backslash, "\n", "\r" and "\t" for those bytes and "\u00" with two
// lower-case hex digits for the other bytes below 0x20. A Rule names what else is escaped
// and how bytes that are not valid UTF-8 are written.
//
//   std::string out;
//   internal::jsonstring::Append<internal::jsonstring::kCodec>(out, "a\"b");   // "a\"b" quoted
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace internal::jsonstring {

// InvalidUtf8: how a byte that is not part of valid UTF-8 is written.
enum class InvalidUtf8 : std::uint8_t {
  kCopy,               // unchanged: the text is never tested for valid UTF-8
  kReplace,            // as the character U+FFFD (its three UTF-8 bytes)
  kEscapedReplacement, // as the escape "\ufffd"
};

struct Rule {
  // html_safe: "<", ">" and "&" as "\u003c", "\u003e" and "\u0026".
  bool html_safe;
  // short_b_f: the bytes 0x08 and 0x0C as "\b" and "\f" (else "\u0008" and "\u000c").
  bool short_b_f;
  // line_separators: U+2028 and U+2029 as "\u2028" and "\u2029".
  bool line_separators;
  InvalidUtf8 invalid_utf8;
};

// kCodec: the JSON codecs' strings: "\b" and "\f" short, every byte from 0x20 on copied.
inline constexpr Rule kCodec{false, true, false, InvalidUtf8::kCopy};
// kHtmlSafe: the generic JSON writer's strings: HTML-safe, U+2028 and U+2029 escaped, bad
// bytes as U+FFFD.
inline constexpr Rule kHtmlSafe{true, false, true, InvalidUtf8::kReplace};
// kHtmlSafeEscapedReplacement: kHtmlSafe with bad bytes written as the escape "\ufffd".
inline constexpr Rule kHtmlSafeEscapedReplacement{true, false, true,
                                                  InvalidUtf8::kEscapedReplacement};
// kMonitoring: the monitoring records' strings: no HTML escapes, U+2028 and U+2029 copied,
// bad bytes as the escape "\ufffd".
inline constexpr Rule kMonitoring{false, false, false, InvalidUtf8::kEscapedReplacement};
// kHtmlSafeBytes: HTML-safe, every byte from 0x80 on copied as it is.
inline constexpr Rule kHtmlSafeBytes{true, false, false, InvalidUtf8::kCopy};

namespace detail {

// A byte's action: 0 copies it, a letter or quote is its short escape, 'u' is "\u00XX", 'U'
// starts a UTF-8 sequence that must be looked at.
using Table = std::array<char, 256>;

constexpr Table MakeTable(Rule rule) {
  Table t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  if (rule.short_b_f) {
    t['\b'] = 'b';
    t['\f'] = 'f';
  }
  if (rule.html_safe) t['<'] = t['>'] = t['&'] = 'u';
  if (rule.invalid_utf8 != InvalidUtf8::kCopy || rule.line_separators) {
    for (int c = 0x80; c < 0x100; ++c) t[c] = 'U';
  }
  return t;
}

template <Rule kRule>
inline constexpr Table kTable = MakeTable(kRule);

// AppendEscaped writes the quoted string of `s` whose first `plain` bytes need no escape.
void AppendEscaped(std::string& out, std::string_view s, std::size_t plain, Rule rule,
                   const Table& table);

}  // namespace detail

// Append appends `s` as a JSON string by the rule `kRule`.
template <Rule kRule>
inline void Append(std::string& out, std::string_view s) {
  const detail::Table& table = detail::kTable<kRule>;
  std::size_t plain = 0;
  while (plain < s.size() && table[static_cast<unsigned char>(s[plain])] == 0) ++plain;
  if (plain != s.size()) {
    detail::AppendEscaped(out, s, plain, kRule, table);
    return;
  }
  // Nothing to escape, the common case: the quoted text in one write. (The size the callback
  // is given is not used: g++ 12's library may pass the grown capacity.)
  const std::size_t at = out.size();
  const std::size_t size = at + s.size() + 2;
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p[at] = '"';
    if (!s.empty()) std::memcpy(p + at + 1, s.data(), s.size());
    p[size - 1] = '"';
    return size;
  });
}

}  // namespace internal::jsonstring

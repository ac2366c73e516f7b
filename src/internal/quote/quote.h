// The quoted-text form, the one home of its rule: a double quote; then per character: `"` and
// `\` get a backslash before them; a printable character (Unicode letters, marks, numbers,
// punctuation, symbols, and the ASCII blank) is written unchanged; BEL, BS, FF, LF, CR, TAB, VT
// become \a \b \f \n \r \t \v; any other byte below 0x20, the byte 0x7F and every byte that is
// not part of valid UTF-8 become \x and two lower-case hex digits; any other character becomes
// \u and four lower-case hex digits (\U and eight above U+FFFF); then a closing double quote.
// A message format's "%q" means this form.
//
//   internal::quote::Quote("a\"b\n\xff")        // "\"a\\\"b\\n\\xff\""
//   internal::quote::Quote("b\u00a0\u2002")     // "\"b\\u00a0\\u2002\""
//   internal::quote::Quote("\U0001F600")        // "\"\U0001F600\"" (a symbol: printable)
#pragma once

#include <string>
#include <string_view>

namespace internal::quote {

// Quote: `s` in the quoted-text form.
std::string Quote(std::string_view s);

// AppendQuoted: appends `s` in the quoted-text form to `out`.
void AppendQuoted(std::string& out, std::string_view s);

// IsPrintable: whether the form writes the code point `c` unchanged (general category L*, M*,
// N*, P* or S*, or U+0020). Not printable: other controls, spaces and separators, format
// characters, surrogates, private use, unassigned code points and anything above U+10FFFF.
bool IsPrintable(char32_t c);

}  // namespace internal::quote

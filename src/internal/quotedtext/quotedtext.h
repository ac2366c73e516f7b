// A text as a double-quoted literal with backslash escapes: a double quote and a backslash get
// a backslash before them, line feed, carriage return and tab are written \n, \r and \t, every
// other byte below 0x20 and the byte 0x7F as \x and two lower-case hexadecimal digits; every
// other byte (UTF-8 sequences included) is copied unchanged.
//
//   internal::quotedtext::Quoted("a\"b\n");   // "\"a\\\"b\\n\""
#pragma once

#include <string>
#include <string_view>

namespace internal::quotedtext {

// Quoted: `text` between double quotes, escaped as above.
std::string Quoted(std::string_view text);

}  // namespace internal::quotedtext

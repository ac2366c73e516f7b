/*
 * Builds the escaped literal in one pass over the bytes, without decoding UTF-8.
 */
#include "internal/quotedtext/quotedtext.h"

#include <fmt/format.h>

namespace internal::quotedtext {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: as a negative char, a byte from 0x80 up would pass the c < 0x20
  // test and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace internal::quotedtext

#include "internal/yamlquote/yamlquote.h"

#include "internal/digest/digest.h"

namespace internal::yamlquote {

std::string Quote(std::string_view text) {
  // The characters with an escape of their own, and the letter after "\" of each.
  static constexpr std::string_view kEscaped("\"\\\0\a\b\t\n\v\f\r\x1b", 11);
  static constexpr std::string_view kLetters = "\"\\0abtnvfre";
  static_assert(kEscaped.size() == kLetters.size());
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (const size_t k = kEscaped.find(static_cast<char>(c)); k != std::string_view::npos) {
      out += '\\';
      out += kLetters[k];
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      internal::digest::AppendHex(out, std::string_view(reinterpret_cast<const char*>(&c), 1),
                                  internal::digest::Letters::kUpper);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace internal::yamlquote

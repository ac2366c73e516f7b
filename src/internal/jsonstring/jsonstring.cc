/*
 * Writes JSON strings that need at least one look beyond plain copying: bytes that stay as they
 * are gather into a run, which is copied in one go before each escape and at the end.
 */
#include "internal/jsonstring/jsonstring.h"

#include "internal/digest/digest.h"
#include "internal/utf8/utf8.h"

namespace internal::jsonstring::detail {

void AppendEscaped(std::string& out, std::string_view s, std::size_t plain, Rule rule,
                   const Table& table) {
  out += '"';
  std::size_t run = 0;  // the start of the bytes not yet copied
  // The scan skips the prefix already known to be plain, while run stays 0 so that prefix is still
  // copied.
  for (std::size_t i = plain; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const char e = table[b];
    if (e == 0) {
      ++i;
      continue;
    }
    std::size_t len = 1;
    std::string_view written;
    char short_escape[2] = {'\\', e};
    char long_escape[6] = {'\\', 'u', '0', '0'};
    internal::digest::HexPair(b, long_escape + 4);
    if (e == 'U') {
      const std::uint32_t c = internal::utf8::Decode(s, i, len);
      if (len == 0) {
        // Length 0 marks a bad sequence; stepping one byte gives each bad byte its own
        // replacement.
        len = 1;
        if (rule.invalid_utf8 == InvalidUtf8::kReplace) {
          written = "\xEF\xBF\xBD";
        } else if (rule.invalid_utf8 == InvalidUtf8::kEscapedReplacement) {
          written = "\\ufffd";
        } else {
          i += 1;  // copied with the run
          continue;
        }
      } else if (rule.line_separators && (c == 0x2028 || c == 0x2029)) {
        written = c == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        i += len;  // a valid sequence is copied with the run
        continue;
      }
    } else if (e == 'u') {
      written = std::string_view(long_escape, 6);
    } else {
      written = std::string_view(short_escape, 2);
    }
    // For a"b the quote is at i = 1: a is copied, the escape follows, and run becomes 2.
    out.append(s.data() + run, i - run);
    out.append(written);
    i += len;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace internal::jsonstring::detail

// Trimming ASCII blanks from the ends of a text. Which bytes count as blanks depends on the
// data: command output, error documents and header values of requests trim every ASCII white
// space byte; a received HTTP header line only blanks and tabs; JSON text its four white space
// bytes.
//
//   namespace bl = internal::blanks;
//   bl::Trim("\t 1.2.3\r\n");                     // "1.2.3"
//   bl::Trim(" v\r", bl::Set::kSpaceTab);         // "v\r"
#pragma once

#include <cstdint>
#include <string_view>

namespace internal::blanks {

// Set: the bytes that Trim removes.
enum class Set : std::uint8_t {
  kSpace,     // " \t\n\v\f\r": every ASCII white space byte
  kSpaceTab,  // " \t": the optional white space around an HTTP header value
  kJson,      // " \t\n\r": the white space of JSON text
};

// IsBlank: whether `c` belongs to `set`.
constexpr bool IsBlank(char c, Set set = Set::kSpace) {
  switch (set) {
    case Set::kSpaceTab:
      return c == ' ' || c == '\t';
    case Set::kJson:
      return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    case Set::kSpace:
      break;
  }
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Trim: `s` without the bytes of `set` at either end (empty when it holds nothing else). Inline,
// so that the set of a call folds into its loops (the signer trims every header value).
constexpr std::string_view Trim(std::string_view s, Set set = Set::kSpace) {
  while (!s.empty() && IsBlank(s.front(), set)) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back(), set)) s.remove_suffix(1);
  return s;
}

}  // namespace internal::blanks

// EscapePath: percent-escapes a URL path: every byte other than ASCII letters, digits, "-",
// ".", "_" and "~" becomes "%" and two upper-case hex digits; "/" stays unless
// `encode_sep` is true.
//
//   protocol::EscapePath("/a b/c", false);   // "/a%20b/c"
//   protocol::EscapePath("/a b/c", true);    // "%2Fa%20b%2Fc"
#pragma once

#include <string>
#include <string_view>

#include "internal/percent/percent.h"

namespace protocol {

// EscapePath: the escaped path; never fails.
inline std::string EscapePath(std::string_view path, bool encode_sep) {
  return ::internal::percent::Escape(
      path, encode_sep ? ::internal::percent::kComponent : ::internal::percent::kPath);
}
// NeedsPathEscape: whether EscapePath changes `path` (it holds a byte that gets escaped).
inline bool NeedsPathEscape(std::string_view path, bool encode_sep) {
  return ::internal::percent::NeedsEscape(
      path, encode_sep ? ::internal::percent::kComponent : ::internal::percent::kPath);
}

}  // namespace protocol

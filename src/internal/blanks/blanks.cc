/*
 * Narrows a view from the front, then from the back, without copying any text.
 */
#include "internal/blanks/blanks.h"

namespace internal::blanks {

std::string_view Trim(std::string_view s, Set set) {
  while (!s.empty() && IsBlank(s.front(), set)) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back(), set)) s.remove_suffix(1);
  return s;
}

}  // namespace internal::blanks

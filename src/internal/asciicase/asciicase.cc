/*
 * Copies the text, then folds the copy in place byte by byte, so its length never changes.
 */
#include "internal/asciicase/asciicase.h"

namespace internal::asciicase {

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

}  // namespace internal::asciicase

#include "private/protocol/number_text.h"

#include <fmt/format.h>

#include "internal/quote/quote.h"

namespace protocol {

errors::Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return errors::Unexpected(
      errors::Errorf("parsing {}: invalid syntax", ::internal::quote::Quote(text)));
}

}  // namespace protocol

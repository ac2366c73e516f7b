#include "private/protocol/number_text.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "internal/quote/quote.h"

namespace protocol {

errors::Result<double> ParseFloat(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  // from_chars would also take "inf" and "nan"; only plain decimal numbers are read here.
  const size_t first = !body.empty() && body[0] == '-' ? 1 : 0;
  if (body.size() <= first || !((body[first] >= '0' && body[first] <= '9') || body[first] == '.')) {
    return errors::Unexpected(
        errors::Errorf("parsing {}: invalid syntax", ::internal::quote::Quote(text)));
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc() && ptr == body.data() + body.size()) return v;
  if (ec == std::errc::result_out_of_range && ptr == body.data() + body.size()) {
    // Too large a magnitude reads as an infinity; too small as zero.
    return errors::Unexpected(
        errors::Errorf("parsing {}: value out of range", ::internal::quote::Quote(text)));
  }
  return errors::Unexpected(
      errors::Errorf("parsing {}: invalid syntax", ::internal::quote::Quote(text)));
}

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

#include "private/protocol/number_text.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "internal/quote/quote.h"

namespace protocol {

errors::Result<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') {
    return errors::Unexpected(
        errors::Errorf("parsing {}: invalid syntax", ::internal::quote::Quote(text)));
  }
  // Read the magnitude as unsigned so that the most negative value is accepted.
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  if (ec == std::errc::result_out_of_range) {
    return errors::Unexpected(
        errors::Errorf("parsing {}: value out of range", ::internal::quote::Quote(text)));
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return errors::Unexpected(
        errors::Errorf("parsing {}: invalid syntax", ::internal::quote::Quote(text)));
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (mag > limit) {
    return errors::Unexpected(
        errors::Errorf("parsing {}: value out of range", ::internal::quote::Quote(text)));
  }
  return negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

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

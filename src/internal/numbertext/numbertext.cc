#include "internal/numbertext/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "internal/quote/quote.h"

namespace internal::numbertext {

namespace {

// AppendPlain writes the scientific form "[-]d.ddde±x" of to_chars as plain decimal text
// without exponent, keeping its digits: to_chars gives the fewest digits that read back to the
// same value at the value's own precision.
void AppendPlain(std::string& out, const char* p, const char* end) {
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  size_t n = 0;
  const char* e = p;
  for (; e < end && *e != 'e'; ++e) {
    if (*e != '.') digits[n++] = *e;
  }
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp);
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, n);
    return;
  }
  const size_t int_len = static_cast<size_t>(exp) + 1;
  if (n <= int_len) {
    out.append(digits, n);
    out.append(int_len - n, '0');
  } else {
    out.append(digits, int_len);
    out += '.';
    out.append(digits + int_len, n - int_len);
  }
}

}  // namespace

void AppendFloat(std::string& out, double v) {
  if (v == 0) {
    out += '0';  // also for -0, which every reader reads back as the same number
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  AppendPlain(out, buf, res.ptr);
}

std::string Float(double v, Precision precision) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  std::string out;
  if (precision == Precision::kFloat32) {
    const float f = static_cast<float>(v);
    if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
    if (f == 0) return std::signbit(f) ? "-0" : "0";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    AppendPlain(out, buf, res.ptr);
    return out;
  }
  AppendFloat(out, v);
  return out;
}

std::string Int(std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

errors::Result<std::int64_t> ParseInt(std::string_view text, const IntRules& rules) {
  auto fail = [text](std::string_view why) {
    return errors::Unexpected(
        errors::Errorf("parsing {}: {}", ::internal::quote::Quote(text), why));
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    const bool taken =
        rules.sign == Sign::kPlusOrMinus || (rules.sign == Sign::kMinusOnly && negative);
    if (!taken) return fail("invalid syntax");
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return fail("invalid syntax");
  // Read the magnitude as unsigned so that the most negative value is accepted.
  std::uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  if (ec == std::errc::result_out_of_range) return fail("value out of range");
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return fail("invalid syntax");
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (mag > limit) return fail("value out of range");
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  if (value < rules.min || value > rules.max) return fail("value out of range");
  return value;
}

errors::Result<double> ParseFloat(std::string_view text) {
  // One sign at most: from_chars takes a "-" but not a "+", so a "+" is taken off first and
  // must not be followed by a second sign.
  std::string_view body = text;
  const bool plus = !body.empty() && body[0] == '+';
  if (plus) body.remove_prefix(1);
  // from_chars would also take "inf" and "nan"; only plain decimal numbers are read here.
  const size_t first = !plus && !body.empty() && body[0] == '-' ? 1 : 0;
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

void AppendShortest(std::string& out, double v, Exponent exponent, NegativeZero zero) {
  if (v == 0 && zero == NegativeZero::kUnsigned) v = 0;
  char buf[64];
  if (exponent == Exponent::kGeneral) {
    // to_chars' scientific form "[-]d.ddde±xx" is already the exponent form of this rule.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* e = std::find(buf, res.ptr, 'e');
    int exp = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exp);
    if (exp < -4 || exp >= 6) {
      out.append(buf, res.ptr);
    } else {
      AppendPlain(out, buf, res.ptr);
    }
    return;
  }
  const double a = std::fabs(v);
  const bool with_exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  const auto res = std::to_chars(buf, buf + sizeof buf, v,
                                 with_exponent ? std::chars_format::scientific
                                               : std::chars_format::fixed);
  const size_t n = static_cast<size_t>(res.ptr - buf);
  // to_chars writes two exponent digits at least: "1e-07" becomes "1e-7", "1e+21" stays.
  if (with_exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    out.append(buf, n - 2);
    out += buf[n - 1];
    return;
  }
  out.append(buf, n);
}

void AppendJson(std::string& out, double v, NegativeZero zero) {
  AppendShortest(out, v, Exponent::kJson, zero);
}

}  // namespace internal::numbertext

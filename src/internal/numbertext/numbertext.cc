#include "internal/numbertext/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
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

using ::internal::asciicase::EqualFold;
using ::internal::asciicase::IsDigit;
using ::internal::asciicase::IsXDigit;
using ::internal::asciicase::Lower;

// WellFormedHex: whether `s`, the text after a "0x" prefix, is hexadecimal digits with an
// optional point and a required "p" exponent of decimal digits with an optional sign; "_"
// stands only between two digits or between the prefix and a digit.
bool WellFormedHex(std::string_view s) {
  size_t i = 0;
  bool digits = false, point = false;
  char prev = 'x';
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsXDigit(c)) {
      digits = true;
    } else if (c == '_' && (IsXDigit(prev) || prev == 'x') && i + 1 < s.size() &&
               IsXDigit(s[i + 1])) {
      // a separator
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    prev = c;
  }
  if (!digits || i == s.size() || Lower(s[i]) != 'p') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), IsDigit);
}

// BeyondLargest: whether the unsigned number `body` (digits with an optional point and
// exponent, hexadecimal without its prefix when `hex`), which from_chars found out of range,
// is so by being too large rather than too small: whether the power of ten (of two) of its
// first nonzero digit is positive.
bool BeyondLargest(std::string_view body, bool hex) {
  const size_t e = body.find_first_of(hex ? "pP" : "eE");
  const std::string_view mantissa = body.substr(0, e);
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;
  const long long unit = hex ? 4 : 1;
  long long power = first < point ? static_cast<long long>(point - first) * unit
                                  : -static_cast<long long>(first - point - 1) * unit;
  if (e != std::string_view::npos) {
    std::string_view exponent = body.substr(e + 1);
    const bool minus = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
    long long n = 0;
    for (char c : exponent) n = std::min(n * 10 + (c - '0'), 1LL << 40);
    power += minus ? -n : n;
  }
  return power > 0;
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
  const bool all_digits = ptr == digits.data() + digits.size();
  // Beyond the range: the nearest end when the rules clamp (and every byte is a digit).
  auto beyond = [&]() -> errors::Result<std::int64_t> {
    if (!rules.clamp) return fail("value out of range");
    if (!all_digits) return fail("invalid syntax");
    return negative ? rules.min : rules.max;
  };
  if (ec == std::errc::result_out_of_range) return beyond();
  if (ec != std::errc() || !all_digits) return fail("invalid syntax");
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (mag > limit) return beyond();
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  if (value < rules.min || value > rules.max) {
    if (!rules.clamp) return fail("value out of range");
    return value < rules.min ? rules.min : rules.max;
  }
  return value;
}

errors::Result<double> ParseFloat(std::string_view text, const FloatRules& rules) {
  const auto failed = [text](std::string_view why) {
    return errors::Unexpected(
        errors::Errorf("parsing {}: {}", ::internal::quote::Quote(text), why));
  };
  // One sign at most: from_chars takes a "-" but not a "+", so the sign is taken off first.
  std::string_view body = text;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (rules.special_words) {
    if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
      return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (body.size() == text.size() && EqualFold(body, "nan")) return std::nan("");
  }
  const bool hex = rules.hex && body.size() > 1 && body[0] == '0' && Lower(body[1]) == 'x';
  std::string digits;  // a hexadecimal body without its prefix and separators
  if (hex) {
    if (!WellFormedHex(body.substr(2))) return failed("invalid syntax");
    for (char c : body.substr(2)) {
      if (c != '_') digits += c;
    }
    body = digits;
  } else if (body.empty() || !(IsDigit(body[0]) || body[0] == '.')) {
    // from_chars would also take "inf", "nan" and a second sign.
    return failed("invalid syntax");
  }
  double v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v,
                                         hex ? std::chars_format::hex : std::chars_format::general);
  if (ptr != body.data() + body.size()) return failed("invalid syntax");
  if (ec == std::errc::result_out_of_range) {
    if (!rules.underflow_to_zero || BeyondLargest(body, hex)) return failed("value out of range");
    v = 0;
  } else if (ec != std::errc()) {
    return failed("invalid syntax");
  }
  return negative ? -v : v;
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

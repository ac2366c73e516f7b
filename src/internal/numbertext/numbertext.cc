#include "internal/numbertext/numbertext.h"

#include <charconv>
#include <cmath>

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

}  // namespace internal::numbertext

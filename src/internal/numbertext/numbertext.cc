#include "internal/numbertext/numbertext.h"

#include <charconv>
#include <cmath>

namespace internal::numbertext {

void AppendFloat(std::string& out, double v) {
  if (v == 0) {
    out += '0';  // also for -0, which every reader reads back as the same number
    return;
  }
  // The shortest digits that read back as v, taken from the scientific form "d.ddde±x".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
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

std::string Float(double v, Precision precision) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (precision == Precision::kFloat32) {
    const float f = static_cast<float>(v);
    if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    return std::string(buf, res.ptr);
  }
  std::string out;
  AppendFloat(out, v);
  return out;
}

std::string Int(std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace internal::numbertext

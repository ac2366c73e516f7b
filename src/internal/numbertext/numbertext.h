// The texts of numbers in requests: integers in decimal, floating-point numbers in the shortest
// plain decimal form that reads back to the same number (never an exponent), at the number's
// own precision; the shortest forms with an exponent at the ends of the range, of JSON
// documents and of the value printers; and the reading of a decimal integer, by named rules.
//
//   namespace nt = internal::numbertext;
//   nt::Float(1e21);                           // "1000000000000000000000"
//   nt::Float(0.1, nt::Precision::kFloat32);   // "0.1" (the 32-bit float nearest 0.1)
//   nt::Int(-42);                              // "-42"
//   nt::ParseInt("+42");                       // 42
//   nt::ParseInt("+42", {.sign = nt::Sign::kNone});               // invalid syntax
//   nt::ParseInt("70000", {.sign = nt::Sign::kNone, .min = 1, .max = 65535});  // out of range
//   nt::ParseInt("70000", {.sign = nt::Sign::kNone, .max = 65535, .clamp = true});  // 65535
//   nt::ParseFloat("0x1.8p1", {.hex = true});  // 3
//   nt::AppendJson(out, 1e-7, nt::NegativeZero::kUnsigned);   // "1e-7"
//   nt::AppendShortest(out, 1e6, nt::Exponent::kGeneral, nt::NegativeZero::kSigned);  // "1e+06"
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace internal::numbertext {

// Precision: the width of the floating-point number whose digits Float writes.
enum class Precision : std::uint8_t { kFloat64, kFloat32 };

// Float: "NaN", "Infinity" and "-Infinity" for the special values (also for a number too
// large for a 32-bit float at kFloat32); otherwise the fewest decimal digits that read back to
// the same number at `precision`, without exponent. A 64-bit zero is "0" whatever its sign; a
// 32-bit negative zero is "-0".
std::string Float(double v, Precision precision = Precision::kFloat64);

// AppendFloat: Float of a finite 64-bit number appended to `out`.
void AppendFloat(std::string& out, double v);

// Int: `v` in decimal, with a leading "-" when negative.
std::string Int(std::int64_t v);

// Sign: the leading sign that ParseInt takes before the digits.
enum class Sign : std::uint8_t {
  kPlusOrMinus,  // "+" or "-"
  kMinusOnly,    // "-" only: "+7" is bad syntax
  kNone,         // none: "+7" and "-7" are bad syntax
};

// IntRules: the integers that ParseInt takes: the sign, then decimal digits (leading zeros
// included, "007" is 7), with a value from `min` to `max`. The defaults are the integers of the
// protocols and headers: either sign, the whole 64-bit range.
struct IntRules {
  Sign sign = Sign::kPlusOrMinus;
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // A value beyond `min` or `max` (however many digits it has) reads as that end of the range
  // instead of failing; bad syntax still fails.
  bool clamp = false;
};

// ParseInt: a decimal integer by `rules` and nothing else (no blanks, no second sign). Bad
// syntax, a sign the rules do not take included, fails with `parsing "<text>": invalid
// syntax`; a value outside the rules' range (or outside 64 bits), unless the rules clamp it,
// with `parsing "<text>": value out of range`. The text is quoted as internal/quote writes it.
errors::Result<std::int64_t> ParseInt(std::string_view text, const IntRules& rules = {});

// FloatRules: the floating-point texts that ParseFloat takes beside plain decimal numbers, and
// what it makes of a magnitude too small for a 64-bit number. The defaults are the numbers of
// the protocols: decimal only, and too small a magnitude out of range.
struct FloatRules {
  // Hexadecimal numbers: "0x" or "0X", hexadecimal digits with an optional point, then a
  // required "p" or "P" exponent of decimal digits with an optional sign ("0x1.8p1" is 3). A
  // "_" may stand between two digits after the prefix, or between the prefix and a digit.
  bool hex = false;
  // The words "inf" and "infinity" with an optional sign, and "nan" without one, in any case.
  bool special_words = false;
  // A nonzero number too small for a 64-bit value reads as zero instead of out of range.
  bool underflow_to_zero = false;
};

// ParseFloat: a floating-point number with an optional sign, decimal with an optional exponent
// or as `rules` take more, rounded to the nearest 64-bit value. Bad syntax fails with
// `parsing "<text>": invalid syntax`, a magnitude too large (or, unless the rules take it, too
// small) for a 64-bit number with `parsing "<text>": value out of range`.
errors::Result<double> ParseFloat(std::string_view text, const FloatRules& rules = {});

// NegativeZero: how AppendJson and AppendShortest write a negative zero. The cloud SDK's JSON
// values write it as "0"; the harness client's documents and the value printer keep its sign,
// "-0".
enum class NegativeZero : std::uint8_t { kUnsigned, kSigned };

// Exponent: the magnitudes outside which AppendShortest writes an exponent, and its form.
enum class Exponent : std::uint8_t {
  // JSON numbers: plain from 1e-6 up to below 1e21; outside, an exponent of at least two
  // digits when positive ("1e+21") and without leading zeros when negative ("1e-7").
  kJson,
  // The general form of the value printers: plain from 1e-4 up to below 1e6; outside, an
  // exponent with its sign and at least two digits, either way ("1e+06", "1.5e-05").
  kGeneral,
};

// AppendShortest: a finite number appended to `out` in the fewest digits that read back to the
// same number, plain or with an exponent as `exponent` says.
void AppendShortest(std::string& out, double v, Exponent exponent, NegativeZero zero);

// AppendJson: a finite number as a JSON number appended to `out` (AppendShortest with
// Exponent::kJson).
void AppendJson(std::string& out, double v, NegativeZero zero);

}  // namespace internal::numbertext

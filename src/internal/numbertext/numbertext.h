// The texts of numbers in requests: integers in decimal, floating-point numbers in the shortest
// plain decimal form that reads back to the same number (never an exponent), at the number's
// own precision; the numbers of JSON documents (with an exponent at the ends of the range);
// and the reading of a decimal integer.
//
//   namespace nt = internal::numbertext;
//   nt::Float(1e21);                           // "1000000000000000000000"
//   nt::Float(0.1, nt::Precision::kFloat32);   // "0.1" (the 32-bit float nearest 0.1)
//   nt::Int(-42);                              // "-42"
//   nt::ParseInt("+42");                       // 42
//   nt::AppendJson(out, 1e-7, nt::NegativeZero::kUnsigned);   // "1e-7"
#pragma once

#include <cstdint>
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

// ParseInt: a decimal integer with an optional leading "+" or "-" and nothing else (no blanks,
// no second sign), within 64 bits. Bad syntax fails with `parsing "<text>": invalid syntax`,
// a value outside the range with `parsing "<text>": value out of range`.
errors::Result<std::int64_t> ParseInt(std::string_view text);

// NegativeZero: how AppendJson writes a negative zero. The cloud SDK's JSON values write it as
// "0"; the harness client's documents keep its sign, "-0".
enum class NegativeZero : std::uint8_t { kUnsigned, kSigned };

// AppendJson: a finite number as a JSON number appended to `out`: the fewest digits that read
// back to the same number, in plain decimal from 1e-6 up to below 1e21 and otherwise with an
// exponent of at least two digits when positive ("1e+21") and without leading zeros when
// negative ("1e-7").
void AppendJson(std::string& out, double v, NegativeZero zero);

}  // namespace internal::numbertext

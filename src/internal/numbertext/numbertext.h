// The texts of numbers in requests: integers in decimal, floating-point numbers in the shortest
// plain decimal form that reads back to the same number (never an exponent), at the number's
// own precision.
//
//   namespace nt = internal::numbertext;
//   nt::Float(1e21);                           // "1000000000000000000000"
//   nt::Float(0.1, nt::Precision::kFloat32);   // "0.1" (the 32-bit float nearest 0.1)
//   nt::Int(-42);                              // "-42"
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace internal::numbertext

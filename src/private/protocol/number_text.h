// Number texts of the wire protocols: the shortest plain decimal form of a 64-bit floating-point
// number (never an exponent), and the readers of the texts that headers, query strings and
// JSON numbers carry.
//
//   protocol::FormatFloat(1e21);        // "1000000000000000000000"
//   protocol::FormatFloat(0.0000001);   // "0.0000001"
//   protocol::ParseInt("+42");           // 42
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "internal/numbertext/numbertext.h"

namespace protocol {

// FormatFloat: the shortest decimal text that reads back to `v`, without exponent
// (1.5, 100, 0.1; zero, also -0, as 0). NaN and the infinities give "NaN", "Infinity" and "-Infinity".
inline std::string FormatFloat(double v) { return ::internal::numbertext::Float(v); }

// AppendFloat: FormatFloat appended to `out` (finite numbers only).
using ::internal::numbertext::AppendFloat;

// ParseInt: a decimal integer with an optional leading "+" or "-"; bad syntax and values
// outside the 64-bit range fail.
using ::internal::numbertext::ParseInt;

// ParseFloat: a decimal floating-point number with an optional sign and exponent, rounded to
// the nearest 64-bit value; "NaN", "Inf", "Infinity" (any case, signed) are not accepted here.
using ::internal::numbertext::ParseFloat;

// ParseBool: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
errors::Result<bool> ParseBool(std::string_view text);

}  // namespace protocol

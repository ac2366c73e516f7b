// The table of printable characters of the quoted-text form, generated into printable.cc by
// tools/gen_printable.py from the Unicode general categories. Read it through
// internal::quote::IsPrintable (quote.h).
#pragma once

#include <cstdint>
#include <span>

namespace internal::quote::detail {

// Range16, Range32: a closed range [lo, hi] of code points.
struct Range16 {
  std::uint16_t lo;
  std::uint16_t hi;
};
struct Range32 {
  std::uint32_t lo;
  std::uint32_t hi;
};

// The printable code points, ascending and disjoint: up to U+FFFF, and above it.
extern const std::span<const Range16> kPrintableBmp;
extern const std::span<const Range32> kPrintableSupplementary;

}  // namespace internal::quote::detail

// HasFieldByte: whether a header name or value holds a byte that a header field must not
// hold, sixteen bytes at a time where the processor has SSE2 (every x86-64 does). The request
// core refuses line breaks in headers; the transport refuses every control byte in a header
// and every byte but printable ASCII in a request URI.
//
//   if (qev::http::HasFieldByte(value, qev::http::FieldBytes::kControls)) { ... }
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qev::http {

// FieldBytes: the bytes a scan looks for.
enum class FieldBytes {
  kLineBreaks,   // CR, LF and NUL
  kControls,     // every byte below 0x20 but the horizontal tab, and 0x7f
  kNotUriBytes,  // every byte but printable ASCII (0x21 to 0x7e)
};

// HasFieldByte: `s` holds one of the bytes `which` names.
bool HasFieldByte(std::string_view s, FieldBytes which);

// ---------------------------------------------------------------------------------------------

namespace internal {

// kFieldBytes: for each set, whether it holds each byte value.
struct FieldByteTables {
  bool line_breaks[256];
  bool controls[256];
  bool not_uri[256];
};
inline constexpr FieldByteTables kFieldBytes = [] {
  FieldByteTables t{};
  for (int c = 0; c < 256; ++c) {
    t.line_breaks[c] = c == '\r' || c == '\n' || c == '\0';
    t.controls[c] = (c < 0x20 && c != '\t') || c == 0x7f;
    t.not_uri[c] = c <= 0x20 || c >= 0x7f;
  }
  return t;
}();

inline bool IsFieldByte(unsigned char c, FieldBytes which) {
  switch (which) {
    case FieldBytes::kLineBreaks:
      return kFieldBytes.line_breaks[c];
    case FieldBytes::kControls:
      return kFieldBytes.controls[c];
    case FieldBytes::kNotUriBytes:
      break;
  }
  return kFieldBytes.not_uri[c];
}

#if defined(__SSE2__)
// HasFieldByte16: one of the sixteen bytes at `p` is in the set.
inline bool HasFieldByte16(const char* p, FieldBytes which) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i bad;
  if (which == FieldBytes::kLineBreaks) {
    bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                       _mm_cmpeq_epi8(v, zero));
  } else if (which == FieldBytes::kNotUriBytes) {
    // As signed bytes, those below 0x21 are the controls, the blank and 0x80 and above.
    bad = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
  } else {
    // Below 0x20 as signed bytes, less those of 0x80 and above (negative), less the tab.
    const __m128i below =
        _mm_andnot_si128(_mm_cmpgt_epi8(zero, v), _mm_cmpgt_epi8(_mm_set1_epi8(0x20), v));
    bad = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), below),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
  }
  return _mm_movemask_epi8(bad) != 0;
}
#endif

}  // namespace internal

inline bool HasFieldByte(std::string_view s, FieldBytes which) {
#if defined(__SSE2__)
  if (s.size() >= 16) {
    size_t i = 0;
    for (; i + 16 <= s.size(); i += 16) {
      if (internal::HasFieldByte16(s.data() + i, which)) return true;
    }
    // The bytes left over are looked at in the last sixteen of the text.
    return i != s.size() && internal::HasFieldByte16(s.data() + s.size() - 16, which);
  }
#endif
  for (char c : s) {
    if (internal::IsFieldByte(static_cast<unsigned char>(c), which)) return true;
  }
  return false;
}

}  // namespace qev::http

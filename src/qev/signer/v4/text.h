// Text work of the signer: the ASCII case of header names, short copies and comparisons, texts
// written in pieces into room made once, and the blanks of canonical lines. Package machinery
// of the signer, public only so that its tests can reach it.
//
//   std::string line;
//   qev::signer::v4::text::Append(line, "name", ':', value);
//   if (qev::signer::v4::text::HasBlank(line)) {
//     line.resize(qev::signer::v4::text::StripExcessSpaces(line.data(), line.size()));
//   }
//
// Everything here runs inside every signing, on texts mostly a few dozen bytes long: it is
// inline, and the short cases are done without a library call.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/asciicase/asciicase.h"
#include "qev/http/header_list.h"

namespace qev::signer::v4::text {

// MakeCaseTable: the ASCII lower (or upper) case of every byte value, other bytes unchanged,
// as internal::asciicase::Lower and Upper give it, looked up rather than worked out.
constexpr std::array<char, 256> MakeCaseTable(bool upper) {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    t[i] = upper ? ::internal::asciicase::Upper(c) : ::internal::asciicase::Lower(c);
  }
  return t;
}
inline constexpr std::array<char, 256> kLower = MakeCaseTable(false);
inline constexpr std::array<char, 256> kUpper = MakeCaseTable(true);

// ToLowerCase writes the lower-case form of a header name to `out` (room for the name's size)
// and tells whether the name is in canonical header case: the first letter and every letter
// after "-" upper-case, the other letters lower-case.
inline bool ToLowerCase(std::string_view name, char* out) {
  bool canonical = true, upper = true;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    out[i] = kLower[c];
    canonical &= (upper ? kUpper[c] : kLower[c]) == name[i];
    upper = c == '-';
  }
  return canonical;
}

// ByteLess: the byte order of two texts.
inline bool ByteLess(std::string_view a, std::string_view b) {
  return http::CompareBytes(a, b) < 0;
}

// PutBytes copies `s` to `p` and gives the end of the copy; the character form puts one byte.
[[gnu::always_inline]] inline char* PutBytes(char* p, std::string_view s) {
  const size_t n = s.size();
  const char* q = s.data();
  if (n > 16) {
    std::memcpy(p, q, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, q, 8);
    std::memcpy(&tail, q + n - 8, 8);
    std::memcpy(p, &head, 8);
    std::memcpy(p + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, q, 4);
    std::memcpy(&tail, q + n - 4, 4);
    std::memcpy(p, &head, 4);
    std::memcpy(p + n - 4, &tail, 4);
  } else if (n > 0) {
    p[0] = q[0];
    p[n / 2] = q[n / 2];
    p[n - 1] = q[n - 1];
  }
  return p + n;
}
inline char* PutBytes(char* p, char c) {
  *p = c;
  return p + 1;
}

// PieceSize: the number of bytes PutBytes writes for a piece.
inline size_t PieceSize(std::string_view s) { return s.size(); }
inline size_t PieceSize(char) { return 1; }

// SameText: whether two texts are equal.
[[gnu::always_inline]] inline bool SameText(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  if (n >= 8) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Append appends the pieces (texts or single characters) to `out`, making room once.
template <class... Pieces>
void Append(std::string& out, const Pieces&... pieces) {
  const size_t at = out.size();
  const size_t size = at + (PieceSize(pieces) + ...);
  // The size given to the callback can exceed the one asked for (g++ 12), so it is not used.
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    p += at;
    ((p = PutBytes(p, pieces)), ...);
    return size;
  });
}

// Room sets the length of `s` to `n` without filling it (what it holds is then overwritten).
inline void Room(std::string& s, size_t n) {
  s.resize_and_overwrite(n, [n](char*, size_t) { return n; });
}

// Writer writes pieces into room made beforehand in a text.
struct Writer {
  char* p;
  void Put(char c) { *p++ = c; }
  [[gnu::always_inline]] void Put(std::string_view s) { p = PutBytes(p, s); }
};

// FirstBlank: the position of the first blank among the `n` bytes at `s`, or `n` when there is
// none. It looks at sixteen bytes at a step where the processor has SSE2 (every x86-64 does).
[[gnu::always_inline]] inline size_t FirstBlank(const char* s, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i blank = _mm_set1_epi8(' ');
    auto blanks_at = [&](size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
    };
    for (; i + 16 <= n; i += 16) {
      if (unsigned m = blanks_at(i)) return i + static_cast<size_t>(std::countr_zero(m));
    }
    if (i == n) return n;
    // The last sixteen bytes, overlapping bytes already found free of blanks.
    unsigned m = blanks_at(n - 16);
    return m ? n - 16 + static_cast<size_t>(std::countr_zero(m)) : n;
  }
#endif
  for (; i < n; ++i) {
    if (s[i] == ' ') return i;
  }
  return n;
}

// HasBlank: whether `s` holds a blank.
inline bool HasBlank(std::string_view s) { return FirstBlank(s.data(), s.size()) != s.size(); }

// StripExcessSpaces strips a canonical line in place and gives its new length: blanks at its
// start and end are removed and every inner run of blanks becomes one blank (only the blank
// counts; tabs are kept).
inline size_t StripExcessSpaces(char* line, size_t n) {
  // The bytes before the first blank stay where they are.
  size_t w = FirstBlank(line, n);
  if (w == n) return n;
  for (size_t r = w; r < n; ++r) {
    char c = line[r];
    if (c == ' ' && (w == 0 || line[w - 1] == ' ')) continue;
    line[w++] = c;
  }
  if (w > 0 && line[w - 1] == ' ') --w;
  return w;
}

}  // namespace qev::signer::v4::text

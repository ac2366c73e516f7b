#include "qev/http/http.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "internal/asciicase/asciicase.h"

namespace qev::http {

namespace {

// NameClass: what a byte is in a header name.
enum NameClass : uint8_t { kNotToken, kLowerLetter, kUpperLetter, kDash, kOtherToken };

// kNameClasses: the class of every byte; the token bytes are letters, digits and
// "!#$%&'*+-.^_`|~".
constexpr std::array<uint8_t, 256> MakeNameClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kOtherToken;
  for (char c = 'a'; c <= 'z'; ++c) {
    t[static_cast<unsigned char>(c)] = kLowerLetter;
    t[static_cast<unsigned char>(::internal::asciicase::Upper(c))] = kUpperLetter;
  }
  for (char c : std::string_view("!#$%&'*+.^_`|~")) t[static_cast<unsigned char>(c)] = kOtherToken;
  t['-'] = kDash;
  return t;
}
constexpr std::array<uint8_t, 256> kNameClasses = MakeNameClasses();

uint8_t NameClassOf(char c) { return kNameClasses[static_cast<unsigned char>(c)]; }

// kOtherCase: every ASCII letter in the other case (by the home's Upper and Lower), every other
// byte itself; CanonicalHeaderKey looks a letter up here once its class says it is miscased.
constexpr std::array<char, 256> kOtherCase = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const char b = static_cast<char>(c);
    const char upper = ::internal::asciicase::Upper(b);
    t[c] = upper != b ? upper : ::internal::asciicase::Lower(b);
  }
  return t;
}();

// kCaseSteps: what IsCanonicalHeaderKey learns from one byte of a name, by the case its place
// asks for (0: upper, first and after "-"; 1: lower) and the byte: the case the next place
// asks for (bit 0), a letter in the other case (kMiscased) and a byte that is no token byte
// (kNoToken).
constexpr uint8_t kMiscased = 2, kNoToken = 4;
constexpr std::array<uint8_t, 512> kCaseSteps = [] {
  std::array<uint8_t, 512> t{};
  for (int place = 0; place < 2; ++place) {
    for (int c = 0; c < 256; ++c) {
      const uint8_t k = kNameClasses[c];
      uint8_t step = k == kDash ? 0 : 1;
      if (k == (place == 0 ? kLowerLetter : kUpperLetter)) step |= kMiscased;
      if (k == kNotToken) step |= kNoToken;
      t[place * 256 + c] = step;
    }
  }
  return t;
}();

// IsCanonicalByTable: IsCanonicalHeaderKey one table step a byte.
bool IsCanonicalByTable(std::string_view name) {
  uint8_t seen = 0, place = 0;
  for (char c : name) {
    const uint8_t step = kCaseSteps[place * 256u + static_cast<unsigned char>(c)];
    seen |= step;
    place = step & 1;
  }
  return (seen & kNoToken) != 0 || (seen & kMiscased) == 0;
}

// InRange: the high bit of each byte of `w` (every byte below 0x80) that lies in [lo, hi].
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline uint64_t InRange(uint64_t w, uint8_t lo, uint8_t hi) {
  return (w + kOnes * (0x80 - lo)) & ~(w + kOnes * (0x7f - hi)) & kHighs;
}

}  // namespace

bool IsCanonicalHeaderKey(std::string_view name) {
  // A name with a byte that is not a token byte is given back as it came; in any other, each
  // letter must already be in the case of its place (upper first and after "-"). Eight bytes
  // of letters, digits and dashes are looked at in one word, the bytes after the last whole
  // word in the name's last eight; a name with any other byte, and one shorter than a word,
  // goes one table step a byte.
  const size_t size = name.size();
  if (size < 8) return IsCanonicalByTable(name);
  const char* p = name.data();
  uint64_t miscased = 0, after_dash = 0x80;  // the first byte's place asks for upper case
  // Step: the word `w` whose bytes under `valid` follow the bytes looked at so far.
  auto step = [&](uint64_t w, uint64_t valid) {
    if ((w & kHighs) != 0) return false;
    const uint64_t upper = InRange(w, 'A', 'Z'), lower = InRange(w, 'a', 'z');
    const uint64_t dash = InRange(w, '-', '-');
    if (((upper | lower | dash | InRange(w, '0', '9')) & valid) != valid) return false;
    const uint64_t wants_upper = (dash << 8) | after_dash;
    miscased |= (wants_upper & lower) | (~wants_upper & upper);
    after_dash = dash >> 56;
    return true;
  };
  auto load = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
  };
  const size_t words = size / 8, rest = size % 8;
  for (size_t i = 0; i < words; ++i) {
    if (!step(load(p + 8 * i), kHighs)) return IsCanonicalByTable(name);
  }
  if (rest != 0) {
    // The last eight bytes, moved down past the ones already looked at.
    const unsigned drop = 8 * static_cast<unsigned>(8 - rest);
    if (!step(load(p + size - 8) >> drop, kHighs >> drop)) return IsCanonicalByTable(name);
  }
  return miscased == 0;
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (IsCanonicalHeaderKey(name)) return std::string(name);
  // Every byte is a token byte here: each letter is put in the case of its place.
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    const uint8_t k = NameClassOf(c);
    if (k == (upper ? kLowerLetter : kUpperLetter)) c = kOtherCase[static_cast<unsigned char>(c)];
    upper = k == kDash;
  }
  return out;
}

}  // namespace qev::http

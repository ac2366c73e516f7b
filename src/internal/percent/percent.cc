/*
 * Escapes bytes by table lookup and decodes them again in one left-to-right scan. Append and
 * NeedsEscape test a byte's kKeeps entry against the bit of the rule's Keep set, so both agree on
 * what stays. Escape wraps Append, while Unescape relies on DecodeEscape, which reads its digits
 * through HexValue.
 */
#include "internal/percent/percent.h"

#include <array>

#include "internal/digest/digest.h"

namespace internal::percent {
namespace {

// kKeeps: for every byte, the Keep sets that hold it, one bit per set.
constexpr std::array<std::uint8_t, 256> kKeeps = [] {
  std::array<std::uint8_t, 256> t{};
  // Bit n belongs to the Keep enumerator of value n, so these masks must follow the enum's order:
  // 0b110 sets the bits of kUnreservedAndSlash and kPathText.
  constexpr std::uint8_t kAll = 0b111, kSlashAndPathText = 0b110, kPathTextOnly = 0b100;
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      t[c] = kAll;
    }
  }
  t['/'] = kSlashAndPathText;
  for (char c : std::string_view("$&+,:;=@")) t[static_cast<unsigned char>(c)] = kPathTextOnly;
  return t;
}();

constexpr std::uint8_t Bit(Keep k) { return static_cast<std::uint8_t>(1u << static_cast<int>(k)); }

}  // namespace

void Append(std::string& out, std::string_view s, Rule rule) {
  const std::uint8_t bit = Bit(rule.keep);
  // Kept bytes go over in runs, between the escaped ones.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kKeeps[c] & bit) continue;
    out.append(s.data() + kept, i - kept);
    // The next run starts past the escaped byte: "a b" flushes "a" at i = 1 and leaves "b" for the
    // append after the loop.
    kept = i + 1;
    if (c == ' ' && rule.blank_as_plus) {
      out += '+';
    } else {
      char escaped[3] = {'%'};
      internal::digest::HexPair(c, escaped + 1, internal::digest::Letters::kUpper);
      out.append(escaped, 3);
    }
  }
  out.append(s.data() + kept, s.size() - kept);
}

std::string Escape(std::string_view s, Rule rule) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  Append(out, s, rule);
  return out;
}

bool NeedsEscape(std::string_view s, Rule rule) {
  const std::uint8_t bit = Bit(rule.keep);
  for (const char ch : s) {
    if (!(kKeeps[static_cast<unsigned char>(ch)] & bit)) return true;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeEscape(std::string_view s, std::size_t i, char& byte) {
  // In "a%4" the escape at i = 1 would need index 3, which equals the size, so it fails and `byte`
  // stays untouched.
  if (i + 2 >= s.size()) return false;
  const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
  if (hi < 0 || lo < 0) return false;
  byte = static_cast<char>(hi * 16 + lo);
  return true;
}

bool Unescape(std::string_view s, bool plus_as_blank, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (!DecodeEscape(s, i, c)) return false;
      i += 2;
    } else if (c == '+' && plus_as_blank) {
      // A plus decoded from %2B takes the branch above, so it stays a plus.
      c = ' ';
    }
    out += c;
  }
  return true;
}

}  // namespace internal::percent

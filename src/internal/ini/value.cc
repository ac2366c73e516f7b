/*
 * Turns the raw text of one key into a string, a number or a truth value. newValue stores the text
 * and, for the typed kinds, parses it at once; the accessors parse `raw` anew on each call, so a
 * StringType value can be read as an integer, a float or a bool. ParseInt64 and ParseFloat64
 * accept underscores and leave the check of their placement to underscoreOK. Failure is a false
 * second member there and a ParseError in newValue. Append alters a value in place and must keep
 * `str` in step with `raw`.
 */
#include "internal/ini/value.h"

#include <fmt/format.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "internal/asciicase/asciicase.h"

namespace internal::ini {

namespace {

using ::internal::asciicase::Lower;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// DigitValue: the value of `c` as a digit of any base up to 36; 99 for a non-digit.
int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  char l = Lower(c);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  // 99 is above each base in use, so the single test `d >= base` in ParseInt64 rejects punctuation
  // as well as digits too large for the base.
  return 99;
}

// underscoreOK: every underscore of the number text `s` stands between two digits or
// between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which lets `0x_1F` pass while `_1` fails.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      // Stops `_1`, where nothing came before, and `1__0`, where the predecessor is itself an
      // underscore.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // Reached by `1_.5`: the underscore has a digit before it but a dot after it.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// CommonPrefixIgnoreCase: the length of the common prefix of `s` and the lower-case word `w`,
// letter case ignored.
size_t CommonPrefixIgnoreCase(std::string_view s, std::string_view w) {
  size_t n = 0;
  while (n < s.size() && n < w.size() && Lower(s[n]) == w[n]) ++n;
  return n;
}

// CLocale: the "C" locale, so that number reading never depends on the process locale.
locale_t CLocale() {
  // Built on the first call and kept for the life of the process. With it `1.5` parses even where
  // the process locale writes a decimal comma.
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// Takes off the sign, picks the base from the prefix, gathers the magnitude in an unsigned 64-bit
// number and applies the signed limits last.
std::pair<int64_t, bool> ParseInt64(std::string_view s0) {
  constexpr std::pair<int64_t, bool> kFail{0, false};
  std::string_view s = s0;
  if (s.empty()) return kFail;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kFail;
  // Keeps the prefix that is cut from `s` below, because underscoreOK needs it to judge texts such
  // as `0x_1F`.
  const std::string_view unsigned_text = s;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A leading 0 means octal: `017` is 1*8+7 = 15 and `08` fails. A lone `0` leaves no digits
      // and yields 0. A bare `0x` is too short for the branches above and fails here, since `x` is
      // no octal digit.
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kCutoff = uint64_t{1} << 63;  // magnitude of the smallest int64
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return kFail;
    // Tests before multiplying, as unsigned overflow would wrap silently. For base 10 and digit 5
    // the limit is 1844674407370955161, and that times 10 plus 5 is exactly the largest uint64.
    if (n > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                static_cast<uint64_t>(base)) {
      return kFail;
    }
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (underscores && !underscoreOK(unsigned_text)) return kFail;
  // 2^63 is one too large for a positive int64 but is allowed with a minus sign, where it is the
  // minimum and is returned directly instead of by negation.
  if (!neg && n >= kCutoff) return kFail;
  if (neg && n > kCutoff) return kFail;
  if (neg)
    return {n == kCutoff ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n), true};
  return {static_cast<int64_t>(n), true};
}

// Works in three steps: the words for infinity and NaN, a syntax check by hand, then strtod_l on a
// copy without underscores. The check cannot be left to strtod_l, which would accept a leading
// space and a hexadecimal number without exponent.
std::pair<double, bool> ParseFloat64(std::string_view s) {
  constexpr std::pair<double, bool> kFail{0, false};
  if (s.empty()) return kFail;

  // The words: [+-]inf, [+-]infinity and nan, in any letter case.
  {
    std::string_view w = s;
    double sign = 1;
    bool signed_word = false;
    if (w[0] == '+' || w[0] == '-') {
      sign = w[0] == '-' ? -1 : 1;
      signed_word = true;
      w.remove_prefix(1);
    }
    size_t inf = CommonPrefixIgnoreCase(w, "infinity");
    // The match must be a full word: `infin` shares 5 characters and `info` shares 3 of its 4, so
    // both are refused.
    if ((inf == 3 || inf == 8) && inf == w.size()) {
      return {sign * std::numeric_limits<double>::infinity(), true};
    }
    if (!signed_word && w.size() == 3 && CommonPrefixIgnoreCase(w, "nan") == 3) {
      return {std::numeric_limits<double>::quiet_NaN(), true};
    }
  }

  // Syntax check, underscores collected aside.
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  bool hex = false;
  if (i + 1 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, saw_dot = false, saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return kFail;
  // In hexadecimal `e` is a digit, so the exponent letter there is `p`: `0x1p-2` is 1 * 2^-2 =
  // 0.25.
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return kFail;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return kFail;  // a hexadecimal mantissa needs a p exponent
  }
  // Whatever stopped the scan early, such as a second dot or a trailing space, is caught here.
  if (i != s.size()) return kFail;
  if (underscores && !underscoreOK(s)) return kFail;

  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  // strtod_l sets errno on a range error but does not clear it on success, so an old ERANGE has to
  // be removed first.
  errno = 0;
  char* end = nullptr;
  double v = ::strtod_l(clean.c_str(), &end, CLocale());
  if (end != clean.c_str() + clean.size()) return kFail;
  if (errno == ERANGE && std::isinf(v)) return kFail;  // overflow; underflow reads as tiny
  return {v, true};
}

std::string Value::StringValue() const {
  if (Type == QuotedStringType) {
    RuneView inner = raw;
    // Fewer than two characters cannot hold both quotes, and `size() - 2` would wrap around; such
    // a text reads as empty.
    if (inner.size() >= 2) {
      inner = inner.substr(1, inner.size() - 2);
    } else {
      inner = {};
    }
    return EncodeUTF8(removeEscapedCharacters(inner));
  }
  RuneView v = raw;
  auto trimmed = [](char32_t c) { return c == U' ' || c == U'\n'; };
  while (!v.empty() && trimmed(v.front())) v.remove_prefix(1);
  while (!v.empty() && trimmed(v.back())) v.remove_suffix(1);
  return EncodeUTF8(v);
}

std::pair<int64_t, bool> Value::IntValue() const { return ParseInt64(EncodeUTF8(raw)); }

std::pair<double, bool> Value::FloatValue() const { return ParseFloat64(EncodeUTF8(raw)); }

// Compares just the start of the text, so `trueish` is true. A quoted value starts with its quote
// and therefore matches neither word.
std::pair<bool, bool> Value::BoolValue() const {
  // Lower-casing in ASCII is enough: no other character lower-cases to a letter of "true"
  // or "false".
  auto begins_with = [this](RuneView word) {
    if (raw.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char32_t c = raw[i];
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      if (c != word[i]) return false;
    }
    return true;
  };
  if (begins_with(runesTrue)) return {true, true};
  if (begins_with(runesFalse)) return {false, true};
  return {false, false};
}

std::string Value::String() const {
  switch (Type) {
    case DecimalType:
      return fmt::format("decimal: {:f}", decimal);
    case IntegerType:
      return fmt::format("integer: {}", integer);
    case StringType:
      return "string: " + EncodeUTF8(raw);
    case QuotedStringType:
      return "quoted string: " + EncodeUTF8(raw);
    case BoolType:
      return boolean ? "bool: true" : "bool: false";
    default:
      return "union not set";
  }
}

void Value::Append(const Token& tok) {
  // A quoted value ends at its closing quote, so in `k = "q" tail` the tail is dropped.
  if (Type == QuotedStringType) return;
  raw += tok.Raw();
  if (Type == StringType) str = EncodeUTF8(raw);
}

errors::Result<Value> newValue(ValueType t, int /*base*/, Runes raw) {
  Value v;
  v.Type = t;
  switch (t) {
    case StringType:
      v.str = EncodeUTF8(raw);
      break;
    case QuotedStringType:
      // Cuts the quotes but leaves escapes as written; StringValue decodes them on demand.
      v.str = raw.size() >= 2 ? EncodeUTF8(RuneView(raw).substr(1, raw.size() - 2)) : "";
      break;
    case IntegerType: {
      auto [n, ok] = ParseInt64(EncodeUTF8(raw));
      if (!ok) return errors::Unexpected(NewParseError("invalid integer value"));
      v.integer = n;
      break;
    }
    case DecimalType: {
      auto [d, ok] = ParseFloat64(EncodeUTF8(raw));
      if (!ok) return errors::Unexpected(NewParseError("invalid decimal value"));
      v.decimal = d;
      break;
    }
    case BoolType: {
      // BoolValue reads `raw`, so a temporary value carries the text and the same prefix rule
      // applies.
      Value text;
      text.Type = StringType;
      text.raw = raw;
      auto [b, ok] = text.BoolValue();
      if (!ok) return errors::Unexpected(NewParseError("invalid boolean value"));
      v.boolean = b;
      break;
    }
    default:
      break;
  }
  // Moved last, because the cases above still read `raw`.
  v.raw = std::move(raw);
  return v;
}

Runes removeEscapedCharacters(RuneView b) {
  Runes out;
  out.reserve(b.size());
  for (char32_t c : b) {
    // Looks at the last character written, not the last one read. For two backslashes, `n`, `b`,
    // the second backslash merges with the first, and that one then joins with `n`, giving a line
    // feed and `b`.
    if (!out.empty() && out.back() == U'\\') {
      switch (c) {
        case U'"':
        case U'\'':
        case U'\\':
          out.back() = c;
          continue;
        case U'n':
          out.back() = U'\n';
          continue;
        case U't':
          out.back() = U'\t';
          continue;
        // An unknown escape falls through to the push below, so the backslash and its character
        // both stay.
        default:
          break;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace internal::ini

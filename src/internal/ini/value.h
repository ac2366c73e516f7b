// Value: the content of one key of an INI section, with typed accessors that read it on
// demand.
//
//   auto v = internal::ini::newValue(internal::ini::StringType, 0, U"0x1F");
//   auto [n, ok] = v->IntValue();   // 31, true
//   std::string s = v->StringValue();   // "0x1F"
//
// A Value is a plain record copied by value; no accessor changes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "errors/error.h"
#include "internal/ini/ini_lexer.h"

namespace internal::ini {

// Value: one key's content.
struct Value {
  // Type: StringType, QuotedStringType, or NoneType for a value that is one single "[", "]",
  // "=" or ":".
  ::internal::ini::ValueType Type = NoneType;
  // raw: the value's text as the parser collected it; a quoted value keeps its quotes.
  Runes raw;
  // integer, decimal, boolean: filled only for the typed kinds, which the reader never makes.
  int64_t integer = 0;
  double decimal = 0;
  bool boolean = false;
  // str: StringType: the raw text; QuotedStringType: the raw text without its quotes (escapes
  // not decoded); NoneType: empty.
  std::string str;

  // StringValue: a quoted value without its quotes and with its escapes decoded
  // (removeEscapedCharacters); any other value's raw text without leading and trailing spaces
  // and line feeds (only U+0020 and LF).
  std::string StringValue() const;
  // IntValue: the raw text, untrimmed, as a signed 64-bit integer with an optional sign, the
  // prefixes 0x, 0b, 0o or a leading 0 (octal), and underscores between digits; (0, false)
  // when it is not one.
  std::pair<int64_t, bool> IntValue() const;
  // FloatValue: the raw text, untrimmed, as a 64-bit floating-point number (decimal or
  // hexadecimal with a p exponent, inf, infinity, nan); (0, false) when it is not one or is
  // out of range.
  std::pair<double, bool> FloatValue() const;
  // BoolValue: (true, true) when the raw text begins with "true" in any letter case, (false,
  // true) when it begins with "false", else (false, false).
  std::pair<bool, bool> BoolValue() const;
  // String: a diagnostic text: "string: %s", "quoted string: %s", "integer: %d",
  // "decimal: %f", "bool: %t", or "union not set".
  std::string String() const;
  // Append: extends the raw text by one token's text (a quoted value is left unchanged).
  void Append(const Token& tok);
};

// newValue: the value of kind `t` over `raw`. The typed kinds parse `raw` and fail with a
// ParseError when it does not parse; the other kinds never fail.
errors::Result<Value> newValue(ValueType t, int base, Runes raw);

// removeEscapedCharacters: `b` with each backslash followed by a double quote, a single
// quote, a backslash, n or t replaced by that character (n and t by LF and tab); a produced
// backslash counts as the predecessor of the next character.
Runes removeEscapedCharacters(RuneView b);

// ParseInt64 / ParseFloat64: the number readers behind IntValue and FloatValue.
std::pair<int64_t, bool> ParseInt64(std::string_view s);
std::pair<double, bool> ParseFloat64(std::string_view s);

}  // namespace internal::ini

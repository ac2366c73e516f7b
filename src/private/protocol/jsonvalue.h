// Free-form JSON members (`JSONValue`) and their text forms. A value is written as compact
// JSON (object keys in ascending byte order, "<", ">" and "&" escaped as \u003c, \u003e and
// \u0026) and then, by the escape mode, left as is, put into base64, or put into the
// double-quoted text form that header lists use as well.
//
//   auto text = protocol::EncodeJSONValue(doc, protocol::EscapeMode::kBase64Escape);
//   auto back = protocol::DecodeJSONValue(*text, protocol::EscapeMode::kBase64Escape);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/shape/json_value.h"

namespace protocol {

// EscapeMode: how the JSON text of a value is wrapped.
enum class EscapeMode : std::uint32_t {
  kNoEscape = 0,
  kBase64Escape = 1,
  kQuotedEscape = 2,
};

// EncodeJSONValue: the text form of `v` in `mode`. Numbers that JSON cannot carry (NaN, the
// infinities) fail. A mode other than the three is a fault (std::invalid_argument,
// "EncodeJSONValue called with unknown EscapeMode, N").
errors::Result<std::string> EncodeJSONValue(const qev::shape::JsonValue& v, EscapeMode mode);

// DecodeJSONValue: undoes the mode and reads the JSON text into a fresh value (numbers as
// 64-bit floating-point values); a text that is not a JSON object fails. An unknown mode is a
// fault ("DecodeJSONValue called with unknown EscapeMode, N").
errors::Result<qev::shape::JsonValue> DecodeJSONValue(std::string_view text, EscapeMode mode);

// MarshalJSON: the compact JSON text of any JSON value, as EncodeJSONValue writes it before
// the escape mode.
errors::Result<std::string> MarshalJSON(const qev::shape::JsonValue& v);

// ParseJSON: one JSON text (nothing but blanks may follow it) as a value.
errors::Result<qev::shape::JsonValue> ParseJSON(std::string_view text);

// WidenBigIntegers: the JSON text with every integer literal beyond 64 bits (more than 19
// digits, or a negative one below -9223372036854775808) written as a decimal fraction ("…0"
// becomes "…0.0"), so that a reader limited to 64-bit integers reads it as a floating-point
// number; nullopt when the text has none.
std::optional<std::string> WidenBigIntegers(std::string_view json);

// Quote: `s` in the double-quoted text form: \" and \\, printable characters unchanged, \a
// \b \f \n \r \t \v, \xHH for other control bytes, 0x7F and bytes outside valid UTF-8, \uHHHH
// or \UHHHHHHHH for other non-printable characters.
std::string Quote(std::string_view s);

// Unquote: reads a double-quoted (or back-quoted) text form back.
errors::Result<std::string> Unquote(std::string_view s);

}  // namespace protocol

/*
 * Turns JsonValue trees into compact JSON text and back, and wraps that text in base64 or quotes.
 * Encoding walks the value recursively with Write and then applies the escape mode; decoding
 * removes the wrapping first, parses with simdjson and copies the parsed tree into owned values
 * through FromElement. Numbers are held as doubles, so integers too large for the parser are
 * rewritten by WidenBigIntegers and parsed a second time. Bad input comes back as an error result,
 * while an unknown escape mode throws.
 */
#include "private/protocol/jsonvalue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <simdjson.h>

#include "internal/jsonstring/jsonstring.h"
#include "internal/numbertext/numbertext.h"
#include "internal/percent/percent.h"
#include "internal/utf8/utf8.h"
#include "private/protocol/base64.h"
#include "qev/qevutil/prettify.h"

namespace protocol {
namespace {

using qev::shape::JsonValue;

// Writes one code point as one to four bytes, six payload bits in each continuation byte: 0xE9
// becomes 0xC3 0xA9. It checks nothing, so the caller must already have refused surrogates and
// values above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// WriteString: a JSON string with the HTML-safe escapes; bytes outside valid UTF-8 become
// U+FFFD itself, as a decoded U+FFFD is written, so that a second round gives the same text.
void WriteString(std::string& out, std::string_view s) {
  ::internal::jsonstring::Append<::internal::jsonstring::kHtmlSafe>(out, s);
}

// WriteNumber: the shortest form, with an exponent below 1e-6 and from 1e21 on; -0 is written
// as 0.
void WriteNumber(std::string& out, double v) {
  ::internal::numbertext::AppendJson(out, v, ::internal::numbertext::NegativeZero::kUnsigned);
}

// Appends to `out` as it descends and stops at the first failure, which leaves partial text
// behind; MarshalJSON drops that text when an error comes back.
errors::Error Write(std::string& out, const JsonValue& v) {
  const JsonValue::Storage& s = v.storage();
  if (std::holds_alternative<std::nullptr_t>(s)) {
    out += "null";
  } else if (const bool* b = v.AsBool()) {
    out += *b ? "true" : "false";
  } else if (const double* d = v.AsNumber()) {
    if (!std::isfinite(*d)) {
      return errors::Errorf("json: unsupported value: {}", qev::qevutil::FormatFloat(*d));
    }
    WriteNumber(out, *d);
  } else if (const std::string* str = v.AsString()) {
    WriteString(out, *str);
  } else if (const JsonValue::Array* arr = v.AsArray()) {
    out += '[';
    for (size_t i = 0; i < arr->size(); ++i) {
      if (i > 0) out += ',';
      if (auto err = Write(out, (*arr)[i])) return err;
    }
    out += ']';
  } else if (const JsonValue::Object* obj = v.AsObject()) {
    // std::map: ascending byte order. A key that is not valid UTF-8 is written with U+FFFD in
    // place of its bad bytes: then the members go in the order of their written keys, which
    // is the order a reader's map gives back, and keys written alike (a reader keeps the last
    // of them) give only the member of the greatest one.
    std::vector<std::pair<std::string, const JsonValue*>> members;
    members.reserve(obj->size());
    bool replaced = false;
    for (const auto& [key, val] : *obj) {
      if (internal::utf8::Valid(key)) {
        members.emplace_back(key, &val);
      } else {
        members.emplace_back(internal::utf8::ReplaceInvalid(key), &val);
        replaced = true;
      }
    }
    // The map already yields byte order, so sorting is needed only after a replacement changed
    // some key. It must be stable: keys that became equal keep their original order, which puts
    // the greatest original key last in its run.
    if (replaced) {
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    out += '{';
    bool first = true;
    for (size_t i = 0; i < members.size(); ++i) {
      // Skips all but the last member of a run of equal keys: "k\xFE" and "k\xFF" are written
      // alike, and only the value of "k\xFF" is kept. Because members can be skipped, the comma
      // depends on `first` and not on the index.
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if (!first) out += ',';
      first = false;
      WriteString(out, members[i].first);
      out += ':';
      if (auto err = Write(out, *members[i].second)) return err;
    }
    out += '}';
  }
  return {};
}

// FromElement: the value of one element (an out-parameter keeps the values in place).
void FromElement(simdjson::dom::element e, JsonValue& out) {
  using simdjson::dom::element_type;
  // Strings and keys are views into the parser's memory, so they are copied into the value here.
  switch (e.type()) {
    case element_type::OBJECT: {
      JsonValue::Object obj;
      for (auto field : simdjson::dom::object(e)) {
        // A repeated key lands in the same map slot and is overwritten, so {"a":1,"a":2} reads as
        // 2.
        FromElement(field.value, obj[std::string(field.key)]);
      }
      out = JsonValue(std::move(obj));
      return;
    }
    case element_type::ARRAY: {
      JsonValue::Array arr;
      for (auto item : simdjson::dom::array(e)) FromElement(item, arr.emplace_back());
      out = JsonValue(std::move(arr));
      return;
    }
    case element_type::STRING:
      out = JsonValue(std::string(std::string_view(e)));
      return;
    case element_type::INT64:
      // Integers above 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
      out = JsonValue(static_cast<double>(int64_t(e)));
      return;
    case element_type::UINT64:
      out = JsonValue(static_cast<double>(uint64_t(e)));
      return;
    case element_type::DOUBLE:
      out = JsonValue(double(e));
      return;
    case element_type::BOOL:
      out = JsonValue(bool(e));
      return;
    case element_type::NULL_VALUE:
      out = JsonValue(nullptr);
      return;
  }
}

// Throws instead of returning an error, since a bad mode is a mistake in the calling code and not
// in the data.
[[noreturn]] void UnknownMode(const char* fn, EscapeMode mode) {
  throw std::invalid_argument(fmt::format("{} called with unknown EscapeMode, {}", fn,
                                          static_cast<std::uint32_t>(mode)));
}

errors::Error SyntaxError() { return errors::New("invalid syntax"); }

}  // namespace

errors::Result<std::string> MarshalJSON(const JsonValue& v) {
  std::string out;
  if (auto err = Write(out, v)) return errors::Unexpected(err);
  return out;
}

// Scans the text once without validating it; malformed JSON is left for the parser to refuse.
// `copied` marks how much of the input is already in `out`, so unchanged stretches are appended in
// one piece and a text without big integers is never copied.
std::optional<std::string> WidenBigIntegers(std::string_view json) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  for (size_t i = 0; i < json.size();) {
    const char c = json[i];
    // Strings are passed over whole so that digits inside them stay as they are. A backslash also
    // skips the character after it, otherwise \" would end the string early. An unterminated
    // string just runs past the end and stops the loop.
    if (c == '"') {
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    size_t end = i;
    size_t digits = 0;
    bool integer = true;
    while (end < json.size() && (json[end] == '-' || json[end] == '+' || json[end] == '.' ||
                                 json[end] == 'e' || json[end] == 'E' ||
                                 (json[end] >= '0' && json[end] <= '9'))) {
      if (json[end] >= '0' && json[end] <= '9') {
        ++digits;
      } else if (json[end] != '-' || end != i) {
        integer = false;
      }
      ++end;
    }
    // Every integer of up to 19 digits fits 64 bits (signed or unsigned) but for a negative one
    // below the smallest signed value.
    const bool negative = json[i] == '-';
    // Both sides of the text comparison have 19 digits, so it orders them as numbers. Every
    // 20-digit literal is widened, even one that would fit an unsigned 64-bit integer; that costs
    // nothing, as it ends up as a double anyway.
    const bool beyond =
        digits > 19 || (negative && digits == 19 &&
                        json.substr(i + 1, end - i - 1) > std::string_view("9223372036854775808"));
    if (integer && beyond) {
      out.append(json.substr(copied, end - copied));
      out += ".0";
      copied = end;
      changed = true;
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(json.substr(copied));
  return out;
}

errors::Result<JsonValue> ParseJSON(std::string_view text) {
  // One parser per thread reuses its buffers without locking. The parsed elements live inside it
  // and are lost at the next parse, so the tree is copied into a JsonValue before returning.
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  simdjson::error_code err = parser.parse(padded).get(root);
  if (err == simdjson::NUMBER_ERROR) {
    // Integers beyond 64 bits are read as floating-point numbers.
    if (auto wide = WidenBigIntegers(text)) {
      simdjson::padded_string wide_padded(*wide);
      err = parser.parse(wide_padded).get(root);
    }
  }
  if (err) {
    return errors::Unexpected(errors::Errorf("invalid JSON: {}", simdjson::error_message(err)));
  }
  JsonValue v;
  FromElement(root, v);
  return v;
}

errors::Result<std::string> EncodeJSONValue(const JsonValue& v, EscapeMode mode) {
  // Checked before marshalling, so an unknown mode throws even when the value itself could not be
  // encoded.
  if (mode != EscapeMode::kNoEscape && mode != EscapeMode::kBase64Escape &&
      mode != EscapeMode::kQuotedEscape) {
    UnknownMode("EncodeJSONValue", mode);
  }
  auto text = MarshalJSON(v);
  if (!text) return text;
  switch (mode) {
    case EscapeMode::kNoEscape:
      return text;
    case EscapeMode::kBase64Escape:
      return Base64Encode(*text);
    case EscapeMode::kQuotedEscape:
      return Quote(*text);
  }
  // The check at the top leaves no mode that reaches this call; it closes the path after the
  // switch, which would otherwise end without a return value.
  UnknownMode("EncodeJSONValue", mode);
}

errors::Result<JsonValue> DecodeJSONValue(std::string_view text, EscapeMode mode) {
  std::string raw;
  switch (mode) {
    case EscapeMode::kNoEscape:
      raw = std::string(text);
      break;
    case EscapeMode::kBase64Escape: {
      auto b = Base64Decode(text);
      if (!b) return errors::Unexpected(b.error());
      raw = std::move(*b);
      break;
    }
    case EscapeMode::kQuotedEscape: {
      auto u = Unquote(text);
      if (!u) return errors::Unexpected(u.error());
      raw = std::move(*u);
      break;
    }
    default:
      UnknownMode("DecodeJSONValue", mode);
  }
  auto v = ParseJSON(raw);
  if (!v) return v;
  // Encoding accepts any JSON value but decoding accepts only objects, so an encoded array does
  // not read back through this function.
  if (v->AsObject() == nullptr) {
    return errors::Unexpected(errors::New("JSON value is not an object"));
  }
  return v;
}

std::string Quote(std::string_view s) { return qev::qevutil::QuoteText(s); }

// Accepts two forms: back-quoted text, taken literally apart from dropped carriage returns, and
// double-quoted text with escapes.
errors::Result<std::string> Unquote(std::string_view s) {
  // A lone quote would otherwise count as both the opening and the closing one.
  if (s.size() < 2) return errors::Unexpected(SyntaxError());
  const char q = s.front();
  if (q != s.back() || (q != '"' && q != '`')) return errors::Unexpected(SyntaxError());
  std::string_view body = s.substr(1, s.size() - 2);
  if (q == '`') {
    if (body.find('`') != std::string_view::npos) return errors::Unexpected(SyntaxError());
    std::string out;
    for (char c : body) {
      if (c != '\r') out += c;
    }
    return out;
  }
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    // Inside double quotes these two may appear only in escaped form.
    if (c == '"' || c == '\n') return errors::Unexpected(SyntaxError());
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return errors::Unexpected(SyntaxError());
    const char e = body[i + 1];
    // Steps past the backslash and its letter, so `i` may now equal the body size; the numeric
    // escapes check the remaining length before reading.
    i += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': case 'u': case 'U': {
        // Takes exactly 2, 4 or 8 hex digits; eight of them just fill the 32-bit value, so the
        // shift cannot overflow.
        const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > body.size()) return errors::Unexpected(SyntaxError());
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          const int h = ::internal::percent::HexValue(body[i + k]);
          if (h < 0) return errors::Unexpected(SyntaxError());
          v = (v << 4) | static_cast<uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return errors::Unexpected(SyntaxError());
          }
          AppendUtf8(out, v);
        }
        break;
      }
      // Exactly three octal digits, the first already in `e`: \101 gives 1, then 8, then 65. Three
      // digits can reach 511, hence the limit of one byte, \377.
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        if (i + 2 > body.size()) return errors::Unexpected(SyntaxError());
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          const char d = body[i + k];
          if (d < '0' || d > '7') return errors::Unexpected(SyntaxError());
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        if (v > 255) return errors::Unexpected(SyntaxError());
        i += 2;
        out += static_cast<char>(v);
        break;
      }
      default:
        return errors::Unexpected(SyntaxError());
    }
  }
  return out;
}

}  // namespace protocol

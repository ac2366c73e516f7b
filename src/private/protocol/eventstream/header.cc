/*
 * Turns event stream header values into their wire bytes, their printed text and plain dynamic
 * values, and keeps the named header list. A Value wraps one of nine typed alternatives, and its
 * methods visit that variant to choose the form. EncodeHeaders walks the list in order, writing
 * each name with its length byte and letting the value write its type code and data. Byte and text
 * values go through a shared helper that checks their length and adds it as a prefix; the other
 * kinds have a size fixed by their type code.
 */
#include "private/protocol/eventstream/header.h"

#include <fmt/format.h>

#include "private/protocol/base64.h"
#include "private/protocol/idempotency.h"
#include "private/protocol/eventstream/message.h"

namespace protocol::eventstream {
namespace {

// Merges several lambdas into one visitor with an overload for each alternative. An alternative
// that no lambda accepts fails to compile, which catches a new value type left out of a visit.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
// Lets Overload{...} take its template arguments from the lambdas it is given.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// Writes the highest byte first. For the 16-bit value -2, u is 0xFFFE and the shifts 8 and 0 give
// FF, then FE; an 8-bit value takes the single shift 0.
template <class T>
void PutBigEndian(std::string& out, T v) {
  using U = std::make_unsigned_t<T>;
  const U u = static_cast<U>(v);
  // The counter is signed because the loop ends when it drops below zero.
  for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((u >> shift) & 0xFF));
  }
}

// MillisSinceEpoch: the instant's nanoseconds since the epoch divided by 10^6, truncated
// toward zero.
std::int64_t MillisSinceEpoch(const qev::shape::Time& t) {
  // The 128-bit product keeps far-off dates from overflowing. With seconds -1 and nanos 999500000
  // the sum is -500000, which gives 0 milliseconds, where rounding down would give -1.
  const __int128 ns = static_cast<__int128>(t.UnixSeconds()) * 1'000'000'000 + t.Nanos();
  return static_cast<std::int64_t>(ns / 1'000'000);
}

errors::Error EncodeLengthPrefixed(ByteSink& sink, std::uint8_t code, std::string_view bytes,
                                   LengthValue offending) {
  // Checked before the first write, so a value that is too long leaves the sink untouched. The
  // value itself travels in the error.
  if (bytes.size() > maxHeaderValueLen) {
    return errors::Error::Make<LengthError>("header value", maxHeaderValueLen, bytes.size(),
                                            std::move(offending));
  }
  std::string prefix;
  prefix.push_back(static_cast<char>(code));
  // The length field has 16 bits, so maxHeaderValueLen must not exceed 65535, or the cast would
  // cut the size.
  PutBigEndian(prefix, static_cast<std::uint16_t>(bytes.size()));
  if (auto err = sink.Write(prefix)) return err;
  return sink.Write(bytes);
}

}  // namespace

std::string ValueTypeName(std::uint8_t code) {
  switch (code) {
    // A bool has two codes, one for each value, because the code itself carries the value.
    case trueValueType:
    case falseValueType:
      return "bool";
    case int8ValueType:
      return "int8";
    case int16ValueType:
      return "int16";
    case int32ValueType:
      return "int32";
    case int64ValueType:
      return "int64";
    case bytesValueType:
      return "byte_array";
    case stringValueType:
      return "string";
    case timestampValueType:
      return "timestamp";
    case uuidValueType:
      return "uuid";
    default:
      return fmt::format("unknown value type {}", code);
  }
}

// Integers keep their own width in the result. A UUID's fixed array is copied into a Bytes value,
// so a caller can't recognise it as a UUID from the result alone.
Value::Dynamic Value::Get() const {
  return std::visit(
      Overload{
          [](const BoolValue& v) -> Dynamic { return v.value; },
          [](const Int8Value& v) -> Dynamic { return v.value; },
          [](const Int16Value& v) -> Dynamic { return v.value; },
          [](const Int32Value& v) -> Dynamic { return v.value; },
          [](const Int64Value& v) -> Dynamic { return v.value; },
          [](const BytesValue& v) -> Dynamic { return v.value; },
          [](const StringValue& v) -> Dynamic { return v.value; },
          [](const TimestampValue& v) -> Dynamic { return v.value; },
          [](const UUIDValue& v) -> Dynamic {
            return qev::shape::Bytes(v.value.begin(), v.value.end());
          },
      },
      rec_);
}

// Integers print as zero-padded hex of their full width, so Int8Value 10 reads 0x0a and Int16Value
// 10 reads 0x000a. Timestamps print as decimal milliseconds, the same number that encode writes.
std::string Value::String() const {
  return std::visit(
      Overload{
          [](const BoolValue& v) -> std::string { return v.value ? "true" : "false"; },
          // The width counts a minus sign, so -1 reads 0x-1 as an Int8Value.
          [](const Int8Value& v) { return fmt::format("0x{:02x}", v.value); },
          [](const Int16Value& v) { return fmt::format("0x{:04x}", v.value); },
          [](const Int32Value& v) { return fmt::format("0x{:08x}", v.value); },
          [](const Int64Value& v) { return fmt::format("0x{:016x}", v.value); },
          [](const BytesValue& v) { return ::protocol::Base64Encode(std::string_view(reinterpret_cast<const char*>(v.value.data()), v.value.size())); },
          [](const StringValue& v) { return v.value; },
          [](const TimestampValue& v) { return fmt::format("{}", MillisSinceEpoch(v.value)); },
          [](const UUIDValue& v) { return ::protocol::UUIDText(v.value); },
      },
      rec_);
}

std::uint8_t Value::valueType() const {
  return std::visit(Overload{
                        [](const BoolValue& v) -> std::uint8_t {
                          return v.value ? trueValueType : falseValueType;
                        },
                        [](const Int8Value&) -> std::uint8_t { return int8ValueType; },
                        [](const Int16Value&) -> std::uint8_t { return int16ValueType; },
                        [](const Int32Value&) -> std::uint8_t { return int32ValueType; },
                        [](const Int64Value&) -> std::uint8_t { return int64ValueType; },
                        [](const BytesValue&) -> std::uint8_t { return bytesValueType; },
                        [](const StringValue&) -> std::uint8_t { return stringValueType; },
                        [](const TimestampValue&) -> std::uint8_t { return timestampValueType; },
                        [](const UUIDValue&) -> std::uint8_t { return uuidValueType; },
                    },
                    rec_);
}

std::string_view Value::TypeName() const {
  // Indexed by the variant's position, so the names must stand in the order of its alternatives; a
  // new alternative needs its name at the same place.
  static constexpr std::string_view kNames[] = {
      "BoolValue",   "Int8Value",      "Int16Value", "Int32Value", "Int64Value",
      "BytesValue",  "StringValue",    "TimestampValue", "UUIDValue"};
  return kNames[rec_.index()];
}

// Each kind starts with its type code. Int32Value 1 becomes the code followed by 00 00 00 01,
// while a bool is the code alone.
errors::Error Value::encode(ByteSink& sink) const {
  std::string out;
  out.push_back(static_cast<char>(valueType()));
  return std::visit(
      Overload{
          [&](const BoolValue&) { return sink.Write(out); },
          [&](const Int8Value& v) {
            PutBigEndian(out, v.value);
            return sink.Write(out);
          },
          [&](const Int16Value& v) {
            PutBigEndian(out, v.value);
            return sink.Write(out);
          },
          [&](const Int32Value& v) {
            PutBigEndian(out, v.value);
            return sink.Write(out);
          },
          [&](const Int64Value& v) {
            PutBigEndian(out, v.value);
            return sink.Write(out);
          },
          [&](const BytesValue& v) {
            // The helper writes the type code itself, so out, which already holds it, is not used
            // for byte and text values.
            return EncodeLengthPrefixed(
                sink, bytesValueType,
                std::string_view(reinterpret_cast<const char*>(v.value.data()), v.value.size()),
                v.value);
          },
          [&](const StringValue& v) {
            return EncodeLengthPrefixed(sink, stringValueType, v.value, v.value);
          },
          [&](const TimestampValue& v) {
            // Sent as a 64-bit count of milliseconds; anything finer than a millisecond is lost.
            PutBigEndian(out, MillisSinceEpoch(v.value));
            return sink.Write(out);
          },
          [&](const UUIDValue& v) {
            // The raw bytes follow without a length, as their number is fixed by the type.
            out.append(reinterpret_cast<const char*>(v.value.data()), v.value.size());
            return sink.Write(out);
          },
      },
      rec_);
}

// A known name keeps its place in the list and gets the new value; a new name goes to the end.
// This order is also the order in which headers are encoded.
void Headers::Set(std::string_view name, ::protocol::eventstream::Value value) {
  for (Header& h : list_) {
    if (h.Name == name) {
      h.Value = std::move(value);
      return;
    }
  }
  list_.push_back(Header{std::string(name), std::move(value)});
}

// Names match exactly, including case, and the first match wins. The pointer leads into the list,
// so it must not be used after the list is changed.
const Value* Headers::Get(std::string_view name) const {
  for (const Header& h : list_) {
    if (h.Name == name) return &h.Value;
  }
  return nullptr;
}

void Headers::Del(std::string_view name) {
  // Removes all headers of this name, not just the one Get would find.
  std::erase_if(list_, [&](const Header& h) { return h.Name == name; });
}

Headers Headers::Clone() const {
  Headers out;
  // Copying through Set merges repeated names: a=1, b=2, a=3 would become a=3, b=2.
  for (const Header& h : list_) out.Set(h.Name, h.Value);
  return out;
}

// Writes straight to the sink and stops at the first error, so headers written before it stay
// there. No count or total size is written, so a caller that needs one has to measure the output.
errors::Error EncodeHeaders(ByteSink& sink, const Headers& headers) {
  for (const Header& h : headers) {
    // The length byte is the name's length modulo 256, and that many leading bytes are
    // written; decoded names never exceed 255 bytes.
    const auto len = static_cast<std::uint8_t>(h.Name.size() & 0xFF);
    std::string name;
    name.push_back(static_cast<char>(len));
    name.append(h.Name, 0, len);
    if (auto err = sink.Write(name)) return err;
    if (auto err = h.Value.encode(sink)) return err;
  }
  return {};
}

}  // namespace protocol::eventstream

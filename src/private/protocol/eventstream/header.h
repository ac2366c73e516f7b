// Event-stream header values and header lists. A frame of an event stream carries an ordered
// list of named, typed headers; each value is one of nine records (`BoolValue` to
// `UUIDValue`), held in a `Value`. Header lists built by the decoder, by `Set` and by
// `Clone` hold each name at most once.
//
//   protocol::eventstream::Headers hs;
//   hs.Set(":message-type", protocol::eventstream::StringValue{"event"});
//   if (const auto* v = hs.Get(":message-type")) {
//     v->String();       // "event"
//     v->valueType();    // stringValueType
//   }
//
// Values are immutable once made and cheap to copy for the fixed-width kinds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.h"
#include "qev/shape/shape.h"

namespace protocol::eventstream {

namespace internal {
class HeadersRebuild;
}  // namespace internal

// valueType: the one-byte type code of a header value.
enum valueType : std::uint8_t {
  trueValueType = 0,
  falseValueType = 1,
  int8ValueType = 2,
  int16ValueType = 3,
  int32ValueType = 4,
  int64ValueType = 5,
  bytesValueType = 6,
  stringValueType = 7,
  timestampValueType = 8,
  uuidValueType = 9,
};

// ValueTypeName: the type name of a code ("bool", "int8", ..., "uuid"), or
// "unknown value type %d" for any other code.
std::string ValueTypeName(std::uint8_t code);

// BoolValue: a boolean header value (codes 0 and 1, no value bytes).
struct BoolValue {
  bool value = false;
};
// Int8Value .. Int64Value: signed integers of that width, big-endian two's complement.
struct Int8Value {
  std::int8_t value = 0;
};
struct Int16Value {
  std::int16_t value = 0;
};
struct Int32Value {
  std::int32_t value = 0;
};
struct Int64Value {
  std::int64_t value = 0;
};
// BytesValue: a byte list with a 16-bit length prefix.
struct BytesValue {
  qev::shape::Bytes value;
};
// StringValue: a text with a 16-bit length prefix.
struct StringValue {
  std::string value;
};
// TimestampValue: a point in time, sent as signed milliseconds since the epoch.
struct TimestampValue {
  qev::shape::Time value;
};
// UUIDValue: 16 bytes.
struct UUIDValue {
  std::array<std::uint8_t, 16> value{};
};

// ByteSink: where encoded header bytes go; a failing write stops the encoding.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual errors::Error Write(std::string_view bytes) = 0;
};

// StringSink: a sink appending to a text it owns; never fails.
class StringSink : public ByteSink {
 public:
  errors::Error Write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }
  const std::string& data() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Value: one header value, holding one of the nine value records.
class Value {
 public:
  using Record = std::variant<BoolValue, Int8Value, Int16Value, Int32Value, Int64Value,
                              BytesValue, StringValue, TimestampValue, UUIDValue>;
  // Dynamic: what `Get` gives: the value as a plain C++ value (a UUID as its 16 bytes).
  using Dynamic = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                               qev::shape::Bytes, std::string, qev::shape::Time>;

  Value() = default;
  Value(BoolValue v) : rec_(v) {}
  Value(Int8Value v) : rec_(v) {}
  Value(Int16Value v) : rec_(v) {}
  Value(Int32Value v) : rec_(v) {}
  Value(Int64Value v) : rec_(v) {}
  Value(BytesValue v) : rec_(std::move(v)) {}
  Value(StringValue v) : rec_(std::move(v)) {}
  Value(TimestampValue v) : rec_(v) {}
  Value(UUIDValue v) : rec_(v) {}

  // Get: the value as a dynamically typed value.
  Dynamic Get() const;
  // String: the text form ("true", "0x000000ff", base64, the text, milliseconds, the UUID).
  std::string String() const;
  // encode writes the type code and the value bytes to `sink`. A byte list or text longer
  // than 32,767 bytes writes nothing and gives a LengthError of Part "header value".
  errors::Error encode(ByteSink& sink) const;
  // valueType: the type code.
  std::uint8_t valueType() const;
  // TypeName: the name of the held record ("Int32Value", "StringValue", ...).
  std::string_view TypeName() const;
  // As: the held record when it is a T, else null.
  template <class T>
  const T* As() const {
    return std::get_if<T>(&rec_);
  }
  const Record& record() const { return rec_; }

 private:
  friend class internal::HeadersRebuild;
  Record rec_;
};

// Header: one named header.
struct Header {
  std::string Name;
  ::protocol::eventstream::Value Value;
};

// Headers: an ordered list of headers.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> hs) : list_(hs) {}

  // Set replaces the value of the header named `name` where it stands, or appends one.
  void Set(std::string_view name, ::protocol::eventstream::Value value);
  // Get: the value of the first header named `name`, or null.
  const ::protocol::eventstream::Value* Get(std::string_view name) const;
  // Del removes the header named `name` and closes the gap.
  void Del(std::string_view name);
  // Clone: a new list built with Set in order (a repeated name keeps its first position and
  // its last value).
  Headers Clone() const;

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Header& operator[](std::size_t i) const { return list_[i]; }
  std::vector<Header>::const_iterator begin() const { return list_.begin(); }
  std::vector<Header>::const_iterator end() const { return list_.end(); }
  void reserve(std::size_t n) { list_.reserve(n); }
  // Append adds a header at the end without looking for its name (keeps duplicates).
  void Append(Header h) { list_.push_back(std::move(h)); }

 private:
  // The decoder rebuilds a list in place, keeping the storage of its names and values.
  friend class internal::HeadersRebuild;
  std::vector<Header> list_;
};

// EncodeHeaders writes each header in list order (name-length byte, name, then the value's
// encode) to `sink`; the first failure stops it and is returned.
errors::Error EncodeHeaders(ByteSink& sink, const Headers& headers);

}  // namespace protocol::eventstream

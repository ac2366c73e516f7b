// JsonValue: a free-form JSON value, the type of members whose wire type is "jsonvalue".
// Such a member holds an object at its top (a map from text keys to any JSON values).
//
//   qev::shape::JsonValue doc = qev::shape::JsonValue::Object{{"a", 1.0}, {"b", "x"}};
//   if (auto* obj = doc.AsObject()) { ... }
//
// Numbers are 64-bit floating-point values, as the JSON readers produce them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qev::shape {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue>;
  using Storage = std::variant<std::nullptr_t, bool, double, std::string, Array, Object>;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : value_(b) {}
  JsonValue(double d) : value_(d) {}
  JsonValue(int i) : value_(static_cast<double>(i)) {}
  JsonValue(const char* s) : value_(std::string(s)) {}
  JsonValue(std::string s) : value_(std::move(s)) {}
  JsonValue(Array a) : value_(std::move(a)) {}
  JsonValue(Object o) : value_(std::move(o)) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
  const bool* AsBool() const { return std::get_if<bool>(&value_); }
  const double* AsNumber() const { return std::get_if<double>(&value_); }
  const std::string* AsString() const { return std::get_if<std::string>(&value_); }
  const Array* AsArray() const { return std::get_if<Array>(&value_); }
  const Object* AsObject() const { return std::get_if<Object>(&value_); }
  Object* AsObject() { return std::get_if<Object>(&value_); }
  const Storage& storage() const { return value_; }

  bool operator==(const JsonValue&) const = default;

 private:
  Storage value_;
};

}  // namespace qev::shape

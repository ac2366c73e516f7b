#include "qev/http/http.h"

#include <tuple>

namespace qev::http {

namespace {

using HeaderValues = decltype(Header::values);

// FindCanonical: the entry under the canonical form of `name`, or the end; the canonical form
// is made only when it differs from `name`.
template <class Values>
auto FindCanonical(Values& values, std::string_view name) {
  if (IsCanonicalHeaderKey(name)) return values.find(name);
  return values.find(CanonicalHeaderKey(name));
}

// ValuesOf: the values under the canonical form of `name`, an empty list made when the name
// has none.
std::vector<std::string>& ValuesOf(HeaderValues& values, std::string_view name) {
  if (!IsCanonicalHeaderKey(name)) return values[CanonicalHeaderKey(name)];
  auto it = values.lower_bound(name);
  if (it != values.end() && it->first == name) return it->second;
  return values
      .emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>())
      ->second;
}

}  // namespace

std::string Header::Get(std::string_view name) const {
  auto it = FindCanonical(values, name);
  if (it == values.end() || it->second.empty()) return "";
  return it->second.front();
}

void Header::Set(std::string_view name, std::string value) {
  // The list's storage is kept for the new value.
  std::vector<std::string>& v = ValuesOf(values, name);
  v.clear();
  v.push_back(std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  ValuesOf(values, name).push_back(std::move(value));
}

std::vector<std::string>& Header::Values(std::string_view name) { return ValuesOf(values, name); }

void Header::Del(std::string_view name) {
  if (auto it = FindCanonical(values, name); it != values.end()) values.erase(it);
}

bool Header::Has(std::string_view name) const { return FindCanonical(values, name) != values.end(); }

}  // namespace qev::http

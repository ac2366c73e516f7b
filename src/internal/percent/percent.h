// Percent-escaping of the texts of a URL: every byte a rule does not keep is written as "%"
// and two upper-case hex digits. The rules differ only in the bytes they keep and in how
// they write a blank.
//
//   internal::percent::Escape("a b/c", internal::percent::kForm);        // "a+b%2Fc"
//   internal::percent::Escape("a b/c", internal::percent::kComponent);   // "a%20b%2Fc"
//   internal::percent::Escape("/a b/c", internal::percent::kPath);       // "/a%20b/c"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace internal::percent {

// Keep: the bytes a rule writes as they are. Every set holds the unreserved bytes: ASCII
// letters, digits, "-", ".", "_" and "~".
enum class Keep : std::uint8_t {
  kUnreserved,         // the unreserved bytes alone
  kUnreservedAndSlash, // and "/"
  kPathText,           // and "$&+,/:;=@", the bytes a URL's path keeps when it is sent
};

// Rule: the bytes kept and whether a blank is written as "+" (else as "%20").
struct Rule {
  Keep keep;
  bool blank_as_plus;
};

// kForm: a form-encoded query name or value (a blank as "+").
inline constexpr Rule kForm{Keep::kUnreserved, true};
// kComponent: a query name or value, or a path segment, with a blank as "%20" and "/" escaped.
inline constexpr Rule kComponent{Keep::kUnreserved, false};
// kPath: a path whose "/" stay separators.
inline constexpr Rule kPath{Keep::kUnreservedAndSlash, false};
// kPathText: a URL's path as it is sent.
inline constexpr Rule kPathText{Keep::kPathText, false};

// Append appends `s` escaped by `rule` to `out`.
void Append(std::string& out, std::string_view s, Rule rule);
// Escape: `s` escaped by `rule`.
std::string Escape(std::string_view s, Rule rule);
// NeedsEscape: whether escaping `s` by `rule` changes it.
bool NeedsEscape(std::string_view s, Rule rule);

// HexValue: the value of a hex digit of either case, or -1.
int HexValue(char c);
// DecodeEscape: the byte that the escape at s[i] ("%" and two hex digits) stands for; false
// for an escape cut short or not in hex.
bool DecodeEscape(std::string_view s, std::size_t i, char& byte);
// Unescape sets `out` to `s` with every escape decoded and, with `plus_as_blank`, every "+"
// read as a blank; false on a malformed escape (`out` then holds what came before it).
bool Unescape(std::string_view s, bool plus_as_blank, std::string& out);

// ForEachQueryPair calls `fn(name, value)` with the decoded name and value of every pair of a
// raw form-encoded query, in order. Empty pairs, pairs holding ";" and pairs with a malformed
// escape are skipped; a pair without "=" has an empty value. The texts given to `fn` are
// reused for the next pair.
template <class Fn>
void ForEachQueryPair(std::string_view raw, Fn&& fn) {
  std::string name, value;
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    const std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!Unescape(pair.substr(0, eq), true, name) || !Unescape(raw_value, true, value)) continue;
    fn(name, value);
  }
}

// ParseQuery: the pairs of a raw form-encoded query, read as ForEachQueryPair reads them, in a
// map (`Map`, as std::map) from each name to its values in order.
template <class Map>
Map ParseQuery(std::string_view raw) {
  Map q;
  ForEachQueryPair(raw, [&q](const std::string& name, const std::string& value) {
    q[name].push_back(value);
  });
  return q;
}

// AppendQuery appends the name=value pairs of `q` (a map from each name to a list of values)
// in the map's order, joined by "&", each name and value escaped by `rule`.
template <class Map>
void AppendQuery(std::string& out, const Map& q, Rule rule) {
  const std::size_t start = out.size();
  for (const auto& [name, values] : q) {
    for (const auto& value : values) {
      if (out.size() != start) out += '&';
      Append(out, name, rule);
      out += '=';
      Append(out, value, rule);
    }
  }
}

}  // namespace internal::percent

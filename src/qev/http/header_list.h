// HeaderList: header entries (name, value) kept in name order (byte order), one entry per
// value; the values of one name keep the order in which they were added. Names are compared
// exactly. The signer hands out the header values a signature covers in this form, with
// lower-case names. All texts share one buffer, so a list costs two allocations however many
// entries it holds, and none when it is cleared and filled again.
//
//   qev::http::HeaderList h;
//   h.Add("x-multi", "a");
//   h.Add("content-type", "application/json");
//   h.Add("x-multi", "b");
//   for (auto [name, value] : h) fmt::print("{}: {}\n", name, value);  // content-type first
//   h.Values("x-multi");  // {"a", "b"}
//
// The views an entry gives stay valid until the list is changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace qev::http {

class HeaderList {
 public:
  // Entry: one name with one of its values.
  struct Entry {
    std::string_view name;
    std::string_view value;
    bool operator==(const Entry&) const = default;
  };
  class const_iterator;

  // Add inserts an entry after every entry whose name sorts before `name` or equals it; adding
  // in name order only appends.
  void Add(std::string_view name, std::string_view value);
  // Reserve makes room for `entries` entries holding `text_bytes` bytes of names and values.
  void Reserve(size_t entries, size_t text_bytes);
  // Clear removes every entry and keeps the storage.
  void Clear();

  // size: the number of entries (a name with two values counts twice).
  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  Entry operator[](size_t i) const;
  const_iterator begin() const;
  const_iterator end() const;

  // Has: an entry with `name` exists. Get: its first value, or "" when there is none.
  bool Has(std::string_view name) const;
  std::string_view Get(std::string_view name) const;
  // Values: the values under `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Names: the distinct names, in order.
  std::vector<std::string> Names() const;

  bool operator==(const HeaderList& o) const;

 private:
  // Span: where an entry's name and value lie in text_.
  struct Span {
    size_t name_at, name_len, value_at, value_len;
  };
  std::string_view Text(size_t at, size_t len) const { return {text_.data() + at, len}; }
  std::string_view NameOf(const Span& s) const { return Text(s.name_at, s.name_len); }
  // Compare: the byte order of two names (negative, zero or positive).
  static int Compare(std::string_view a, std::string_view b);
  // Range: the spans whose name is `name`.
  std::pair<std::vector<Span>::const_iterator, std::vector<Span>::const_iterator> Range(
      std::string_view name) const;

  std::string text_;
  std::vector<Span> spans_;
};

// HeaderList::const_iterator: walks the entries in order.
class HeaderList::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Entry;

  const_iterator() = default;
  Entry operator*() const { return (*list_)[i_]; }
  const_iterator& operator++() {
    ++i_;
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator old = *this;
    ++i_;
    return old;
  }
  bool operator==(const const_iterator& o) const { return i_ == o.i_; }

 private:
  friend class HeaderList;
  const_iterator(const HeaderList* list, size_t i) : list_(list), i_(i) {}
  const HeaderList* list_ = nullptr;
  size_t i_ = 0;
};

// ---------------------------------------------------------------------------------------------

inline void HeaderList::Add(std::string_view name, std::string_view value) {
  Span s{0, name.size(), 0, value.size()};
  int order = spans_.empty() ? 1 : Compare(name, NameOf(spans_.back()));
  if (order == 0) {
    // Another value of the last name: share its text.
    s.name_at = spans_.back().name_at;
  } else if (order > 0) {
    s.name_at = text_.size();
    text_.append(name);
  } else {
    // Out of order: insert after the last entry whose name sorts before or equals `name`.
    auto at = std::upper_bound(spans_.begin(), spans_.end(), name,
                               [this](std::string_view n, const Span& e) { return n < NameOf(e); });
    if (at != spans_.begin() && NameOf(*std::prev(at)) == name) {
      s.name_at = std::prev(at)->name_at;
    } else {
      s.name_at = text_.size();
      text_.append(name);
    }
    s.value_at = text_.size();
    text_.append(value);
    spans_.insert(at, s);
    return;
  }
  s.value_at = text_.size();
  text_.append(value);
  spans_.push_back(s);
}

inline int HeaderList::Compare(std::string_view a, std::string_view b) {
  // Byte by byte: header names are short and mostly differ early.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

inline void HeaderList::Reserve(size_t entries, size_t text_bytes) {
  spans_.reserve(entries);
  text_.reserve(text_bytes);
}

inline void HeaderList::Clear() {
  spans_.clear();
  text_.clear();
}

inline HeaderList::Entry HeaderList::operator[](size_t i) const {
  const Span& s = spans_[i];
  return {NameOf(s), Text(s.value_at, s.value_len)};
}

inline HeaderList::const_iterator HeaderList::begin() const { return {this, 0}; }
inline HeaderList::const_iterator HeaderList::end() const { return {this, spans_.size()}; }

inline std::pair<std::vector<HeaderList::Span>::const_iterator,
                 std::vector<HeaderList::Span>::const_iterator>
HeaderList::Range(std::string_view name) const {
  auto first =
      std::lower_bound(spans_.begin(), spans_.end(), name,
                       [this](const Span& s, std::string_view n) { return NameOf(s) < n; });
  auto last = first;
  while (last != spans_.end() && NameOf(*last) == name) ++last;
  return {first, last};
}

inline bool HeaderList::Has(std::string_view name) const {
  auto [first, last] = Range(name);
  return first != last;
}

inline std::string_view HeaderList::Get(std::string_view name) const {
  auto [first, last] = Range(name);
  return first == last ? std::string_view() : Text(first->value_at, first->value_len);
}

inline std::vector<std::string> HeaderList::Values(std::string_view name) const {
  std::vector<std::string> out;
  auto [first, last] = Range(name);
  for (auto it = first; it != last; ++it) out.emplace_back(Text(it->value_at, it->value_len));
  return out;
}

inline std::vector<std::string> HeaderList::Names() const {
  std::vector<std::string> out;
  for (const Span& s : spans_) {
    if (out.empty() || out.back() != NameOf(s)) out.emplace_back(NameOf(s));
  }
  return out;
}

inline bool HeaderList::operator==(const HeaderList& o) const {
  return std::equal(begin(), end(), o.begin(), o.end());
}

}  // namespace qev::http

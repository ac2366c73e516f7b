// HeaderList: header entries (name, value) kept in name order (byte order), one entry per
// value; the values of one name keep the order in which they were added. Names are compared
// exactly. The signer hands out the header values a signature covers in this form, with
// lower-case names. The entries and their texts share one buffer, held inside the list while
// they fit (a signing's few headers do) and otherwise allocated once per growth; a list that
// is cleared and filled again keeps its buffer.
//
//   qev::http::HeaderList h;
//   h.Add("x-multi", "a");
//   h.Add("content-type", "application/json");
//   h.Add("x-multi", "b");
//   for (auto [name, value] : h) fmt::print("{}: {}\n", name, value);  // content-type first
//   h.Values("x-multi");  // {"a", "b"}
//
// The views an entry gives stay valid until the list is changed (moving it counts as a change).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qev::http {

// CompareBytes: the byte order of two texts (negative, zero or positive), eight bytes at a
// step: header names are short and often share a long start ("content-", "x-prv-").
// The word loop only reads while eight bytes remain; g++ 12 cannot see that when a short
// constant text is inlined into an instrumented build and warns about the dead reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline int CompareBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = std::byteswap(x);
        y = std::byteswap(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
#pragma GCC diagnostic pop

class HeaderList {
 public:
  // Entry: one name with one of its values.
  struct Entry {
    std::string_view name;
    std::string_view value;
    bool operator==(const Entry&) const = default;
  };
  class const_iterator;

  HeaderList() = default;
  HeaderList(const HeaderList& o) { CopyFrom(o); }
  HeaderList(HeaderList&& o) noexcept { MoveFrom(o); }
  HeaderList& operator=(const HeaderList& o) {
    if (this != &o) {
      Clear();
      CopyFrom(o);
    }
    return *this;
  }
  HeaderList& operator=(HeaderList&& o) noexcept {
    if (this != &o) {
      heap_.reset();
      MoveFrom(o);
    }
    return *this;
  }
  ~HeaderList() = default;

  // Add inserts an entry after every entry whose name sorts before `name` or equals it; adding
  // in name order only appends.
  void Add(std::string_view name, std::string_view value);
  // Reserve makes room for `entries` entries holding `text_bytes` bytes of names and values.
  void Reserve(size_t entries, size_t text_bytes);
  // Clear removes every entry and keeps the storage.
  void Clear();

  // size: the number of entries (a name with two values counts twice).
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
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
  // Span: where an entry's name and value lie in the texts.
  struct Span {
    uint32_t name_at, name_len, value_at, value_len;
  };
  // The buffer: span_cap_ spans, then text_cap_ bytes of texts; inline while they fit.
  static constexpr size_t kInlineSpans = 8, kInlineText = 256;

  char* Buffer() { return heap_ ? heap_.get() : inline_; }
  const char* Buffer() const { return heap_ ? heap_.get() : inline_; }
  Span* Spans() { return reinterpret_cast<Span*>(Buffer()); }
  const Span* Spans() const { return reinterpret_cast<const Span*>(Buffer()); }
  char* Texts() { return Buffer() + span_cap_ * sizeof(Span); }
  const char* Texts() const { return Buffer() + span_cap_ * sizeof(Span); }
  std::string_view Text(size_t at, size_t len) const { return {Texts() + at, len}; }
  std::string_view NameOf(const Span& s) const { return Text(s.name_at, s.name_len); }
  // AppendText copies `t` behind the texts (room made beforehand) and gives where it starts.
  uint32_t AppendText(std::string_view t) {
    uint32_t at = static_cast<uint32_t>(text_size_);
    char* to = Texts() + text_size_;
    const size_t n = t.size();
    // Header texts are mostly short: those are copied in two overlapping words.
    if (n > 16) {
      std::memcpy(to, t.data(), n);
    } else if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, t.data(), 8);
      std::memcpy(&tail, t.data() + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else {
      for (size_t i = 0; i < n; ++i) to[i] = t[i];
    }
    text_size_ += n;
    return at;
  }
  // Grow makes room for at least `entries` entries and `text_bytes` bytes of texts.
  void Grow(size_t entries, size_t text_bytes);
  void CopyFrom(const HeaderList& o);
  void MoveFrom(HeaderList& o) noexcept;
  // Compare: the byte order of two names (negative, zero or positive).
  static int Compare(std::string_view a, std::string_view b) { return CompareBytes(a, b); }
  // Range: the spans whose name is `name`.
  std::pair<const Span*, const Span*> Range(std::string_view name) const;

  size_t size_ = 0, text_size_ = 0;
  size_t span_cap_ = kInlineSpans, text_cap_ = kInlineText;
  std::unique_ptr<char[]> heap_;
  alignas(Span) char inline_[kInlineSpans * sizeof(Span) + kInlineText];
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
  // Room for the entry and both texts: a name shared with a neighbour simply goes unused.
  if (size_ == span_cap_ || text_cap_ - text_size_ < name.size() + value.size()) {
    Grow(size_ + 1, text_size_ + name.size() + value.size());
  }
  Span* spans = Spans();
  Span s{0, static_cast<uint32_t>(name.size()), 0, static_cast<uint32_t>(value.size())};
  int order = size_ == 0 ? 1 : Compare(name, NameOf(spans[size_ - 1]));
  Span* at = spans + size_;
  if (order == 0) {
    // Another value of the last name: share its text.
    s.name_at = spans[size_ - 1].name_at;
  } else if (order > 0) {
    s.name_at = AppendText(name);
  } else {
    // Out of order: insert after the last entry whose name sorts before or equals `name`.
    at = std::upper_bound(spans, spans + size_, name,
                          [this](std::string_view n, const Span& e) { return n < NameOf(e); });
    if (at != spans && NameOf(*std::prev(at)) == name) {
      s.name_at = std::prev(at)->name_at;
    } else {
      s.name_at = AppendText(name);
    }
    std::memmove(at + 1, at, static_cast<size_t>(spans + size_ - at) * sizeof(Span));
  }
  s.value_at = AppendText(value);
  *at = s;
  ++size_;
}

inline void HeaderList::Grow(size_t entries, size_t text_bytes) {
  if (text_bytes > UINT32_MAX) throw std::length_error("HeaderList: texts too long");
  size_t span_cap = std::max({entries, span_cap_ * 2, size_t{8}});
  size_t text_cap = std::max({text_bytes, text_cap_ * 2, size_t{256}});
  std::unique_ptr<char[]> bigger(new char[span_cap * sizeof(Span) + text_cap]);
  if (size_ > 0) std::memcpy(bigger.get(), Spans(), size_ * sizeof(Span));
  if (text_size_ > 0) std::memcpy(bigger.get() + span_cap * sizeof(Span), Texts(), text_size_);
  heap_ = std::move(bigger);
  span_cap_ = span_cap;
  text_cap_ = text_cap;
}

inline void HeaderList::CopyFrom(const HeaderList& o) {
  if (o.size_ > span_cap_ || o.text_size_ > text_cap_) Grow(o.size_, o.text_size_);
  if (o.size_ > 0) std::memcpy(Spans(), o.Spans(), o.size_ * sizeof(Span));
  if (o.text_size_ > 0) std::memcpy(Texts(), o.Texts(), o.text_size_);
  size_ = o.size_;
  text_size_ = o.text_size_;
}

inline void HeaderList::MoveFrom(HeaderList& o) noexcept {
  if (o.heap_) {
    heap_ = std::move(o.heap_);
    span_cap_ = o.span_cap_;
    text_cap_ = o.text_cap_;
  } else {
    span_cap_ = kInlineSpans;
    text_cap_ = kInlineText;
    if (o.size_ > 0) std::memcpy(inline_, o.inline_, o.size_ * sizeof(Span));
    if (o.text_size_ > 0) std::memcpy(Texts(), o.Texts(), o.text_size_);
  }
  size_ = o.size_;
  text_size_ = o.text_size_;
  o.size_ = o.text_size_ = 0;
  o.span_cap_ = kInlineSpans;
  o.text_cap_ = kInlineText;
}

inline void HeaderList::Reserve(size_t entries, size_t text_bytes) {
  if (entries > span_cap_ || text_bytes > text_cap_) Grow(entries, text_bytes);
}

inline void HeaderList::Clear() {
  size_ = 0;
  text_size_ = 0;
}

inline HeaderList::Entry HeaderList::operator[](size_t i) const {
  const Span& s = Spans()[i];
  return {NameOf(s), Text(s.value_at, s.value_len)};
}

inline HeaderList::const_iterator HeaderList::begin() const { return {this, 0}; }
inline HeaderList::const_iterator HeaderList::end() const { return {this, size_}; }

inline std::pair<const HeaderList::Span*, const HeaderList::Span*> HeaderList::Range(
    std::string_view name) const {
  const Span* spans = Spans();
  const Span* first =
      std::lower_bound(spans, spans + size_, name,
                       [this](const Span& s, std::string_view n) { return NameOf(s) < n; });
  const Span* last = first;
  while (last != spans + size_ && NameOf(*last) == name) ++last;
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
  for (const Span* s = Spans(); s != Spans() + size_; ++s) {
    if (out.empty() || out.back() != NameOf(*s)) out.emplace_back(NameOf(*s));
  }
  return out;
}

inline bool HeaderList::operator==(const HeaderList& o) const {
  return std::equal(begin(), end(), o.begin(), o.end());
}

}  // namespace qev::http

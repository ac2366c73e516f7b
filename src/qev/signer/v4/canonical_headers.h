// The gathering of the headers considered for signing, and the canonical header lines, the
// signed-header list and the signed header values written from them. The gatherer keeps its
// storage from one signing to the next. Package machinery of the signer, public only so that
// its tests can reach it.
//
//   qev::signer::v4::CanonicalHeaders headers;
//   headers.Add("content-type", values, /*blank_in_name=*/false);
//   std::string signed_headers, lines;
//   qev::http::HeaderList signed_values;
//   headers.Write("h.example.test", signed_headers, lines, signed_values);
//   // signed_headers "content-type;host", lines "content-type:...\nhost:h.example.test"
//   headers.Clear();
//
// Adding and writing run inside every signing: they are inline.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/blanks/blanks.h"
#include "qev/http/header_list.h"
#include "qev/signer/v4/text.h"

namespace qev::signer::v4 {

// CanonicalHeaders gathers the headers considered for signing and writes their canonical
// lines, the signed-header list and the signed header values. The names and values added
// stay where they are until Write is done with them.
class CanonicalHeaders {
 public:
  // Add takes a header: its lower-case name, its values (in the order the request holds them)
  // and whether the name holds a blank. Names that differ only in case merge in the order
  // they are added; "host" is never added (its line comes from the request's host).
  [[gnu::always_inline]] void Add(std::string_view lower_name,
                                  const std::vector<std::string>& values, bool blank_in_name) {
    // Lower-casing mostly keeps the header map's order; it is checked here.
    if (!headers_.empty() && !text::ByteLess(headers_.back().name, lower_name)) in_order_ = false;
    headers_.push_back(Header{lower_name, &values, headers_.size(), blank_in_name});
    name_bytes_ += lower_name.size();
    entries_ += values.size();
    for (const auto& v : values) value_bytes_ += v.size();
  }

  // Write sets `signed_headers` to the signed-header list, the names in byte order with
  // "host" in its place, joined by ";"; `lines` to one line per name, "name:" and its values
  // each trimmed of white space, joined by ",", the line stripped of excess blanks (blanks at
  // its ends removed, an inner run of blanks made one), the lines joined by line breaks, the
  // host line "host:" and `host`; and `values` to every value as the request carries it
  // under its lower-case name, names in byte order, "host" left out. Inline (defined below),
  // so that the signing's header loop takes it in whatever translation unit it is compiled.
  void Write(std::string_view host, std::string& signed_headers, std::string& lines,
             http::HeaderList& values);

  // Clear forgets the headers added; the storage is kept for the next signing.
  [[gnu::always_inline]] void Clear() {
    headers_.clear();
    in_order_ = true;
    entries_ = value_bytes_ = name_bytes_ = 0;
  }

 private:
  // Header: a header added: its lower-case name, its values, its place among those added,
  // which orders the values of names that differ only in case, and whether the name holds a
  // blank.
  struct Header {
    std::string_view name;
    const std::vector<std::string>* values;
    size_t order;
    bool blank_in_name;
  };
  // Sort puts the headers in byte order of their names (apart from the rest of Write, so that
  // a caller that inlines Write does not take the sort in too).
  [[gnu::noinline]] void Sort();

  std::vector<Header> headers_;
  bool in_order_ = true;
  size_t entries_ = 0, value_bytes_ = 0, name_bytes_ = 0;
};

// ---------------------------------------------------------------------------------------------

inline void CanonicalHeaders::Write(std::string_view host, std::string& signed_headers,
                                    std::string& lines, http::HeaderList& values) {
  if (!in_order_) [[unlikely]] {
    Sort();
  }

  // Name by name, "host" in its place: the signed-header list, the signed header values (as
  // the headers carry them) and one canonical line: "name:" and the values, each trimmed,
  // joined by ",", the line then stripped of excess blanks when a piece of it holds one (the
  // pieces are searched where they lie rather than in the line just written). The texts get
  // room for the longest result first.
  values.Clear();
  values.Reserve(entries_, name_bytes_ + value_bytes_);
  size_t names = headers_.size() + 1;
  text::Room(signed_headers, name_bytes_ + 4 + names);
  text::Room(lines, name_bytes_ + 5 + host.size() + value_bytes_ + entries_ + 2 * names);
  text::Writer list{signed_headers.data()}, out{lines.data()};
  auto start_line = [&](std::string_view name) {
    if (list.p != signed_headers.data()) {
      list.Put(';');
      out.Put('\n');
    }
    list.Put(name);
    char* line = out.p;
    out.Put(name);
    out.Put(':');
    return line;
  };
  auto end_line = [&](char* line, bool blanks) {
    if (blanks) out.p = line + text::StripExcessSpaces(line, static_cast<size_t>(out.p - line));
  };
  bool host_done = false;
  auto host_line = [&] {
    char* line = start_line("host");
    out.Put(host);
    end_line(line, text::HasBlank(host));
    host_done = true;
  };
  for (size_t i = 0; i < headers_.size();) {
    std::string_view name = headers_[i].name;
    if (!host_done && text::ByteLess("host", name)) host_line();
    char* line = start_line(name);
    bool first = true, blanks = headers_[i].blank_in_name;
    for (; i < headers_.size() && text::SameText(headers_[i].name, name); ++i) {
      for (const auto& v : *headers_[i].values) {
        values.Add(name, v);
        if (!first) out.Put(',');
        std::string_view trimmed = ::internal::blanks::Trim(v);
        out.Put(trimmed);
        blanks = blanks || text::HasBlank(trimmed);
        first = false;
      }
    }
    end_line(line, blanks);
  }
  if (!host_done) host_line();
  signed_headers.resize(static_cast<size_t>(list.p - signed_headers.data()));
  lines.resize(static_cast<size_t>(out.p - lines.data()));
}

}  // namespace qev::signer::v4

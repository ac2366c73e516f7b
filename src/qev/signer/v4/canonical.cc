#include "qev/signer/v4/canonical.h"

#include <algorithm>

#include "internal/blanks/blanks.h"

namespace qev::signer::v4 {

std::string CanonicalRequest(const CanonicalRequestParts& p) {
  std::string out;
  AppendCanonicalRequest(out, p);
  return out;
}

std::string StringToSign(std::string_view long_time, std::string_view scope,
                         std::string_view canonical_request) {
  std::string out;
  AppendStringToSign(out, long_time, scope, canonical_request);
  return out;
}

void CanonicalHeaders::Write(std::string_view host, std::string& signed_headers, std::string& lines,
                             http::HeaderList& values) {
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

void CanonicalHeaders::Sort() {
  // Names in byte order; names that differ only in case merge, their values in the order they
  // were added.
  std::sort(headers_.begin(), headers_.end(), [](const Header& a, const Header& b) {
    return a.name == b.name ? a.order < b.order : text::ByteLess(a.name, b.name);
  });
}

std::string_view EscapeCanonicalPath(std::string& store, bool escape_again) {
  if (store.empty()) store = "/";
  if (escape_again) store = ::internal::percent::Escape(store, ::internal::percent::kPath);
  return store;
}

}  // namespace qev::signer::v4

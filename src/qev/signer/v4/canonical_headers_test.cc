#include "qev/signer/v4/canonical_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qev/http/header_list.h"

namespace {

namespace v4 = qev::signer::v4;

// A header as CanonicalHeaders::Add takes it.
struct Added {
  std::string lower;
  std::vector<std::string> values;
  bool blank_in_name = false;
};

TEST(CanonicalHeaders, HeaderLinesAndSignedHeaderList) {
  using Values = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<Added> added;
    std::string host;
    std::string signed_headers, lines;
    Values values;
  } cases[] = {
      {"repeated and untrimmed values (as in the vectors)",
       {{"content-type", {"application/json"}},
        {"x-multi", {"  first  ", "second   value"}},
        {"x-spaces", {"  a    b  c  "}},
        {"x-tab", {"a\tb  c"}}},
       "svc.example.test",
       "content-type;host;x-multi;x-spaces;x-tab",
       "content-type:application/json\n"
       "host:svc.example.test\n"
       "x-multi:first,second value\n"
       "x-spaces:a b c\n"
       "x-tab:a\tb c",
       {{"content-type", "application/json"},
        {"x-multi", "  first  "},
        {"x-multi", "second   value"},
        {"x-spaces", "  a    b  c  "},
        {"x-tab", "a\tb  c"}}},
      {"no header: the host line alone", {}, "h.example.test", "host", "host:h.example.test", {}},
      {"every name after host", {{"x-a", {"1"}}}, "h", "host;x-a", "host:h\nx-a:1", {{"x-a", "1"}}},
      {"every name before host",
       {{"accept", {"*/*"}}},
       "h",
       "accept;host",
       "accept:*/*\nhost:h",
       {{"accept", "*/*"}}},
      {"names out of order, and names that differ only in case merging in the order added",
       {{"x-dup", {"a"}}, {"_under", {"u"}}, {"x-dup", {"b", "c"}}},
       "h",
       "_under;host;x-dup",
       "_under:u\nhost:h\nx-dup:a,b,c",
       {{"_under", "u"}, {"x-dup", "a"}, {"x-dup", "b"}, {"x-dup", "c"}}},
      {"a blank run in a name",
       {{"x  two", {"v"}, true}},
       "h",
       "host;x  two",
       "host:h\nx two:v",
       {{"x  two", "v"}}},
      {"a blank run in the host", {}, "h  x ", "host", "host:h x", {}},
      {"white space trimmed from each value, tabs inside kept",
       {{"x-v", {"\t a \t", " b\tc "}}},
       "h",
       "host;x-v",
       "host:h\nx-v:a,b\tc",
       {{"x-v", "\t a \t"}, {"x-v", " b\tc "}}},
      {"an empty value and a header without values",
       {{"x-empty", {""}}, {"x-none", {}}},
       "h",
       "host;x-empty;x-none",
       "host:h\nx-empty:\nx-none:",
       {{"x-empty", ""}}},
  };
  v4::CanonicalHeaders reused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh gatherer and one reused from the case before give the same texts.
    v4::CanonicalHeaders fresh;
    for (v4::CanonicalHeaders* h : {&fresh, &reused}) {
      for (const Added& a : c.added) h->Add(a.lower, a.values, a.blank_in_name);
      std::string signed_headers = "old", lines = "old";
      qev::http::HeaderList values;
      values.Add("x-old", "old");
      h->Write(c.host, signed_headers, lines, values);
      EXPECT_EQ(signed_headers, c.signed_headers);
      EXPECT_EQ(lines, c.lines);
      Values got;
      for (auto [name, value] : values) got.emplace_back(name, value);
      EXPECT_EQ(got, c.values);
      h->Clear();
    }
  }
}

}  // namespace

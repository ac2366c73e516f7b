#include "qev/http/http.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(Header, NamesFoundAsGivenOrInTheirCanonicalForm) {
  // A name that is its own canonical form is looked up as it is; any other is put in that
  // form first. Both must reach the same entry.
  struct Case {
    const char* name;
    const char* canonical;
  } cases[] = {
      {"", ""},
      {"a", "A"},
      {"A", "A"},
      {"content-type", "Content-Type"},
      {"Content-Type", "Content-Type"},
      {"Content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-prv-date", "X-Prv-Date"},
      {"X-Prv-Content-Sha256", "X-Prv-Content-Sha256"},
      {"-a", "-A"},
      {"a--b", "A--B"},
      {"A_b", "A_b"},
      {"a_B", "A_b"},
      {"1a", "1a"},
      {"1A", "1a"},
      {"bad name", "bad name"},       // a byte that is not a token byte: kept as given
      {"Bad Name", "Bad Name"},
      {"x-été", "x-été"},
      // Names of more than eight bytes, with the place that asks for upper case, a miscased
      // letter or a byte that is not a token byte on either side of each eight-byte step.
      {"abcdefgh", "Abcdefgh"},
      {"Abcdefgh", "Abcdefgh"},
      {"Abcdefg-hijk", "Abcdefg-Hijk"},
      {"Abcdefg-Hijk", "Abcdefg-Hijk"},
      {"Abcdefgh-ijk", "Abcdefgh-Ijk"},
      {"Abcdefgh-Ijk", "Abcdefgh-Ijk"},
      {"Abcdefghijklmno-p", "Abcdefghijklmno-P"},
      {"Abcdefghijklmno-P", "Abcdefghijklmno-P"},
      {"Abcdefghijklmnop-", "Abcdefghijklmnop-"},
      {"Abcdefghijklmnopq", "Abcdefghijklmnopq"},
      {"AbcdefghijklmnoP", "Abcdefghijklmnop"},
      {"Abcdefghijklmnopq-rstuvwxyz", "Abcdefghijklmnopq-Rstuvwxyz"},
      {"x-prv-content-sha256", "X-Prv-Content-Sha256"},
      {"X-Prv-Content-sha256", "X-Prv-Content-Sha256"},
      {"X-9rv-Content-Sha256", "X-9rv-Content-Sha256"},
      {"Abcdefgh_ijk", "Abcdefgh_ijk"},
      {"Abcdefgh_Ijk", "Abcdefgh_ijk"},
      {"Abcdefg_", "Abcdefg_"},
      {"AbcdefG_", "Abcdefg_"},
      {"abcdefgh ijk", "abcdefgh ijk"},
      {"abcdefghijklmnop:", "abcdefghijklmnop:"},
      {"abcdefg:hijklmnop", "abcdefg:hijklmnop"},
      {"abcdefghijklmnopqrstuvwxyz\x80", "abcdefghijklmnopqrstuvwxyz\x80"},
      {"x-\xe9t\xe9" "abcdefgh", "x-\xe9t\xe9" "abcdefgh"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Abcdefghijklmnopqrstuvwxyz"},
      {"--------a-------", "--------A-------"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qev::http::CanonicalHeaderKey(c.name), c.canonical);
    EXPECT_EQ(qev::http::IsCanonicalHeaderKey(c.name), std::string_view(c.name) == c.canonical);

    qev::http::Header h;
    h.values["Other"] = {"o"};
    h.Set(c.name, "1");
    ASSERT_EQ(h.values.count(c.canonical), 1u);
    EXPECT_EQ(h.Get(c.canonical), "1");
    EXPECT_TRUE(h.Has(c.name));
    h.Set(c.canonical, "2");
    h.Add(c.name, "3");
    EXPECT_EQ(h.values.at(c.canonical), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(h.Get(c.name), "2");
    EXPECT_EQ(&h.Values(c.name), &h.values.at(c.canonical));
    h.Del(c.name);
    EXPECT_FALSE(h.Has(c.canonical));
    EXPECT_EQ(h.values.size(), 1u) << "only the other header is left";
    EXPECT_EQ(h.Get(c.name), "");
  }
}

}  // namespace

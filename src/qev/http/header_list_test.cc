#include "qev/http/header_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using qev::http::HeaderList;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Entries(const HeaderList& h) {
  Pairs out;
  for (auto [name, value] : h) out.emplace_back(name, value);
  return out;
}

TEST(HeaderList, KeepsNamesInOrderAndValuesInTheirOrder) {
  struct Case {
    const char* name;
    Pairs adds;
    Pairs want;
  } cases[] = {
      {"in order", {{"a", "1"}, {"b", "2"}, {"b", "3"}}, {{"a", "1"}, {"b", "2"}, {"b", "3"}}},
      {"out of order",
       {{"x", "1"}, {"b", "2"}, {"m", "3"}, {"b", "4"}, {"a", "5"}},
       {{"a", "5"}, {"b", "2"}, {"b", "4"}, {"m", "3"}, {"x", "1"}}},
      {"byte order, exact names", {{"b", "1"}, {"B", "2"}, {"bb", "3"}, {"_", "4"}},
       {{"B", "2"}, {"_", "4"}, {"b", "1"}, {"bb", "3"}}},
      {"empty texts", {{"", ""}, {"a", ""}}, {{"", ""}, {"a", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList h;
    for (const auto& [n, v] : c.adds) h.Add(n, v);
    EXPECT_EQ(Entries(h), c.want);
    EXPECT_EQ(h.size(), c.want.size());
  }
}

TEST(HeaderList, Lookups) {
  HeaderList h;
  h.Add("x-multi", "a");
  h.Add("content-type", "application/json");
  h.Add("x-multi", "b");
  EXPECT_TRUE(h.Has("x-multi"));
  EXPECT_FALSE(h.Has("X-Multi"));
  EXPECT_FALSE(h.Has("x-mult"));
  EXPECT_EQ(h.Get("x-multi"), "a");
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_EQ(h.Values("x-multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(h.Values("missing").empty());
  EXPECT_EQ(h.Names(), (std::vector<std::string>{"content-type", "x-multi"}));
}

TEST(HeaderList, CopiesCompareAndClearingKeepsItUsable) {
  HeaderList h;
  h.Add("b", "2");
  h.Add("a", "1");
  HeaderList copy = h;
  EXPECT_EQ(copy, h);
  h.Clear();
  EXPECT_TRUE(h.empty());
  EXPECT_NE(copy, h);
  h.Add("a", "1");
  h.Add("b", "2");
  EXPECT_EQ(copy, h) << "the same entries, whatever order they were added in";
  HeaderList moved = std::move(copy);
  EXPECT_EQ(Entries(moved), (Pairs{{"a", "1"}, {"b", "2"}}));
}

}  // namespace

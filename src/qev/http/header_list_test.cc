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

TEST(HeaderList, KeepsEveryEntryWhateverItsSizeThroughCopiesAndMoves) {
  // Small lists live inside the object, bigger ones in a buffer of their own: both must come
  // through growing, copying and moving whole.
  struct Case {
    const char* name;
    int entries;
    size_t value_size;
  } cases[] = {
      {"a few short entries", 3, 4},
      {"more entries than fit inside", 40, 4},
      {"long texts", 3, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList h;
    Pairs want;
    // Added from the last name to the first, so that every add inserts in front.
    for (int i = c.entries - 1; i >= 0; --i) {
      std::string name = std::to_string(100 + i);
      name.insert(0, 1, 'h');
      std::string value = std::string(c.value_size, static_cast<char>('a' + i % 26));
      h.Add(name, value);
      want.emplace(want.begin(), name, value);
    }
    EXPECT_EQ(Entries(h), want);

    HeaderList copy = h;
    EXPECT_EQ(Entries(copy), want);
    HeaderList assigned;
    assigned.Add("zz", std::string(600, 'z'));  // has a buffer of its own already
    assigned = h;
    EXPECT_EQ(Entries(assigned), want);
    HeaderList moved = std::move(copy);
    EXPECT_EQ(Entries(moved), want);
    // A list moved from is empty and still usable.
    EXPECT_TRUE(copy.empty());
    copy.Add("again", "1");
    EXPECT_EQ(Entries(copy), (Pairs{{"again", "1"}}));
    HeaderList move_assigned;
    move_assigned = std::move(moved);
    EXPECT_EQ(Entries(move_assigned), want);
    EXPECT_EQ(move_assigned, h);
  }
}

}  // namespace

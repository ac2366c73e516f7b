#include "qev/http/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Header, ValuesMakesAnEmptyListOnlyWhenTheNameHasNone) {
  qev::http::Header h;
  h.Values("x-one").push_back("a");
  h.Values("X-One").push_back("b");
  EXPECT_EQ(h.values.at("X-One"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(h.Values("x-two").empty());
  EXPECT_TRUE(h.Has("X-Two"));
  EXPECT_EQ(h.Get("X-Two"), "");
}

TEST(Header, CanonicalNames) {
  qev::http::Header h;
  h.Set("content-type", "a");
  h.Add("CONTENT-TYPE", "b");
  EXPECT_EQ(h.Get("Content-Type"), "a");
  EXPECT_EQ(h.values.at("Content-Type").size(), 2u);
  EXPECT_EQ(qev::http::CanonicalHeaderKey("x-qev-date"), "X-Qev-Date");
  EXPECT_EQ(qev::http::CanonicalHeaderKey("bad name"), "bad name");
}

}  // namespace

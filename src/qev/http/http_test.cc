#include "qev/http/http.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, ParseAndReassemble) {
  struct Case {
    const char* text;
    const char* host;
    const char* path;
    const char* query;
    const char* escaped;
  } cases[] = {
      {"https://example.invalid/a/b?x=1", "example.invalid", "/a/b", "x=1", "/a/b"},
      {"http://127.0.0.1:8080/a%2Fb", "127.0.0.1:8080", "/a/b", "", "/a%2Fb"},
      {"https://h/with%20blank", "h", "/with blank", "", "/with%20blank"},
      {"https://h", "h", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = qev::http::Url::Parse(c.text);
    ASSERT_TRUE(u.has_value()) << u.error();
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
    EXPECT_EQ(u->EscapedPath(), c.escaped);
    EXPECT_EQ(u->String(), c.text);
  }
  EXPECT_FALSE(qev::http::Url::Parse("https://h/%zz").has_value());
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

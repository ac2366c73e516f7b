#include "qev/http/curl_redirect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using qev::http::Reader;
using qev::http::Request;
using qev::http::Response;
using qev::http::StringReader;
using qev::http::Url;
using qev::http::internal::RedirectRequest;
using qev::http::internal::ResolveReference;
using qev::http::internal::SameOrSubdomain;

Url MustParse(std::string_view text) {
  auto u = Url::Parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(Url{});
}

TEST(CurlRedirect, LocationIsResolvedAgainstTheRequestUrl) {
  struct Case {
    const char* base;
    const char* location;
    const char* want;
  } cases[] = {
      {"https://h.example/a/b?q=1", "https://o.example/x/z/../y", "https://o.example/x/y"},
      {"https://h.example/a/b?q=1", "//o.example/p/./q", "https://o.example/p/q"},
      {"https://h.example/a/b?q=1", "/c/e/../d", "https://h.example/c/d"},
      {"https://h.example/a/b?q=1", "?z=2", "https://h.example/a/b?z=2"},
      {"https://h.example/a/b?q=1", "c", "https://h.example/a/c"},
      {"https://h.example/a/b/c", "../d", "https://h.example/a/d"},
      {"https://h.example/a/b/c", "./d/", "https://h.example/a/b/d/"},
      {"https://h.example/a/b", "/c/../d", "https://h.example/d"},
      {"https://h.example/a/b", "../c", "https://h.example/c"},
      {"https://h.example/a/b", "../../../c", "https://h.example/c"},
      {"https://h.example/a/b", "/c/..", "https://h.example/"},
      {"https://h.example/a/b?q=1", ".", "https://h.example/a/"},
      {"http://h.example:8080/a", "x?y=1", "http://h.example:8080/x?y=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    auto got = ResolveReference(MustParse(c.base), c.location);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->String(), c.want);
  }
}

TEST(CurlRedirect, SameOrSubdomainIgnoresCaseAndPorts) {
  struct Case {
    const char* src;
    const char* dst;
    bool want;
  } cases[] = {
      {"https://h.example/", "https://h.example/x", true},
      {"https://h.example/", "https://a.b.h.example/", true},
      {"https://H.Example:443/", "https://h.example:8443/", true},
      {"https://h.example/", "https://xh.example/", false},
      {"https://a.h.example/", "https://h.example/", false},
      {"https://h.example/", "https://other.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst);
    EXPECT_EQ(SameOrSubdomain(MustParse(c.src), MustParse(c.dst)), c.want);
  }
}

// CloseMark: a body that notes when it is closed.
class CloseMark : public Reader {
 public:
  explicit CloseMark(bool* closed) : closed_(closed) {}
  std::expected<size_t, std::string> Read(char*, size_t) override { return 0; }
  void Close() override { *closed_ = true; }

 private:
  bool* closed_;
};

// Redirect: an answer with `code` and, unless empty, the Location `location`, whose body sets
// `closed` when it is closed.
Response Redirect(int code, std::string location, bool* closed = nullptr) {
  static bool ignored;
  Response resp;
  resp.status_code = code;
  if (!location.empty()) resp.header.Set("Location", std::move(location));
  resp.body = std::make_shared<CloseMark>(closed ? closed : &ignored);
  return resp;
}

// Post: a POST with a body of known length, credentials and a Host override.
Request Post(bool renewable) {
  Request req;
  req.method = "POST";
  req.url = MustParse("https://h.example/a/b");
  req.host = "front.h.example";
  req.header.Set("Authorization", "secret");
  req.header.Set("Content-Length", "4");
  req.body = std::make_shared<StringReader>("data");
  req.content_length = 4;
  if (renewable) {
    req.get_body = [] { return std::shared_ptr<Reader>(std::make_shared<StringReader>("data")); };
  }
  return req;
}

TEST(CurlRedirect, NextRequestKeepsOrDropsMethodBodyAndCredentials) {
  struct Case {
    int code;
    const char* location;
    const char* want_method;
    bool want_body;
    const char* want_url;
    bool want_host_override;
    bool want_authorization;
  } cases[] = {
      {301, "/c", "GET", false, "https://h.example/c", true, true},
      {302, "https://h.example/c", "GET", false, "https://h.example/c", false, true},
      {303, "https://sub.h.example/c", "GET", false, "https://sub.h.example/c", false, true},
      {307, "/c", "POST", true, "https://h.example/c", true, true},
      {308, "https://other.example/c", "POST", true, "https://other.example/c", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.location);
    Request current = Post(true);
    std::shared_ptr<Reader> body = current.body;
    bool closed = false;
    Response resp = Redirect(c.code, c.location, &closed);
    auto next = RedirectRequest(current, current.url, 0, resp, body);
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    ASSERT_TRUE(next->has_value());
    const Request& hop = **next;
    EXPECT_EQ(hop.method, c.want_method);
    EXPECT_EQ(hop.url.String(), c.want_url);
    EXPECT_EQ(!hop.host.empty(), c.want_host_override);
    EXPECT_EQ(!hop.header.Get("Authorization").empty(), c.want_authorization);
    if (c.want_body) {
      ASSERT_NE(body, nullptr);
      EXPECT_NE(body, current.body);  // had afresh from get_body
      EXPECT_EQ(hop.content_length, 4);
      EXPECT_EQ(hop.header.Get("Content-Length"), "4");
    } else {
      EXPECT_EQ(body, nullptr);
      EXPECT_EQ(hop.content_length, 0);
      EXPECT_EQ(hop.header.Get("Content-Length"), "");
      EXPECT_FALSE(hop.get_body);
    }
    EXPECT_TRUE(closed) << "the answer's body is closed";
  }
}

TEST(CurlRedirect, AnswerStaysTheCallersWhenItIsNoRedirectOrItsBodyCannotBeSentAgain) {
  struct Case {
    const char* name;
    int code;
    const char* location;
    bool renewable;
  } cases[] = {
      {"not a redirect", 200, "/c", true},
      {"304 is not followed", 304, "/c", true},
      {"no Location", 302, "", true},
      {"307 body without get_body", 307, "/c", false},
      {"308 body without get_body", 308, "/c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request current = Post(c.renewable);
    std::shared_ptr<Reader> body = current.body;
    Response resp = Redirect(c.code, c.location);
    auto next = RedirectRequest(current, current.url, 0, resp, body);
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_FALSE(next->has_value());
    EXPECT_EQ(body, current.body);
  }

  // A renewal that gives back the reader being sent cannot start the body over.
  Request current = Post(false);
  std::shared_ptr<Reader> body = current.body;
  current.get_body = [body] { return body; };
  Response resp = Redirect(307, "/c");
  auto next = RedirectRequest(current, current.url, 0, resp, body);
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->has_value());
}

TEST(CurlRedirect, RedirectsThatCannotBeFollowedAreErrors) {
  Request current = Post(true);
  current.url = MustParse("https://user:pw@h.example/a");
  std::shared_ptr<Reader> body = current.body;

  Response many = Redirect(302, "/c");
  auto stopped = RedirectRequest(current, current.url, 10, many, body);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message, "stopped after 10 redirects");
  EXPECT_EQ(stopped.error().op, "Post");
  EXPECT_EQ(stopped.error().url, "https://user:***@h.example/a");

  Response bad = Redirect(302, "/a%zz");
  auto unparsed = RedirectRequest(current, current.url, 0, bad, body);
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_THAT(
      unparsed.error().message,
      ::testing::StartsWith("failed to parse Location header \"/a%zz\": invalid URL escape"));

  current.get_body = [] {
    return std::expected<std::shared_ptr<Reader>, std::string>(std::unexpected("gone"));
  };
  Response again = Redirect(307, "/c");
  auto no_body = RedirectRequest(current, current.url, 0, again, body);
  ASSERT_FALSE(no_body.has_value());
  EXPECT_EQ(no_body.error().message, "gone");
}

}  // namespace

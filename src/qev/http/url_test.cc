#include "qev/http/url.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Url, ParseRefusesMalformedTextSayingWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"http://[::1/x", "missing ']' in host \"[::1\""},
      {"http://user@[::1", "missing ']' in host \"[::1\""},
      {"http://[::1]x/y", "unexpected \"x\" after host \"[::1]\""},
      {"http://[::1]]:80/", "unexpected \"]:80\" after host \"[::1]\""},
      {"http://[::1]:8o/", "invalid port \":8o\" after host \"[::1]\""},
      {"http://127.0.0.1:port/x", "invalid port \":port\" after host \"127.0.0.1\""},
      {"http://h:-1/", "invalid port \":-1\" after host \"h\""},
      {"http://h:80:80/", "invalid character \":\" in host name \"h:80\""},
      {"http://fe80::1/", "invalid character \":\" in host name \"fe80:\""},
      {"http://[::g]/", "invalid character \"g\" in host name \"[::g]\""},
      {"http://[[::1]/", "invalid character \"[\" in host name \"[[::1]\""},
      {"http://[fe80::1%en0]/", "invalid character \"%\" in host name \"[fe80::1%en0]\""},
      {"http://[fe80::1%25en%zz]/",
       "invalid URL escape \"%zz\" in host name \"[fe80::1%25en%zz]\""},
      {"https://{Bucket}.z5.example/",
       "invalid character \"{\" in host name \"{Bucket}.z5.example\""},
      {"https://a]b/", "invalid character \"]\" in host name \"a]b\""},
      {"https://a\"b/", "invalid character \"\\\"\" in host name \"a\\\"b\""},
      {"https://a b/", "invalid character \" \" in host name"},
      {"https://a\x01:1/", "invalid character \"\\x01\" in host name"},
      {"https://a%zzb/", "invalid URL escape \"%zz\" in host name \"a%zzb\""},
      {"https://a%4", "invalid URL escape \"%4\" in host name \"a%4\""},
      {"https://a%41/", "invalid URL escape \"%41\" in host name \"a%41\""},
      {"https://h/%zz", "invalid URL escape \"%zz\""},
      {"https://h/a#b%2", "invalid URL escape \"%2\""},
      {"://no-scheme", "missing protocol scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = qev::http::Url::Parse(c.text);
    if (u.has_value()) {
      ADD_FAILURE() << "read, with the host " << u->host;
      continue;
    }
    EXPECT_EQ(u.error(), c.error);
  }
}

TEST(Url, ParseReadsTheWellFormedTextsItsCallersHandIn) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
  } cases[] = {
      // Operation path templates after an endpoint.
      {"https://z5.r.qevcloud.com/{Bucket}", "https", "z5.r.qevcloud.com", "", "/{Bucket}", ""},
      {"https://z5.qz-north-1.qevcloud.com/{Bucket}/{Key+}?uploads", "https",
       "z5.qz-north-1.qevcloud.com", "", "/{Bucket}/{Key+}", "uploads"},
      {"http://127.0.0.1:8080/a%2Fb?x=1&y", "http", "127.0.0.1:8080", "8080", "/a/b", "x=1&y"},
      {"http://169.254.169.254/latest/meta-data/", "http", "169.254.169.254", "",
       "/latest/meta-data/", ""},
      {"https://bucket_with.dots-and_underscores.z5.example/k", "https",
       "bucket_with.dots-and_underscores.z5.example", "", "/k", ""},
      {"HTTPS://Svc.Example.Test", "https", "Svc.Example.Test", "", "", ""},
      {"https://h:/", "https", "h:", "", "/", ""},
      {"http://:8080/x", "http", ":8080", "8080", "/x", ""},
      {"https://x-y~z_!$&'()*+,;=.example/", "https", "x-y~z_!$&'()*+,;=.example", "", "/", ""},
      {"https://bücher.example/", "https", "bücher.example", "", "/", ""},
      {"https://h%C3%BC%25.example/", "https", "h%C3%BC%25.example", "", "/", ""},
      // IPv6 addresses, with a port and with a zone.
      {"http://[::1]:8443/x?y=1", "http", "[::1]:8443", "8443", "/x", "y=1"},
      {"http://[::1]/x", "http", "[::1]", "", "/x", ""},
      {"http://[::ffff:127.0.0.1]:/", "http", "[::ffff:127.0.0.1]:", "", "/", ""},
      {"http://[fe80::1%25en0]:80/", "http", "[fe80::1%25en0]:80", "80", "/", ""},
      // Proxies with credentials, and references a redirect resolves.
      {"http://user:p%40ss@proxy.example:3128", "http", "proxy.example:3128", "3128", "", ""},
      {"/relative/path?x=1", "", "", "", "/relative/path", "x=1"},
      {"//other.example:81/p", "", "other.example:81", "81", "/p", ""},
      {"https://h/a#frag%20ment", "https", "h", "", "/a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = qev::http::Url::Parse(c.text);
    ASSERT_TRUE(u.has_value()) << u.error();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
  }
}

TEST(Url, EscapedPathKeepsTheRawFormOnlyWhenItDecodesToThePath) {
  struct Case {
    const char* path;
    const char* raw_path;
    const char* want;
  } cases[] = {
      {"/a/b c", "/a/b%20c", "/a/b%20c"},
      {"/a/b", "/a%2Fb", "/a%2Fb"},
      {"/a/b", "/a%2fb", "/a%2fb"},    // lower-case hex decodes too
      {"/a/b", "/a%2Fbc", "/a/b"},     // decodes to a longer path
      {"/a/bc", "/a%2Fb", "/a/bc"},    // to a shorter one
      {"/a b", "/a%2", "/a%20b"},      // an escape cut short
      {"/a b", "/a%zz", "/a%20b"},     // not hex
      {"/a b", "", "/a%20b"},          // no raw form
      {"/a b", "/a+b", "/a%20b"},      // no escape in the raw form, and another text
      {"/a/b", "/a/b", "/a/b"},        // no escape, the same text
      {"/a%41", "/a%41", "/a%2541"},   // the same text, but its escape decodes to "A"
      {"/x:@&=+$,;", "", "/x:@&=+$,;"},  // bytes a path keeps as they are
      {"/\xe9?#", "", "/%E9%3F%23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_path);
    qev::http::Url u;
    u.path = c.path;
    u.raw_path = c.raw_path;
    EXPECT_EQ(u.EscapedPath(), c.want);
  }
}

TEST(Url, RequestUriIsAppendedAfterWhatTheTextHolds) {
  struct Case {
    const char* path;
    const char* opaque;
    const char* query;
    const char* want;
  } cases[] = {
      {"/a b", "", "", "/a%20b"},
      {"/a", "", "x=1&y", "/a?x=1&y"},
      {"", "", "", "/"},
      {"", "", "x=1", "/?x=1"},
      {"/ignored", "//h/o", "q", "//h/o?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    qev::http::Url u;
    u.path = c.path;
    u.opaque = c.opaque;
    u.raw_query = c.query;
    EXPECT_EQ(u.RequestUri(), c.want);
    std::string out = "https://h";
    u.AppendRequestUri(out);
    EXPECT_EQ(out, std::string("https://h") + c.want);
  }
}

}  // namespace

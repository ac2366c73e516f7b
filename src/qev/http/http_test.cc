#include "qev/http/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "qev/http/field_scan.h"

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

// Trickle: a reader of `size` bytes that gives at most `step` bytes a read and counts them.
class Trickle : public qev::http::Reader {
 public:
  Trickle(size_t size, size_t step) : size_(size), step_(step) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    size_t k = std::min({n, step_, size_ - given_});
    std::fill_n(buf, k, 'x');
    given_ += k;
    return k;
  }
  size_t given() const { return given_; }

 private:
  size_t size_, step_, given_ = 0;
};

TEST(HasFieldByte, FindsEachRefusedByteAtEveryPlace) {
  using qev::http::FieldBytes;
  using qev::http::HasFieldByte;
  // Every byte value against each set: the line breaks, the control bytes (tab allowed) and
  // the bytes a request URI refuses (all but printable ASCII).
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = static_cast<unsigned char>(b);
    const bool line_break = c == '\r' || c == '\n' || c == 0;
    const bool control = (c < 0x20 && c != '\t') || c == 0x7f;
    const bool not_uri = c <= 0x20 || c >= 0x7f;
    // Lengths around the sixteen-byte steps, the byte at the start, middle and end.
    for (size_t len : {1, 15, 16, 17, 31, 32, 33, 40}) {
      for (size_t at : {size_t{0}, len / 2, len - 1}) {
        SCOPED_TRACE(testing::Message() << "byte " << b << " length " << len << " at " << at);
        std::string s(len, 'a');
        s[at] = static_cast<char>(c);
        EXPECT_EQ(HasFieldByte(s, FieldBytes::kLineBreaks), line_break);
        EXPECT_EQ(HasFieldByte(s, FieldBytes::kControls), control);
        EXPECT_EQ(HasFieldByte(s, FieldBytes::kNotUriBytes), not_uri);
      }
    }
  }
  EXPECT_FALSE(HasFieldByte("", FieldBytes::kControls));
  EXPECT_FALSE(HasFieldByte("QEV4-HMAC-SHA256 Credential=x/\t\x80\xff", FieldBytes::kControls));
}

TEST(ReadAllBounded, TheBoundIsInclusiveAndReadingStopsPastIt) {
  constexpr size_t kMax = 40000;
  struct Case {
    size_t size, step;
    bool ok;
  } cases[] = {
      {0, 100, true},          {kMax - 1, 7000, true}, {kMax, 7000, true},
      {kMax, 1, true},         {kMax + 1, 7000, false}, {kMax + 1, 1, false},
      {10 * kMax, 1 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in steps of " << c.step);
    Trickle source(c.size, c.step);
    auto got = qev::http::ReadAllBounded(source, kMax);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->size(), c.size);
    } else {
      EXPECT_EQ(got.error(), "body is larger than 40000 bytes");
      EXPECT_LE(source.given(), kMax + 1) << "nothing past the first byte beyond the bound is read";
    }
  }
}

}  // namespace

/*
 * Tests of the HTTP request rules, both called directly and as seen through a Request that joins
 * user agent texts or signs. Tables cover the host and port forms; the copy test checks that the
 * result has its own header map and URL.
 */
#include "qev/request/http_request.h"

#include <gtest/gtest.h>

#include "qev/request/request.h"

namespace {

// An empty want_override means the override stays unset, not that it is cleared. In the last case
// the override's port 9000 decides, and the URL's 443 plays no part.
TEST(SanitizeHostForHeader, DropsOnlyTheSchemesDefaultPort) {
  struct Case {
    std::string scheme;
    std::string url_host;
    std::string host_override;
    std::string want_override;
  };
  const Case cases[] = {
      {"https", "h:443", "", "h"},
      {"http", "h:80", "", "h"},
      {"HTTPS", "h:443", "", "h"},
      {"http", "h:443", "", ""},
      {"https", "h:8443", "", ""},
      {"https", "h", "", ""},
      {"https", "[::1]:443", "", "[::1]"},
      {"https", "[::1]", "", ""},
      {"https", "url-host", "o:443", "o"},
      {"https", "url-host:443", "o:9000", "o:9000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme + "://" + c.url_host + " host=" + c.host_override);
    qev::http::Request r;
    r.url.scheme = c.scheme;
    r.url.host = c.url_host;
    r.host = c.host_override;
    qev::request::SanitizeHostForHeader(r);
    EXPECT_EQ(r.host, c.want_override);
    EXPECT_EQ(r.url.host, c.url_host) << "the URL is not changed";
  }
}

TEST(HostRules, PortOnlyStripPortIsDefaultPort) {
  struct Case {
    std::string in, port, host;
  };
  // "h:" has a colon but an empty port, and "a:b:c" is split at its first colon for lack of
  // brackets.
  const Case cases[] = {
      {"h", "", "h"},         {"h:1", "1", "h"},      {"[::1]:8", "8", "::1"},
      {"[::1]", "", "::1"},   {"h:", "", "h"},        {"a:b:c", "b:c", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(qev::request::portOnly(c.in), c.port);
    EXPECT_EQ(qev::request::stripPort(c.in), c.host);
  }
  EXPECT_TRUE(qev::request::isDefaultPort("https", ""));
  EXPECT_TRUE(qev::request::isDefaultPort("Http", "80"));
  EXPECT_FALSE(qev::request::isDefaultPort("https", "80"));
  EXPECT_FALSE(qev::request::isDefaultPort("ftp", "21"));
}

TEST(CopyHTTPRequest, CanonicalKeysOwnURLAndGivenBody) {
  qev::http::Request r;
  r.method = "PUT";
  r.url.host = "h";
  r.url.path = "/p";
  r.host = "override";
  // Written straight into the map, as Add would already have made the key canonical and left the
  // copy nothing to change.
  r.header.values["x-prv-date"] = {"1", "2"};
  r.header.values["Content-Type"] = {"a/b"};
  // Set on the source so that the copy, which gets a body, has to reset it.
  r.no_body = true;
  auto body = std::make_shared<qev::http::StringReader>("b");
  auto copy = qev::request::copyHTTPRequest(r, body);
  EXPECT_EQ(copy->method, "PUT");
  EXPECT_EQ(copy->host, "override");
  EXPECT_EQ(copy->body, body);
  EXPECT_FALSE(copy->no_body);
  EXPECT_EQ(copy->header.values.count("x-prv-date"), 0u);
  EXPECT_EQ(copy->header.values.at("X-Prv-Date"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(copy->header.values.at("Content-Type"), std::vector<std::string>{"a/b"});
  // Changing the copy's path shows that the URL is not shared with the source.
  copy->url.path = "/changed";
  EXPECT_EQ(r.url.path, "/p");

  auto none = qev::request::copyHTTPRequest(r, nullptr);
  EXPECT_EQ(none->body, nullptr);
}

TEST(AddToUserAgent, JoinsWithOneBlank) {
  auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  qev::request::AddToUserAgent(*r, "a");
  EXPECT_EQ(r->HTTPRequest->header.Get("User-Agent"), "a");
  qev::request::AddToUserAgent(*r, "b");
  EXPECT_EQ(r->HTTPRequest->header.Get("User-Agent"), "a b");
}

// The endpoint names port 443 outright, and the step records the host at the moment it runs.
// Seeing it without the port proves that it was dropped before the Sign list ran and not after.
TEST(RequestSign, DropsTheDefaultPortBeforeSigning) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://svc.example.test:443/";
  std::string host_seen;
  qev::request::Handlers h;
  h.Sign.PushBack([&](qev::request::Request& r) { host_seen = r.HTTPRequest->host; });
  auto r = qev::request::New({}, info, h, nullptr, {}, {}, {});
  // False means that Sign returned no error.
  EXPECT_FALSE(r->Sign());
  EXPECT_EQ(host_seen, "svc.example.test");
}

}  // namespace

// The signer and the REST request builder escape query texts and path segments byte for byte
// alike: what the builder writes into a URL, the signer reads back and writes into the
// canonical request with the same escapes (a blank as "%20" where the builder's query has
// "+").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/sdk_logger.h"
#include "private/protocol/escape_path.h"
#include "private/protocol/rest/rest.h"
#include "qev/credentials/providers.h"
#include "qev/signer/v4/v4.h"
#include "qev/signer/v4/v4_test_util.h"

namespace {

using qev::signer::v4::Signer;
using qev::signer::v4::testutil::kAccessKey;
using qev::signer::v4::testutil::kSecretKey;
using qev::signer::v4::testutil::kSignTime;

// Keys: every reserved and otherwise special ASCII character together and alone, every byte
// value alone, and all 256 byte values in one text.
std::vector<std::string> Keys() {
  const std::string reserved = " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}";
  std::vector<std::string> keys{reserved, "a b+c", "%2F", ".", ".."};
  std::string all;
  for (int b = 0; b < 256; ++b) {
    keys.emplace_back(1, static_cast<char>(b));
    all += static_cast<char>(b);
  }
  keys.push_back(all);
  for (char c : reserved) keys.emplace_back(1, c);
  return keys;
}

// CanonicalLine: line `n` of the canonical request the signer logged for `r`.
std::string CanonicalLine(qev::http::Request& r, bool disable_path_escaping, size_t n) {
  auto logger = std::make_shared<testing_fakes::LinesLogger>();
  auto creds = qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, "");
  Signer s = qev::signer::v4::NewSigner(creds, {[&](Signer& s) {
                                          s.Debug = qev::LogDebugWithSigning;
                                          s.Logger = logger;
                                          s.DisableURIPathEscaping = disable_path_escaping;
                                        }});
  auto result = s.Sign(r, nullptr, "svc", "qz-north-1", kSignTime);
  EXPECT_TRUE(result.has_value());
  if (logger->lines.size() != 1) return "<no log>";
  const std::string& log = logger->lines[0];
  size_t at = log.find("-\n") + 2;  // the canonical request starts after the first rule
  for (size_t i = 0; i < n; ++i) at = log.find('\n', at) + 1;
  return log.substr(at, log.find('\n', at) - at);
}

std::string PlusAsPercent20(std::string s) {
  for (size_t at = s.find('+'); at != std::string::npos; at = s.find('+', at + 3)) {
    s.replace(at, 1, "%20");
  }
  return s;
}

TEST(SignerEscaping, QueryTextsAsTheBuilderWritesThem) {
  for (const std::string& key : Keys()) {
    const std::string builder_name = protocol::rest::QueryEscape(key);
    const std::string builder_value = protocol::rest::QueryEscape(key + "v");
    qev::http::Request r;
    r.method = "GET";
    r.url.scheme = "https";
    r.url.host = "h.example";
    r.url.path = "/";
    r.url.raw_query = builder_name + "=" + builder_value;
    const std::string want = PlusAsPercent20(builder_name) + "=" + PlusAsPercent20(builder_value);
    EXPECT_EQ(CanonicalLine(r, false, 2), want) << builder_name;
    // A query name or value is escaped as the builder escapes a path segment.
    EXPECT_EQ(want, protocol::EscapePath(key, true) + "=" + protocol::EscapePath(key + "v", true));
    EXPECT_EQ(r.url.raw_query, want);
  }
}

TEST(SignerEscaping, PathSegmentsAsTheBuilderWritesThem) {
  for (const std::string& key : Keys()) {
    if (key == "." || key == "..") continue;  // the builder writes these as a label of dots
    const std::string segment = protocol::EscapePath(key, true);
    for (bool disable : {true, false}) {
      qev::http::Request r;
      r.method = "GET";
      r.url.scheme = "https";
      r.url.host = "h.example";
      r.url.path = "/p/" + key;
      r.url.raw_path = "/p/" + segment;
      // With escaping the signer escapes the sent path once more, "/" kept.
      const std::string want =
          disable ? "/p/" + segment : protocol::EscapePath("/p/" + segment, false);
      EXPECT_EQ(CanonicalLine(r, disable, 1), want) << segment;
    }
  }
}

}  // namespace

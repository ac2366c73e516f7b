#include "qev/signer/v4/canonical.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qev/signer/v4/crypto.h"
#include "qev/signer/v4/key_cache.h"
#include "qev/signer/v4/v4.h"
#include "qev/signer/v4/v4_test_util.h"

namespace {

namespace v4 = qev::signer::v4;

// The inputs of the canonical requests of the vectors of tools/sigv4_vectors.py (the ones
// v4_test.cc signs whole, testutil::Vectors()), in the same order; the outputs, the canonical
// request, the string to sign, the signature and the Authorization header, are the vectors'
// own, worked out by that script from the signing rules independently of this signer.
struct RequestCase {
  const char* name;
  v4::CanonicalRequestParts parts;
};

constexpr std::string_view kLongTime = "20150830T123600Z";

const RequestCase kRequestCases[] = {
    {"query with blanks and repeated keys",
     {.method = "GET",
      .path = "/things/a%2520b",
      .query = "a=x&a=y%20z&b=2&c=~&d=&e=",
      .headers = "host:thing.qz-north-1.example.test\n"
                 "x-prv-date:20150830T123600Z",
      .signed_headers = "host;x-prv-date",
      .payload_hash = v4::kEmptyStringSHA256}},
    {"repeated and untrimmed headers",
     {.method = "POST",
      .path = "/",
      .query = "",
      .headers = "content-type:application/json\n"
                 "host:svc.qz-north-1.example.test\n"
                 "x-multi:first,second value\n"
                 "x-prv-date:20150830T123600Z\n"
                 "x-prv-security-token:SESSION+TOKEN/=\n"
                 "x-prv-target:Svc.CreateThing\n"
                 "x-spaces:a b c\n"
                 "x-tab:a\tb c",
      .signed_headers =
          "content-type;host;x-multi;x-prv-date;x-prv-security-token;x-prv-target;x-spaces;x-tab",
      .payload_hash = "502ce4fbdef188fa7b819b26f85b8079098633d846ca8be89880064a34d5b586"}},
    {"unsigned payload",
     {.method = "PUT",
      .path = "/bucket/key%252Fpart",
      .query = "",
      .headers = "content-type:text/plain\n"
                 "host:store.qz-north-1.example.test\n"
                 "x-prv-content-sha256:UNSIGNED-PAYLOAD\n"
                 "x-prv-date:20150830T123600Z",
      .signed_headers = "content-type;host;x-prv-content-sha256;x-prv-date",
      .payload_hash = v4::kUnsignedPayload}},
    {"presigned URL",
     {.method = "GET",
      .path = "/things/t1",
      .query =
          "X-Prv-Algorithm=QEV4-HMAC-SHA256"
          "&X-Prv-Credential=AKIDEXAMPLE%2F20150830%2Fqz-north-1%2Fiot%2Fqev4_request"
          "&X-Prv-Date=20150830T123600Z"
          "&X-Prv-Expires=90"
          "&X-Prv-Security-Token=TOKEN%2Fwith%2Bchars%3D"
          "&X-Prv-SignedHeaders=content-type%3Bhost%3Bx-prv-grant-full-control%3Bx-prv-meta-color"
          "&X-Prv-Target=Svc.GetThing"
          "&x-id=GetThing",
      .headers = "content-type:application/json\n"
                 "host:thing.qz-north-1.example.test\n"
                 "x-prv-grant-full-control:id=owner\n"
                 "x-prv-meta-color:blue",
      .signed_headers = "content-type;host;x-prv-grant-full-control;x-prv-meta-color",
      .payload_hash = v4::kEmptyStringSHA256}},
    {"presigned object-storage URL",
     {.method = "GET",
      .path = "/dir%2Ffile.txt",
      .query = "X-Prv-Algorithm=QEV4-HMAC-SHA256"
               "&X-Prv-Credential=AKIDEXAMPLE%2F20150830%2Fqz-north-1%2Fz5%2Fqev4_request"
               "&X-Prv-Date=20150830T123600Z"
               "&X-Prv-Expires=3600"
               "&X-Prv-SignedHeaders=host",
      .headers = "host:bucket.z5.qz-north-1.example.test",
      .signed_headers = "host",
      .payload_hash = v4::kUnsignedPayload}},
};

TEST(Canonical, RequestStringToSignAndAuthorizationOfTheVectors) {
  const auto vectors = v4::testutil::Vectors();
  ASSERT_EQ(vectors.size(), std::size(kRequestCases));
  for (size_t i = 0; i < vectors.size(); ++i) {
    const RequestCase& c = kRequestCases[i];
    const v4::testutil::Vector& want = vectors[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::string_view(c.name), want.name);
    EXPECT_EQ(v4::CanonicalRequest(c.parts), want.canonical_request);
    std::string appended = "kept:";
    v4::AppendCanonicalRequest(appended, c.parts);
    EXPECT_EQ(appended, "kept:" + want.canonical_request);

    // The scope: the short date, the region and the signing name.
    std::string scope;
    v4::AppendCredentialScope(scope, kLongTime.substr(0, 8), "qz-north-1", want.service);
    EXPECT_EQ(scope, "20150830/qz-north-1/" + want.service + "/qev4_request");
    EXPECT_EQ(v4::StringToSign(kLongTime, scope, want.canonical_request), want.string_to_sign);

    // The string to sign signs to the vector's signature under the derived key.
    v4::crypto::HmacKey key(v4::SigningKeyCache::Derive(v4::testutil::kSecretKey, "20150830",
                                                        "qz-north-1", want.service));
    EXPECT_EQ(v4::crypto::Hex(key.Sign(want.string_to_sign)), want.signature);

    if (!want.expire) {
      std::string auth;
      v4::AppendAuthorization(auth, v4::testutil::kAccessKey, scope, c.parts.signed_headers,
                              want.signature);
      EXPECT_EQ(auth, want.authorization);
    }
  }
}

TEST(Canonical, EmptyPartsKeepTheirLines) {
  // Six parts, five line breaks between them and one more after the header lines.
  EXPECT_EQ(v4::CanonicalRequest({}), "\n\n\n\n\n\n");
  EXPECT_EQ(v4::StringToSign("", "", ""),
            "QEV4-HMAC-SHA256\n\n\n" + std::string(v4::kEmptyStringSHA256));
}

TEST(Canonical, Path) {
  struct Case {
    const char* name;
    std::string url, opaque;
    bool escape_again;
    std::string path;
    bool plain;  // the URL's own path text, not escaped again
  } cases[] = {
      {"empty path", "https://h.example.test", "", true, "/", true},
      {"plain path", "https://h.example.test/things/t1", "", true, "/things/t1", true},
      {"escaped slash escaped again", "https://h.example.test/a%2Fb", "", true, "/a%252Fb", false},
      {"escaped slash as sent", "https://h.example.test/a%2Fb", "", false, "/a%2Fb", false},
      {"escaped blank escaped again", "https://h.example.test/things/a%20b", "", true,
       "/things/a%2520b", false},
      {"opaque form", "https://h.example.test", "//h.example.test/x y/z", true, "/x%20y/z", false},
      {"opaque form as sent", "https://h.example.test", "//h.example.test/x y/z", false, "/x y/z",
       false},
      {"opaque form without a path", "https://h.example.test", "//h.example.test", true, "/",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = qev::http::Url::Parse(c.url);
    ASSERT_TRUE(u.has_value());
    u->opaque = c.opaque;
    int asked = 0;
    auto is_plain = [&](std::string_view p) {
      ++asked;
      return v4::IsPlainPath(p);
    };
    std::string store;
    std::string_view got = v4::CanonicalPath(*u, c.escape_again, is_plain, store);
    EXPECT_EQ(got, c.path);
    if (c.plain && !u->path.empty()) {
      EXPECT_EQ(got.data(), u->path.data());
    }
    if (!c.plain) {
      EXPECT_EQ(got.data(), store.data());
    }
    EXPECT_LE(asked, 1);
  }
  EXPECT_TRUE(v4::IsPlainPath("/a-b_c.d~e/F0"));
  EXPECT_TRUE(v4::IsPlainPath(""));
  EXPECT_FALSE(v4::IsPlainPath("/a b"));
  EXPECT_FALSE(v4::IsPlainPath("/a%2Fb"));
}

TEST(Canonical, Query) {
  // The vector's raw query after parsing: names in byte order, each name's values sorted.
  v4::Query q{{"a", {"x", "y z"}}, {"b", {"2"}}, {"c", {"~"}}, {"d", {""}}, {"e", {""}}};
  std::string out = "old";
  v4::EncodeQuery(q, ::internal::percent::kComponent, out);
  EXPECT_EQ(out, "a=x&a=y%20z&b=2&c=~&d=&e=");
  v4::EncodeQuery(q, ::internal::percent::kForm, out);
  EXPECT_EQ(out, "a=x&a=y+z&b=2&c=~&d=&e=");
  v4::SetQuery(q, "a", "only");
  v4::SetQuery(q, "X-Prv-Date", "20150830T123600Z");
  v4::EncodeQuery(q, ::internal::percent::kComponent, out);
  EXPECT_EQ(out, "X-Prv-Date=20150830T123600Z&a=only&b=2&c=~&d=&e=");
  v4::EncodeQuery({}, ::internal::percent::kComponent, out);
  EXPECT_EQ(out, "");
}

}  // namespace

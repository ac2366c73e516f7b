/*
 * Signs HTTP requests with fixed keys at a fixed time and checks what the signing leaves behind:
 * the headers and query of the request, the returned header list, the body's position and the
 * logged text. A request is built from a method and a URL, passed through a small signing helper
 * that chooses header or presigned form, and then read back. The signer does not return its
 * canonical request, so the tests that need it turn on the signing log and read it from a
 * capturing logger. The signer keeps its working record and signing keys per thread, so some tests
 * sign repeatedly, compare with a fresh thread, or start one signing inside another, to show that
 * nothing leaks from one to the next.
 */
#include "qev/signer/v4/v4.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/sdk_logger.h"
#include "qev/body.h"
#include "qev/credentials/providers.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/offset_reader.h"
#include "qev/signer/v4/v4_test_util.h"

namespace {

using CaptureLogger = testing_fakes::LinesLogger;

using namespace std::chrono;
using namespace std::chrono_literals;
using qev::signer::v4::Signer;

// 30 August 2015, 12:36:00 UTC, the time of every vector.
using qev::signer::v4::testutil::kAccessKey;
using qev::signer::v4::testutil::kSecretKey;
using qev::signer::v4::testutil::kSignTime;
using qev::signer::v4::testutil::NoSeek;

// These pieces spell out the log message to the byte, because the vector test compares the whole
// message. The length of this one also serves as the offset at which the canonical request starts.
constexpr std::string_view kLogHead =
    "DEBUG: Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n";
constexpr std::string_view kLogStringToSign =
    "\n---[ STRING TO SIGN ]--------------------------------\n";
// Stands in the message for a presigned signing only; in header form the string to sign is
// followed directly by the tail.
constexpr std::string_view kLogSignedUrl =
    "\n---[ SIGNED URL ]------------------------------------\n";
constexpr std::string_view kLogTail = "\n-----------------------------------------------------";

// A URL that does not parse fails the test but still gives a request, with an empty URL, so
// callers need no null check. EXPECT is used because ASSERT can only return from a void function.
std::shared_ptr<qev::http::Request> MakeRequest(std::string method, std::string url) {
  auto r = std::make_shared<qev::http::Request>();
  r->method = std::move(method);
  auto parsed = qev::http::Url::Parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  if (parsed) r->url = *parsed;
  return r;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. `from` must not be empty: an empty text is found at every position and the
// loop would not end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

using qev::signer::v4::testutil::Vector;
using qev::signer::v4::testutil::Vectors;

// The request is kept beside the result because signing writes its outcome into the request
// itself: headers in one form, the query in the other.
struct Signed {
  std::shared_ptr<qev::http::Request> request;
  errors::Result<qev::http::HeaderList> result;
  std::vector<std::string> log;
};

// Signs one vector with the log on. The option lambda captures locals by reference, which holds
// because NewSigner runs it before returning and does not keep it in the Signer.
Signed SignVector(const Vector& v, const qev::credentials::CredentialsPtr& creds) {
  auto r = MakeRequest(v.method, v.url);
  // Written straight into the map, so that a name keeps the spelling the vector gives it.
  for (const auto& [name, values] : v.headers) r->header.values[name] = values;
  std::shared_ptr<qev::http::ReadSeeker> body;
  // Without a body in the vector the pointer stays null, and the signer then takes the digest of
  // empty input instead of reading anything.
  if (v.body) body = std::make_shared<qev::http::StringReader>(*v.body);
  auto logger = std::make_shared<CaptureLogger>();
  Signer s = qev::signer::v4::NewSigner(creds, {[&](Signer& s) {
                                          s.Debug = qev::LogDebugWithSigning;
                                          s.Logger = logger;
                                          s.DisableURIPathEscaping = v.disable_path_escaping;
                                        }});
  if (v.unsigned_payload) qev::signer::v4::WithUnsignedPayload(s);
  // The presence of a lifetime, not its length, selects the presigned form.
  auto result = v.expire
                    ? s.signWithBody(*r, body, v.service, "qz-north-1", *v.expire, true, kSignTime)
                    : s.Sign(*r, body, v.service, "qz-north-1", kSignTime);
  return {r, std::move(result), logger->lines};
}

// Each vector is checked three ways: what the request carries afterwards, the canonical request
// and string to sign as logged, and the masking of secrets in that log.
TEST(Signer, MatchesIndependentlyComputedVectors) {
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(v.name);
    auto creds = qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, v.token);
    auto got = SignVector(v, creds);
    ASSERT_TRUE(got.result.has_value()) << got.result.error().Text();
    const auto& r = *got.request;
    if (v.expire) {
      EXPECT_EQ(r.url.raw_query, v.raw_query);
      // In presigned form the signature and the date travel in the query, so neither of their
      // headers may appear.
      EXPECT_FALSE(r.header.Has("Authorization"));
      EXPECT_FALSE(r.header.Has("X-Prv-Date"));
    } else {
      EXPECT_EQ(r.header.Get("Authorization"), v.authorization);
      // The request goes out with its query in canonical form (the canonical request's third
      // line).
      size_t q = v.canonical_request.find('\n', v.canonical_request.find('\n') + 1) + 1;
      // q is the start of the third line. For a canonical request starting with GET, / and a=1 on
      // three lines, the newlines stand at 3 and 5, so q is 6; the next newline is at 9, and the
      // three characters from 6 are a=1.
      EXPECT_EQ(r.url.raw_query,
                v.canonical_request.substr(q, v.canonical_request.find('\n', q) - q));
      EXPECT_EQ(r.header.Get("X-Prv-Date"), "20150830T123600Z");
      EXPECT_EQ(r.header.Has("X-Prv-Security-Token"), !v.token.empty());
    }

    // The signing log shows the canonical request and the string to sign, with the session
    // token and the signature masked.
    std::string canonical = v.canonical_request;
    // Stays empty in header form, so one expected message below serves both forms.
    std::string signed_url;
    // An empty token adds no header, so there is nothing to mask.
    if (!v.token.empty()) {
      canonical =
          ReplaceAll(canonical, "x-prv-security-token:" + v.token, "x-prv-security-token:<masked>");
    }
    if (v.expire) {
      std::string query = v.raw_query;
      // The signature is masked only in the URL. It is appended to the query after the canonical
      // request has been built, so the canonical request cannot contain it.
      query = ReplaceAll(query, "&X-Prv-Signature=" + v.signature, "&X-Prv-Signature=<masked>");
      // The token, unlike the signature, is part of the signed query, so it has to be masked both
      // in the canonical request and in the URL.
      for (std::string* s : {&canonical, &query}) {
        size_t at = s->find("X-Prv-Security-Token=");
        if (at == std::string::npos) continue;
        // Moves past the name and its equals sign, so that only the value up to the next & is
        // replaced.
        at += std::string_view("X-Prv-Security-Token=").size();
        s->replace(at, s->find('&', at) - at, "<masked>");
      }
      signed_url =
          std::string(kLogSignedUrl) + "https://" + r.url.host + r.url.EscapedPath() + "?" + query;
    }
    // ASSERT rather than EXPECT, since the first element is read next and an empty log would have
    // none.
    ASSERT_EQ(got.log.size(), 1u);
    EXPECT_EQ(got.log[0], std::string(kLogHead) + canonical + std::string(kLogStringToSign) +
                              v.string_to_sign + signed_url + std::string(kLogTail));
    // The comparison above already fixes the text; this states the rule by itself, so that a
    // change to the expected message cannot quietly let the signature in.
    EXPECT_EQ(got.log[0].find(v.signature), std::string::npos);
  }
}

// Runs of blanks are collapsed in the canonical text only; the returned list has to keep the
// values as they were. The expected list belongs to the second vector, so it depends on the order
// of Vectors().
TEST(Signer, SignedHeaderValuesAreUntrimmedAndLeaveOutHost) {
  auto v = Vectors()[1];
  auto got = SignVector(v, qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, v.token));
  ASSERT_TRUE(got.result.has_value());
  // Every signed header but "host", names in byte order, each value as the request carries it.
  std::vector<std::pair<std::string, std::string>> want = {
      {"content-type", "application/json"},
      {"x-multi", "  first  "},
      {"x-multi", "second   value"},
      {"x-prv-date", "20150830T123600Z"},
      {"x-prv-security-token", "SESSION+TOKEN/="},
      {"x-prv-target", "Svc.CreateThing"},
      {"x-spaces", "  a    b  c  "},
      {"x-tab", "a\tb  c"},
  };
  // Flattened to one pair for each value, so a header with two values gives two entries and the
  // comparison covers order as well as content.
  std::vector<std::pair<std::string, std::string>> vals;
  for (auto [name, value] : *got.result) vals.emplace_back(name, value);
  EXPECT_EQ(vals, want);
  // The default port is dropped from the host the request is sent to; the URL keeps it.
  EXPECT_EQ(got.request->host, "svc.qz-north-1.example.test");
  EXPECT_EQ(got.request->url.host, "svc.qz-north-1.example.test:443");
}

// Both credentials share the access key, date, region and service and differ only in the secret.
// The signing keys are cached per thread, so a cache that told them apart by the access key alone
// would give the wrong key from the second round on.
TEST(Signer, SigningKeysOfDifferentSecretsDoNotMix) {
  auto v = Vectors()[0];
  auto good = qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, "");
  auto other = qev::credentials::NewStaticCredentials(kAccessKey, "another-secret", "");
  // Even rounds use the right secret and odd rounds the other. Going back and forth also checks
  // the keys once both may already be cached.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    bool use_good = round % 2 == 0;
    auto got = SignVector(v, use_good ? good : other);
    ASSERT_TRUE(got.result.has_value());
    // Checks both directions: the right secret must reproduce the vector's header and the other
    // secret must not.
    EXPECT_EQ(got.request->header.Get("Authorization") == v.authorization, use_good);
  }
}

// Sign with a static key pair at kSignTime, header form unless `expire` is given.
errors::Result<qev::http::HeaderList> SignSimple(qev::http::Request& r, std::string service,
                                                 std::optional<nanoseconds> expire = {},
                                                 std::shared_ptr<qev::http::ReadSeeker> body = {},
                                                 std::string token = "",
                                                 std::function<void(Signer&)> opt = {}) {
  Signer s = qev::signer::v4::NewSigner(
      qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, std::move(token)));
  // Runs after the Signer is built, so it can override any of its settings. The default is an
  // empty function, and calling that would throw.
  if (opt) opt(s);
  if (expire) return s.signWithBody(r, body, service, "qz-north-1", *expire, true, kSignTime);
  return s.Sign(r, body, service, "qz-north-1", kSignTime);
}

// Gives the signed header names joined by semicolons, whichever form was used, or an empty text
// for an unsigned request. The Authorization header is tried first, then the query.
std::string SignedHeadersOf(const qev::http::Request& r) {
  std::string auth = r.header.Get("Authorization");
  size_t b = auth.find("SignedHeaders=");
  if (b != std::string::npos) {
    // 14 is the length of "SignedHeaders="; the list ends at the comma before the next part of the
    // header.
    b += 14;
    return auth.substr(b, auth.find(',', b) - b);
  }
  std::string q = r.url.raw_query;
  b = q.find("X-Prv-SignedHeaders=");
  if (b == std::string::npos) return "";
  // 20 is the length of "X-Prv-SignedHeaders=".
  b += 20;
  // The query carries the semicolons percent-encoded, so they are turned back to let both forms be
  // compared with the same text.
  return ReplaceAll(q.substr(b, q.find('&', b) - b), "%3B", ";");
}

// A digest goes into the canonical request in all of these cases; what varies with the service and
// the form is whether it is also sent as a header. Object storage sends it in header form but not
// when presigned, while kelvane sends it even then.
TEST(Signer, BodyDigestByServiceAndForm) {
  const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  struct Case {
    const char* name;
    std::string service;
    bool presign;
    std::string digest_header;  // "" when none is set
  } cases[] = {
      {"object storage, header form", "z5", false, hello_sha},
      {"object storage, presigned", "z5", true, ""},
      {"object lambda, presigned", "z5-object-zephyl", true, ""},
      {"kelvane, presigned", "kelvane", true, hello_sha},
      {"brackwells, header form", "z5-brackwells", false, hello_sha},
      {"other service", "iot", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MakeRequest("PUT", "https://h.example.test/k");
    auto body = std::make_shared<qev::http::StringReader>("hello");
    auto got = SignSimple(*r, c.service, c.presign ? std::optional(60s) : std::nullopt, body);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(r->header.Get("X-Prv-Content-Sha256"), c.digest_header);
    // The digest is worked out before the headers are gathered, so a digest header set by the
    // signer must be among the signed ones, and must be missing when none was set.
    bool signed_digest = SignedHeadersOf(*r).find("x-prv-content-sha256") != std::string::npos;
    EXPECT_EQ(signed_digest, !c.digest_header.empty());
  }

  // A digest header already on the request is taken as the digest.
  auto r = MakeRequest("PUT", "https://h.example.test/k");
  // Deliberately not a real hash: the value must be used as it stands, without reading the body.
  r->header.Set("X-Prv-Content-Sha256", "precomputed");
  auto logger = std::make_shared<CaptureLogger>();
  ASSERT_TRUE(
      SignSimple(*r, "z5", {}, std::make_shared<qev::http::StringReader>("x"), "", [&](Signer& s) {
        s.Debug = qev::LogDebugWithSigning;
        s.Logger = logger;
      }).has_value());
  ASSERT_EQ(logger->lines.size(), 1u);
  // The canonical request ends with the signed header names and then the digest. As x-prv-date is
  // the last name, this text ties the given digest to its exact place.
  EXPECT_NE(logger->lines[0].find("x-prv-date\nprecomputed\n---[ STRING TO SIGN"),
            std::string::npos);
  EXPECT_EQ(r->header.Get("X-Prv-Content-Sha256"), "precomputed");
}

TEST(Signer, HashesTheBodyFromItsPositionAndPutsItBack) {
  auto body = std::make_shared<qev::http::StringReader>("xxhello");
  // The second argument selects the origin, 0 for the start and 1 for the current position. The
  // reader now stands behind the two x bytes, so only hello is hashed.
  ASSERT_TRUE(body->Seek(2, 0).has_value());
  auto r = MakeRequest("PUT", "https://h.example.test/k");
  ASSERT_TRUE(SignSimple(*r, "z5", {}, body).has_value());
  EXPECT_EQ(r->header.Get("X-Prv-Content-Sha256"),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // A seek by zero from the current position moves nothing and reports where the reader stands. It
  // must be back at 2, or a later send would miss the bytes that were signed.
  EXPECT_EQ(body->Seek(0, 1).value(), 2);
  // Header form hands the signing body to the HTTP request.
  EXPECT_EQ(r->body, body);

  // With DisableRequestBodyOverwrite the HTTP request keeps its own body.
  auto r2 = MakeRequest("PUT", "https://h.example.test/k");
  auto own = std::make_shared<qev::http::StringReader>("own");
  r2->body = own;
  ASSERT_TRUE(SignSimple(*r2, "iot", {}, body, "", [](Signer& s) {
                s.DisableRequestBodyOverwrite = true;
              }).has_value());
  EXPECT_EQ(r2->body, own);
}

TEST(Signer, HashesAnAttemptsReaderAsItWouldRead) {
  // An attempt's reader over a body in memory: what it would read from the body's position
  // on, and nothing once it is closed.
  const char* kHelloSha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    const char* name;
    int64_t position;
    bool closed;
    const char* digest;
  };
  const Case cases[] = {
      {"open, after two bytes", 2, false, kHelloSha},
      {"open, at the end", 7, false, kEmptySha},
      {"open, past the end", 9, false, kEmptySha},
      {"closed", 2, true, kEmptySha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<qev::http::StringReader>("xxhello");
    auto attempt = qev::request::newOffsetReader(source, c.position);
    ASSERT_TRUE(attempt.has_value());
    if (c.closed) (*attempt)->Close();
    auto r = MakeRequest("PUT", "https://h.example.test/k");
    ASSERT_TRUE(SignSimple(*r, "z5", {}, *attempt).has_value());
    EXPECT_EQ(r->header.Get("X-Prv-Content-Sha256"), c.digest);
    // The attempt's reader shares this source, so the check shows that hashing left the source
    // where it was, even for a position past its end.
    EXPECT_EQ(source->Seek(0, 1).value(), c.position);
  }
}

using qev::signer::v4::testutil::FailingSeek;

// The service here sends no digest header, yet the body is still hashed for the canonical request,
// so a body that cannot be sought must fail the signing.
TEST(Signer, BodyFailures) {
  struct Case {
    const char* name;
    std::shared_ptr<qev::http::ReadSeeker> body;
    std::string text;
  } cases[] = {
      {"reader that cannot seek",
       std::make_shared<qev::ReaderSeekerCloser>(std::make_shared<NoSeek>()),
       "cannot use unseekable request body qev::ReaderSeekerCloser, for signed request with "
       "body"},
      {"failing seek", std::make_shared<FailingSeek>(), "seek refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MakeRequest("PUT", "https://h.example.test/k");
    auto got = SignSimple(*r, "iot", {}, c.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
    // The body is hashed before the signature is computed, so the error returns with no
    // Authorization header written. The date header is not checked, because it is set before the
    // body is hashed.
    EXPECT_FALSE(r->header.Has("Authorization"));
  }
  // An unsigned payload needs no digest, so any body will do.
  auto r = MakeRequest("PUT", "https://h.example.test/k");
  EXPECT_TRUE(SignSimple(*r, "iot", {}, cases[0].body, "", qev::signer::v4::WithUnsignedPayload)
                  .has_value());
}

// By default the escaped path is escaped once more, which turns the % of %2F into %25 and gives
// %252F. With escaping disabled the path is signed as sent. For an opaque URL the leading host is
// dropped and the rest is the path, or / when nothing remains.
TEST(Signer, CanonicalPath) {
  struct Case {
    const char* name;
    std::string url;
    std::string opaque;
    std::string service;
    bool disable_escaping;
    std::string path;
  } cases[] = {
      {"empty path", "https://h.example.test", "", "iot", false, "/"},
      {"escaped slash escaped again", "https://h.example.test/a%2Fb", "", "iot", false, "/a%252Fb"},
      {"escaped slash signed as sent", "https://h.example.test/a%2Fb", "", "z5", true, "/a%2Fb"},
      {"opaque form", "https://h.example.test", "//h.example.test/x y/z", "iot", false, "/x%20y/z"},
      {"opaque form without a path", "https://h.example.test", "//h.example.test", "iot", false,
       "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MakeRequest("GET", c.url);
    // Set after parsing. Where it is empty, the path comes from the parsed URL.
    r->url.opaque = c.opaque;
    auto logger = std::make_shared<CaptureLogger>();
    ASSERT_TRUE(SignSimple(*r, c.service, {}, {}, "", [&](Signer& s) {
                  s.Debug = qev::LogDebugWithSigning;
                  s.Logger = logger;
                  s.DisableURIPathEscaping = c.disable_escaping;
                }).has_value());
    ASSERT_EQ(logger->lines.size(), 1u);
    // The 5 counts "GET" with its newline and the newline after the path. For /a%252Fb, 8
    // characters, 13 are compared; taking the closing newline in makes a longer path fail as well.
    EXPECT_EQ(logger->lines[0].substr(kLogHead.size(), 5 + c.path.size()), "GET\n" + c.path + "\n");
  }
}

TEST(Signer, PresignedTokenAndHoisting) {
  // No session token: a parameter left from elsewhere is removed.
  auto r = MakeRequest("GET", "https://h.example.test/?X-Prv-Security-Token=old");
  ASSERT_TRUE(SignSimple(*r, "iot", 60s).has_value());
  EXPECT_EQ(r->url.raw_query.find("Security-Token"), std::string::npos);

  // Hoisting off: the X-Prv- header stays a signed header and out of the query.
  auto r2 = MakeRequest("GET", "https://h.example.test/");
  r2->header.Set("X-Prv-Target", "Op");
  ASSERT_TRUE(SignSimple(*r2, "iot", 60s, {}, "", [](Signer& s) {
                s.DisableHeaderHoisting = true;
              }).has_value());
  // The date is absent from the signed names because the presigned form carries it in the query.
  EXPECT_EQ(SignedHeadersOf(*r2), "host;x-prv-target");
  EXPECT_EQ(r2->url.raw_query.find("X-Prv-Target="), std::string::npos);

  // Hoisting on (any case of the prefix): moved into the query, not signed, kept on the
  // request.
  auto r3 = MakeRequest("GET", "https://h.example.test/");
  r3->header.values["x-prv-target"] = {"Op"};
  ASSERT_TRUE(SignSimple(*r3, "iot", 60s).has_value());
  EXPECT_EQ(SignedHeadersOf(*r3), "host");
  // The header was given in lower case but enters the query under its canonical name.
  EXPECT_NE(r3->url.raw_query.find("X-Prv-Target=Op"), std::string::npos);
  EXPECT_TRUE(r3->header.values.contains("x-prv-target"));
}

TEST(Signer, NeverSignedHeadersAndCaseMerging) {
  auto r = MakeRequest("GET", "https://h.example.test/");
  // An Authorization header with an empty value does not count as an earlier signature, so the
  // signing keeps the time it was given and does not read the clock.
  r->header.values["Authorization"] = {""};
  r->header.values["User-Agent"] = {"ua"};
  r->header.values["X-Prvo-Trace-Id"] = {"t"};
  r->header.values["X-Dup"] = {"a"};
  // A separate entry of the header map that shares its lower-case name with the one above. The two
  // must become one signed name with both values, in the order of the map, where the upper-case
  // spelling comes first.
  r->header.values["x-dup"] = {"b"};
  // A lower-case name is judged by its canonical form, so it is not signed either.
  r->header.values["user-agent"] = {"ua2"};
  auto got = SignSimple(*r, "iot");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(SignedHeadersOf(*r), "host;x-dup;x-prv-date");
  EXPECT_EQ(got->Values("x-dup"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got->Names(), (std::vector<std::string>{"x-dup", "x-prv-date"}));
}

TEST(Signer, OrdersSignedHeadersByTheirLowerCaseNames) {
  // "_" sorts after the upper-case letters and before the lower-case ones, so the header map's
  // order is not the order of the lower-case names.
  auto r = MakeRequest("GET", "https://h.example.test/");
  r->header.values["B-Thing"] = {"b"};
  r->header.values["_Under"] = {"u"};
  r->header.values["Accept"] = {"a"};
  auto logger = std::make_shared<CaptureLogger>();
  auto got = SignSimple(*r, "iot", {}, {}, "", [&](Signer& s) {
    s.Debug = qev::LogDebugWithSigning;
    s.Logger = logger;
  });
  ASSERT_TRUE(got.has_value());
  // The map holds Accept, B-Thing, X-Prv-Date and then _Under. In lower case the underscore sorts
  // before the letters, so _under moves to the front, and host takes its place between b-thing and
  // x-prv-date.
  EXPECT_EQ(SignedHeadersOf(*r), "_under;accept;b-thing;host;x-prv-date");
  EXPECT_EQ(got->Names(), (std::vector<std::string>{"_under", "accept", "b-thing", "x-prv-date"}));
  ASSERT_EQ(logger->lines.size(), 1u);
  // The two newlines are the end of the path line and the empty query line, so the match starts
  // exactly at the first header line.
  EXPECT_NE(logger->lines[0].find("\n\n_under:u\naccept:a\nb-thing:b\nhost:h.example.test\n"),
            std::string::npos);
}

TEST(Signer, ACallersHostHeaderIsNotSignedTwice) {
  // "host" is named once, and its one line takes the request's host, whatever the caller's
  // own Host header says.
  auto r = MakeRequest("GET", "https://h.example.test/");
  r->header.values["Host"] = {"elsewhere.example.test"};
  r->header.values["Accept"] = {"a"};
  auto logger = std::make_shared<CaptureLogger>();
  auto got = SignSimple(*r, "iot", {}, {}, "", [&](Signer& s) {
    s.Debug = qev::LogDebugWithSigning;
    s.Logger = logger;
  });
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(SignedHeadersOf(*r), "accept;host;x-prv-date");
  // The returned list leaves host out, even though it is signed and the caller supplied such a
  // header.
  EXPECT_EQ(got->Names(), (std::vector<std::string>{"accept", "x-prv-date"}));
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_NE(logger->lines[0].find("\n\naccept:a\nhost:h.example.test\nx-prv-date:"),
            std::string::npos)
      << logger->lines[0];
  EXPECT_EQ(logger->lines[0].find("elsewhere"), std::string::npos) << logger->lines[0];
}

// Both signings are given the same time, so a later date after the second one can only come from
// the signer's own clock.
TEST(Signer, ResigningUsesTheSignersClock) {
  const auto later = kSignTime + 10min;
  struct Case {
    const char* name;
    std::optional<nanoseconds> expire;
  } cases[] = {{"header form", std::nullopt}, {"presigned", 60s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MakeRequest("GET", "https://h.example.test/?a=1");
    ASSERT_TRUE(SignSimple(*r, "iot", c.expire).has_value());
    // Copied before signing again, because the second signing overwrites the header in the same
    // request.
    std::string first_auth = r->header.Get("Authorization");
    std::string first_query = r->url.raw_query;
    // The second signing sees the first signature and takes the signer's clock.
    ASSERT_TRUE(SignSimple(*r, "iot", c.expire, {}, "", [&](Signer& s) {
                  s.currentTimeFn = [&] { return later; };
                }).has_value());
    if (c.expire) {
      EXPECT_NE(r->url.raw_query, first_query);
      EXPECT_NE(r->url.raw_query.find("X-Prv-Date=20150830T124600Z"), std::string::npos);
      // Exactly one of each signing parameter: the old ones were removed.
      EXPECT_EQ(r->url.raw_query.find("X-Prv-Signature="),
                r->url.raw_query.rfind("X-Prv-Signature="));
      EXPECT_EQ(r->url.raw_query.find("X-Prv-Date="), r->url.raw_query.rfind("X-Prv-Date="));
      // The parameter has a neighbour on both sides: lower-case a sorts after the upper-case
      // signing parameters, and the new signature is appended last. It also shows that removing
      // the old parameters left the caller's own in place.
      EXPECT_NE(r->url.raw_query.find("&a=1&"), std::string::npos);
    } else {
      EXPECT_NE(r->header.Get("Authorization"), first_auth);
      EXPECT_EQ(r->header.Get("X-Prv-Date"), "20150830T124600Z");
      // The old signature must be replaced, not joined by a second value.
      EXPECT_EQ(r->header.values.at("Authorization").size(), 1u);
    }
  }
}

// The credentials are fetched before anything is built, so a failure there leaves the request
// without even the date header.
TEST(Signer, CredentialFailureEndsTheSigning) {
  auto r = MakeRequest("GET", "https://h.example.test/");
  Signer s = qev::signer::v4::NewSigner(qev::credentials::NewStaticCredentials("", "", ""));
  auto got = s.Sign(*r, {}, "iot", "qz-north-1", kSignTime);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(qev::credentials::ErrStaticCredentialsEmpty));
  EXPECT_FALSE(r->header.Has("Authorization"));
  EXPECT_FALSE(r->header.Has("X-Prv-Date"));

  // A Signer without any credentials object must return an error instead of dereferencing a null
  // pointer.
  Signer none;
  EXPECT_FALSE(none.Sign(*r, {}, "iot", "qz-north-1", kSignTime).has_value());
}

TEST(Signer, LogsOnlyAtTheSigningLevel) {
  // One logger serves all the levels, so the single check after the loop covers each of them.
  auto logger = std::make_shared<CaptureLogger>();
  for (auto level : {qev::LogOff, qev::LogDebug, qev::LogLevelType(0x1)}) {
    auto r = MakeRequest("GET", "https://h.example.test/");
    ASSERT_TRUE(SignSimple(*r, "iot", {}, {}, "", [&](Signer& s) {
                  s.Debug = level;
                  s.Logger = logger;
                }).has_value());
  }
  EXPECT_TRUE(logger->lines.empty());
  // The level without a logger logs nothing and still signs.
  auto r = MakeRequest("GET", "https://h.example.test/");
  EXPECT_TRUE(SignSimple(*r, "iot", {}, {}, "", [](Signer& s) {
                s.Debug = qev::LogDebugWithSigning;
              }).has_value());
}

// Outcome: what a header-form signing of one header map produced.
struct Outcome {
  // canonical_request holds the whole logged message, so comparing it also covers the string to
  // sign.
  std::string authorization, canonical_request;
  std::vector<std::string> names;
  bool operator==(const Outcome&) const = default;
};

// Signs a POST with a small body and the given headers. The old date it puts on the request comes
// without an Authorization header, so the request does not count as signed, and the signing
// replaces that date with kSignTime.
Outcome SignHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                   std::string service = "iot") {
  auto r = MakeRequest("POST", "https://h.example.test/things");
  // The date header is there already, as when a request is signed again, so that the signing
  // adds no header before it reads the names.
  r->header.values["X-Prv-Date"] = {"19990101T000000Z"};
  // Appends, so a name listed twice becomes one header with two values.
  for (const auto& [name, value] : headers) r->header.values[name].push_back(value);
  auto logger = std::make_shared<CaptureLogger>();
  auto got = SignSimple(*r, service, {}, std::make_shared<qev::http::StringReader>("{}"), "",
                        [&](Signer& s) {
                          s.Debug = qev::LogDebugWithSigning;
                          s.Logger = logger;
                        });
  Outcome out;
  // A failed signing is reported here and gives an empty Outcome, as ASSERT cannot be used in a
  // function that returns a value.
  if (!got.has_value()) {
    ADD_FAILURE() << got.error().Text();
    return out;
  }
  out.authorization = r->header.Get("Authorization");
  out.canonical_request = logger->lines.empty() ? "" : logger->lines[0];
  out.names = got->Names();
  return out;
}

// The order of the cases is part of the test, since each one changes the header names relative to
// the case before it. Inserting or moving a case alters what its neighbours check.
TEST(Signer, ResigningOnOneThreadMatchesAFreshThreadWhateverTheHeadersDid) {
  // One thread signs these header maps one after another, so each signing finds the names of
  // the one before; a fresh thread signs each map knowing nothing. The results must agree.
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct Case {
    const char* name;
    Headers headers;
    std::string service = "iot";
  } cases[] = {
      {"first shape", {{"Content-Type", "application/json"}, {"X-Prv-Target", "Op"}}},
      {"same shape again", {{"Content-Type", "application/json"}, {"X-Prv-Target", "Op"}}},
      {"a name of the same length in the same place",
       {{"Content-Tipe", "application/json"}, {"X-Prv-Target", "Op"}}},
      {"a header added in front", {{"Accept", "*/*"}, {"Content-Type", "a"}, {"X-Prv-Target", "Op"}}},
      {"a never-signed name where a signed one was",
       {{"Accept", "*/*"}, {"User-Agent", "ua"}, {"X-Prv-Target", "Op"}}},
      {"a lower-case name judged by its canonical form",
       {{"Accept", "*/*"}, {"user-agent", "ua"}, {"x-prv-target", "Op"}}},
      {"a given body digest where another header was",
       {{"Accept", "*/*"}, {"X-Prv-Content-Sha256", "precomputed"}, {"X-Prv-Target", "Op"}}},
      {"the digest header written by the signer", {{"Accept", "*/*"}}, "z5"},
      {"a name after the date", {{"Zed", "z"}}},
      {"fewer headers", {}},
      {"more headers than ever",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "6"}, {"G", "  7  "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome here = SignHeaders(c.headers, c.service);
    Outcome fresh;
    // The new thread starts with its own empty record and key cache. It is joined at once, so
    // fresh is complete before it is read and the captured references stay valid.
    std::thread([&] { fresh = SignHeaders(c.headers, c.service); }).join();
    EXPECT_EQ(here, fresh);
    // Two failed signings would give equal, empty outcomes; this keeps them from passing as a
    // match.
    EXPECT_FALSE(here.authorization.empty());
  }
}

TEST(Signer, CollapsesBlankRunsWhereverTheyStandInTheLine) {
  // A run of blanks at every place of lines shorter and longer than a few words, in a value or
  // in a name, and bytes that differ from a blank in one bit or lie next to it in value: only
  // the blanks collapse.
  struct Case {
    std::string name, value, line;
  };
  std::vector<Case> cases;
  // Each step moves the blank runs one byte further along the line. For k = 3 the value "aaa  b
  // c" must become "aaa b c".
  for (size_t k = 1; k <= 20; ++k) {
    const std::string head(k, 'a');
    cases.push_back({"X-Blanks", head + "  b   c", "x-blanks:" + head + " b c"});
  }
  cases.push_back({"X-Blanks", "\xa0!\x1f\x30\x01\x60\xa0\xa0x  y",
                   "x-blanks:\xa0!\x1f\x30\x01\x60\xa0\xa0x y"});
  cases.push_back({"X-Blanks", "abcdefghijklmnopqrstuvw", "x-blanks:abcdefghijklmnopqrstuvw"});
  cases.push_back({"X-Blanks", "a  b", "x-blanks:a b"});
  // The blanks stand in the header's name here: the name is put in lower case and its run
  // collapses just as in a value.
  cases.push_back({"X  Two", "v", "x two:v"});
  cases.push_back({"X  Two-Blanks-In-A-Long-Name", "v", "x two-blanks-in-a-long-name:v"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.value);
    Outcome got = SignHeaders({{c.name, c.value}});
    // The newlines on both sides make this match a whole line, so a leftover blank or byte at
    // either end fails it.
    EXPECT_NE(got.canonical_request.find("\n" + c.line + "\n"), std::string::npos)
        << got.canonical_request;
  }
}

using qev::signer::v4::testutil::SeekableCopy;

// A reader over bytes in memory and another kind of reader must give the same digest for the same
// remaining bytes, with the position restored afterwards, even one past the end.
TEST(Signer, EveryKindOfReaderHashesTheSameBytesFromItsPosition) {
  const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  struct Case {
    const char* name;
    std::shared_ptr<qev::http::StringReader> body;
    int64_t at;
    std::string digest;
  } cases[] = {
      {"bytes in memory", std::make_shared<qev::http::StringReader>("xxhello"), 2, hello_sha},
      {"another reader", std::make_shared<SeekableCopy>("xxhello"), 2, hello_sha},
      {"bytes in memory read to their end", std::make_shared<qev::http::StringReader>("xx"), 2,
       std::string(qev::signer::v4::kEmptyStringSHA256)},
      {"bytes in memory, position past the end", std::make_shared<qev::http::StringReader>("xx"),
       5, std::string(qev::signer::v4::kEmptyStringSHA256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.body->Seek(c.at, 0).has_value());
    auto r = MakeRequest("PUT", "https://h.example.test/k");
    ASSERT_TRUE(SignSimple(*r, "z5", {}, c.body).has_value());
    EXPECT_EQ(r->header.Get("X-Prv-Content-Sha256"), c.digest);
    EXPECT_EQ(c.body->Seek(0, 1).value(), c.at);
  }
}

}  // namespace

// SigningLogger: a logger that signs a request of its own whenever it is given a message, so
// that a signing runs inside another on the same thread.
class SigningLogger : public qev::Logger {
 public:
  // The signer calls this while the outer signing still holds the thread's working record, so the
  // inner signing has to get a record of its own. The inner Signer has no logger, which keeps the
  // nesting to one level.
  void Log(const std::vector<qev::LogValue>&) override { inner_auth.push_back(SignInner()); }
  // Static, so that the test can also run it outside any other signing and use that result as the
  // expected one.
  static std::string SignInner() {
    auto inner = MakeRequest("POST", "https://sts.example.test/");
    inner->header.values["X-Inner"] = {"yes"};
    // Key, secret, token and service all differ from the outer signing, so a value mixed up
    // between the two would change a signature.
    Signer s = qev::signer::v4::NewSigner(
        qev::credentials::NewStaticCredentials("AKIDINNER", "innersekrit", "innertoken"));
    return s.Sign(*inner, {}, "sts", "qz-north-1", kSignTime).has_value()
               ? inner->header.Get("Authorization")
               : "failed";
  }
  std::vector<std::string> inner_auth;
};

TEST(Signer, ASigningNestedInAnotherOnOneThreadLeavesBothIntact) {
  // Signs an identical request on each call; only the logger differs, so a difference in the
  // result can come only from the nested signing.
  auto sign = [](const std::shared_ptr<qev::Logger>& logger) {
    auto r = MakeRequest("GET", "https://h.example.test/a/b?x=1");
    r->header.values["X-Outer"] = {"1"};
    r->header.values["Content-Type"] = {"application/x-prv-json-1.1"};
    Signer s = qev::signer::v4::NewSigner(
        qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, ""), {[&](Signer& s) {
          s.Debug = qev::LogDebugWithSigning;
          s.Logger = logger;
        }});
    EXPECT_TRUE(s.Sign(*r, {}, "iot", "qz-north-1", kSignTime).has_value());
    return r->header.Get("Authorization");
  };
  auto nesting = std::make_shared<SigningLogger>();
  const std::string outer = sign(nesting);
  EXPECT_EQ(outer, sign(std::make_shared<CaptureLogger>()));
  // Without this the loop below would pass with nothing to compare if the logger had not been
  // called.
  ASSERT_FALSE(nesting->inner_auth.empty());
  for (const auto& a : nesting->inner_auth) EXPECT_EQ(a, SigningLogger::SignInner());
}

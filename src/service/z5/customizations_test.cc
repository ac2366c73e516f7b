/*
 * Checks the object-storage steps one at a time: resource-name parsing, bucket addressing, the
 * request headers and digests, the readers of locations and error documents, and the endpoints of
 * resource names. Most tests walk a table of cases, build a request with NewRequest, Answered or
 * Route, call one step on it directly and then read the URL, headers, signing data or Error that
 * the step left behind. Nothing is sent: responses are filled in by hand, and endpoints come from
 * FakeResolver, whose made-up signing regions show where a value was taken from.
 */
#include "service/z5/customizations.h"

#include <gtest/gtest.h>

#include "internal/z5shared/z5err/z5err.h"
#include "internal/z5shared/z5shared.h"
#include "qev/qeverr/qeverr.h"
#include "qev/qrn/qrn.h"
#include "qev/request/fake_test_util.h"

#include <fmt/format.h>

namespace {

namespace zq = internal::z5shared::qrn;

// Builds a request from an operation and an endpoint alone, with no input record or output. The
// path is a template such as "/{Bucket}/{Key+}"; the placeholders are still there after the step
// under test, so the expected paths contain them.
std::unique_ptr<qev::request::Request> NewRequest(std::string op, std::string method,
                                                  std::string path, qev::Config cfg = {},
                                                  std::string endpoint = "https://z5.qz-north-1.qevcloud.com") {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = std::move(endpoint);
  return qev::request::New(cfg, info, {}, nullptr,
                           {.Name = std::move(op), .HTTPMethod = std::move(method),
                            .HTTPPath = std::move(path)},
                           {}, {});
}

std::string ReasonOf(const errors::Error& err) {
  auto* e = err.As<zq::InvalidQRNError>();
  // An error of another type gives its full text in a marker rather than a null dereference, so a
  // failed comparison shows what really came back.
  return e ? e->Reason : "<not a name error: " + err.Text() + ">";
}

// Each row gives one name and the rule it breaks. A FIPS region is refused both as prefix
// ("fips-r") and as suffix ("r-fips"), an access point may follow ":" as well as "/", and an id of
// two spaces counts as not set. "qrn:::::" lacks every part and must report the partition, which
// fixes that check as the first.
TEST(ResourceName, ParseTable) {
  struct Case {
    std::string name;
    std::string reason;  // "" when it parses
  } cases[] = {
      {"qrn:qev:z5:qz-north-1:123:accesspoint/web", ""},
      {"qrn:qev:z5:qz-north-1:123:accesspoint:web", ""},
      {"qrn:::::", "partition not set"},
      {"qrn:qev:vq7:r:a:accesspoint/web", "service is not supported"},
      {"qrn:qev:z5:fips-r:a:accesspoint/web", "FIPS region not allowed in QRN"},
      {"qrn:qev:z5:r-fips:a:accesspoint/web", "FIPS region not allowed in QRN"},
      {"qrn:qev:z5:r:a:", "resource not set"},
      {"qrn:qev:z5::a:accesspoint/web", "region not set"},
      {"qrn:qev:z5:r::accesspoint/web", "account-id not set"},
      {"qrn:qev:z5:r:a:accesspoint/", "resource-id not set"},
      {"qrn:qev:z5:r:a:accesspoint/  ", "resource-id not set"},
      {"qrn:qev:z5:r:a:accesspoint/web/more", "sub resource not supported"},
      {"qrn:qev:z5:r:a:bucket/web", "unknown resource type"},
      {"qrn:qev:z5:r:a:brackwell/rack/accesspoint/web", "service is not z5-brackwells"},
      {"qrn:qev:z5-brackwells:r:a:accesspoint/web", "service is not z5 or z5-object-zephyl"},
      {"qrn:qev:z5-brackwells:r:a:brackwell/rack/web", "access-point resource not set in Brackwell QRN"},
      {"qrn:qev:z5-brackwells:r:a:brackwell/ /accesspoint/web", "brackwell resource-id not set"},
      {"qrn:qev:z5-brackwells:r:a:brackwell/rack/accesspoint/web/x", "sub resource not supported"},
      {"qrn:qev:z5-object-zephyl:r:a:accesspoint/web", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = zq::ParseResource(c.name, z5::accessPointResourceParser);
    if (c.reason.empty()) {
      // ASSERT ends the test here on a failure, before the empty result is dereferenced on the
      // next line.
      ASSERT_TRUE(res.has_value()) << res.error().Text();
      // A name that parses must print back exactly as it was given, including whether ":" or "/"
      // came before the access point.
      EXPECT_EQ((*res)->String(), c.name);
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(ReasonOf(res.error()), c.reason);
    }
  }
}

// Covers the concrete type that each service yields and the exact wording of the errors that carry
// a resource name.
TEST(ResourceName, KindsAndTexts) {
  auto bw = zq::ParseResource("qrn:qev:z5-brackwells:r:a:brackwell/ rack /accesspoint/ web ",
                              z5::accessPointResourceParser);
  ASSERT_TRUE(bw.has_value());
  auto* b = dynamic_cast<const zq::BrackwellAccessPointQRN*>(bw->get());
  ASSERT_NE(b, nullptr);
  // Blanks are treated differently in the two ids: " rack " is trimmed to "rack", while the
  // access-point name keeps its blanks and stays " web ".
  EXPECT_EQ(b->GetBrackwellID(), "rack");
  EXPECT_EQ(b->AccessPointName, " web ");
  auto oz = zq::ParseResource("qrn:qev:z5-object-zephyl:r:a:accesspoint/web",
                              z5::accessPointResourceParser);
  ASSERT_TRUE(oz.has_value());
  EXPECT_NE(dynamic_cast<const zq::Z5ObjectZephylAccessPointQRN*>(oz->get()), nullptr);

  auto bad = zq::ParseResource("qrn:qev:z5::A:accesspoint/x", z5::accessPointResourceParser);
  // The text ends with the name as the caller wrote it, capital "A" included, so that the faulty
  // input can be found from the message.
  EXPECT_EQ(bad.error().Text(), "invalid Prelvo z5 QRN, region not set, qrn:qev:z5::A:accesspoint/x");

  // A configuration error names the resource, the client's partition and the client's region, in
  // that order, and puts the cause on a last line of its own. The tab and line breaks are part of
  // the expected text.
  errors::Error cfg = internal::z5shared::NewConfigurationError(
      internal::z5shared::kRegionMismatch, *oz, "qev", "qz-1", errors::New("cause"));
  EXPECT_EQ(cfg.Text(),
            "ConfigurationError: client region does not match provided QRN region\n"
            "\tQRN: qrn:qev:z5-object-zephyl:r:a:accesspoint/web, client partition: qev, "
            "client region: qz-1\ncaused by: cause");
  // Without a resource and a cause both extra lines disappear, and only the code and the message
  // remain.
  EXPECT_EQ(internal::z5shared::NewInvalidQRNError(nullptr, {}).Text(),
            "InvalidQRNError: invalid QRN");
  EXPECT_EQ(internal::z5shared::NewInvalidQRNError(*oz, errors::New("cause")).Text(),
            "InvalidQRNError: invalid QRN\n"
            "\tQRN: qrn:qev:z5-object-zephyl:r:a:accesspoint/web\ncaused by: cause");
}

// Each name is tried over both schemes. The limits are tested on both sides: "ab" is one short, 63
// letters pass and 64 fail. Only "my.bucket" gives different answers, since a dot rules out the
// host form over https but not over http.
TEST(Addressing, BucketNames) {
  auto https = *qev::http::Url::Parse("https://z5.r.qevcloud.com/{Bucket}");
  auto http = *qev::http::Url::Parse("http://z5.r.qevcloud.com/{Bucket}");
  struct Case {
    std::string bucket;
    bool over_https;
    bool over_http;
  } cases[] = {
      {"my-bucket", true, true},      {"My-bucket", false, false},  {"my_bucket", false, false},
      {"ab", false, false},           {std::string(64, 'a'), false, false},
      {std::string(63, 'a'), true, true},
      {"-bucket", false, false},      {"bucket.", false, false},    {"192.168.1.300", false, false},
      {"a..b", false, false},         {"my.bucket", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket);
    EXPECT_EQ(z5::hostCompatibleBucketName(https, c.bucket), c.over_https);
    EXPECT_EQ(z5::hostCompatibleBucketName(http, c.bucket), c.over_http);
  }
}

// Runs updateEndpointForZ5Config over the combinations of style, operation and name. A row with an
// error code also expects the original host and path, because a refused request must not be left
// half rewritten. The query of "/{Bucket}?location" is split off when the URL is made, so only
// "/{Bucket}" is compared as the path.
TEST(Addressing, Styles) {
  struct Case {
    std::string name;
    std::string op;
    std::string path;
    qev::Config cfg;
    std::string bucket;
    std::string host;  // after the step
    std::string url_path;
    std::string error_code;
  } cases[] = {
      {"virtual host", "GetObject", "/{Bucket}/{Key+}", {}, "bkt", "bkt.z5.qz-north-1.qevcloud.com", "/{Key+}", ""},
      {"bucket only", "ListObjects", "/{Bucket}", {}, "bkt", "bkt.z5.qz-north-1.qevcloud.com", "/", ""},
      {"path style forced", "GetObject", "/{Bucket}/{Key+}", qev::Config().WithZ5ForcePathStyle(true), "bkt", "z5.qz-north-1.qevcloud.com", "/{Bucket}/{Key+}", ""},
      {"dotted over https", "GetObject", "/{Bucket}/{Key+}", {}, "b.kt", "z5.qz-north-1.qevcloud.com", "/{Bucket}/{Key+}", ""},
      {"location keeps path", "GetBucketLocation", "/{Bucket}?location", {}, "bkt", "z5.qz-north-1.qevcloud.com", "/{Bucket}", ""},
      {"accelerate", "GetObject", "/{Bucket}/{Key+}", qev::Config().WithZ5UseAccelerate(true).WithRegion("qz-north-1").WithZ5ForcePathStyle(true), "bkt", "bkt.z5-accelerate.qevcloud.com", "/{Key+}", ""},
      {"accelerate location", "GetBucketLocation", "/{Bucket}?location", qev::Config().WithZ5UseAccelerate(true).WithRegion("qz-north-1"), "bkt", "bkt.z5-accelerate.qevcloud.com", "/", ""},
      {"accelerate not for create", "CreateBucket", "/{Bucket}", qev::Config().WithZ5UseAccelerate(true), "bkt", "bkt.z5.qz-north-1.qevcloud.com", "/", ""},
      {"accelerate dotted", "GetObject", "/{Bucket}/{Key+}", qev::Config().WithZ5UseAccelerate(true), "b.kt", "z5.qz-north-1.qevcloud.com", "/{Bucket}/{Key+}", "InvalidParameterException"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto logger = std::make_shared<qev::request::testutil::CaptureLogger>();
    // Each row gets a logger of its own, so the line count checked below belongs to that row
    // alone.
    c.cfg.Logger = logger;
    auto r = NewRequest(c.op, "GET", c.path, c.cfg);
    z5::updateEndpointForZ5Config(*r, c.bucket);
    EXPECT_EQ(r->HTTPRequest->url.host, c.host);
    EXPECT_EQ(r->HTTPRequest->url.path, c.url_path);
    auto* sdk = r->Error.As<qev::qeverr::Error>();
    EXPECT_EQ(sdk ? sdk->Code() : "", c.error_code);
    // A message is due only when accelerate and path style are both set. The "accelerate" row does
    // so and still expects the bucket in the host, which shows that accelerate wins.
    bool both = qev::BoolValue(c.cfg.Z5UseAccelerate) && qev::BoolValue(c.cfg.Z5ForcePathStyle);
    EXPECT_EQ(logger->lines.size(), both ? 1u : 0u);
  }
  // A host of two labels cannot take the accelerate label.
  auto r = NewRequest("GetObject", "GET", "/{Bucket}/{Key+}", qev::Config().WithZ5UseAccelerate(true),
                      "https://localhost.test");
  // localhost.test splits into two labels and the accelerated host needs at least three, so this
  // fails on the host although "bkt" is a valid name.
  z5::updateEndpointForZ5Config(*r, "bkt");
  EXPECT_EQ(r->Error.As<qev::qeverr::Error>()->Code(), "InvalidParameterExecption");
}

// 2097152 is 2 * 1024 * 1024, the threshold itself, and must ask for 100-continue; one byte less
// must not. A length of -1 gets no header either, and the configuration switch suppresses it even
// at 50 MiB.
TEST(Hooks, HundredContinueFromTwoMiB) {
  struct Case {
    int64_t length;
    bool disabled;
    bool expect;
  } cases[] = {{2097152, false, true}, {2097151, false, false}, {-1, false, false},
               {50 << 20, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    qev::Config cfg;
    if (c.disabled) cfg.WithZ5Disable100Continue(true);
    auto r = NewRequest("PutObject", "PUT", "/{Bucket}/{Key+}", cfg);
    // The length is set by hand, so the 50 MiB row needs no body of that size.
    r->HTTPRequest->content_length = c.length;
    z5::add100Continue(*r);
    EXPECT_EQ(r->HTTPRequest->header.Get("Expect"), c.expect ? "100-continue" : "");
  }
}

TEST(Hooks, BodyDigestsReadOnceAndSeekBack) {
  auto r = NewRequest("PutObject", "PUT", "/{Bucket}/{Key+}");
  // The two leading characters are skipped by the seek that follows, so the digests below are
  // those of "hello" and not of "xxhello". This shows that hashing starts at the body's current
  // position.
  auto body = std::make_shared<qev::http::StringReader>("xxhello");
  (void)body->Seek(2, 0);
  r->SetReaderBody(body);
  z5::computeBodyHashes(*r);
  ASSERT_FALSE(r->Error) << r->Error.Text();
  EXPECT_EQ(r->HTTPRequest->header.Get("Content-Md5"), "XUFAKrxLKna5cZ2REBfFkg==");
  EXPECT_EQ(r->HTTPRequest->header.Get("X-Prv-Content-Sha256"),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // A seek by 0 from the current position only reports where the body stands. It must be back at
  // 2, not at 0, or the upload would send the two skipped bytes as well.
  EXPECT_EQ(body->Seek(0, 1).value(), 2);

  // A digest the caller gave stays.
  auto given = NewRequest("PutObject", "PUT", "/{Bucket}/{Key+}");
  given->SetReaderBody(std::make_shared<qev::http::StringReader>("hello"));
  given->HTTPRequest->header.Set("Content-Md5", "given");
  z5::computeBodyHashes(*given);
  EXPECT_EQ(given->HTTPRequest->header.Get("Content-Md5"), "given");
  // The two digests are decided separately: a given MD5 header stays, and the SHA-256 is still
  // computed.
  EXPECT_FALSE(given->HTTPRequest->header.Get("X-Prv-Content-Sha256").empty());

  // With MD5 validation turned off in the configuration no Content-Md5 may appear, even though the
  // body could be hashed.
  auto off = NewRequest("PutObject", "PUT", "/{Bucket}/{Key+}",
                        qev::Config().WithZ5DisableContentMD5Validation(true));
  off->SetReaderBody(std::make_shared<qev::http::StringReader>("hello"));
  z5::computeBodyHashes(*off);
  EXPECT_EQ(off->HTTPRequest->header.Get("Content-Md5"), "");
}

// Covers the refusal of customer keys over plain HTTP and the headers that computeKeyMD5 derives
// from a key.
TEST(Hooks, CustomerKeys) {
  // Over plain HTTP a key is refused, whether a member or a raw header.
  struct Case {
    std::string scheme;
    std::string member;
    std::string raw_header;
    bool refused;
  } cases[] = {{"http", "key", "", true},  {"http", "", "key", true},  {"http", "", "", false},
               {"https", "key", "", false}, {"https", "", "key", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme + "/" + c.member + "/" + c.raw_header);
    auto r = NewRequest("GetObject", "GET", "/{Bucket}/{Key+}", {}, c.scheme + "://z5.r.qevcloud.com");
    if (!c.raw_header.empty()) r->HTTPRequest->header.Set(z5::kSSEKeyHeader, c.raw_header);
    // The copy-source key is left empty here, so in this loop a refusal can come only from the
    // object's own key.
    z5::validateSSERequiresSSL(*r, c.member, "");
    // Is compares with the shared error value, so some other failure on the request would not pass
    // as a refusal.
    EXPECT_EQ(r->Error.Is(z5::errSSERequiresSSL()), c.refused);
  }
  auto copy = NewRequest("CopyObject", "PUT", "/{Bucket}/{Key+}", {}, "http://z5.r.qevcloud.com");
  // The copy-source header alone is enough for a refusal, with both key members empty.
  copy->HTTPRequest->header.Set(z5::kCopySSEKeyHeader, "k");
  z5::validateSSERequiresSSL(*copy, "", "");
  EXPECT_EQ(copy->Error.Text(), "ConfigError: cannot send SSE keys over HTTP.");

  // A raw key header is re-encoded and its digest computed from the raw text.
  qev::http::Request req;
  req.header.Set(z5::kSSEKeyHeader, "0123456789abcdef0123456789abcdef");
  z5::computeKeyMD5(z5::kSSEKeyHeader, z5::kSSEKeyMD5Header, "", req);
  // The 32 raw characters become 44 in base64. The MD5 header must come from the raw text, so the
  // order of the two computations matters: hashing the re-encoded header would give a different
  // digest.
  EXPECT_EQ(req.header.Get(z5::kSSEKeyHeader), "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
  EXPECT_EQ(req.header.Get(z5::kSSEKeyMD5Header), "hRasmdxgYDKV3nvbahU1MA==");
  qev::http::Request given;
  // A digest that is already there wins over the one that could be computed from the member key.
  given.header.Set(z5::kSSEKeyMD5Header, "mine");
  z5::computeKeyMD5(z5::kSSEKeyHeader, z5::kSSEKeyMD5Header, "member-key", given);
  EXPECT_EQ(given.header.Get(z5::kSSEKeyMD5Header), "mine");
  EXPECT_EQ(given.header.Get(z5::kSSEKeyHeader), "");  // the build step writes a member's key
}

// An element without text and an empty body both mean that no location was given. They are
// successes with an empty optional, not errors, and must stay distinct from a failed read.
TEST(Hooks, BucketLocation) {
  struct Case {
    std::string body;
    std::optional<std::string> location;
  } cases[] = {
      {"<LocationConstraint xmlns=\"x\">qz-north-1</LocationConstraint>", "qz-north-1"},
      {"<LocationConstraint/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    qev::http::StringReader body(c.body);
    auto got = z5::readBucketLocation(body);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.location);
  }
  // The body is one byte longer than the readers accept, and the result must be an error rather
  // than a location cut short.
  qev::http::StringReader huge(std::string(z5::kMaxDocumentBytes + 1, 'x'));
  auto got = z5::readBucketLocation(huge);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().As<qev::qeverr::Error>()->Code(), "SerializationError");
}

// A request that looks as if the service had answered it: status, headers and body are put in
// place by hand. The region is configured because the redirect error quotes it.
std::unique_ptr<qev::request::Request> Answered(int status, std::string body,
                                                qev::http::Header header = {}) {
  auto r = NewRequest("GetObject", "GET", "/{Bucket}/{Key+}", qev::Config().WithRegion("qz-north-1"));
  r->HTTPResponse = std::make_shared<qev::http::Response>();
  r->HTTPResponse->status_code = status;
  r->HTTPResponse->header = std::move(header);
  r->HTTPResponse->body = std::make_shared<qev::http::StringReader>(std::move(body));
  // Set directly because no step that would read it from the headers runs here; the tests expect
  // it back in the failure.
  r->RequestID = "rid";
  return r;
}

// The rows follow the sources of a code and message. A 301 reports the bucket's region, with the
// header's value added when present. An empty body falls back to the status, so 404 gives
// "NotFound" and "Not Found". A document without a code falls back in the same way and loses its
// own message too, whereas a blank code or message counts as given and is kept untrimmed. HTML, or
// an empty 200, is a serialization error.
TEST(ErrorDocuments, UnmarshalError) {
  qev::http::Header region;
  region.Set("X-Prv-Bucket-Region", "qz-south-2");
  struct Case {
    std::string name;
    int status;
    std::string body;
    qev::http::Header header;
    std::string code;
    std::string message;
  } cases[] = {
      {"301 with region", 301, "", region, "BucketRegionError",
       "incorrect region, the bucket is not in 'qz-north-1' region at endpoint '', bucket is in 'qz-south-2' region"},
      {"301 without", 301, "", {}, "BucketRegionError",
       "incorrect region, the bucket is not in 'qz-north-1' region at endpoint ''"},
      {"404 empty", 404, "", {}, "NotFound", "Not Found"},
      {"403 document", 403, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>", {},
       "AccessDenied", "no"},
      {"message only", 400, "<Error><Message>why</Message></Error>", {}, "BadRequest", "Bad Request"},
      {"blank code and message", 400, "<Error><Code>\n</Code><Message> </Message></Error>", {},
       "\n", " "},
      {"html", 500, "<html><body>oops</p></html>", {}, "SerializationError",
       "failed to unmarshal error message"},
      {"500 empty", 500, "", {}, "InternalServerError", "Internal Server Error"},
      {"200 empty", 200, "  ", {}, "SerializationError", "empty response payload"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Answered(c.status, c.body, c.header);
    z5::unmarshalError(*r);
    auto* f = r->Error.As<qev::qeverr::RequestFailure>();
    // ASSERT is needed because each later check reads through this pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Code(), c.code);
    EXPECT_EQ(f->Message(), c.message);
    // The failure carries the real HTTP status even where its code says SerializationError.
    EXPECT_EQ(f->StatusCode(), c.status);
    EXPECT_EQ(f->RequestID(), "rid");
  }
}

// A copy can fail after the service has already answered 200, so the step looks into the body
// before the ordinary unmarshalling does.
TEST(ErrorDocuments, CopyAnsweredWithTwoHundred) {
  auto ok = Answered(200, "<CopyObjectResult><ETag>e</ETag></CopyObjectResult>");
  z5::copyMultipartStatusOKUnmarshalError(*ok);
  EXPECT_FALSE(ok->Error) << ok->Error.Text();
  // Reading the whole document again proves that the check gives back the bytes it examined; the
  // ordinary reader still needs them for the result.
  EXPECT_EQ(qev::http::ReadAll(*ok->HTTPResponse->body).value(),
            "<CopyObjectResult><ETag>e</ETag></CopyObjectResult>");

  auto doc = Answered(200, "<Error><Code>InternalError</Code><Message>m</Message></Error>");
  z5::copyMultipartStatusOKUnmarshalError(*doc);
  ASSERT_TRUE(doc->Error);
  // The response's status is changed to 503 so that the failure counts as retryable, while the
  // error keeps the 200 that was actually received.
  EXPECT_EQ(doc->HTTPResponse->status_code, 503);
  EXPECT_EQ(doc->Error.As<qev::qeverr::RequestFailure>()->StatusCode(), 200);

  auto empty = Answered(200, "");
  z5::copyMultipartStatusOKUnmarshalError(*empty);
  // An empty 200 holds no document to blame, so it becomes 500 instead of 503.
  EXPECT_EQ(empty->HTTPResponse->status_code, 500);
  EXPECT_EQ(empty->Error.As<qev::qeverr::Error>()->Message(), "empty response payload");
}

// The wrapper needs the RequestFailure that unmarshalError makes, so the two run in that order, as
// they stand on the client's handler list.
TEST(ErrorDocuments, HostIdWrapper) {
  qev::http::Header h;
  h.Set("X-Prv-Id-2", "host-1");
  auto r = Answered(404, "", h);
  z5::unmarshalError(*r);
  // The handler's function is called directly, without a handler list around it.
  internal::z5shared::z5err::RequestFailureWrapperHandler().Fn(*r);
  auto* f = r->Error.As<internal::z5shared::z5err::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->HostID(), "host-1");
  // The host id joins the line that already holds the status and the request id; code and message
  // stay as they were.
  EXPECT_EQ(r->Error.Text(),
            "NotFound: Not Found\n\tstatus code: 404, request id: rid, host id: host-1");
  // Anything but a request failure stays as it is.
  auto plain = Answered(200, "");
  plain->Error = errors::New("plain");
  internal::z5shared::z5err::RequestFailureWrapperHandler().Fn(*plain);
  EXPECT_EQ(plain->Error.Text(), "plain");
}

// A resolver of "z5" in every region but "nowhere": z5.<region>.qevcloud.com, or
// z5.dualstack.<region>.qevcloud.com with dual-stack; signed for that region.
std::shared_ptr<qev::endpoints::Resolver> FakeResolver(std::vector<std::string>* asked = nullptr) {
  // When asked is given, it records each lookup as "service/region". Only the pointer is captured,
  // so the vector must outlive the resolver.
  return std::make_shared<qev::endpoints::ResolverFunc>(
      [asked](std::string_view service, std::string_view region,
              const qev::endpoints::OptionFuncs& opts) -> errors::Result<qev::endpoints::ResolvedEndpoint> {
        qev::endpoints::Options o;
        o.Set(opts);
        // Recorded before the refusal of "nowhere", so failed lookups are listed too.
        if (asked) asked->push_back(std::string(service) + "/" + std::string(region));
        if (region == "nowhere") return errors::Unexpected(errors::New("no such region"));
        // An explicit state wins: the older UseDualStack flag counts only while the state is
        // unset, and a disabled state overrides it.
        bool dual = o.UseDualStackEndpoint == qev::endpoints::DualStackEndpointStateEnabled ||
                    (o.UseDualStackEndpoint == qev::endpoints::DualStackEndpointStateUnset &&
                     o.UseDualStack);
        qev::endpoints::ResolvedEndpoint e;
        e.URL = fmt::format("https://{}.{}{}.qevcloud.com", service, dual ? "dualstack." : "", region);
        e.PartitionID = "qev";
        // The suffix marks a signing region that came from the resolver. A test that finds plain
        // "qz-north-1" knows that the value was taken from somewhere else.
        e.SigningRegion = std::string(region) + "-signed";
        e.SigningName = std::string(service);
        return e;
      });
}

// Owns the routed request and reads from it what the endpoint tests compare.
struct Routed {
  std::unique_ptr<qev::request::Request> r;
  // Scheme and query are left out; a test that needs the query reads raw_query itself.
  std::string url() const { return r->HTTPRequest->url.host + r->HTTPRequest->url.path; }
  std::string message() const {
    auto* e = r->Error.As<qev::qeverr::Error>();
    return e ? e->Message() : "";
  }
};

// Takes a bucket through routeEndpoint in the way the client's endpoint hook does: a resource name
// is parsed first and handed over by pointer, and a plain bucket comes with a null one. An empty
// partition stands for a client that does not know its own.
Routed Route(const std::string& bucket, qev::Config cfg = {}, std::string path = "/{Bucket}/{Key+}",
             std::string partition = "qev") {
  // Resolver and region are filled in only when the case has set none, so a case can replace
  // either.
  if (!cfg.EndpointResolver) cfg.EndpointResolver = FakeResolver();
  if (!cfg.Region) cfg.WithRegion("qz-north-1");
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://z5.qz-north-1.qevcloud.com";
  info.PartitionID = std::move(partition);
  info.SigningRegion = "qz-north-1";
  info.SigningName = "z5";
  Routed out{qev::request::New(cfg, info, {}, nullptr,
                               {.Name = "GetObject", .HTTPMethod = "GET", .HTTPPath = path}, {}, {})};
  if (qev::qrn::IsQRN(bucket)) {
    // A failed parse is passed on as well, since routeEndpoint is what turns it into the request's
    // error. The result lives until the call returns.
    auto parsed = zq::ParseResource(bucket, z5::accessPointResourceParser);
    z5::routeEndpoint(*out.r, bucket, &parsed);
  } else {
    z5::routeEndpoint(*out.r, bucket, nullptr);
  }
  return out;
}

// One valid name of each kind, all in the region that Route configures, so that a row using them
// differs from success only through its own configuration.
constexpr const char* kAP = "qrn:qev:z5:qz-north-1:123456789012:accesspoint/web";
constexpr const char* kOZ = "qrn:qev:z5-object-zephyl:qz-north-1:123456789012:accesspoint/web";
constexpr const char* kBW = "qrn:qev:z5-brackwells:qz-north-1:123456789012:brackwell/rack1/accesspoint/web";

// Runs each kind of access point through its successes and refusals. With dual-stack and
// accelerate both set, the zephyl row expects the dual-stack message and the brackwell row the
// accelerate one, which fixes the order of the checks in each kind. Turning host prefixes off must
// not remove "web-123456789012." from the host, because that part says which access point is
// meant.
TEST(Endpoints, AccessPointKinds) {
  struct Case {
    const char* name;
    std::string bucket;
    qev::Config cfg;
    std::string url;  // host and path, "" when it fails
    std::string signing_name;
    std::string signing_region;
    std::string message;
  } cases[] = {
      {"access point", kAP, {}, "web-123456789012.z5-accesspoint.qz-north-1.qevcloud.com/{Key+}", "z5", "qz-north-1-signed", ""},
      {"object zephyl", kOZ, {}, "web-123456789012.z5-object-zephyl.qz-north-1.qevcloud.com/{Key+}", "z5-object-zephyl", "qz-north-1-signed", ""},
      {"brackwell", kBW, {}, "web-123456789012.rack1.z5-brackwells.qz-north-1.qevcloud.com/{Key+}", "z5-brackwells", "qz-north-1", ""},
      {"access point dual stack", kAP, qev::Config().WithUseDualStack(true), "web-123456789012.z5-accesspoint.dualstack.qz-north-1.qevcloud.com/{Key+}", "z5", "qz-north-1-signed", ""},
      {"explicit endpoint", kAP, qev::Config().WithEndpoint("https://my.endpoint.test"), "web-123456789012.z5.qz-north-1.qevcloud.com/{Key+}", "z5", "qz-north-1-signed", ""},
      {"host prefixes off", kAP, qev::Config().WithDisableEndpointHostPrefix(true), "web-123456789012.z5-accesspoint.qz-north-1.qevcloud.com/{Key+}", "z5", "qz-north-1-signed", ""},
      {"other region", "qrn:qev:z5:qz-south-2:1:accesspoint/web", {}, "", "", "", "client region does not match provided QRN region"},
      {"other region allowed", "qrn:qev:z5:qz-south-2:1:accesspoint/web", qev::Config().WithZ5UseQRNRegion(true), "web-1.z5-accesspoint.qz-south-2.qevcloud.com/{Key+}", "z5", "qz-south-2-signed", ""},
      {"unresolvable region", "qrn:qev:z5:nowhere:1:accesspoint/web", qev::Config().WithZ5UseQRNRegion(true), "", "", "", "endpoint resolver failed to find an endpoint for the provided QRN region"},
      {"other partition", "qrn:qev-cn:z5:qz-north-1:1:accesspoint/web", {}, "", "", "", "client partition does not match provided QRN partition"},
      {"accelerate", kAP, qev::Config().WithZ5UseAccelerate(true), "", "", "", "client configured for Z5 Accelerate but is not supported with resource QRN"},
      {"zephyl dual stack and accelerate", kOZ, qev::Config().WithUseDualStack(true).WithZ5UseAccelerate(true), "", "", "", "client configured for Z5 Dual-stack but is not supported with resource QRN"},
      {"brackwell dual stack and accelerate", kBW, qev::Config().WithUseDualStack(true).WithZ5UseAccelerate(true), "", "", "", "client configured for Z5 Accelerate but is not supported with resource QRN"},
      {"brackwell fips", kBW, qev::Config().WithUseFIPSEndpoint(true), "", "", "", "use of QRN is not supported when client or request is configured for FIPS"},
      {"bad host label", "qrn:qev:z5:qz-north-1:1:accesspoint/we_b", {}, "", "", "", "invalid QRN"},
      {"bad name", "qrn:qev:z5:qz-north-1:1:accesspoint/", {}, "", "", "", "invalid QRN"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto routed = Route(c.bucket, c.cfg);
    // Compared for the successes too, where it must be empty; the full error text is printed on a
    // mismatch.
    EXPECT_EQ(routed.message(), c.message) << routed.r->Error.Text();
    // A refused row has no endpoint worth comparing, so its checks end with the message.
    if (c.url.empty()) continue;
    // An explicit endpoint keeps the host the client made, with the prefix in front.
    EXPECT_EQ(routed.url(), c.url);
    EXPECT_EQ(routed.r->ClientInfo.SigningName, c.signing_name);
    // The brackwell row expects the region without "-signed", so its signing region must not come
    // from the resolver, unlike that of the other two kinds.
    EXPECT_EQ(routed.r->ClientInfo.SigningRegion, c.signing_region);
  }
  auto bad = Route("qrn:qev:z5:qz-north-1:1:accesspoint/we_b");
  // The underscore in "we_b" is not allowed in a host label. The name parses, so the refusal comes
  // later and must carry the label error as its cause.
  EXPECT_TRUE(bad.r->Error.As<internal::z5shared::InvalidQRNError>()->OrigErr());
  // A client that knows no partition takes the name's.
  auto unknown = Route("qrn:qev-cn:z5:qz-north-1:1:accesspoint/web", {}, "/{Bucket}/{Key+}", "");
  EXPECT_EQ(unknown.message(), "") << unknown.r->Error.Text();
  EXPECT_EQ(unknown.url(), "web-1.z5-accesspoint.qz-north-1.qevcloud.com/{Key+}");
}

TEST(Endpoints, PlainBucketsAndQueryTemplates) {
  // No resource name is involved, so the bucket goes to the host by the ordinary addressing rules.
  EXPECT_EQ(Route("bkt").url(), "bkt.z5.qz-north-1.qevcloud.com/{Key+}");
  // An empty bucket leaves both host and path template untouched.
  EXPECT_EQ(Route("").url(), "z5.qz-north-1.qevcloud.com/{Bucket}/{Key+}");
  // Replacing the endpoint must keep the template's query: "/{Bucket}?uploads" ends as path "/"
  // with "uploads" as the raw query, not as part of the path.
  auto uploads = Route(kAP, {}, "/{Bucket}?uploads");
  EXPECT_EQ(uploads.url(), "web-123456789012.z5-accesspoint.qz-north-1.qevcloud.com/");
  EXPECT_EQ(uploads.r->HTTPRequest->url.raw_query, "uploads");
}

// This operation has no bucket to route by, so its endpoint step is tested by itself: one success,
// then the two configurations it refuses.
TEST(Endpoints, WriteGetObjectResponse) {
  auto make = [](qev::Config cfg) {
    // Only the resolver can be replaced by a case; the region is set for all three requests.
    if (!cfg.EndpointResolver) cfg.EndpointResolver = FakeResolver();
    cfg.WithRegion("qz-north-1");
    qev::client::metadata::ClientInfo info;
    info.Endpoint = "https://z5.qz-north-1.qevcloud.com";
    info.SigningRegion = "qz-north-1";
    return qev::request::New(cfg, info, {}, nullptr,
                             {.Name = "WriteGetObjectResponse", .HTTPMethod = "POST",
                              .HTTPPath = "/WriteGetObjectResponse"},
                             {}, {});
  };
  auto r = make({});
  z5::buildWriteGetObjectResponseEndpoint(*r);
  ASSERT_FALSE(r->Error) << r->Error.Text();
  // The host is exactly what FakeResolver builds for the service z5-object-zephyl, and the signing
  // name and region checked next are taken from the same answer.
  EXPECT_EQ(r->HTTPRequest->url.host, "z5-object-zephyl.qz-north-1.qevcloud.com");
  EXPECT_EQ(r->ClientInfo.SigningName, "z5-object-zephyl");
  EXPECT_EQ(r->ClientInfo.SigningRegion, "qz-north-1-signed");
  // Declared before the request that uses it, because the resolver keeps a pointer to it.
  std::vector<std::string> asked;
  auto dual = make(qev::Config().WithUseDualStack(true).WithEndpointResolver(FakeResolver(&asked)));
  z5::buildWriteGetObjectResponseEndpoint(*dual);
  EXPECT_EQ(dual->Error.Text(),
            "ConfigurationError: client configured for dualstack but not supported for operation");
  // No lookup may have been recorded: the refusal has to come before the resolver is asked.
  EXPECT_TRUE(asked.empty());
  auto acc = make(qev::Config().WithZ5UseAccelerate(true));
  z5::buildWriteGetObjectResponseEndpoint(*acc);
  EXPECT_EQ(acc->Error.As<qev::qeverr::Error>()->Message(),
            "client configured for accelerate but not supported for operation");
}

}  // namespace

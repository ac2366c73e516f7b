// The signing step of request objects: SignSDKRequest, BuildNamedHandler and presigning
// through the request's Sign list.
#include "qev/request/request.h"

#include <gtest/gtest.h>

#include <mutex>

#include "fakes/sdk_logger.h"
#include "qev/body.h"
#include "qev/credentials/providers.h"
#include "qev/signer/v4/v4.h"
#include "qev/signer/v4/v4_test_util.h"

namespace {

using CaptureLogger = testing_fakes::LinesLogger;

using namespace std::chrono;
using namespace std::chrono_literals;

using qev::signer::v4::testutil::kAccessKey;
using qev::signer::v4::testutil::kSecretKey;
using qev::signer::v4::testutil::kSignTime;
using qev::signer::v4::testutil::NoSeek;

// Fixture: a request for a POST operation of the "iot" client in qz-north-1.
class SignRequestTest : public ::testing::Test {
 protected:
  // Builds a request from the fixture's name and region fields as they are at the time of the
  // call, so a test that changes them must do so first. Only the Sign list is filled, which is the
  // list that presigning runs through.
  std::unique_ptr<qev::request::Request> NewRequest(
      qev::credentials::CredentialsPtr creds,
      std::string endpoint = "https://svc.qz-north-1.example.test:443", std::string path = "") {
    qev::Config cfg;
    cfg.Credentials = std::move(creds);
    // Signing at this log level hands its message to logger_, where the tests read the canonical
    // request and the signed URL.
    cfg.LogLevel = qev::LogDebugWithSigning;
    cfg.Logger = logger_;
    qev::client::metadata::ClientInfo info;
    info.ServiceName = service_name_;
    info.SigningName = signing_name_;
    info.SigningRegion = signing_region_;
    info.Endpoint = std::move(endpoint);
    qev::request::Handlers handlers;
    handlers.Sign.PushBackNamed(qev::signer::v4::SignRequestHandler);
    op_ = qev::request::Operation{.Name = "CreateThing", .HTTPMethod = "POST", .HTTPPath = path};
    auto req = qev::request::New(cfg, info, handlers, nullptr, op_, {}, {});
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_FALSE(req->Error) << req->Error.Text();
    return req;
  }

  // Pins the signing time, so that the credential scope's date and whole signatures can be
  // compared with fixed text.
  static qev::signer::v4::Clock FixedClock() {
    return [] { return kSignTime; };
  }

  // Shared by all requests of one test, so lines add up across them: a check on lines.size() has
  // to come before a second request is signed.
  std::shared_ptr<CaptureLogger> logger_ = std::make_shared<CaptureLogger>();
  // Differs from signing_name_ so that the credential scope shows which of the two was used.
  std::string service_name_ = "iotsvc";
  std::string signing_name_ = "iot";
  std::string signing_region_ = "qz-north-1";
  qev::request::Operation op_;
};

// Compares the complete Authorization value, so a change in how headers are trimmed, joined,
// sorted or hashed shows up as another signature.
TEST_F(SignRequestTest, SignsInHeaderFormLikeTheDirectSigner) {
  // The "repeated and untrimmed headers" vector of tools/sigv4_vectors.py, as a request object.
  auto req =
      NewRequest(qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, "SESSION+TOKEN/="));
  // A reference into the request, so the same `h` shows the headers that signing adds later.
  auto& h = req->HTTPRequest->header;
  h.values["Content-Type"] = {"application/json"};
  h.values["X-Prv-Target"] = {"Svc.CreateThing"};
  h.values["X-Multi"] = {"  first  ", "second   value"};
  h.values["X-Spaces"] = {"  a    b  c  "};
  h.values["X-Tab"] = {"a\tb  c"};
  req->SetStringBody(R"({"thing":"alpha","count":2})");
  auto body_before = req->HTTPRequest->body;

  qev::signer::v4::SignSDKRequestWithCurrentTime(*req, FixedClock());
  ASSERT_FALSE(req->Error) << req->Error.Text();
  EXPECT_EQ(h.Get("Authorization"),
            "QEV4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/qz-north-1/iot/qev4_request, "
            "SignedHeaders=content-type;host;x-multi;x-prv-date;x-prv-security-token;x-prv-target;"
            "x-spaces;x-tab, "
            "Signature=3e245770f36d7b70ed3a8c7f99a47b8c884e33eadec3687ac4d208facc2be65f");
  EXPECT_EQ(req->LastSignedAt, kSignTime);
  // "host" is in SignedHeaders above but not here, because these are the signed entries of the
  // header map. The values are kept as they were given: x-spaces still has its outer and inner
  // blanks.
  EXPECT_EQ(
      req->SignedHeaderVals.Names(),
      (std::vector<std::string>{"content-type", "x-multi", "x-prv-date", "x-prv-security-token",
                                "x-prv-target", "x-spaces", "x-tab"}));
  EXPECT_EQ(req->SignedHeaderVals.Values("x-spaces"), std::vector<std::string>{"  a    b  c  "});
  // The request's body stays in place and is put back at its start for sending.
  EXPECT_EQ(req->HTTPRequest->body, body_before);
  // Seeking by 0 from the current position reports the offset without moving it.
  EXPECT_EQ(req->GetBody()->Seek(0, 1).value(), 0);
  // The log never shows the session token or the signature.
  ASSERT_EQ(logger_->lines.size(), 1u);
  EXPECT_EQ(logger_->lines[0].find("SESSION+TOKEN/="), std::string::npos);
  EXPECT_NE(logger_->lines[0].find("x-prv-security-token:<masked>"), std::string::npos);
}

// With anonymous credentials signing does nothing and is no error either: no header is added,
// LastSignedAt keeps its default, and the query keeps its order, b before a, instead of being
// sorted.
TEST_F(SignRequestTest, AnonymousCredentialsLeaveTheRequestUnsigned) {
  auto req = NewRequest(qev::credentials::AnonymousCredentials(),
                        "https://svc.qz-north-1.example.test", "/op?b=2&a=1");
  qev::signer::v4::SignSDKRequest(*req);
  EXPECT_FALSE(req->Error);
  EXPECT_FALSE(req->HTTPRequest->header.Has("Authorization"));
  EXPECT_FALSE(req->HTTPRequest->header.Has("X-Prv-Date"));
  EXPECT_EQ(req->HTTPRequest->url.raw_query, "b=2&a=1");
  EXPECT_EQ(req->LastSignedAt, qev::signer::v4::Time{});
}

// Empty static credentials fail when signing asks for them. The request is given leftovers of an
// earlier signing first, to show which of them a failure touches: the signed headers are dropped,
// while LastSignedAt stays an hour before kSignTime.
TEST_F(SignRequestTest, FailureSetsTheErrorAndClearsSignedHeaders) {
  auto req = NewRequest(qev::credentials::NewStaticCredentials("", "", ""));
  req->SignedHeaderVals.Add("x-old", "v");
  req->LastSignedAt = kSignTime - 1h;
  qev::signer::v4::SignSDKRequestWithCurrentTime(*req, FixedClock());
  EXPECT_TRUE(req->Error.Is(qev::credentials::ErrStaticCredentialsEmpty));
  EXPECT_TRUE(req->SignedHeaderVals.empty());
  EXPECT_EQ(req->LastSignedAt, kSignTime - 1h);
  EXPECT_FALSE(req->HTTPRequest->header.Has("Authorization"));
}

TEST_F(SignRequestTest, UnseekableBodyFails) {
  auto req = NewRequest(qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, ""));
  // The wrapper has a Seek of its own, but the reader inside it cannot seek. Signing has to notice
  // that and report an error that names the wrapper's type.
  req->SetReaderBody(std::make_shared<qev::ReaderSeekerCloser>(std::make_shared<NoSeek>()));
  qev::signer::v4::SignSDKRequestWithCurrentTime(*req, FixedClock());
  EXPECT_EQ(req->Error.Text(),
            "cannot use unseekable request body qev::ReaderSeekerCloser, for signed request with "
            "body");
}

// The region is the client's signing region, else the configured region, else empty; the name is
// the signing name, else the service name. In the first row both regions are set and qz-north-1
// wins over qz-west-2. In the last row neither is set, and signing still succeeds with an empty
// part in the scope, "/20150830//iot/".
TEST_F(SignRequestTest, RegionAndSigningNameFallBack) {
  struct Case {
    const char* name;
    std::string signing_name, signing_region;
    std::optional<std::string> config_region;
    std::string scope;
  } cases[] = {
      {"client values", "iot", "qz-north-1", "qz-west-2", "/20150830/qz-north-1/iot/"},
      {"configured region", "iot", "", "qz-west-2", "/20150830/qz-west-2/iot/"},
      {"service name", "", "qz-north-1", std::nullopt, "/20150830/qz-north-1/iotsvc/"},
      {"no region at all", "iot", "", std::nullopt, "/20150830//iot/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before NewRequest, which copies both fields into the client info.
    signing_name_ = c.signing_name;
    signing_region_ = c.signing_region;
    auto req = NewRequest(qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, ""));
    // Set on the finished request, which shows that the configured region is read when signing
    // runs.
    req->Config.Region = c.config_region;
    qev::signer::v4::SignSDKRequestWithCurrentTime(*req, FixedClock());
    ASSERT_FALSE(req->Error);
    EXPECT_NE(req->HTTPRequest->header.Get("Authorization").find(c.scope), std::string::npos);
  }
}

// Under the signing name "z5" the path goes into the canonical request without a second escaping:
// "%2F" stays "%2F" and does not become "%252F".
TEST_F(SignRequestTest, ObjectStorageSignsThePathAsSent) {
  signing_name_ = "z5";
  auto req = NewRequest(qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, ""),
                        "https://b.example.test");
  // The URL is replaced after construction so that the escaped slash reaches the signer exactly as
  // parsed.
  req->HTTPRequest->url = qev::http::Url::Parse("https://b.example.test/dir%2Ffile").value();
  qev::signer::v4::SignSDKRequestWithCurrentTime(*req, FixedClock());
  ASSERT_FALSE(req->Error) << req->Error.Text();
  ASSERT_EQ(logger_->lines.size(), 1u);
  EXPECT_NE(logger_->lines[0].find("\nPOST\n/dir%2Ffile\n"), std::string::npos);
  // The object-storage signing name sends the body's digest as a header.
  EXPECT_EQ(req->HTTPRequest->header.Get("X-Prv-Content-Sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Presigning runs the same Sign handler but puts the result in the query. X-Prv-Target moves there
// too, which leaves host as the only signed header. There is no fixed clock here, so the test
// looks for parts of the URL and not for a whole signature.
TEST_F(SignRequestTest, PresignThroughTheSignList) {
  auto req = NewRequest(qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, "tok"),
                        "https://svc.qz-north-1.example.test", "/things/t1");
  req->HTTPRequest->header.Set("X-Prv-Target", "Svc.GetThing");
  // The expiry is written in whole seconds with the fraction dropped: 90500ms gives
  // X-Prv-Expires=90.
  auto url = req->Presign(90500ms);
  ASSERT_TRUE(url.has_value()) << url.error().Text();
  EXPECT_TRUE(url->starts_with("https://svc.qz-north-1.example.test/things/t1?X-Prv-Algorithm="));
  for (const char* part :
       {"&X-Prv-Expires=90&", "&X-Prv-Security-Token=tok&", "&X-Prv-SignedHeaders=host&",
        "&X-Prv-Target=Svc.GetThing", "&X-Prv-Signature="}) {
    EXPECT_NE(url->find(part), std::string::npos) << part;
  }
  EXPECT_FALSE(req->HTTPRequest->header.Has("Authorization"));
  // The signed URL is logged with the token and the signature masked.
  ASSERT_EQ(logger_->lines.size(), 1u);
  // The "&" after the mask shows that only the value was replaced and the parameters behind it are
  // still there.
  EXPECT_NE(logger_->lines[0].find("X-Prv-Security-Token=<masked>&"), std::string::npos);
  EXPECT_NE(logger_->lines[0].find("&X-Prv-Signature=<masked>"), std::string::npos);
  // Searches the whole message, so it covers the canonical request as well as the signed URL.
  EXPECT_EQ(logger_->lines[0].find("=tok"), std::string::npos);

  // PresignRequest keeps NotHoist: the X-Prv- header stays a signed header.
  auto kept = NewRequest(qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, ""),
                         "https://svc.qz-north-1.example.test", "/things/t1");
  kept->HTTPRequest->header.Set("X-Prv-Target", "Svc.GetThing");
  // Without this the header would become a query parameter, as in the first half of the test.
  kept->NotHoist = true;
  auto presigned = kept->PresignRequest(60s);
  ASSERT_TRUE(presigned.has_value()) << presigned.error().Text();
  // "%3B" is the escaped ";" between the two signed names, host and x-prv-target.
  EXPECT_NE(presigned->URL.find("X-Prv-SignedHeaders=host%3Bx-prv-target&"), std::string::npos);
  EXPECT_EQ(presigned->SignedHeaderVals.Values("x-prv-target"),
            std::vector<std::string>{"Svc.GetThing"});
}

// Calls the built handler directly, not through the request's Sign list. The body is set, so the
// literal UNSIGNED-PAYLOAD in place of a digest proves that the option reached the signer; the
// header is also among the signed ones.
TEST_F(SignRequestTest, BuildNamedHandlerAppliesItsOptions) {
  auto handler = qev::signer::v4::BuildNamedHandler("v4.CustomSignerHandler",
                                                    {qev::signer::v4::WithUnsignedPayload});
  EXPECT_EQ(handler.Name, "v4.CustomSignerHandler");
  auto req = NewRequest(qev::credentials::NewStaticCredentials(kAccessKey, kSecretKey, ""));
  req->SetStringBody("payload");
  handler.Fn(*req);
  ASSERT_FALSE(req->Error) << req->Error.Text();
  EXPECT_EQ(req->HTTPRequest->header.Get("X-Prv-Content-Sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_TRUE(req->SignedHeaderVals.Has("x-prv-content-sha256"));
  EXPECT_EQ(qev::signer::v4::SignRequestHandler.Name, "v4.SignRequestHandler");
}

}  // namespace

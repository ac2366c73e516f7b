// The code-signing client against the loopback HTTPS stand-in: its construction, the REST-JSON
// requests on the wire (method, path, query, JSON body, a valid signature under "signer"),
// the idempotency token, the host prefix "verification." with its host check, the page walks,
// the error-code table, the waiter and the checks of inputs.
#include "service/signer/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/sdk_errors.h"
#include "loopback/client_info.h"
#include "loopback/loopback.h"
#include "loopback/pages.h"
#include "private/protocol/exception.h"
#include "qev/qeverr/qeverr.h"
#include "service/signer/signeriface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using Texts = std::vector<std::string>;

// Each test queues canned replies on a loopback server, makes the calls, then checks what the
// client returned and what the server recorded. Replies are used up in the order they were pushed,
// so a Push has to come before the call that needs it. The record of requests grows through a
// whole test, so Only() takes the running total and not the number since the last check. Request
// retries are off, which makes one call one request unless it walks pages or waits. The last test
// needs no server: it runs the inputs' Validate() directly.
const std::string kReq = "ParamRequiredError: missing required field, ";
// The colons and the slash matter: in a query they have to come out as %3A and %2F.
constexpr char kJobQrn[] = "qrn:qev:signer:us-test-1:123456789012:/signing-jobs/j-1";

// The members depend on each other in the order they are declared: the provider is built from the
// service and the client from the provider. C++ initialises them in that order and destroys them
// in reverse, so the server outlives the client; keep the order. Each TEST_F gets its own fixture
// object, so its request count starts at zero.
class SignerClient : public ::testing::Test {
 protected:
  // Hands out the client as a const reference to its interface, so a test compiles only if the
  // operation it calls is declared there and is const.
  const signeriface::SignerAPI& api() const { return *client_; }

  // Only(n): the stand-in received exactly n requests, every one signed.
  std::vector<lb::Received> Only(size_t n) { return lb::SignedRequests(svc_, n); }

  lb::LoopbackService svc_{"signer"};
  // Without the zero, a retryable answer such as ThrottlingException could be sent again, take the
  // reply meant for the next call and upset the totals given to Only().
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<signer::Signer> client_ = signer::New(provider_);
};

// Puts the code in the header alone and leaves the body to the test, so a body can carry a
// different "code", or none, and show which of the two the client goes by.
Reply ErrorReply(int status, const std::string& code, std::string body) {
  return Reply{.status = status, .body = std::move(body), .headers = {{"X-Prvo-Errortype", code}}};
}

TEST(SignerNew, AsksForItsKeyAndSignsUnderItsNameUnlessTheProviderNamesOne) {
  lb::ExpectMadeFor([](lb::LoopbackProvider& p) { return signer::New(p); }, "signer",
                    {"signer", "signer", "2017-08-25", "signer", "", ""});
}

TEST_F(SignerClient, OperationsRoundTripSigned) {
  // The closure returns just the error, because each operation has its own output type; checks of
  // output fields therefore sit inside the closure, while the loop checks the request.
  struct Case {
    std::string name;
    std::string want_request_line;
    std::string want_body;  // "" for none (and then no content type either)
    Reply reply;
    std::function<errors::Error()> call;
  };
  // The closures capture the fixture by reference and run in the loop below, after their reply has
  // been pushed. Building the table sends nothing.
  const std::vector<Case> cases = {
      {"GetSigningProfile with its owner in the query",
       "GET /signing-profiles/prof?profileOwner=123456789012", "",
       {.body = R"({"profileName":"prof","signatureValidityPeriod":{"type":"DAYS","value":30},)"
                R"("tags":{"a":"b"},"status":"Active"})"},
       [&] {
         auto [out, err] = api().GetSigningProfile(
             signer::GetSigningProfileInput().SetProfileName("prof").SetProfileOwner("123456789012"));
         EXPECT_EQ(out.Status, "Active");
         // The fallback to an empty record turns a missing structure into a failed comparison;
         // dereferencing an empty optional would be undefined behaviour.
         EXPECT_EQ(out.SignatureValidityPeriod.value_or(signer::SignatureValidityPeriod()).Value, 30);
         EXPECT_EQ(out.Tags, (std::map<std::string, std::string>{{"a", "b"}}));
         return err;
       }},
      {"ListSigningJobs with IsRevoked false", "GET /signing-jobs?isRevoked=false&maxResults=3", "",
       {.body = R"({"jobs":[{"jobId":"j","isRevoked":false}]})"},
       [&] {
         // False is a value that was set, not an absent one, so it has to show up as
         // isRevoked=false in the query.
         auto [out, err] = api().ListSigningJobs(
             signer::ListSigningJobsInput().SetIsRevoked(false).SetMaxResults(3));
         EXPECT_EQ(out.Jobs.value_or(qev::shape::List<signer::SigningJob>{}).size(), 1u);
         return err;
       }},
      {"PutSigningProfile", "PUT /signing-profiles/prof",
       R"({"platformId":"p","signingMaterial":{"certificateQrn":"c"},"tags":{"k":"v"}})",
       {.body = R"({"profileVersion":"0123456789"})"},
       [&] {
         // The profile name goes into the path, which is why the wanted body has no profileName.
         auto [out, err] = api().PutSigningProfile(
             signer::PutSigningProfileInput()
                 .SetPlatformId("p")
                 .SetProfileName("prof")
                 .SetSigningMaterial(signer::SigningMaterial().SetCertificateQrn("c"))
                 .SetTags({{"k", "v"}}));
         EXPECT_EQ(out.ProfileVersion, "0123456789");
         return err;
       }},
      {"SignPayload: the payload as base64", "POST /signing-jobs/with-payload",
       R"({"payload":"aGk=","payloadFormat":"JSON","profileName":"prof"})",
       {.body = R"({"jobId":"j","signature":"c2ln"})"},
       [&] {
         // Blobs are base64 in both directions: the two bytes "hi" become "aGk=" with one pad
         // character, and the answer's "c2ln" becomes the three bytes "sig".
         auto [out, err] = api().SignPayload(signer::SignPayloadInput()
                                                 .SetPayload(qev::shape::Bytes{'h', 'i'})
                                                 .SetPayloadFormat("JSON")
                                                 .SetProfileName("prof"));
         EXPECT_EQ(out.Signature, (qev::shape::Bytes{'s', 'i', 'g'}));
         return err;
       }},
      {"RevokeSignature: any answer body dropped", "PUT /signing-jobs/j%2F1/revoke",
       R"({"reason":"r"})", {.body = "not json {"},
       [&] {
         // The slash inside the job ID has to be escaped as %2F; left bare, it would split the ID
         // into two path segments.
         return api()
             .RevokeSignature(signer::RevokeSignatureInput().SetJobId("j/1").SetReason("r"))
             .second;
       }},
      {"UntagResource: one query entry per key", "DELETE /tags/qrn%3Ax?tagKeys=a&tagKeys=b", "",
       {.body = ""},
       [&] {
         return api()
             .UntagResource(signer::UntagResourceInput().SetResourceQrn("qrn:x").SetTagKeys({"a", "b"}))
             .second;
       }},
      {"GetRevocationStatus, host prefix off: the hashes repeat, the time in ISO 8601",
       std::string("GET /revocations?certificateHashes=h1&certificateHashes=h2&jobQrn=") +
           "qrn%3Aqev%3Asigner%3Aus-test-1%3A123456789012%3A%2Fsigning-jobs%2Fj-1&platformId=p&"
           "profileVersionQrn=qrn%3Aqev%3Asigner%3Aus-test-1%3A123456789012%3A%2Fsigning-jobs%2Fj-1&"
           "signatureTimestamp=2023-11-14T22%3A13%3A20Z",
       "", {.body = R"({"revokedEntities":["h2"]})"},
       [&] {
         // With the prefix on, the request would go to a host other than the loopback server's, so
         // the option turns it off for this one request. The same name serves for the job and the
         // profile version, as just its escaping is checked. The Unix time 1700000000 is
         // 2023-11-14T22:13:20Z, whose colons are escaped too.
         auto [out, err] = api().GetRevocationStatusWithContext(
             qev::Context::Background(),
             signer::GetRevocationStatusInput()
                 .SetCertificateHashes({"h1", "h2"})
                 .SetJobQrn(kJobQrn)
                 .SetPlatformId("p")
                 .SetProfileVersionQrn(kJobQrn)
                 .SetSignatureTimestamp(qev::shape::Time::Unix(1700000000)),
             {[](qev::request::Request& r) { r.Config.DisableEndpointHostPrefix = true; }});
         EXPECT_EQ(out.RevokedEntities, Texts{"h2"});
         return err;
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    svc_.Push(c.reply);
    errors::Error err = c.call();
    // Stops the test at once: after a failed call there may be no new request, and the checks
    // below would look at the one from the case before.
    ASSERT_FALSE(err) << err.Text();
    // Case i is the (i + 1)th request since the fixture was made, so an extra request from any
    // case fails here. The newest one is last.
    const auto r = Only(i + 1).back();
    EXPECT_EQ(r.method + " " + r.target, c.want_request_line);
    EXPECT_EQ(r.body, c.want_body);
    EXPECT_EQ(r.Header("Content-Type"), c.want_body.empty() ? "" : "application/json");
  }
}

// The same input is sent twice without a token and once, as a copy, with one. The token must
// differ between calls, yet must not be written back into the caller's input, or the second call
// would reuse the first one's.
TEST_F(SignerClient, StartSigningJobFillsAFreshTokenAndKeepsTheInput) {
  const auto in = signer::StartSigningJobInput()
                      .SetDestination(signer::Destination())
                      .SetProfileName("prof")
                      .SetSource(signer::Source());
  for (int i = 0; i < 2; ++i) svc_.Push({.body = R"({"jobId":"j"})"});
  ASSERT_FALSE(api().StartSigningJob(in).second);
  ASSERT_FALSE(api().StartSigningJob(in).second);
  svc_.Push({.body = R"({"jobId":"j"})"});
  ASSERT_FALSE(api().StartSigningJob(signer::StartSigningJobInput(in).SetClientRequestToken("mine")).second);
  const auto sent = Only(3);
  // The pattern is a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b. The rest of the body is fixed, and the empty structures are still sent as {}.
  const std::regex token(
      R"(\{"clientRequestToken":"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-4[0-9A-Fa-f]{3}-[89ABab][0-9A-Fa-f]{3}-[0-9A-Fa-f]{12}",)"
      R"("destination":\{\},"profileName":"prof","source":\{\}\})");
  EXPECT_TRUE(std::regex_match(sent[0].body, token)) << sent[0].body;
  // Both bodies come from the same input, so a difference can come only from the token.
  EXPECT_NE(sent[0].body, sent[1].body);
  EXPECT_FALSE(in.ClientRequestToken);
  EXPECT_EQ(sent[2].body,
            R"({"clientRequestToken":"mine","destination":{},"profileName":"prof","source":{}})");
}

TEST_F(SignerClient, GetRevocationStatusPutsVerificationBeforeTheHostAndChecksIt) {
  const auto in = signer::GetRevocationStatusInput()
                      .SetCertificateHashes({"h"})
                      .SetJobQrn(kJobQrn)
                      .SetPlatformId("p")
                      .SetProfileVersionQrn(kJobQrn)
                      .SetSignatureTimestamp(qev::shape::Time::Unix(1));
  // The request is built but not sent, so the prefixed host can be read without having to resolve.
  auto [req, out] = api().GetRevocationStatusRequest(in);
  ASSERT_FALSE(req->Build());
  EXPECT_EQ(req->HTTPRequest->url.host, "verification." + svc_.url().substr(std::string("https://").size()));
  // The host check has to stay last in the Build list, so that it sees the host after the other
  // steps have finished with it.
  EXPECT_EQ(req->Handlers.Build.Names().back(), "qevsdk.protocol.ValidateEndpointHostHandler");

  // A label over 63 characters fails before anything is signed or sent.
  lb::LoopbackProvider far(svc_, qev::Config().WithMaxRetries(0).WithEndpoint(
                                     "https://" + std::string(64, 'a') + ".example"));
  auto err = signer::New(far)->GetRevocationStatus(in).second;
  const auto* invalid = err.As<qev::request::ErrInvalidParams>();
  ASSERT_NE(invalid, nullptr) << err.Text();
  // The context is the operation's name, not that of the input type, because the host check raised
  // the error and the input itself is valid.
  EXPECT_EQ(invalid->Context, "GetRevocationStatus");
  Only(0);
}

// The third answer returns "t2", the very token that was used to ask for it. Following it again
// would fetch the same page for ever, so the walk has to end there without an error.
TEST_F(SignerClient, APageWalkFollowsNextTokenAndStopsOnARepeatedOne) {
  svc_.Push({.body = R"({"platforms":[{"platformId":"a"}],"nextToken":"t1"})"});
  svc_.Push({.body = R"({"platforms":[{"platformId":"b"}],"nextToken":"t2"})"});
  svc_.Push({.body = R"({"platforms":[{"platformId":"c"}],"nextToken":"t2"})"});
  const auto in = signer::ListSigningPlatformsInput().SetMaxResults(2);
  Texts calls;
  errors::Error err = api().ListSigningPlatformsPages(
      in, lb::NotePages<signer::ListSigningPlatformsOutput>(calls, [](const auto& p) {
        return lb::FirstNamed(p.Platforms, [](const auto& f) { return f.PlatformId; });
      }));
  EXPECT_FALSE(err) << err.Text();
  // The page with the repeated token is still handed over, and marked as the last one.
  EXPECT_EQ(calls, (Texts{"a", "b", "c (last)"}));
  EXPECT_FALSE(in.NextToken);
  Texts targets;
  for (const auto& r : Only(3)) targets.push_back(r.target);
  // The first request has no nextToken and there is no fourth. The page size is repeated in each
  // request.
  EXPECT_EQ(targets, (Texts{"/signing-platforms?maxResults=2",
                            "/signing-platforms?maxResults=2&nextToken=t1",
                            "/signing-platforms?maxResults=2&nextToken=t2"}));
}

TEST_F(SignerClient, EveryCodeOfTheTableDecodesIntoItsExceptionWithTheLongText) {
  const Texts codes = {"AccessDeniedException", "BadRequestException", "ConflictException",
                       "InternalServiceErrorException", "NotFoundException",
                       "ResourceNotFoundException", "ServiceLimitExceededException",
                       "ThrottlingException", "TooManyRequestsException", "ValidationException"};
  // Catches a code that was added to the client's table but not to this list, which the loop alone
  // would not notice.
  ASSERT_EQ(signer::kExceptionFromCode.size(), codes.size());
  for (const auto& code : codes) {
    SCOPED_TRACE(code);
    // The status is 404 for each code, even for throttling, so the exception can be chosen only by
    // the code in the header.
    svc_.Push(ErrorReply(404, code, R"({"code":"Other","message":"gone"})"));
    auto err = api().DescribeSigningJob(signer::DescribeSigningJobInput().SetJobId("j")).second;
    const auto* e = err.As<protocol::ServiceException>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->Code(), code);  // the body's "code" stays in Code_ only
    // The 7 is the length of ": gone" and its line break, so the comparison covers the code, the
    // message and the end of the first line.
    EXPECT_EQ(err.Text().substr(0, code.size() + 7), code + ": gone\n");
    EXPECT_NE(err.Text().find("Code_: \"Other\""), std::string::npos) << err.Text();
    const auto* f = err.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->StatusCode(), 404);
    // These replies set no request ID, so the server numbers them by requests received: "rid-1" in
    // the first round, "rid-2" in the second.
    EXPECT_EQ(f->RequestID(), "rid-" + std::to_string(svc_.received().size()));
  }
  // A code outside the table must still give the status and code through the general failure type,
  // but no service exception.
  svc_.Push(ErrorReply(400, "SomethingElse", R"({"message":"m"})"));
  auto other = api().DescribeSigningJob(signer::DescribeSigningJobInput().SetJobId("j")).second;
  EXPECT_EQ(other.As<protocol::ServiceException>(), nullptr);
  const auto* f = other.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr) << other.Text();
  EXPECT_EQ(f->Code(), "SomethingElse");
}

TEST_F(SignerClient, TheSigningJobWaiterFollowsItsAcceptors) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string want;  // the error's text ("" for none)
  };
  const std::string failed = "ResourceNotReady: failed waiting for successful resource state";
  // InProgress matches no final state and leads to another poll, while Failed and a not-found
  // error end the wait after one request. Throttling keeps the wait going; as request retries are
  // off, the second request there is the waiter's own next attempt.
  const std::vector<Case> cases = {
      {"in progress, then succeeded",
       {{.body = R"({"status":"InProgress"})"}, {.body = R"({"status":"Succeeded"})"}}, ""},
      {"failed", {{.body = R"({"status":"Failed"})"}}, failed},
      {"not found", {ErrorReply(404, "ResourceNotFoundException", R"({"message":"no"})")}, failed},
      {"throttled, then succeeded",
       {ErrorReply(429, "ThrottlingException", "{}"), {.body = R"({"status":"Succeeded"})"}}, ""},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& r : c.replies) svc_.Push(r);
    int attempts = 0;
    std::chrono::nanoseconds pause{0};
    // The option only reads the waiter's settings, so the checks below see the operation's own
    // defaults.
    errors::Error err = api().WaitUntilSuccessfulSigningJobWithContext(
        qev::Context::Background(), signer::DescribeSigningJobInput().SetJobId("j"),
        {[&](qev::request::Waiter& w) {
          attempts = w.MaxAttempts;
          pause = w.Delay(1);
        }});
    EXPECT_EQ(err ? err.Text().substr(0, c.want.size()) : "", c.want);
    EXPECT_EQ(attempts, 25);
    EXPECT_EQ(pause, std::chrono::seconds(20));
    // Each reply must be used by exactly one attempt. The running totals over the four cases are
    // 2, 3, 4 and 6.
    const auto sent = Only(before + c.replies.size());
    for (size_t i = before; i < sent.size(); ++i) EXPECT_EQ(sent[i].target, "/signing-jobs/j");
    before = sent.size();
  }
  // A waiter input without JobId fails its first attempt's check: the wait ends at once.
  EXPECT_EQ(testing_fakes::InvalidParamLines(api().WaitUntilSuccessfulSigningJob({})),
            Texts{kReq + "DescribeSigningJobInput.JobId."});
  // The total is unchanged, so the invalid input was refused before a request went out.
  Only(before);
}

TEST(SignerRecords, InputsReportEveryProblemInOrder) {
  const std::string len = "ParamMinLenError: minimum field size of ";
  struct Case {
    std::string name;
    errors::Error err;
    Texts want;
  };
  // A member that is set but empty breaks the minimum length, while an unset one is reported as
  // missing. The limits are tried just below the edge: 11 bytes against 12, and 0 against 1. In
  // the put-profile case the Tags problem comes before the one inside SigningMaterial, so the
  // order is not simply alphabetical: the nested record is checked after the input's own fields.
  const std::vector<Case> cases = {
      {"remove permission: nothing set", signer::RemoveProfilePermissionInput().Validate(),
       {kReq + "RemoveProfilePermissionInput.ProfileName.",
        kReq + "RemoveProfilePermissionInput.RevisionId.",
        kReq + "RemoveProfilePermissionInput.StatementId."}},
      {"describe: an empty path member", signer::DescribeSigningJobInput().SetJobId("").Validate(),
       {len + "1, DescribeSigningJobInput.JobId."}},
      {"list jobs: invoker of 11 bytes, MaxResults 0",
       signer::ListSigningJobsInput().SetJobInvoker(std::string(11, 'i')).SetMaxResults(0).Validate(),
       {len + "12, ListSigningJobsInput.JobInvoker.",
        "ParamMinValueError: minimum field value of 1, ListSigningJobsInput.MaxResults."}},
      {"put profile: empty tags, then the signing material",
       signer::PutSigningProfileInput()
           .SetPlatformId("p")
           .SetProfileName("pr")
           .SetTags(std::map<std::string, std::string>{})
           .SetSigningMaterial(signer::SigningMaterial())
           .Validate(),
       {len + "1, PutSigningProfileInput.Tags.",
        kReq + "PutSigningProfileInput.SigningMaterial.CertificateQrn."}},
      {"start job: the source's object location empty",
       signer::StartSigningJobInput()
           .SetDestination(signer::Destination())
           .SetProfileName("pr")
           .SetSource(signer::Source().SetZ5(signer::Z5Source()))
           .Validate(),
       {kReq + "StartSigningJobInput.Source.Z5.BucketName.",
        kReq + "StartSigningJobInput.Source.Z5.Key.",
        kReq + "StartSigningJobInput.Source.Z5.Version."}},
      {"revoke profile: nothing set", signer::RevokeSigningProfileInput().Validate(),
       {kReq + "RevokeSigningProfileInput.EffectiveTime.",
        kReq + "RevokeSigningProfileInput.ProfileName.",
        kReq + "RevokeSigningProfileInput.ProfileVersion.",
        kReq + "RevokeSigningProfileInput.Reason."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole lists, so a missing, extra or reordered problem fails, and nested problems
    // must carry their full path.
    EXPECT_EQ(testing_fakes::InvalidParamLines(c.err), c.want);
  }
}

}  // namespace

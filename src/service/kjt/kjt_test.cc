// The certificate-manager client against the loopback HTTPS stand-in: its construction, the
// JSON-RPC requests on the wire (POST "/", the target header, the JSON-version content type,
// the exact body, a valid signature under "kjt"), decoded outputs and discarded bodies, the
// page walk, the error-code table, the waiter and the checks of inputs.
#include "service/kjt/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/sdk_errors.h"
#include "loopback/client_info.h"
#include "loopback/loopback.h"
#include "loopback/pages.h"
#include "private/protocol/exception.h"
#include "qev/qeverr/qeverr.h"
#include "service/kjt/kjtiface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using Texts = std::vector<std::string>;

// Fifty bytes long, so it clears the 20-byte minimum that the inputs test shows for a
// CertificateQrn; requests built with it pass their checks and go out.
constexpr char kQrn[] = "qrn:qev:kjt:us-test-1:123456789012:certificate/c-1";
// Start of the report line for an unset required field. A test appends the path and a closing full
// stop, as in kReq + "DescribeCertificateInput.CertificateQrn.".
const std::string kReq = "ParamRequiredError: missing required field, ";

// GoogleTest builds a new fixture for each test, so queued replies and the count of received
// requests start afresh every time. Within one test they accumulate, which is why tests that loop
// over cases have to allow for earlier requests.
class KJTClient : public ::testing::Test {
 protected:
  // Calls go through the const interface rather than the concrete client, so the operations used
  // here have to be const members that the interface declares.
  const kjtiface::KJTAPI& api() const { return *client_; }

  // Only(n): the stand-in received exactly n requests, every one a signed JSON-RPC POST.
  std::vector<lb::Received> Only(size_t n) { return lb::JsonRpcRequests(svc_, n, "1.1"); }

  // The order of these three members matters: the provider is built from the service and the
  // client from the provider, and destruction runs the other way round.
  lb::LoopbackService svc_{"kjt"};
  // Retries are off so that one attempt means one request. With retries, a throttling reply could
  // be answered by a resend inside the client, which would use up the next queued reply and upset
  // the counts the tests check.
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<kjt::KJT> client_ = kjt::New(provider_);
};

// Builds a 400 answer in the service's error form. ErrorReply("X") has the body
// {"__type":"CertificateManager#X","message":"m-X"}; the tests expect the bare code X, so decoding
// has to drop everything up to the "#". The second argument changes only the spelling of the
// message key.
Reply ErrorReply(const std::string& type, const std::string& message_key = "message") {
  return Reply{.status = 400,
               .body = R"({"__type":"CertificateManager#)" + type + R"(",")" + message_key +
                       R"(":"m-)" + type + R"("})",
               .content_type = "application/x-prv-json-1.1"};
}

TEST(KJTNew, AsksForItsKeyAndSignsUnderItsNameUnlessTheProviderNamesOne) {
  lb::ExpectMadeFor([](lb::LoopbackProvider& p) { return kjt::New(p); }, "kjt",
                    {"kjt", "KJT", "2015-12-08", "kjt", "1.1", "CertificateManager"});
}

TEST_F(KJTClient, OperationsGoOutAsJsonRpcCallsAndDecodeTheirAnswers) {
  // Each row holds a label that begins with the operation's name, the exact JSON body expected on
  // the wire, the reply to serve, and a call that hands back its error. Checks on decoded outputs
  // sit inside the call itself.
  const std::vector<lb::JsonRpcCall> cases = {
      {"GetAccountConfiguration", "{}", {.body = R"({"ExpiryEvents":{"DaysBeforeExpiry":45}})"},
       [&] {
         auto [out, err] = api().GetAccountConfiguration();
         // An absent ExpiryEvents falls back to an empty record, whose unset DaysBeforeExpiry
         // differs from 45; the expectation then fails instead of reading an empty optional.
         EXPECT_EQ(out.ExpiryEvents.value_or(kjt::ExpiryEventsConfiguration()).DaysBeforeExpiry,
                   45);
         return err;
       }},
      {"DescribeCertificate", std::string(R"({"CertificateQrn":")") + kQrn + R"("})",
       {.body = R"({"Certificate":{"CertificateQrn":"q","CreatedAt":1700000000.5,)"
                R"("DomainValidationOptions":[{"DomainName":"a.example","ValidationStatus":"SUCCESS",)"
                R"("ResourceRecord":{"Name":"n","Type":"CNAME","Value":"v"}}],"InUseBy":["x"],)"
                R"("Status":"ISSUED","DomainName":""}})"},
       [&] {
         auto [out, err] =
             api().DescribeCertificate(kjt::DescribeCertificateInput().SetCertificateQrn(kQrn));
         const auto c = out.Certificate.value_or(kjt::CertificateDetail());
         EXPECT_EQ(c.Status, "ISSUED");
         EXPECT_EQ(c.DomainName, "");  // below its minimum: decoded without complaint
         // The fractional JSON number 1700000000.5 must keep its half second: 1700000000 seconds
         // plus 500,000,000 nanoseconds. CreatedAt is tested for presence first because it is
         // dereferenced next.
         EXPECT_TRUE(c.CreatedAt &&
                     c.CreatedAt->SameInstant(qev::shape::Time::Unix(1700000000, 500'000'000)));
         const auto dvo = c.DomainValidationOptions.value_or(qev::shape::List<kjt::DomainValidation>{});
         EXPECT_EQ(dvo.size(), 1u);
         // ASSERT_EQ returns void and so cannot be used in a lambda that returns an error. This
         // guard keeps dvo[0] from being read when the size check above has failed.
         if (!dvo.empty()) {
           EXPECT_EQ(dvo[0].ValidationStatus, "SUCCESS");
           EXPECT_EQ(dvo[0].ResourceRecord.value_or(kjt::ResourceRecord()).Type, "CNAME");
         }
         return err;
       }},
      {"ImportCertificate",
       std::string(R"({"Certificate":"Y2VydA==","CertificateChain":"Y2hhaW4=","PrivateKey":"a2V5",)") +
           R"("Tags":[{"Key":"k","Value":"v"}]})",
       {.body = std::string(R"({"CertificateQrn":")") + kQrn + R"("})"},
       [&] {
         // Byte fields travel as base64: the bytes of "cert" become "Y2VydA==", those of "chain"
         // "Y2hhaW4=" and those of "key" "a2V5". CertificateQrn is left unset and so must not
         // appear in the body.
         auto [out, err] = api().ImportCertificate(
             kjt::ImportCertificateInput()
                 .SetCertificate(qev::shape::Bytes{'c', 'e', 'r', 't'})
                 .SetCertificateChain(qev::shape::Bytes{'c', 'h', 'a', 'i', 'n'})
                 .SetPrivateKey(qev::shape::Bytes{'k', 'e', 'y'})
                 .SetTags({kjt::Tag().SetKey("k").SetValue("v")}));
         EXPECT_EQ(out.CertificateQrn, kQrn);
         return err;
       }},
      {"RequestCertificate: the idempotency token is the caller's, never filled in",
       R"({"DomainName":"a.example","SubjectAlternativeNames":["b.example"],)"
       R"("ValidationMethod":"DNS"})",
       {.body = std::string(R"({"CertificateQrn":")") + kQrn + R"("})"},
       [&] {
         // No token is set here and the expected body has none, so a client that generated one
         // would break the exact match.
         return api()
             .RequestCertificate(kjt::RequestCertificateInput()
                                     .SetDomainName("a.example")
                                     .SetSubjectAlternativeNames({"b.example"})
                                     .SetValidationMethod("DNS"))
             .second;
       }},
      {"PutAccountConfiguration: an empty answer body is read and dropped",
       R"({"ExpiryEvents":{"DaysBeforeExpiry":30},"IdempotencyToken":"tok"})", {.body = ""},
       [&] {
         return api()
             .PutAccountConfiguration(
                 kjt::PutAccountConfigurationInput()
                     .SetExpiryEvents(kjt::ExpiryEventsConfiguration().SetDaysBeforeExpiry(30))
                     .SetIdempotencyToken("tok"))
             .second;
       }},
      {"DeleteCertificate: whatever body comes back is dropped",
       std::string(R"({"CertificateQrn":")") + kQrn + R"("})", {.body = "not json {"},
       [&] {
         // The reply is not valid JSON, so any attempt to decode it would surface as an error from
         // this call.
         return api()
             .DeleteCertificate(kjt::DeleteCertificateInput().SetCertificateQrn(kQrn))
             .second;
       }},
      {"UpdateCertificateOptions",
       std::string(R"({"CertificateQrn":")") + kQrn +
           R"(","Options":{"CertificateTransparencyLoggingPreference":"DISABLED"}})",
       {.body = "{}"},
       [&] {
         return api()
             .UpdateCertificateOptions(
                 kjt::UpdateCertificateOptionsInput().SetCertificateQrn(kQrn).SetOptions(
                     kjt::CertificateOptions().SetCertificateTransparencyLoggingPreference(
                         "DISABLED")))
             .second;
       }},
  };
  lb::ExpectJsonRpcCalls(svc_, cases, "CertificateManager", "1.1");
}

TEST_F(KJTClient, ListCertificatesWalksThePagesUntilNoNewTokenComes) {
  // Columns: label, the token each page returns, whether the callback asks to go on, the calls it
  // should see, and the request bodies. In the first row t1 and t2 each reappear as the next
  // request's NextToken, and the third page is flagged last. A page that returns the very token it
  // was asked with also ends the walk, which would otherwise loop forever. The stopped walk's only
  // page is not flagged last, since its token t1 promised more.
  const std::vector<lb::PageWalkCase> cases = {
      {"three pages", {"t1", "t2", "-"}, true, {"p0", "p1", "p2 (last)"},
       {R"({"MaxItems":2})", R"({"MaxItems":2,"NextToken":"t1"})",
        R"({"MaxItems":2,"NextToken":"t2"})"}},
      {"an empty token ends the walk", {""}, true, {"p0 (last)"}, {R"({"MaxItems":2})"}},
      {"the token sent comes back", {"t1", "t1"}, true, {"p0", "p1 (last)"},
       {R"({"MaxItems":2})", R"({"MaxItems":2,"NextToken":"t1"})"}},
      {"stopped on the first page", {"t1", "-"}, false, {"p0"}, {R"({"MaxItems":2})"}},
  };
  lb::ExpectPageWalks(
      "kjt", cases,
      [](size_t i) {
        // The object is deliberately left without its closing brace, so that the page's token can
        // still be added after the list.
        return R"({"CertificateSummaryList":[{"DomainName":"p)" + std::to_string(i) + R"("}])";
      },
      [](lb::LoopbackProvider& provider, Texts& calls, bool go_on) {
        const auto in = kjt::ListCertificatesInput().SetMaxItems(2);
        // The walk has to carry its tokens in a copy: the caller's input must read the same
        // afterwards, with no NextToken left in it.
        const std::string before = in.String();
        errors::Error err = kjt::New(provider)->ListCertificatesPages(
            in, lb::NotePages<kjt::ListCertificatesOutput>(
                    calls,
                    [](const auto& p) {
                      return lb::FirstNamed(p.CertificateSummaryList,
                                            [](const auto& s) { return s.DomainName; });
                    },
                    go_on));
        EXPECT_EQ(in.String(), before);
        return err;
      },
      "CertificateManager.ListCertificates");
}

TEST_F(KJTClient, AFailedPageEndsTheWalkWithItsError) {
  // The first page carries only a token, which is enough to make the walk ask for a second.
  svc_.Push({.body = R"({"NextToken":"t1"})"});
  svc_.Push(ErrorReply("ThrottlingException"));
  int calls = 0;
  errors::Error err = api().ListCertificatesPages({}, [&](kjt::ListCertificatesOutput*, bool) {
    ++calls;
    return true;
  });
  EXPECT_NE(err.As<kjt::ThrottlingException>(), nullptr) << err.Text();
  // The callback sees the good page but is not called for the failed one, although two requests
  // went out.
  EXPECT_EQ(calls, 1);
  Only(2);
}

TEST_F(KJTClient, EveryCodeOfTheTableDecodesIntoItsExceptionOthersIntoTheGenericFailure) {
  const Texts codes = {"AccessDeniedException", "ConflictException", "InvalidArgsException",
                       "InvalidQrnException", "InvalidDomainValidationOptionsException",
                       "InvalidParameterException", "InvalidStateException",
                       "InvalidTagException", "LimitExceededException",
                       "RequestInProgressException", "ResourceInUseException",
                       "ResourceNotFoundException", "TagPolicyException", "ThrottlingException",
                       "TooManyTagsException", "ValidationException"};
  // Equal sizes, together with the decoding of each code below, tie this list to the client's
  // table: a code added there without being added here stops the test.
  ASSERT_EQ(kjt::kExceptionFromCode.size(), codes.size());
  // AccessDeniedException's message travels as "Message"; a lower-case key still fills it.
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& c : codes) cases.emplace_back(c, "message");
  cases.emplace_back("AccessDeniedException", "Message");
  for (const auto& [code, key] : cases) {
    SCOPED_TRACE(code + " " + key);
    svc_.Push(ErrorReply(code, key));
    // One operation serves for all codes, since the error table belongs to the client and not to a
    // single call.
    auto err = api().GetCertificate(kjt::GetCertificateInput().SetCertificateQrn(kQrn)).second;
    const auto* e = err.As<protocol::ServiceException>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->Code(), code);
    EXPECT_EQ(err.Text(), code + ": m-" + code);
    const auto* f = err.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->StatusCode(), 400);
    EXPECT_EQ(f->RequestID(), "rid-" + std::to_string(svc_.received().size()));
  }
  // A code outside the table yields no ServiceException, yet its code and message must survive in
  // the plain RequestFailure.
  svc_.Push(ErrorReply("NoSuchBucket"));
  auto other = api().GetCertificate(kjt::GetCertificateInput().SetCertificateQrn(kQrn)).second;
  EXPECT_EQ(other.As<protocol::ServiceException>(), nullptr);
  const auto* f = other.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr) << other.Text();
  EXPECT_EQ(f->Code(), "NoSuchBucket");
  EXPECT_EQ(f->Message(), "m-NoSuchBucket");
}

TEST_F(KJTClient, TheValidationWaiterTriesItsAcceptorsInTheServicesOrder) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string want;  // the error's text ("" for none)
    // Requests this case alone should cause; the loop adds them to the running total.
    size_t want_sent;
  };
  // Wraps ready-made validation entries, joined by commas, and a certificate status into one
  // DescribeCertificate answer. The two are independent, so a FAILED certificate can still have
  // validated domains.
  const auto cert = [](const std::string& statuses, const std::string& status) {
    return Reply{.body = R"({"Certificate":{"DomainValidationOptions":[)" + statuses +
                         R"(],"Status":")" + status + R"("}})"};
  };
  const std::string ok = R"({"DomainName":"a","ValidationStatus":"SUCCESS"})";
  const std::string pending = R"({"DomainName":"b","ValidationStatus":"PENDING_VALIDATION"})";
  const std::string failed = "ResourceNotReady: failed waiting for successful resource state";
  const std::string exceeded = "ResourceNotReady: exceeded wait attempts";
  // Success needs every listed domain to be SUCCESS, and the certificate's own status does not
  // stand in for that: with no domains listed, even ISSUED keeps the wait going until the three
  // attempts are spent. A FAILED status or a not-found error ends it at once, the latter keeping
  // the service's error as the cause. Throttling just leads to another attempt, made by the waiter
  // itself because client retries are off.
  const std::vector<Case> cases = {
      {"every domain validated", {cert(ok + "," + ok, "ISSUED")}, "", 1},
      {"pending, then validated", {cert(ok + "," + pending, "PENDING_VALIDATION"),
                                   cert(ok + "," + ok, "ISSUED")}, "", 2},
      {"failed with a domain pending", {cert(pending, "FAILED")}, failed, 1},
      // The first acceptor is tried first: a FAILED certificate whose domains all validated.
      {"failed, every domain validated", {cert(ok, "FAILED")}, "", 1},
      {"no domains, never failed, uses up the attempts",
       {{.body = R"({"Certificate":{"Status":"ISSUED"}})"},
        {.body = R"({"Certificate":{"Status":"ISSUED"}})"},
        {.body = R"({"Certificate":{"Status":"ISSUED"}})"}},
       exceeded, 3},
      {"not found", {ErrorReply("ResourceNotFoundException")},
       failed + "\ncaused by: ResourceNotFoundException: m-ResourceNotFoundException", 1},
      {"throttled, then validated", {ErrorReply("ThrottlingException"), cert(ok, "ISSUED")}, "", 2},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& r : c.replies) svc_.Push(r);
    int attempts = 0;
    std::chrono::nanoseconds pause{0};
    errors::Error err = api().WaitUntilCertificateValidatedWithContext(
        qev::Context::Background(), kjt::DescribeCertificateInput().SetCertificateQrn(kQrn),
        {[&](qev::request::Waiter& w) {
          // The option runs on the waiter before the first attempt. It records the defaults, 40
          // attempts and a 60-second delay, and then lowers the limit to 3 so that the exhaustion
          // case needs only three replies.
          attempts = w.MaxAttempts;
          pause = w.Delay(1);
          w.MaxAttempts = 3;
        }});
    EXPECT_EQ(err ? err.Text() : "", c.want);
    EXPECT_EQ(attempts, 40);
    EXPECT_EQ(pause, std::chrono::seconds(60));
    const auto sent = Only(before + c.want_sent);
    for (size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Header("X-Prv-Target"), "CertificateManager.DescribeCertificate");
    }
    before = sent.size();
  }
  // An attempt that fails its check ends the wait at once, with nothing sent.
  errors::Error err = api().WaitUntilCertificateValidated({});
  EXPECT_EQ(testing_fakes::InvalidParamLines(err),
            Texts{kReq + "DescribeCertificateInput.CertificateQrn."});
  Only(before);
}

TEST(KJTRecords, InputsReportEveryProblemInOrder) {
  const std::string len = "ParamMinLenError: minimum field size of ";
  struct Case {
    std::string name;
    errors::Error err;
    Texts want;
  };
  // Problems come in the record's own order, not that of the setters: the request row sets its
  // tags first, yet they are reported last. An unset field is "missing", while one set to "" or 0
  // counts as present and fails its minimum instead. List positions count from zero, so the second
  // tag is Tags[1]. A QRN of exactly 20 bytes passes where 19 fails.
  const std::vector<Case> cases = {
      {"add tags: nothing set", kjt::AddTagsToCertificateInput().Validate(),
       {kReq + "AddTagsToCertificateInput.CertificateQrn.",
        kReq + "AddTagsToCertificateInput.Tags."}},
      {"add tags: QRN of 19 bytes, the second tag without a key",
       kjt::AddTagsToCertificateInput()
           .SetCertificateQrn(std::string(19, 'q'))
           .SetTags({kjt::Tag().SetKey("k"), kjt::Tag()})
           .Validate(),
       {len + "20, AddTagsToCertificateInput.CertificateQrn.",
        kReq + "AddTagsToCertificateInput.Tags[1].Key."}},
      {"request: no domain name, a bad option and a bad tag",
       kjt::RequestCertificateInput()
           .SetTags({kjt::Tag()})
           .SetDomainValidationOptions({kjt::DomainValidationOption().SetDomainName("")})
           .Validate(),
       {kReq + "RequestCertificateInput.DomainName.",
        len + "1, RequestCertificateInput.DomainValidationOptions[0].DomainName.",
        kReq + "RequestCertificateInput.DomainValidationOptions[0].ValidationDomain.",
        kReq + "RequestCertificateInput.Tags[0].Key."}},
      {"put configuration: DaysBeforeExpiry 0",
       kjt::PutAccountConfigurationInput()
           .SetIdempotencyToken("t")
           .SetExpiryEvents(kjt::ExpiryEventsConfiguration().SetDaysBeforeExpiry(0))
           .Validate(),
       {"ParamMinValueError: minimum field value of 1, "
        "PutAccountConfigurationInput.ExpiryEvents.DaysBeforeExpiry."}},
      {"export: passphrase of 3 bytes",
       kjt::ExportCertificateInput()
           .SetCertificateQrn(kQrn)
           .SetPassphrase(qev::shape::Bytes{'a', 'b', 'c'})
           .Validate(),
       {len + "4, ExportCertificateInput.Passphrase."}},
      {"update options: an empty options record passes",
       kjt::UpdateCertificateOptionsInput()
           .SetCertificateQrn(std::string(20, 'q'))
           .SetOptions(kjt::CertificateOptions())
           .Validate(),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_fakes::InvalidParamLines(c.err), c.want);
  }
  const std::string text = kjt::ExportCertificateInput()
                               .SetPassphrase(qev::shape::Bytes{'s', 'e', 'c', 'r', 'e', 't'})
                               .String();
  // Both checks are needed: the marker shows that the field is still printed, and the second that
  // its bytes do not appear beside it.
  EXPECT_NE(text.find("<sensitive>"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(KJTClient, AnInvalidInputFailsBeforeAnythingIsSent) {
  EXPECT_EQ(testing_fakes::InvalidParamLines(api().DescribeCertificate({}).second),
            Texts{kReq + "DescribeCertificateInput.CertificateQrn."});
  Only(0);
}

}  // namespace

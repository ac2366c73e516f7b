// The function-service client against the loopback HTTPS stand-in, which checks every
// request's signature: its construction and handler lists, the calls the suite makes and the
// operations whose paths or bodies are unusual (method, path, query, headers, JSON body and
// decoded output), a page walk, every service error, each waiter's acceptors, the input
// checks, and the response event stream of InvokeWithResponseStream: its decoding over the
// wire, and its lifecycle (Close while the reader is blocked or waits to hand an event over,
// destruction, a failed call) over a scripted transport whose body the test feeds.
#include "service/zephyl/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "eventstream/frames.h"
#include "eventstream/stream_options.h"
#include "fakes/sdk_logger.h"
#include "loopback/client_info.h"
#include "loopback/loopback.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "private/protocol/restjson/restjson.h"
#include "qev/qeverr/qeverr.h"
#include "service/zephyl/zephyliface/interface.h"

namespace {

namespace zp = ::zephyl;
namespace es = ::protocol::eventstream;

using testing::loopback::ErrorReply;
using testing::loopback::LoopbackProvider;
using testing::loopback::LoopbackService;
using testing::loopback::Received;
using testing::loopback::Reply;
using Names = std::vector<std::string>;

class ZephylClient : public ::testing::Test {
 protected:
  const zephyliface::ZephylAPI& api() const { return *client_; }

  // Only(n): the stand-in received exactly n requests, every one signed; the last one.
  Received Only(size_t n) {
    // The record is never reset here, so n is the count since the test began, not since the last
    // call of Only: a loop has to pass i + 1. The checks are EXPECTs because a function that
    // returns a value can't use ASSERT. With nothing received the caller gets an empty Received
    // and no access past the end.
    auto got = stand_in_.received();
    EXPECT_EQ(got.size(), n);
    for (const auto& r : got) EXPECT_EQ(r.signature_problem, "") << r.method << " " << r.target;
    return got.empty() ? Received{} : got.back();
  }

  // stand_in_: checks every request's signature for the signing name "zephyl".
  LoopbackService stand_in_{"zephyl"};
  // Without retries one call sends one request and uses up one reply, also when the reply is an
  // error. With retries a pushed error could be followed by a request that takes the reply meant
  // for the next call.
  LoopbackProvider provider_{stand_in_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<zp::Zephyl> client_ = zp::New(provider_);
};

// The length is the view's: bytes such as \x03 go in as they are, but a view made from a plain
// literal ends at its first zero byte.
qev::shape::Bytes BytesOf(std::string_view s) { return qev::shape::Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------
// Construction.

TEST_F(ZephylClient, IsMadeWithTheServiceMetadataAndTheStreamSteps) {
  testing::loopback::ExpectMadeFor([](LoopbackProvider& p) { return zp::New(p); }, "zephyl",
                                   {"zephyl", "Zephyl", "2015-03-31", "zephyl", "", ""});
  const auto& h = client_->Handlers;
  testing::loopback::ExpectRestJsonSteps(h);
  EXPECT_EQ(h.BuildStream.Names(), Names{"qevsdk.restjson.Build"});
  EXPECT_EQ(h.UnmarshalStream.Names(), Names{"qevsdk.restjson.Unmarshal"});

  // The stream's request reads only the head of the answer and starts the stream's tasks.
  auto [req, out] = client_->InvokeWithResponseStreamRequest(
      zp::InvokeWithResponseStreamInput().SetFunctionName("f"));
  // The last Send step of this request logs the response header alone, while the client's own
  // list, looked at below, still ends with LogResponse. Making the stream request must change the
  // request's copy of the handlers and not the client's, or later calls of other operations would
  // log differently.
  EXPECT_EQ(req->Handlers.Send.Names().back(), "qevsdk.client.LogResponseHeader");
  EXPECT_EQ(req->Handlers.Unmarshal.Names(),
            (Names{"qevsdk.rest.Unmarshal", "__anonymous", "__anonymous"}));
  ASSERT_NE(out->GetStream(), nullptr);
  EXPECT_EQ(out->GetStream()->Reader(), nullptr);  // built, not open
  EXPECT_EQ(h.Send.Names().back(), "qevsdk.client.LogResponse");
  EXPECT_EQ(h.Unmarshal.Names(), Names{"qevsdk.restjson.Unmarshal"});

  // The answer body of DeleteFunction is read and dropped, so its JSON step is replaced.
  // DeleteEventSourceMapping keeps the JSON step: a deletion doesn't by itself mean that the
  // answer is ignored.
  EXPECT_EQ(client_->DeleteFunctionRequest({}).first->Handlers.Unmarshal.Names(),
            Names{"qevsdk.shared.UnmarshalDiscardBody"});
  EXPECT_EQ(client_->DeleteEventSourceMappingRequest({}).first->Handlers.Unmarshal.Names(),
            Names{"qevsdk.restjson.Unmarshal"});
}

// ---------------------------------------------------------------------------------------------
// Calls: the suite's four, and the operations whose paths, queries or bodies are unusual.

TEST(InvokeWithResponseStreamEventStream, TheConstructorAppliesItsOptionsInOrder) {
  // The lambda lets the shared check call the constructor with as many options as it likes.
  testing::eventstream::ExpectConstructorAppliesOptions(
      [](auto&&... o) { return zp::NewInvokeWithResponseStreamEventStream(o...); },
      "InvokeWithResponseStreamEventStream");
}

TEST_F(ZephylClient, CallsRoundTripSigned) {
  // Each case pairs a call with the reply it will get and the exact request it must send. The
  // calls store their outputs in the variables declared ahead of the table, captured by reference,
  // and those are looked at after the whole table has run.
  struct Case {
    std::string name;
    std::function<errors::Error()> call;
    Reply reply;
    std::string request_line;  // method and target
    std::string body;
    std::string content_type;
  };
  zp::FunctionConfiguration created;
  zp::GetFunctionOutput got;
  zp::FunctionConfiguration published;
  zp::InvokeOutput invoked;
  zp::InvokeAsyncOutput queued;
  const std::string json = "application/json";

  std::vector<Case> cases = {
      {"CreateFunction",
       [&] {
         // The seven bytes of the zip field become base64 in the JSON: two groups of three and one
         // single byte, so twelve characters ending in two equals signs. The expected body has its
         // members in name order, with Publish before Role, although Publish is set last. The
         // reply's member Unknown matches no field and must be skipped without an error.
         auto [out, err] = api().CreateFunction(
             zp::CreateFunctionInput()
                 .SetCode(zp::FunctionCode().SetZipFile(BytesOf("PK\x03\x04zip")))
                 .SetFunctionName("xrb-fn-7")
                 .SetHandler("index.handler")
                 .SetRole("qrn:qev:iam::123456789012:role/r")
                 .SetRuntime("python3.12")
                 .SetPublish(true));
         created = out;
         return err;
       },
       {201, R"({"FunctionName":"xrb-fn-7","State":"Pending","MemorySize":128,"Unknown":[1]})"},
       "POST /2015-03-31/functions",
       R"({"Code":{"ZipFile":"UEsDBHppcA=="},"FunctionName":"xrb-fn-7","Handler":"index.handler",)"
       R"("Publish":true,"Role":"qrn:qev:iam::123456789012:role/r","Runtime":"python3.12"})",
       json},
      {"GetFunction",
       [&] {
         // The function name goes to the path and the qualifier to the query. Nothing is left for
         // a body, so both the body and the content type are expected to be empty.
         auto [out, err] =
             api().GetFunction(zp::GetFunctionInput().SetFunctionName("xrb-fn-7").SetQualifier("3"));
         got = out;
         return err;
       },
       {200, R"({"Configuration":{"LastUpdateStatus":"Successful","State":"Active"},)"
             R"("Concurrency":{"ReservedConcurrentExecutions":5},"Tags":{"k":"v"}})"},
       "GET /2015-03-31/functions/xrb-fn-7?Qualifier=3",
       "",
       ""},
      {"PublishVersion",
       [&] {
         // The blank and the colon must be escaped inside the path segment, giving xrb%20fn%3A7.
         // No body member is set, yet the operation still sends an empty JSON object with the JSON
         // content type.
         auto [out, err] = api().PublishVersion(zp::PublishVersionInput().SetFunctionName("xrb fn:7"));
         published = out;
         return err;
       },
       {201, R"({"Version":"3","FunctionName":"xrb-fn-7","FunctionQrn":"qrn:f:3"})"},
       "POST /2015-03-31/functions/xrb%20fn%3A7/versions",
       "{}",
       json},
      {"DeleteFunction",
       [&] {
         return api().DeleteFunction(zp::DeleteFunctionInput().SetFunctionName("xrb-fn-7")).second;
       },
       {200, R"({"read and dropped":true})"},
       "DELETE /2015-03-31/functions/xrb-fn-7",
       "",
       ""},
      {"GetLayerVersionByQrn: a fixed query joined by the input's",
       [&] {
         // The operation's own find=LayerVersion is merged with the input's Qrn. The expected
         // query is in byte order of the names, in which the capital Q comes before the small f.
         return api()
             .GetLayerVersionByQrn(zp::GetLayerVersionByQrnInput().SetQrn("qrn:l:2"))
             .second;
       },
       {200, "{}"},
       "GET /2018-10-31/layers?Qrn=qrn%3Al%3A2&find=LayerVersion",
       "",
       ""},
      {"ListProvisionedConcurrencyConfigs: a fixed query alone",
       [&] {
         // The function name goes into the path, which leaves the operation's fixed List=ALL as
         // the whole query.
         return api()
             .ListProvisionedConcurrencyConfigs(
                 zp::ListProvisionedConcurrencyConfigsInput().SetFunctionName("f"))
             .second;
       },
       {200, "{}"},
       "GET /2019-09-30/functions/f/provisioned-concurrency?List=ALL",
       "",
       ""},
      {"UntagResource: one query parameter per key",
       [&] {
         // A list in the query repeats its name, in the order of the list, and isn't joined into
         // one value. The 204 has no body, which must decode without an error.
         return api()
             .UntagResource(zp::UntagResourceInput().SetResource("qrn:r").SetTagKeys({"k1", "k2"}))
             .second;
       },
       {204, ""},
       "DELETE /2017-03-31/tags/qrn%3Ar?tagKeys=k1&tagKeys=k2",
       "",
       ""},
      {"RemovePermission: a statement id with a slash is one segment",
       [&] {
         // An unescaped slash would split the id into two path segments and name another resource;
         // as %2F it stays within one.
         return api()
             .RemovePermission(zp::RemovePermissionInput()
                                   .SetFunctionName("f")
                                   .SetStatementId("a/b")
                                   .SetRevisionId("r1"))
             .second;
       },
       {204, ""},
       "DELETE /2015-03-31/functions/f/policy/a%2Fb?RevisionId=r1",
       "",
       ""},
      {"GetAccountSettings: the final slash is kept",
       [&] { return api().GetAccountSettings().second; },
       {200, R"({"AccountLimit":{"ConcurrentExecutions":1000}})"},
       "GET /2016-08-19/account-settings/",
       "",
       ""},
      {"UpdateFunctionEventInvokeConfig: POST, an empty destination",
       [&] {
         // OnFailure is set but has no members. Set and absent differ on the wire: it must appear
         // as an empty object and not be left out. The -1 is a value like any other and must be
         // sent too.
         return api()
             .UpdateFunctionEventInvokeConfig(
                 zp::UpdateFunctionEventInvokeConfigInput()
                     .SetFunctionName("f")
                     .SetDestinationConfig(zp::DestinationConfig().SetOnFailure(zp::OnFailure()))
                     .SetMaximumRetryAttempts(-1))
             .second;
       },
       {200, "{}"},
       "POST /2019-09-25/functions/f/event-invoke-config",
       R"({"DestinationConfig":{"OnFailure":{}},"MaximumRetryAttempts":-1})",
       json},
      {"CreateAlias: routing weights by version, in byte order",
       [&] {
         // Text order puts "10" before "9", as '1' is less than '9', so the weights come out in
         // the opposite order to the one given here.
         return api()
             .CreateAlias(zp::CreateAliasInput()
                              .SetFunctionName("f")
                              .SetName("live")
                              .SetFunctionVersion("9")
                              .SetRoutingConfig(zp::AliasRoutingConfiguration()
                                                    .SetAdditionalVersionWeights(
                                                        {{"9", 0.5}, {"10", 0.25}})))
             .second;
       },
       {201, R"({"Name":"live"})"},
       "POST /2015-03-31/functions/f/aliases",
       R"({"FunctionVersion":"9","Name":"live","RoutingConfig":)"
       R"({"AdditionalVersionWeights":{"10":0.25,"9":0.5}}})",
       json},
      {"Invoke: the payload is the body both ways",
       [&] {
         // The payload is sent as it is, without base64 or a JSON wrapper, and the expected
         // content type is empty. On the way back the body fills Payload, the status fills
         // StatusCode, and two response headers fill ExecutedVersion and FunctionError.
         auto [out, err] = api().Invoke(zp::InvokeInput()
                                            .SetFunctionName("f")
                                            .SetInvocationType("RequestResponse")
                                            .SetPayload(BytesOf(R"({"a":1})")));
         invoked = out;
         return err;
       },
       {200, "result bytes", "application/octet-stream",
        {{"X-Prv-Executed-Version", "$LATEST"}, {"X-Prv-Function-Error", "Unhandled"}}},
       "POST /2015-03-31/functions/f/invocations",
       R"({"a":1})",
       ""},
      {"InvokeAsync: the stream is the body",
       [&] {
         // InvokeArgs is a reader, whose text becomes the request body. The reply has no body, so
         // the output's Status of 202 can come from the HTTP status alone.
         auto [out, err] = api().InvokeAsync(
             zp::InvokeAsyncInput().SetFunctionName("f").SetInvokeArgs(
                 std::make_shared<qev::http::StringReader>("args")));
         queued = out;
         return err;
       },
       {202, ""},
       "POST /2014-11-13/functions/f/invoke-async/",
       "args",
       ""},
  };

  // Every reply is queued first; the calls then run in order, each one answered by its own.
  const auto sent = testing::loopback::ExpectRoundTrips(stand_in_, cases);
  // Index 11 is the Invoke case, the twelfth of the table; a case added before it moves the index.
  // The size is asserted first because reading past the end would be undefined instead of a plain
  // test failure.
  ASSERT_GT(sent.size(), 11u);
  EXPECT_EQ(sent[11].Header("X-Prv-Invocation-Type"), "RequestResponse");

  EXPECT_EQ(created.FunctionName, "xrb-fn-7");
  EXPECT_EQ(created.State, "Pending");
  EXPECT_EQ(created.MemorySize, 128);
  ASSERT_TRUE(got.Configuration);
  EXPECT_EQ(got.Configuration->LastUpdateStatus, "Successful");
  ASSERT_TRUE(got.Concurrency);
  EXPECT_EQ(got.Concurrency->ReservedConcurrentExecutions, 5);
  // Code was missing from the reply, so it must stay unset and not become an empty record.
  EXPECT_FALSE(got.Code);
  EXPECT_EQ(published.Version, "3");
  EXPECT_EQ(published.FunctionQrn, "qrn:f:3");
  EXPECT_EQ(invoked.Payload, BytesOf("result bytes"));
  EXPECT_EQ(invoked.StatusCode, 200);
  EXPECT_EQ(invoked.ExecutedVersion, "$LATEST");
  EXPECT_EQ(invoked.FunctionError, "Unhandled");
  EXPECT_EQ(queued.Status, 202);
}

// ---------------------------------------------------------------------------------------------
// Paging.

TEST_F(ZephylClient, PagesWalkFromCopiesOfTheInput) {
  // Three pages that exercise the marker: the first has a blank in it, the second comes before the
  // list in the JSON, and the third is empty. An empty marker counts as none, so the walk must
  // stop there and not send a fourth request.
  stand_in_.Push({200, R"({"Functions":[{"FunctionName":"a"}],"NextMarker":"m 1"})"});
  stand_in_.Push({200, R"({"NextMarker":"m2","Functions":[{"FunctionName":"b"}]})"});
  stand_in_.Push({200, R"({"Functions":[{"FunctionName":"c"}],"NextMarker":""})"});
  zp::ListFunctionsInput in;
  in.SetMarker("start").SetMaxItems(2).SetFunctionVersion("ALL");
  // The printed input stands for its state before the walk and is compared again afterwards.
  const std::string before = in.String();
  Names names;
  std::vector<bool> last;
  errors::Error err = api().ListFunctionsPages(in, [&](zp::ListFunctionsOutput* page, bool is_last) {
    // Functions is dereferenced without a test, which holds because each of the three replies has
    // the list.
    for (const auto& f : *page->Functions) names.push_back(f.FunctionName.value_or("?"));
    last.push_back(is_last);
    // Returning true lets the walk go on to the next page.
    return true;
  });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(names, (Names{"a", "b", "c"}));
  EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(in.String(), before);  // the caller's input, its marker included, is never changed
  auto sent = stand_in_.received();
  ASSERT_EQ(sent.size(), 3u);
  const std::string path = "/2015-03-31/functions/?FunctionVersion=ALL&";
  // The marker alone changes from page to page: the caller's start, then "m 1" escaped as m%201,
  // then m2. FunctionVersion and MaxItems are carried along from the input.
  EXPECT_EQ(sent[0].target, path + "Marker=start&MaxItems=2");
  EXPECT_EQ(sent[1].target, path + "Marker=m%201&MaxItems=2");
  EXPECT_EQ(sent[2].target, path + "Marker=m2&MaxItems=2");
  Only(3);
}

// ---------------------------------------------------------------------------------------------
// Service errors.

TEST_F(ZephylClient, EveryErrorCodeDecodesIntoItsRecord) {
  struct Case {
    const char* code;
    bool (*is)(const errors::Error&);
  };
// The macro makes the code string and the record type from one token, so the two can't drift
// apart. The lambda captures nothing and therefore converts to the plain function pointer in Case.
#define ZEPHYL_CASE(X) {#X, [](const errors::Error& e) { return e.As<zp::X>() != nullptr; }}
  const Case cases[] = {
      ZEPHYL_CASE(CodeSigningConfigNotFoundException),  ZEPHYL_CASE(CodeStorageExceededException),
      ZEPHYL_CASE(CodeVerificationFailedException),     ZEPHYL_CASE(ENILimitReachedException),
      ZEPHYL_CASE(FrostwakeException),                  ZEPHYL_CASE(FrostwakeNotReadyException),
      ZEPHYL_CASE(FrostwakeTimeoutException),           ZEPHYL_CASE(InvalidCodeSignatureException),
      ZEPHYL_CASE(InvalidParameterValueException),      ZEPHYL_CASE(InvalidRequestContentException),
      ZEPHYL_CASE(InvalidRuntimeException),             ZEPHYL_CASE(InvalidSecurityGroupIDException),
      ZEPHYL_CASE(InvalidSubnetIDException),            ZEPHYL_CASE(InvalidZipFileException),
      ZEPHYL_CASE(JQWIOException),                      ZEPHYL_CASE(JQWMountConnectivityException),
      ZEPHYL_CASE(JQWMountFailureException),            ZEPHYL_CASE(JQWMountTimeoutException),
      ZEPHYL_CASE(KMSAccessDeniedException),            ZEPHYL_CASE(KMSDisabledException),
      ZEPHYL_CASE(KMSInvalidStateException),            ZEPHYL_CASE(KMSNotFoundException),
      ZEPHYL_CASE(PolicyLengthExceededException),       ZEPHYL_CASE(PreconditionFailedException),
      ZEPHYL_CASE(ProvisionedConcurrencyConfigNotFoundException),
      ZEPHYL_CASE(RecursiveInvocationException),        ZEPHYL_CASE(RequestTooLargeException),
      ZEPHYL_CASE(ResourceConflictException),           ZEPHYL_CASE(ResourceInUseException),
      ZEPHYL_CASE(ResourceNotFoundException),           ZEPHYL_CASE(ResourceNotReadyException),
      ZEPHYL_CASE(ServiceException),                    ZEPHYL_CASE(SubnetIPAddressLimitReachedException),
      ZEPHYL_CASE(TooManyRequestsException),            ZEPHYL_CASE(UnsupportedMediaTypeException),
      ZEPHYL_CASE(VQ7AccessDeniedException),            ZEPHYL_CASE(VQ7ThrottledException),
      ZEPHYL_CASE(VQ7UnexpectedException),
  };
#undef ZEPHYL_CASE
  // Ties the table to the client's map from code to record: an exception added there without a
  // line here fails at this point, before the loop.
  ASSERT_EQ(std::size(cases), zp::kExceptionFromCode.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.code);
    // Both spellings of the message key fill Message_, whichever the record declares.
    stand_in_.Push(ErrorReply(400, c.code, i % 2 ? R"({"message":"m","Type":"User"})"
                                                  : R"({"Message":"m","Type":"User"})"));
    errors::Error err = api().GetFunction(zp::GetFunctionInput().SetFunctionName("f")).second;
    EXPECT_TRUE(c.is(err)) << err.Text();
    // The common base gives code, message and status whichever record was made, while c.is has
    // tested the exact type.
    auto* x = err.As<protocol::ServiceException>();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Code(), c.code);
    EXPECT_EQ(x->Message(), "m");
    EXPECT_EQ(x->StatusCode(), 400);
    const std::string rid = "rid-" + std::to_string(i + 1);
    EXPECT_EQ(x->RequestID(), rid);
    EXPECT_FALSE(x->OrigErr());
    // The printed error is the code and the message, then the record itself with its response
    // metadata first and Type, taken from the body, at the end.
    EXPECT_TRUE(err.Text().starts_with(std::string(c.code) +
                                       ": m\n{\n  RespMetadata: {\n    StatusCode: 400,\n"
                                       "    RequestID: \"" + rid + "\"\n  },\n"))
        << err.Text();
    EXPECT_TRUE(err.Text().ends_with("  Type: \"User\"\n}")) << err.Text();
  }
}

TEST_F(ZephylClient, ErrorsWithFurtherMembersAndUnknownCodes) {
  // The four replies are queued before the first call and answer the four calls in this order, so
  // a call and its reply have to be moved together. This first one names its code in a response
  // header; the fourth does so in the body's __type.
  stand_in_.Push(Reply{.status = 429,
                       .body = R"({"message":"slow down","Reason":"CallerRateLimitExceeded"})",
                       .headers = {{"X-Prvo-Errortype", "TooManyRequestsException"},
                                   {"Retry-After", "5"}}});
  stand_in_.Push(ErrorReply(500, "VQ7UnexpectedException", R"({"VQ7ErrorCode":"E42"})"));
  stand_in_.Push(ErrorReply(400, "resourcenotfoundexception", R"({"message":"no"})"));
  // The code sits between the # and the colon: from ns.zephyl#ResourceConflictException:more the
  // part ResourceConflictException has to remain. Without cutting both ends the lookup would find
  // no record.
  stand_in_.Push(Reply{.status = 409,
                       .body = R"({"__type":"ns.zephyl#ResourceConflictException:more"})",
                       .headers = {}});

  errors::Error throttled = api().GetFunction(zp::GetFunctionInput().SetFunctionName("f")).second;
  auto* t = throttled.As<zp::TooManyRequestsException>();
  ASSERT_NE(t, nullptr) << throttled.Text();
  // RetryAfterSeconds comes from the Retry-After header and stays text, while Reason comes from
  // the body: one record is filled from both places.
  EXPECT_EQ(t->RetryAfterSeconds, "5");
  EXPECT_EQ(t->Reason, "CallerRateLimitExceeded");
  EXPECT_EQ(t->Message_, "slow down");

  errors::Error unexpected = api().GetFunction(zp::GetFunctionInput().SetFunctionName("f")).second;
  auto* u = unexpected.As<zp::VQ7UnexpectedException>();
  ASSERT_NE(u, nullptr) << unexpected.Text();
  EXPECT_EQ(u->VQ7ErrorCode, "E42");
  // The body had no message in either spelling, so the field stays unset rather than becoming an
  // empty string.
  EXPECT_FALSE(u->Message_);

  // A code in another letter case is no code of the table.
  errors::Error other = api().GetFunction(zp::GetFunctionInput().SetFunctionName("f")).second;
  EXPECT_EQ(other.As<protocol::ServiceException>(), nullptr);
  // An unlisted code falls back to a general request failure that still carries code, status and
  // request id. rid-3 marks the third request of this test.
  auto* f = other.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr) << other.Text();
  EXPECT_EQ(f->Code(), "resourcenotfoundexception");
  EXPECT_EQ(other.Text(), "resourcenotfoundexception: no\n\tstatus code: 400, request id: rid-3");

  errors::Error conflict = api().GetFunction(zp::GetFunctionInput().SetFunctionName("f")).second;
  EXPECT_NE(conflict.As<zp::ResourceConflictException>(), nullptr) << conflict.Text();
  Only(4);
}

// ---------------------------------------------------------------------------------------------
// Waiters.

TEST_F(ZephylClient, EachWaiterFollowsItsAcceptors) {
  // A waiter case lists the replies to be polled and the outcome. attempts and pause are the
  // waiter's built-in limits, which an option reads out, so the table checks them without using
  // them up. want holds the full error text.
  struct Case {
    std::string name;
    std::function<errors::Error(const std::vector<qev::request::WaiterOption>&)> wait;
    int attempts;            // the waiter's own
    std::chrono::seconds pause;
    std::vector<Reply> replies;
    std::string target;      // of every request
    std::string want;        // the error's text ("" for none)
  };
  const zp::GetFunctionConfigurationInput config_in =
      zp::GetFunctionConfigurationInput().SetFunctionName("f");
  const zp::GetFunctionInput fn_in = zp::GetFunctionInput().SetFunctionName("f");
  const auto ctx = qev::Context::Background();
  // The first text is the result when an acceptor recognises a final bad state, the second what is
  // left when the attempts run out without a decision.
  const std::string failed = "ResourceNotReady: failed waiting for successful resource state";
  const std::string exceeded = "ResourceNotReady: exceeded wait attempts";
  const std::string config_path = "/2015-03-31/functions/f/configuration";
  const std::string fn_path = "/2015-03-31/functions/f";
  using O = const std::vector<qev::request::WaiterOption>&;
  std::vector<Case> cases = {
      {"FunctionActive: Pending, then Active",
       [&](O o) { return api().WaitUntilFunctionActiveWithContext(ctx, config_in, o); }, 60,
       std::chrono::seconds(5), {{200, R"({"State":"Pending"})"}, {200, R"({"State":"Active"})"}},
       config_path, ""},
      {"FunctionActive: Failed",
       [&](O o) { return api().WaitUntilFunctionActiveWithContext(ctx, config_in, o); }, 60,
       std::chrono::seconds(5), {{200, R"({"State":"Failed"})"}}, config_path, failed},
      {"FunctionActiveV2: Configuration.State",
       [&](O o) { return api().WaitUntilFunctionActiveV2WithContext(ctx, fn_in, o); }, 300,
       std::chrono::seconds(1),
       {{200, R"({"Configuration":{"State":"Pending"}})"},
        {200, R"({"Configuration":{"State":"Failed"}})"}},
       fn_path, failed},
      {"FunctionExists: not found twice, then there",
       [&](O o) { return api().WaitUntilFunctionExistsWithContext(ctx, fn_in, o); }, 20,
       std::chrono::seconds(1),
       {ErrorReply(404, "ResourceNotFoundException"), ErrorReply(404, "ResourceNotFoundException"),
        {200, "{}"}},
       fn_path, ""},
      {"FunctionExists: an error no acceptor names uses up the attempts",
       [&](O o) {
         // The option passed in comes first in the list, so it still sees the built-in 20
         // attempts; the one added after it lowers the limit to 2. Two error replies are then
         // enough. The rid-10 in the expected text counts the requests of the earlier cases too: 2
         // + 1 + 2 + 3 make 8, and this case sends numbers 9 and 10.
         std::vector<qev::request::WaiterOption> more = o;
         more.push_back([](qev::request::Waiter& w) { w.MaxAttempts = 2; });
         return api().WaitUntilFunctionExistsWithContext(ctx, fn_in, more);
       },
       20, std::chrono::seconds(1),
       {ErrorReply(403, "VQ7AccessDeniedException"), ErrorReply(403, "VQ7AccessDeniedException")},
       fn_path,
       exceeded + "\ncaused by: VQ7AccessDeniedException: \n{\n  RespMetadata: {\n"
                  "    StatusCode: 403,\n    RequestID: \"rid-10\"\n  }\n}"},
      {"FunctionExists: an attempt that fails its check ends the wait, nothing sent",
       [&](O o) { return api().WaitUntilFunctionExistsWithContext(ctx, {}, o); }, 20,
       std::chrono::seconds(1), {}, fn_path,
       "InvalidParameter: 1 validation error(s) found.\n"
       "- missing required field, GetFunctionInput.FunctionName.\n"},
      {"FunctionUpdated: InProgress, then Successful",
       [&](O o) { return api().WaitUntilFunctionUpdatedWithContext(ctx, config_in, o); }, 60,
       std::chrono::seconds(5),
       {{200, R"({"LastUpdateStatus":"InProgress"})"}, {200, R"({"LastUpdateStatus":"Successful"})"}},
       config_path, ""},
      {"FunctionUpdatedV2: no Configuration matches nothing",
       [&](O o) { return api().WaitUntilFunctionUpdatedV2WithContext(ctx, fn_in, o); }, 300,
       std::chrono::seconds(1),
       {{200, "{}"}, {200, R"({"Configuration":{"LastUpdateStatus":"Successful"}})"}}, fn_path, ""},
      {"PublishedVersionActive: Active at once",
       [&](O o) {
         // A copy takes the qualifier, since config_in is shared with other cases.
         return api().WaitUntilPublishedVersionActiveWithContext(
             ctx, zp::GetFunctionConfigurationInput(config_in).SetQualifier("3"), o);
       },
       312, std::chrono::seconds(5), {{200, R"({"State":"Active"})"}}, config_path + "?Qualifier=3",
       ""},
  };

  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Reply& r : c.replies) stand_in_.Push(r);
    int attempts = 0;
    std::chrono::nanoseconds pause{0};
    // An option sees the waiter as its table made it.
    errors::Error err = c.wait({[&](qev::request::Waiter& w) {
      // Both numbers are copied out here and compared once the wait has ended. Delay(1) is the
      // pause for attempt 1.
      attempts = w.MaxAttempts;
      pause = w.Delay(1);
    }});
    EXPECT_EQ(err ? err.Text() : "", c.want);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(pause, c.pause);
    auto sent = stand_in_.received();
    // One request per reply, no more and no fewer: one too many would mean that the waiter went on
    // past a deciding answer.
    ASSERT_EQ(sent.size(), before + c.replies.size());
    for (size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].target, c.target);
      EXPECT_NE(sent[i].Header("User-Agent").find("Waiter"), std::string::npos);
    }
    before = sent.size();
  }
  Only(before);
}

// ---------------------------------------------------------------------------------------------
// Input checks and tags.

TEST(ZephylRecords, InputsReportEveryProblemInOrder) {
  // The errors are computed while the table is being built, and the loop just compares texts. Each
  // text is compared whole, so the order of the problems counts as much as their number.
  struct Case {
    std::string name;
    errors::Error err;
    std::string want;  // "" when valid
  };
  // Has the three required fields and nothing else, with an empty Code record. The cases that use
  // it work on copies, and one of them checks that it is valid as it stands.
  const zp::CreateFunctionInput base = zp::CreateFunctionInput()
                                           .SetCode(zp::FunctionCode())
                                           .SetFunctionName("f")
                                           .SetRole("r");
  const zp::CreateEventSourceMappingInput mapping =
      zp::CreateEventSourceMappingInput().SetFunctionName("f");
  // Several bad values lie just beyond their limits: 511 against 512, 127 against 128, 0 against
  // 1, and a bucket name of two characters against three. Problems of the input's own fields come
  // first and those of nested records after them, whatever the order of the setters. List elements
  // carry their index, counted from 0: the second FileSystemConfig, which lacks a mount path, is
  // reported as [1]. An unset optional field passes where an empty one fails, as the two
  // SourceAccessConfigurations show.
  const Case cases[] = {
      {"CreateFunctionInput, empty", zp::CreateFunctionInput().Validate(),
       "InvalidParameter: 3 validation error(s) found.\n"
       "- missing required field, CreateFunctionInput.Code.\n"
       "- missing required field, CreateFunctionInput.FunctionName.\n"
       "- missing required field, CreateFunctionInput.Role.\n"},
      {"CreateFunctionInput, own checks before the nested ones",
       zp::CreateFunctionInput(base)
           .SetCode(zp::FunctionCode().SetZ5Bucket("ab"))
           .SetFileSystemConfigs({zp::FileSystemConfig().SetQrn("q").SetLocalMountPath("/mnt"),
                                  zp::FileSystemConfig().SetQrn("q")})
           .SetEphemeralStorage(zp::EphemeralStorage().SetSize(511))
           .SetArchitectures(std::vector<std::string>{})
           .SetMemorySize(127)
           .SetTimeout(0)
           .Validate(),
       "InvalidParameter: 6 validation error(s) found.\n"
       "- minimum field size of 1, CreateFunctionInput.Architectures.\n"
       "- minimum field value of 128, CreateFunctionInput.MemorySize.\n"
       "- minimum field value of 1, CreateFunctionInput.Timeout.\n"
       "- minimum field size of 3, CreateFunctionInput.Code.Z5Bucket.\n"
       "- minimum field value of 512, CreateFunctionInput.EphemeralStorage.Size.\n"
       "- missing required field, CreateFunctionInput.FileSystemConfigs[1].LocalMountPath.\n"},
      {"CreateFunctionInput, the suite's", zp::CreateFunctionInput(base).Validate(), ""},
      {"CreateEventSourceMappingInput, -1 passes the two limits",
       zp::CreateEventSourceMappingInput(mapping)
           .SetMaximumRecordAgeInSeconds(-1)
           .SetMaximumRetryAttempts(-1)
           .Validate(),
       ""},
      {"CreateEventSourceMappingInput, -2 fails both",
       zp::CreateEventSourceMappingInput(mapping)
           .SetMaximumRecordAgeInSeconds(-2)
           .SetMaximumRetryAttempts(-2)
           .SetScalingConfig(zp::ScalingConfig().SetMaximumConcurrency(1))
           .SetSourceAccessConfigurations({zp::SourceAccessConfiguration(),
                                           zp::SourceAccessConfiguration().SetURI("")})
           .Validate(),
       "InvalidParameter: 4 validation error(s) found.\n"
       "- minimum field value of -1, CreateEventSourceMappingInput.MaximumRecordAgeInSeconds.\n"
       "- minimum field value of -1, CreateEventSourceMappingInput.MaximumRetryAttempts.\n"
       "- minimum field value of 2, CreateEventSourceMappingInput.ScalingConfig.MaximumConcurrency.\n"
       "- minimum field size of 1, "
       "CreateEventSourceMappingInput.SourceAccessConfigurations[1].URI.\n"},
      {"UpdateEventSourceMappingInput, the two limits and the label",
       zp::UpdateEventSourceMappingInput().SetMaximumRetryAttempts(-5).Validate(),
       "InvalidParameter: 2 validation error(s) found.\n"
       "- minimum field value of -1, UpdateEventSourceMappingInput.MaximumRetryAttempts.\n"
       "- missing required field, UpdateEventSourceMappingInput.UUID.\n"},
      {"TagResourceInput, a label without a minimum of its own",
       zp::TagResourceInput().SetResource("").Validate(),
       "InvalidParameter: 2 validation error(s) found.\n"
       "- minimum field size of 1, TagResourceInput.Resource.\n"
       "- missing required field, TagResourceInput.Tags.\n"},
      {"UpdateCodeSigningConfigInput, the label before the nested list",
       zp::UpdateCodeSigningConfigInput()
           .SetAllowedPublishers(zp::AllowedPublishers().SetSigningProfileVersionQrns(
               std::vector<std::string>{}))
           .SetCodeSigningConfigQrn("")
           .Validate(),
       "InvalidParameter: 2 validation error(s) found.\n"
       "- minimum field size of 1, UpdateCodeSigningConfigInput.CodeSigningConfigQrn.\n"
       "- minimum field size of 1, "
       "UpdateCodeSigningConfigInput.AllowedPublishers.SigningProfileVersionQrns.\n"},
      {"InvokeAsyncInput, the stream is required", zp::InvokeAsyncInput().SetFunctionName("f").Validate(),
       "InvalidParameter: 1 validation error(s) found.\n"
       "- missing required field, InvokeAsyncInput.InvokeArgs.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err ? c.err.Text() : "", c.want);
  }
}

TEST(ZephylRecords, TagsOnlyWhatTheServiceDeclares) {
  // The limits' minimum of -1 is Validate's own, not a tag; a label's derived minimum likewise
  // shows as the label's tag only where the service declares it.
  const auto& mapping = zp::CreateEventSourceMappingInput::kShape;
  EXPECT_EQ(qev::shape::Tag(*mapping.Find("MaximumRecordAgeInSeconds"), "min"), "");
  // BatchSize has a declared minimum and shows it as text; a tag that isn't there reads as an
  // empty string.
  EXPECT_EQ(qev::shape::Tag(*mapping.Find("BatchSize"), "min"), "1");
  EXPECT_EQ(qev::shape::RecordTag(zp::InvokeAsyncInput::kShape, "deprecated"), "true");
  EXPECT_EQ(qev::shape::RecordTag(zp::InvokeAsyncOutput::kShape, "deprecated"), "true");
  // InvokeInput is the counter-example: a record that isn't deprecated has no such tag.
  EXPECT_EQ(qev::shape::RecordTag(zp::InvokeInput::kShape, "deprecated"), "");
  // The event stream is no wire member: not printed.
  zp::InvokeWithResponseStreamOutput out;
  out.SetStatusCode(200);
  EXPECT_EQ(out.String(), "{\n  StatusCode: 200\n}");
  // The placeholder takes the place of the payload, so a printed input doesn't show the bytes.
  EXPECT_EQ(zp::InvokeInput().SetPayload(BytesOf("secret")).String(),
            "{\n  Payload: <sensitive>\n}");
}

TEST_F(ZephylClient, InvokeAsyncLogsItsDeprecationEachTimeItsRequestIsBuilt) {
  auto logger = std::make_shared<testing_fakes::LinesLogger>();
  auto client = zp::New(provider_, {qev::Config().WithLogger(logger)});
  // One reply is enough: the first call below builds a request without sending it, the second is
  // stopped by the missing function name, and the third is the one that goes out.
  stand_in_.Push({202, ""});
  (void)client->InvokeAsyncRequest({});
  (void)client->InvokeAsync({});  // fails its check; still built
  (void)client->InvokeAsyncWithContext(
      qev::Context::Background(),
      zp::InvokeAsyncInput().SetFunctionName("f").SetInvokeArgs(
          std::make_shared<qev::http::StringReader>("a")));
  // Names(3, text) is the vector constructor that repeats one line three times, once for each
  // request built, sent or not.
  EXPECT_EQ(logger->Starting("This operation"),
            (Names(3, "This operation, InvokeAsync, has been deprecated")));
  (void)client->Invoke({});
  // Invoke has no such notice, so the count stays at 3.
  EXPECT_EQ(logger->Starting("This operation").size(), 3u);
  Only(1);
}

// ---------------------------------------------------------------------------------------------
// The response event stream.

std::string EventFrame(std::string_view type, std::string_view payload) {
  // The two headers sort an event frame for the reader: message-type says that it is an event,
  // event-type says which one.
  es::Headers h;
  h.Set(":message-type", es::StringValue{"event"});
  h.Set(":event-type", es::StringValue{std::string(type)});
  return testing::eventstream::Frame(h, payload);
}

// For frames that EventFrame can't make, such as errors, exceptions and unknown message types. The
// caller gives the headers; the payload is empty.
std::string MessageFrame(std::vector<std::pair<std::string, std::string>> headers) {
  es::Headers h;
  for (auto& [k, v] : headers) h.Set(k, es::StringValue{v});
  return testing::eventstream::Frame(h, "");
}

// Describe: an event as text: "chunk:<bytes>", "complete:<code>|<details>|<log>",
// "unknown:<type>:<payload>".
std::string Describe(const zp::InvokeWithResponseStreamResponseEventEvent& ev) {
  if (const auto* c = ev.As<zp::InvokeResponseStreamUpdate>()) {
    // An absent payload is described like an empty one. The same goes for the absent texts below,
    // which is why a bare completion reads "complete:||".
    const auto& b = c->Payload.value_or(qev::shape::Bytes{});
    return "chunk:" + std::string(b.begin(), b.end());
  }
  if (const auto* c = ev.As<zp::InvokeWithResponseStreamCompleteEvent>()) {
    return "complete:" + c->ErrorCode.value_or("") + "|" + c->ErrorDetails.value_or("") + "|" +
           c->LogResult.value_or("");
  }
  if (const auto* u = ev.As<zp::InvokeWithResponseStreamResponseEventUnknownEvent>()) {
    return "unknown:" + u->Type + ":" + std::string(u->Message.PayloadView());
  }
  // No known kind matched. The tests expect no such text, so it shows up as a difference.
  return "?";
}

// Drain: every event until the queue closes.
Names Drain(const zp::InvokeWithResponseStreamEventStream& stream) {
  // Next blocks until there is an event and gives null at the end, so a stream that never ended
  // would hang the loop below.
  std::vector<std::shared_ptr<zp::InvokeWithResponseStreamResponseEventEvent>> events;
  while (auto ev = stream.Events().Next()) events.push_back(std::move(ev));
  Names out;  // described once all are read: a chunk's bytes outlive the later frames
  for (const auto& ev : events) out.push_back(Describe(*ev));
  return out;
}

TEST_F(ZephylClient, TheStreamDecodesEveryKindOfFrame) {
  // A valid frame that goes around the odd ones: before a failure it shows that earlier events are
  // still delivered, after an error frame that later ones are not.
  const std::string chunk_a = EventFrame("PayloadChunk", "a");
  std::string corrupt = EventFrame("PayloadChunk", "b");
  // A frame ends with a four-byte checksum. Before it lies the one-byte payload at size - 5, so
  // size - 6 is the last byte of the headers. The lengths at the front stay intact, and the damage
  // is found by the checksum over the whole message.
  corrupt[corrupt.size() - 6] ^= 0x20;  // a header byte, so the message checksum fails
  // Cut in half, this frame announces more bytes than follow, which must read as a broken stream
  // and not as a quiet end.
  const std::string second = EventFrame("PayloadChunk", "the second frame");
  struct Case {
    std::string name;
    std::string body;
    Names want;
    std::string want_err;  // the stream's error text
  };
  // Two ends have to be told apart. A body that stops between frames, even one with no frame at
  // all, ends without an error; one that stops inside a frame gives "unexpected EOF". Unknown
  // event types are still delivered, with their payload, while unknown message types are passed
  // over. For the exception frame the expected text is the decoder's own complaint that Bad maps
  // to no error type.
  const Case cases[] = {
      {"two chunks and the completion",
       EventFrame("PayloadChunk", "hello ") + EventFrame("PayloadChunk", "world") +
           EventFrame("InvokeComplete", R"({"LogResult":"bG9n","Other":1})"),
       {"chunk:hello ", "chunk:world", "complete:||bG9n"},
       ""},
      {"an unknown event type", EventFrame("Progress", R"({"pct":5})") + chunk_a,
       {R"(unknown:Progress:{"pct":5})", "chunk:a"}, ""},
      {"an unknown message type is skipped",
       MessageFrame({{":message-type", "ping"}}) + chunk_a, {"chunk:a"}, ""},
      {"an error frame",
       chunk_a + MessageFrame({{":message-type", "error"},
                               {":error-code", "Boom"},
                               {":error-message", "it broke"}}) + chunk_a,
       {"chunk:a"}, "Boom: it broke"},
      {"an exception frame",
       MessageFrame({{":message-type", "exception"}, {":exception-type", "Bad"}}),
       {},
       "SerializationError: event stream exception Bad mapped to non-error "
       "service::support::Event, {}"},
      {"a bad checksum", chunk_a + corrupt, {"chunk:a"}, "message checksum mismatch"},
      {"cut mid-frame", chunk_a + second.substr(0, second.size() / 2), {"chunk:a"},
       "unexpected EOF"},
      {"no frame at all", "", {}, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    stand_in_.Push(Reply{.status = 200, .body = c.body,
                         .content_type = "application/vnd.prv.eventstream",
                         .headers = {{"X-Prv-Executed-Version", "$LATEST"}}});
    auto [out, err] = api().InvokeWithResponseStream(
        zp::InvokeWithResponseStreamInput().SetFunctionName("f").SetPayload(BytesOf("{}")));
    ASSERT_FALSE(err) << err.Text();
    // Status and headers are decoded by the time the call returns, so they can be checked before
    // an event has been taken.
    EXPECT_EQ(out.StatusCode, 200);
    EXPECT_EQ(out.ExecutedVersion, "$LATEST");
    EXPECT_EQ(out.ResponseStreamContentType, "application/vnd.prv.eventstream");
    const auto& stream = out.GetStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(stream->Reader(), nullptr);
    // Drained before Err is asked, because the outcome is settled once the reader has reached the
    // end of the frames.
    EXPECT_EQ(Drain(*stream), c.want);
    errors::Error serr = stream->Err();
    EXPECT_EQ(serr ? serr.Text() : "", c.want_err);
    // The frame's code and message must be available as separate values too, not just within the
    // text.
    if (c.name == "an error frame") {
      auto* e = serr.As<qev::qeverr::Error>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Code(), "Boom");
      EXPECT_EQ(e->Message(), "it broke");
    }
    // Close after the end reports the same outcome as Err: it neither hides a failure nor adds
    // one.
    EXPECT_EQ(stream->Close().Text(), serr.Text());
    // The request counts add up over the table, hence i + 1.
    const Received r = Only(i + 1);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/2021-11-15/functions/f/response-streaming-invocations");
    EXPECT_EQ(r.body, "{}");
  }
}

TEST_F(ZephylClient, TheStreamReadsEventsAsTheyArriveOverTheWire) {
  // The stand-in sends the first event and holds the rest back until the client has read it.
  std::promise<void> first_read;
  // A shared future can be copied into the reply's callback, which waits on it while this thread
  // reads the first event.
  std::shared_future<void> read = first_read.get_future().share();
  // Written by the callback and read at the end of the test, after the stream has been drained. It
  // stays false if the client wants the whole answer before it gives out an event: then Next can't
  // return until the callback has waited its 10 seconds in vain.
  bool released_by_reader = false;
  stand_in_.Push(Reply{.status = 200, .body = EventFrame("PayloadChunk", "first"),
                       .content_type = "application/vnd.prv.eventstream",
                       .stream = [&, read](httplib::DataSink& sink) {
                         released_by_reader =
                             read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
                         const std::string rest = EventFrame("PayloadChunk", "second") +
                                                  EventFrame("InvokeComplete", "{}");
                         sink.write(rest.data(), rest.size());
                       }});
  auto [out, err] =
      api().InvokeWithResponseStream(zp::InvokeWithResponseStreamInput().SetFunctionName("f"));
  ASSERT_FALSE(err) << err.Text();
  const auto& stream = out.GetStream();
  auto ev = stream->Events().Next();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(Describe(*ev), "chunk:first");
  first_read.set_value();
  EXPECT_EQ(Drain(*stream), (Names{"chunk:second", "complete:||"}));
  EXPECT_FALSE(stream->Err());
  EXPECT_TRUE(released_by_reader) << "the first event came only with the rest";
  Only(1);
}

TEST_F(ZephylClient, CloseEndsAReadBlockedOnTheWire) {
  // The stand-in sends one event and then nothing, until the test lets it end.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  stand_in_.Push(Reply{.status = 200, .body = EventFrame("PayloadChunk", "first"),
                       .content_type = "application/vnd.prv.eventstream",
                       .stream = [released](httplib::DataSink&) {
                         released.wait_for(std::chrono::seconds(20));
                       }});
  const auto start = std::chrono::steady_clock::now();
  auto [out, err] =
      api().InvokeWithResponseStream(zp::InvokeWithResponseStreamInput().SetFunctionName("f"));
  ASSERT_FALSE(err) << err.Text();
  const auto& stream = out.GetStream();
  ASSERT_NE(stream->Events().Next(), nullptr);
  // The reader is now blocked in a read of the open connection.
  std::thread closer([&] { EXPECT_FALSE(stream->Close()); });
  // Next waits on this thread while closer calls Close on another. It must come back with null,
  // whichever of the two gets there first.
  EXPECT_EQ(stream->Events().Next(), nullptr);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(stream->Err());
  // Frees the callback now; otherwise it would sit out its 20 seconds.
  release.set_value();
  Only(1);
}

TEST_F(ZephylClient, AFailedCallsStreamIsSafeToUse) {
  stand_in_.Push(ErrorReply(404, "ResourceNotFoundException", R"({"Message":"no such function"})"));
  auto [out, err] =
      api().InvokeWithResponseStream(zp::InvokeWithResponseStreamInput().SetFunctionName("f"));
  ASSERT_NE(err.As<zp::ResourceNotFoundException>(), nullptr) << err.Text();
  const auto& stream = out.GetStream();
  // The output of a failed call still carries a stream object, which callers may use without
  // asking first: its queue is closed, it has no reader, and Err and Close both return the call's
  // error.
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->Events().Closed());
  EXPECT_EQ(stream->Events().Next(), nullptr);
  EXPECT_EQ(stream->Reader(), nullptr);
  EXPECT_NE(stream->Err().As<zp::ResourceNotFoundException>(), nullptr);
  EXPECT_NE(stream->Close().As<zp::ResourceNotFoundException>(), nullptr);

  // A call that fails its check is sent nowhere and closes its stream the same way.
  auto [out2, err2] = api().InvokeWithResponseStream({});
  // The missing function name is found before sending, so Only(1) at the end still counts the
  // first call alone.
  EXPECT_EQ(err2.Text(), "InvalidParameter: 1 validation error(s) found.\n"
                         "- missing required field, InvokeWithResponseStreamInput.FunctionName.\n");
  EXPECT_EQ(out2.GetStream()->Events().Next(), nullptr);
  EXPECT_EQ(out2.GetStream()->Err().Text(), err2.Text());
  Only(1);
}

TEST_F(ZephylClient, TheDebugDumpReadsOnlyTheAnswerHead) {
  struct Case {
    qev::LogLevelType level;
    bool frames_logged;
  };
  // The word hello is what the loop looks for: it must reach the caller as an event and not appear
  // in the response dump.
  const std::string body = EventFrame("PayloadChunk", "hello");
  // Even the HTTP body level must not print the body of a stream: dumping it would mean reading
  // the answer to its end before the first event. Frames are logged at the event stream level
  // instead.
  for (const Case& c : {Case{qev::LogDebug, false}, Case{qev::LogDebugWithEventStreamBody, true},
                        Case{qev::LogDebugWithHTTPBody, false}}) {
    SCOPED_TRACE(c.frames_logged);
    auto logger = std::make_shared<testing_fakes::LinesLogger>();
    // Each level gets a client and a logger of its own, so nothing carries over from the pass
    // before and the count of dumps is exact.
    auto client = zp::New(provider_, {qev::Config().WithLogger(logger).WithLogLevel(c.level)});
    stand_in_.Push(Reply{.status = 200, .body = body});
    auto [out, err] =
        client->InvokeWithResponseStream(zp::InvokeWithResponseStreamInput().SetFunctionName("f"));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Drain(*out.GetStream()), Names{"chunk:hello"});
    const auto dumps = logger->Starting("DEBUG: Response zephyl/InvokeWithResponseStream Details:");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].find("hello"), std::string::npos) << dumps[0];
    bool frame_logged = false;
    for (const auto& l : logger->lines) frame_logged |= l.find("Decoded message:") != std::string::npos;
    EXPECT_EQ(frame_logged, c.frames_logged);
  }
}

TEST_F(ZephylClient, EventsMarshalAndUnmarshalBackAlike) {
  // JsonMarshaler: the JSON body of the record, as the stream's writer would make it.
  class JsonMarshaler : public protocol::PayloadMarshaler {
   public:
    // The record's shape names the type for the JSON builder, so this one method serves different
    // events. With fail set it reports an error, as for a payload that can't be written.
    errors::Error MarshalPayload(std::string& out, qev::request::Record rec) const override {
      if (fail) return errors::New("no room");
      return protocol::json::jsonutil::BuildJSONTo(out, {rec.Shape()->type, rec.Get()});
    }
    bool fail = false;
  } marshaler;
  // The way back uses the REST-JSON unmarshal step, so the round trip joins the test's writer to
  // the protocol's own reader.
  protocol::HandlerPayloadUnmarshal unmarshaler;
  unmarshaler.Unmarshalers.PushBackNamed(protocol::restjson::UnmarshalHandler());

  const auto& spec = client_->InvokeWithResponseStreamRequest({}).second->GetStream()->Spec();
  ASSERT_EQ(spec.event_count, 2u);
  for (size_t i = 0; i < spec.event_count; ++i) {
    SCOPED_TRACE(spec.events[i].type);
    service::support::Event ev(spec.events[i]);
    // As gives null for an event of another kind, so each pass fills just the members its own
    // event has.
    if (auto* c = ev.As<zp::InvokeResponseStreamUpdate>()) c->SetPayload(BytesOf("bytes"));
    if (auto* c = ev.As<zp::InvokeWithResponseStreamCompleteEvent>()) {
      c->SetErrorCode("E").SetLogResult("log");
    }
    auto msg = ev.MarshalEvent(marshaler);
    ASSERT_TRUE(msg) << msg.error().Text();
    EXPECT_NE(msg->Headers.Get(":message-type"), nullptr);
    // A second, empty event of the same kind. If its text equals that of the first, the members
    // made the trip through the message. A chunk's payload is compared directly as well, since
    // printed text can hide a payload, as it does for InvokeInput.
    service::support::Event back(spec.events[i]);
    ASSERT_FALSE(back.UnmarshalEvent(unmarshaler, *msg));
    EXPECT_EQ(back.String(), ev.String());
    if (auto* c = back.As<zp::InvokeResponseStreamUpdate>()) {
      EXPECT_EQ(c->Payload, BytesOf("bytes"));
    }
  }
  // This index picks the chunk, whose payload goes out as raw bytes and so gets the octet-stream
  // content type. Both fixed indexes used from here on depend on the order of the events in the
  // spec.
  service::support::Event chunk(spec.events[1]);
  auto msg = chunk.MarshalEvent(marshaler);
  ASSERT_TRUE(msg);
  const auto* ct = msg->Headers.Get(":content-type");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->As<es::StringValue>()->value, "application/octet-stream");
  // From here on the marshaler fails. The event at index 0 needs it for its body, so its error has
  // to come out of MarshalEvent.
  marshaler.fail = true;
  EXPECT_FALSE(service::support::Event(spec.events[0]).MarshalEvent(marshaler));

  // An event made from a name alone, without an entry of the spec: it keeps the message it was
  // given instead of decoding it into a record.
  service::support::Event unknown(std::string("Odd"));
  es::Message m;
  m.Headers.Set(":event-type", es::StringValue{"Odd"});
  m.Payload.assign({'x', 'y'});
  ASSERT_FALSE(unknown.UnmarshalEvent(unmarshaler, m));
  m.Payload[0] = 'z';  // the event holds a copy of its own
  // The marshaler is still set to fail, so success shows that an unknown event goes back out from
  // its stored bytes without being encoded anew.
  auto again = unknown.MarshalEvent(marshaler);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->PayloadView(), "xy");
}

// ---------------------------------------------------------------------------------------------
// The stream's lifecycle, over a body the test feeds.

// FedBody: an answer body that hands out what the test feeds it, blocks while there is
// nothing, ends when the test says so, and fails a blocked or later read once closed.
class FedBody : public qev::http::Reader {
 public:
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    std::unique_lock lock(mu_);
    // Woken by new bytes, by the end or by Close. The order of the checks that follow matters: a
    // closed body fails the read even with bytes left, and remaining bytes are handed out before
    // the end is told.
    cv_.wait(lock, [&] { return !data_.empty() || ended_ || closed_; });
    if (closed_) return std::unexpected("read on closed body");
    // With the body not closed, an empty queue at this point means that End was called; 0 bytes
    // tells the reader so.
    if (data_.empty()) return 0;
    // May give less than asked for: with 3 bytes stored and n = 8 it returns 3, and the rest of a
    // frame comes with later reads.
    const size_t k = std::min(n, data_.size());
    std::copy_n(data_.begin(), k, buf);
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(k));
    // WaitGiven waits for this running sum, which is why a read wakes the waiters too.
    given_ += k;
    cv_.notify_all();
    return k;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    // Counted and not just flagged, so that the tests can demand exactly one close, whether it
    // comes from Close, from the stream's own end or from its destruction.
    ++closes_;
    closed_ = true;
    cv_.notify_all();
  }
  void Feed(std::string_view bytes) {
    std::lock_guard lock(mu_);
    // Appended behind what is still unread, so two frames read the same whether they are fed in
    // one call or in two.
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    cv_.notify_all();
  }
  void End() {
    std::lock_guard lock(mu_);
    // Bytes already fed remain readable; a read reports the end once they are used up.
    ended_ = true;
    cv_.notify_all();
  }
  // WaitGiven: waits until `n` bytes have been read.
  bool WaitGiven(size_t n) {
    std::unique_lock lock(mu_);
    // Ten seconds at most, then false, so a reader that never gets there fails the test instead of
    // hanging it.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return given_ >= n; });
  }
  // WaitClosed: waits until the body has been closed; the number of closes.
  int WaitClosed() {
    std::unique_lock lock(mu_);
    // The result of the wait is dropped on purpose: after a timeout closes_ is still 0, and the
    // caller's comparison with 1 fails.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closes_ > 0; });
    return closes_;
  }

 private:
  // Guards the bytes, the counts and the flags below, which the test's thread and the stream's
  // reader both touch.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<char> data_;
  size_t given_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  int closes_ = 0;
};

// FedTransport: answers every request with status 200 and the next FedBody.
class FedTransport : public qev::http::Client {
 public:
  // The request isn't looked at, so paths and signatures play no part in these tests. A new body
  // for each call means that a second Open leaves the first body alone; a test that needs the
  // earlier one must keep its own pointer.
  std::expected<qev::http::Response, qev::http::TransportError> Do(qev::http::Request&) override {
    qev::http::Response resp;
    resp.status_code = 200;
    resp.status = "200 OK";
    resp.header.Set("Content-Type", "application/vnd.prv.eventstream");
    body = std::make_shared<FedBody>();
    resp.body = body;
    return resp;
  }
  std::shared_ptr<FedBody> body;
};

// The client sends through the transport above, so the calls don't reach stand_in_, which is there
// because the provider is built from one. transport_ stands before provider_ because the
// provider's configuration takes it.
class ZephylStreamLifecycle : public ::testing::Test {
 protected:
  // Open: a successful call; its output with the open stream.
  zp::InvokeWithResponseStreamOutput Open() {
    auto [out, err] =
        client_->InvokeWithResponseStream(zp::InvokeWithResponseStreamInput().SetFunctionName("f"));
    EXPECT_FALSE(err) << err.Text();
    return out;
  }

  LoopbackService stand_in_;
  std::shared_ptr<FedTransport> transport_ = std::make_shared<FedTransport>();
  LoopbackProvider provider_{stand_in_, qev::Config().WithHTTPClient(transport_).WithMaxRetries(0)};
  std::shared_ptr<zp::Zephyl> client_ = zp::New(provider_);
};

TEST_F(ZephylStreamLifecycle, EventsArriveAsTheyAreFedAndTheStreamClosesItself) {
  auto out = Open();
  const auto& stream = out.GetStream();
  // The call has already returned although no byte of the body was there; the frames come in from
  // here on.
  transport_->body->Feed(EventFrame("PayloadChunk", "first"));
  auto ev = stream->Events().Next();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(Describe(*ev), "chunk:first");
  transport_->body->Feed(EventFrame("InvokeComplete", "{}"));
  transport_->body->End();
  ev = stream->Events().Next();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(Describe(*ev), "complete:||");
  EXPECT_EQ(stream->Events().Next(), nullptr);
  EXPECT_EQ(transport_->body->WaitClosed(), 1);  // by the watcher, without Close
  EXPECT_FALSE(stream->Err());
  // A late Close is allowed: it reports no error and, as the count below shows, doesn't close the
  // body a second time.
  EXPECT_FALSE(stream->Close());
  EXPECT_EQ(transport_->body->WaitClosed(), 1);
}

TEST_F(ZephylStreamLifecycle, CloseEndsAReadTheReaderIsBlockedIn) {
  auto out = Open();
  const auto& stream = out.GetStream();
  transport_->body->Feed(EventFrame("PayloadChunk", "first"));
  ASSERT_NE(stream->Events().Next(), nullptr);
  // The reader now waits for bytes that never come.
  std::thread closer([&] { EXPECT_FALSE(stream->Close()); });
  // Returns null whether the closer runs before or during this wait, so the test needs no sleep to
  // line up the threads.
  EXPECT_EQ(stream->Events().Next(), nullptr);
  closer.join();
  EXPECT_FALSE(stream->Err());  // the failed read after Close is not an error of the stream
  EXPECT_FALSE(stream->Close());
  EXPECT_EQ(transport_->body->WaitClosed(), 1);
}

TEST_F(ZephylStreamLifecycle, CloseWithdrawsAnEventNobodyTook) {
  auto out = Open();
  const auto& stream = out.GetStream();
  const std::string first = EventFrame("PayloadChunk", "first");
  // Both frames are there at once, so the reader can have an event in hand while nobody calls
  // Next.
  transport_->body->Feed(first + EventFrame("PayloadChunk", "second"));
  // Makes sure that the bytes of the first frame have been read before Close; otherwise Close
  // could come before there is an event to withdraw.
  ASSERT_TRUE(transport_->body->WaitGiven(first.size()));
  EXPECT_FALSE(stream->Close());
  EXPECT_EQ(stream->Events().Next(), nullptr);  // neither event is delivered
  EXPECT_FALSE(stream->Err());
  EXPECT_EQ(transport_->body->WaitClosed(), 1);
}

TEST_F(ZephylStreamLifecycle, DroppingTheLastOwnerClosesTheStreamAndEndsItsTasks) {
  // Held outside the blocks, since the count of closes is read after the stream is gone.
  std::shared_ptr<FedBody> body;
  {
    auto out = Open();
    body = transport_->body;
    body->Feed(EventFrame("PayloadChunk", "never taken"));
    ASSERT_TRUE(body->WaitGiven(1));
  }  // the reader waits to hand an event over; the stream's end joins it and the watcher
  EXPECT_EQ(body->WaitClosed(), 1);

  {
    // The second call gets a new body. Nothing is fed to it, so here the destruction meets a
    // reader that waits for bytes and not one with an event in hand.
    auto out = Open();
    body = transport_->body;
  }  // the reader is blocked in a read
  // The body gets neither bytes nor an end, so if destruction didn't close it, joining the blocked
  // reader would never finish.
  EXPECT_EQ(body->WaitClosed(), 1);
}

}  // namespace

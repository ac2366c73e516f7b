/*
 * Checks how a Request is built, sent, retried, signed and presigned, with scripted outcomes
 * standing in for a server. The send tests share a fixture: settings go into cfg and info first,
 * Make then wires counting steps and a new scripted client into the handler lists, and Send runs
 * them. Afterwards the tests read the run counts, the client's call count, the captured log lines
 * and the status seen by Complete. The remaining tests call New directly with mostly empty
 * arguments, so that each looks at one input, such as the endpoint, the output record, the context
 * or a handler.
 */
#include "qev/request/request.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "qev/qeverr/qeverr.h"
#include "qev/request/fake_test_util.h"
#include "qev/shape/shape.h"

namespace {

using qev::request::Request;
using qev::request::testutil::AfterRetryStep;
using qev::request::testutil::CaptureLogger;
using qev::request::testutil::CountRuns;
using qev::request::testutil::FakeClient;
using qev::request::testutil::FixedRetryer;
using qev::request::testutil::SendStep;
using qev::request::testutil::ValidateResponseStep;
using Counts = qev::request::testutil::RunCounts;

// Maps an error to a string a table row can hold: the code of an SDK error, "<plain>" for an error
// of another type, and "" for no error. Keeping the last two apart stops a plain error from
// passing as success in rows that want "".
std::string CodeOf(const errors::Error& e) {
  auto* sdk = e.As<qev::qeverr::Error>();
  return sdk ? sdk->Code() : (e ? "<plain>" : "");
}

// SendLoop: a request over a scripted client with every list counting its runs.
class SendLoop : public testing::Test {
 public:
  // Gives a test an endpoint that parses. A test that wants another one overwrites info.Endpoint
  // before Make, because New is handed info there.
  void SetUp() override {
    info.ServiceName = "svc";
    info.Endpoint = "https://svc.example.test";
  }

  // Make builds the request: `tweak` may change the handler lists before it is made.
  std::unique_ptr<Request> Make(std::vector<FakeClient::Outcome> script, int max_retries = 3,
                                const std::function<void(qev::request::Handlers&)>& tweak = {}) {
    // Each Make gets its own client, so calls() covers just the latest request, even when one test
    // makes several.
    client = std::make_shared<FakeClient>(std::move(script));
    cfg.HTTPClient = client;
    cfg.Logger = logger;
    qev::request::Handlers h;
    // The counting steps go in before the steps below, so a list is counted even if a step added
    // later sets an error.
    CountRuns(h, counts);
    h.Send.PushBackNamed({"test.send", SendStep});
    h.ValidateResponse.PushBackNamed({"test.validate", ValidateResponseStep});
    h.AfterRetry.PushBackNamed({"test.afterRetry", AfterRetryStep});
    // Records what Complete sees at the moment it runs; -1 stands for a null response, which the
    // tests treat as wrong.
    h.Complete.PushBackNamed({"test.complete", [this](Request& r) {
                                complete_status = r.HTTPResponse ? r.HTTPResponse->status_code
                                                                 : -1;
                              }});
    // Runs after the lists are filled, so a tweak can clear them, put a step in front of the
    // counters, or append one behind them.
    if (tweak) tweak(h);
    op.Name = "Op";
    return qev::request::New(cfg, info, h, std::make_shared<FixedRetryer>(max_retries), op, {},
                             {});
  }

  qev::Config cfg;
  qev::client::metadata::ClientInfo info;
  qev::request::Operation op;
  std::shared_ptr<FakeClient> client;
  // Made once per fixture and shared by the requests of a test, so lines pile up until the test
  // clears them.
  std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();
  Counts counts;
  // Starts at -2, a value the Complete step cannot write for a null response, so "Complete never
  // ran" and "no response" stay distinguishable.
  int complete_status = -2;
};

// Appends a step that fails the list with the given code and the message "x". The code is captured
// by value because the step runs long after this call has returned.
void SetError(qev::request::HandlerList& l, std::string code) {
  l.PushBackNamed({"test.fail", [code](Request& r) { r.Error = qev::qeverr::New(code, "x"); }});
}

// Runs one table through Send with at most 3 retries and compares the result, the runs of each
// list, the number of sends and the retry count.
TEST_F(SendLoop, RunsTheListsInOrderWithRetries) {
  struct Case {
    const char* name;
    // An integer is a response status and a string a transport failure. A script with a single
    // entry answers every send, as {500} does for four of them.
    std::vector<FakeClient::Outcome> script;
    std::function<void(qev::request::Handlers&)> tweak;
    std::string endpoint = "https://svc.example.test";
    std::string want_code;
    // Compared as a whole, so a list that a row leaves out must not have run at all.
    Counts want;
    size_t want_calls;
    // Counts retries, not attempts: four attempts at a lasting 500 give 3, and a single attempt
    // gives 0.
    int want_retry_count;
  };
  // Validate and Build run at most once, the lists from Sign to CompleteAttempt run per attempt,
  // and Complete runs once per Send. For {503, 200} that means Sign 2, UnmarshalError 1 for the
  // first answer, Unmarshal 1 for the second, and Retry 1. A transport failure brings no response,
  // so two of them followed by a 200 give Send 3 but UnmarshalMeta 1. Retry and AfterRetry also
  // run after a failure that is not retried, as in the 404 row.
  const Case cases[] = {
      {"success at once",
       {200},
       {},
       "https://svc.example.test",
       "",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 1}, {"Send", 1}, {"UnmarshalMeta", 1},
        {"ValidateResponse", 1}, {"Unmarshal", 1}, {"CompleteAttempt", 1}, {"Complete", 1}},
       1,
       0},
      {"retryable failure on every attempt: 4 attempts",
       {500},
       {},
       "https://svc.example.test",
       "UnknownError",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 4}, {"Send", 4}, {"UnmarshalMeta", 4},
        {"ValidateResponse", 4}, {"UnmarshalError", 4}, {"Retry", 4}, {"AfterRetry", 4},
        {"CompleteAttempt", 4}, {"Complete", 1}},
       4,
       3},
      {"success after one retry",
       {503, 200},
       {},
       "https://svc.example.test",
       "",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 2}, {"Send", 2}, {"UnmarshalMeta", 2},
        {"ValidateResponse", 2}, {"UnmarshalError", 1}, {"Unmarshal", 1}, {"Retry", 1},
        {"AfterRetry", 1}, {"CompleteAttempt", 2}, {"Complete", 1}},
       2,
       1},
      {"transport failures are retried, then success",
       {std::string("connection refused"), std::string("broken pipe"), 200},
       {},
       "https://svc.example.test",
       "",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 3}, {"Send", 3}, {"UnmarshalMeta", 1},
        {"ValidateResponse", 1}, {"Unmarshal", 1}, {"Retry", 2}, {"AfterRetry", 2},
        {"CompleteAttempt", 3}, {"Complete", 1}},
       3,
       2},
      {"permanent error: one attempt",
       {404},
       {},
       "https://svc.example.test",
       "UnknownError",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 1}, {"Send", 1}, {"UnmarshalMeta", 1},
        {"ValidateResponse", 1}, {"UnmarshalError", 1}, {"Retry", 1}, {"AfterRetry", 1},
        {"CompleteAttempt", 1}, {"Complete", 1}},
       1,
       0},
      {"validate failure: nothing else runs, no retry",
       {500},
       [](auto& h) { SetError(h.Validate, "InvalidParameter"); },
       "https://svc.example.test",
       "InvalidParameter",
       {{"Validate", 1}, {"Complete", 1}},
       0,
       0},
      {"build failure: no sign, no send",
       {500},
       [](auto& h) { SetError(h.Build, "SerializationError"); },
       "https://svc.example.test",
       "SerializationError",
       {{"Validate", 1}, {"Build", 1}, {"Complete", 1}},
       0,
       0},
      {"sign failure is not retried, even when retryable",
       {500},
       [](auto& h) { SetError(h.Sign, "RequestError"); },
       "https://svc.example.test",
       "RequestError",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 1}, {"Complete", 1}},
       0,
       0},
      {"unparsable endpoint: only Complete runs",
       {200},
       {},
       "://no-scheme",
       "InvalidEndpointURL",
       {{"Complete", 1}},
       0,
       0},
      {"unmarshal failure ends the attempt",
       {200},
       [](auto& h) { SetError(h.Unmarshal, "SerializationError"); },
       "https://svc.example.test",
       "SerializationError",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 1}, {"Send", 1}, {"UnmarshalMeta", 1},
        {"ValidateResponse", 1}, {"Unmarshal", 1}, {"Retry", 1}, {"AfterRetry", 1},
        {"CompleteAttempt", 1}, {"Complete", 1}},
       1,
       0},
      {"retry lists clear the error without deciding: success",
       {500},
       [](auto& h) {
         // Clear drops the counting step and test.afterRetry too, which is why AfterRetry is
         // absent from this row's counts although its list still holds a step.
         h.AfterRetry.Clear();
         h.AfterRetry.PushBack([](Request& r) { r.Error = {}; });
       },
       "https://svc.example.test",
       "",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 1}, {"Send", 1}, {"UnmarshalMeta", 1},
        {"ValidateResponse", 1}, {"UnmarshalError", 1}, {"Retry", 1}, {"CompleteAttempt", 1},
        {"Complete", 1}},
       1,
       0},
      {"CompleteAttempt and Complete cannot change the result",
       {200},
       [](auto& h) {
         // Both steps set r.Error after the outcome is settled; the row wants an empty code, so
         // what Send returns must not pick up errors from these two lists.
         SetError(h.CompleteAttempt, "LateFailure");
         SetError(h.Complete, "LateFailure");
       },
       "https://svc.example.test",
       "",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 1}, {"Send", 1}, {"UnmarshalMeta", 1},
        {"ValidateResponse", 1}, {"Unmarshal", 1}, {"CompleteAttempt", 1}, {"Complete", 1}},
       1,
       0},
      {"a step that decides not to retry ends the loop",
       {500},
       [](auto& h) { h.Retry.PushBack([](Request& r) { r.Retryable = false; }); },
       "https://svc.example.test",
       "UnknownError",
       {{"Validate", 1}, {"Build", 1}, {"Sign", 1}, {"Send", 1}, {"UnmarshalMeta", 1},
        {"ValidateResponse", 1}, {"UnmarshalError", 1}, {"Retry", 1}, {"AfterRetry", 1},
        {"CompleteAttempt", 1}, {"Complete", 1}},
       1,
       0},
  };
  // The rows share one fixture, so whatever a row changes has to be set again for the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters add to the same map; without this the second row would include the runs of the
    // first.
    counts.clear();
    // Must come before Make, since the endpoint is read when the request is made.
    info.Endpoint = c.endpoint;
    auto req = Make(c.script, 3, c.tweak);
    errors::Error err = req->Send();
    EXPECT_EQ(CodeOf(err), c.want_code);
    EXPECT_EQ(counts, c.want);
    EXPECT_EQ(client->calls(), c.want_calls);
    EXPECT_EQ(req->RetryCount, c.want_retry_count);
    // Complete always finds a response (an empty one with status 0 when nothing came back).
    EXPECT_GE(complete_status, 0);
    // A fatal check, because the status is dereferenced below.
    ASSERT_NE(req->HTTPResponse, nullptr);
    // With no send there was no answer to take a status from, so only the empty response can be
    // there.
    if (c.want_calls == 0) {
      EXPECT_EQ(req->HTTPResponse->status_code, 0);
    }
  }
}

// Pins the full text of an endpoint error, including its cause, and shows that the error stays
// with the request: another Send neither clears it nor reaches the client.
TEST_F(SendLoop, ErrorTextsOfTheRequestSteps) {
  info.Endpoint = "://no-scheme";
  auto req = Make({200});
  auto err = req->Send();
  EXPECT_EQ(err.Text(),
            "InvalidEndpointURL: invalid endpoint uri\ncaused by: missing protocol scheme");
  // A second Send returns the same error after running Complete again.
  counts.clear();
  EXPECT_TRUE(req->Send().Is(err));
  EXPECT_EQ(counts, (Counts{{"Complete", 1}}));
}

// Validate and Build leave their result on the request, so a second Send starts at Sign. The
// counts are cleared between the two sends but the client is not, hence Sign 1 next to 2 calls.
TEST_F(SendLoop, SecondSendAfterSuccessRunsANewAttemptWithoutRebuilding) {
  auto req = Make({200});
  EXPECT_FALSE(req->Send());
  counts.clear();
  EXPECT_FALSE(req->Send());
  EXPECT_EQ(counts.count("Validate"), 0u);
  EXPECT_EQ(counts.count("Build"), 0u);
  EXPECT_EQ(counts["Sign"], 1);
  EXPECT_EQ(client->calls(), 2u);
}

// An exception thrown by a step leaves Send instead of becoming r.Error, and is not retried
// despite the 3 retries allowed. CompleteAttempt and Complete must still run once each on the way
// out.
TEST_F(SendLoop, CompleteRunsWhenAStepFaults) {
  auto req = Make({200}, 3, [](auto& h) {
    // PushFront places the throw ahead of the counter and the scripted send, so the client is
    // never asked.
    h.Send.PushFront([](Request&) { throw std::runtime_error("fault in a step"); });
  });
  EXPECT_THROW((void)req->Send(), std::runtime_error);
  EXPECT_EQ(counts["CompleteAttempt"], 1);
  EXPECT_EQ(counts["Complete"], 1);
  // Zero, not -1: Complete is given an empty response even though nothing was sent.
  EXPECT_EQ(complete_status, 0);
}

TEST_F(SendLoop, DebugLinesForFailuresAndRetries) {
  // A validation failure with request errors on: three lines, one per stage.
  cfg.LogLevel = qev::LogDebugWithRequestErrors;
  auto req = Make({200}, 3, [](auto& h) { SetError(h.Validate, "InvalidParameter"); });
  (void)req->Send();
  // The single Validate error passes unchanged through the stages that depend on it, so the lines
  // differ only in the stage name and come innermost first.
  EXPECT_EQ(logger->lines, (std::vector<std::string>{
                               "DEBUG: Validate Request svc/Op failed, not retrying, error "
                               "InvalidParameter: x",
                               "DEBUG: Build Request svc/Op failed, not retrying, error "
                               "InvalidParameter: x",
                               "DEBUG: Sign Request svc/Op failed, not retrying, error "
                               "InvalidParameter: x"}));

  // Retries and attempt failures.
  logger->lines.clear();
  // Joins the bits of both levels, since this part expects failure lines as well as the retry
  // line. It has to be set before Make, which passes cfg to New.
  cfg.LogLevel = qev::LogLevelType(qev::LogDebugWithRequestErrors.bits() |
                                   qev::LogDebugWithRequestRetries.bits());
  // With 2 retries allowed, the failed first attempt is logged as "attempt 0/2", counted from
  // zero, while the retry line names the coming attempt, 1.
  req = Make({500, 200}, 2);
  EXPECT_FALSE(req->Send());
  EXPECT_EQ(logger->lines,
            (std::vector<std::string>{
                "DEBUG: Validate Response svc/Op failed, attempt 0/2, error UnknownError: unknown "
                "error",
                "DEBUG: Retrying Request svc/Op, attempt 1"}));

  // Without the debug bit nothing is written.
  logger->lines.clear();
  cfg.LogLevel = qev::LogLevelType(0x0008);
  req = Make({500}, 0);
  (void)req->Send();
  EXPECT_TRUE(logger->lines.empty());
}

// Checks how New joins the two paths. Exactly one slash ends up at the seam, so "/base/" and
// "/base" both give "/base/op". The operation path is split at its first "?", so "/a?b=c?d" yields
// the query "b=c?d". A non-empty operation path replaces the endpoint's query, while an empty one
// leaves path and query alone.
TEST(RequestNew, JoinsEndpointAndOperationPath) {
  struct Case {
    std::string endpoint;
    std::string http_path;
    std::string want_path;
    std::string want_query;
  };
  const Case cases[] = {
      {"https://h/base/", "/op", "/base/op", ""},
      // The same endpoint again: nothing of the request before shows in this one.
      {"https://h/base/", "/other", "/base/other", ""},
      {"https://h/base", "/op", "/base/op", ""},
      {"https://h", "/x?a=1", "/x", "a=1"},
      {"https://h", "", "", ""},
      {"https://h/?keep=1", "/x", "/x", ""},
      {"https://h/p?keep=1", "", "/p", "keep=1"},
      {"https://h/", "/a?b=c?d", "/a", "b=c?d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " + " + c.http_path);
    qev::client::metadata::ClientInfo info;
    info.Endpoint = c.endpoint;
    qev::request::Operation op{.Name = "Op", .HTTPPath = c.http_path};
    auto r = qev::request::New({}, info, {}, nullptr, op, {}, {});
    // New hands back a request even for an endpoint it cannot parse, so Error is checked before
    // the URL is trusted.
    EXPECT_FALSE(r->Error);
    EXPECT_EQ(r->HTTPRequest->url.path, c.want_path);
    EXPECT_EQ(r->HTTPRequest->url.raw_query, c.want_query);
  }
}

// Everything passed in is empty or null, so each expectation is a value New supplies itself: POST
// for an empty method, a policy without retries for a null retryer, and a context that is not done
// and has no deadline.
TEST(RequestNew, Defaults) {
  auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  EXPECT_EQ(r->HTTPRequest->method, "POST");
  EXPECT_TRUE(qev::request::IsNoBody(*r->HTTPRequest));
  EXPECT_TRUE(r->HTTPRequest->header.values.empty());
  EXPECT_EQ(r->MaxRetries(), 0) << "no retryer: the no-op policy";
  EXPECT_FALSE(r->ShouldRetry());
  EXPECT_FALSE(r->ParamsFilled());
  EXPECT_FALSE(r->DataFilled());
  EXPECT_FALSE(r->IsPresigned());
  EXPECT_FALSE(r->Context()->Done());
  EXPECT_FALSE(r->Context()->Deadline().has_value());

  qev::request::Operation get{.Name = "G", .HTTPMethod = "GET"};
  EXPECT_EQ(qev::request::New({}, {}, {}, nullptr, get, {}, {})->HTTPRequest->method, "GET");
}

// A parameter record with a Validate method, which Record finds by the type; an empty name makes
// it fail.
struct Input {
  std::string name;
  errors::Error Validate() const {
    return name.empty() ? qev::qeverr::New("InvalidParameter", "1 validation error(s) found.")
                        : errors::Error();
  }
};
// Has neither Validate nor a shape table, so it covers records that lack both.
struct Output {
  int n = 0;
};

// Ref points at the caller's object and Own shares it; both give back the original address through
// As, and As with another type gives null.
TEST(RequestRecords, FilledAndValidate) {
  Input in;
  auto out = std::make_shared<Output>();
  auto r = qev::request::New({}, {}, {}, nullptr, {}, qev::request::Record::Ref(&in),
                             qev::request::Record::Own(out));
  EXPECT_TRUE(r->ParamsFilled());
  EXPECT_TRUE(r->DataFilled());
  EXPECT_TRUE(r->Params.HasValidate());
  EXPECT_FALSE(r->Data.HasValidate());
  EXPECT_EQ(r->Params.As<Input>(), &in);
  EXPECT_EQ(r->Params.As<Output>(), nullptr);
  EXPECT_EQ(r->Data.As<Output>(), out.get());
  // True means that an error came back, as the name is still empty.
  EXPECT_TRUE(r->Params.Validate());
  // The record refers to `in` itself, so the change shows without making a new request. For the
  // same reason `in` has to outlive r.
  in.name = "x";
  EXPECT_FALSE(r->Params.Validate());
  EXPECT_FALSE(qev::request::Record::Ref<Input>(nullptr).Filled());
}

// Outputs whose body member is a stream, a byte blob, or a stream that is not the body.
struct StreamOutput {
  qev::shape::ReaderPtr Body;
  static const qev::shape::Record kShape;
};
// Names Body as its payload just as StreamOutput does, but holds bytes, so the pair shows that the
// member's type matters too.
struct BlobOutput {
  std::optional<qev::shape::Bytes> Body;
  static const qev::shape::Record kShape;
};
// Has the same member as StreamOutput; the two differ only in their tables.
struct LooseStreamOutput {
  qev::shape::ReaderPtr Body;
  static const qev::shape::Record kShape;
};

// The member arrays come first because the kShape definitions after them refer to them.
QEV_SHAPE_TABLES_BEGIN
const qev::shape::Member kStreamOutputMembers[] = {{QEV_SHAPE_MEMBER(StreamOutput, Body)}};
const qev::shape::Member kBlobOutputMembers[] = {{QEV_SHAPE_MEMBER(BlobOutput, Body)}};
const qev::shape::Member kLooseStreamOutputMembers[] = {
    {QEV_SHAPE_MEMBER(LooseStreamOutput, Body)}};
QEV_SHAPE_TABLES_END
const qev::shape::Record StreamOutput::kShape = {.name = "StreamOutput",
                                                 .type = &qev::shape::kType<StreamOutput>,
                                                 .members = kStreamOutputMembers,
                                                 .payload = "Body"};
const qev::shape::Record BlobOutput::kShape = {.name = "BlobOutput",
                                               .type = &qev::shape::kType<BlobOutput>,
                                               .members = kBlobOutputMembers,
                                               .payload = "Body"};
// Leaves payload out, which is what makes this Body an ordinary member and not the response body.
const qev::shape::Record LooseStreamOutput::kShape = {
    .name = "LooseStreamOutput",
    .type = &qev::shape::kType<LooseStreamOutput>,
    .members = kLooseStreamOutputMembers};

// Expects stream_response only when the table names a payload and that member is a reader. A blob
// payload, a reader that is not the payload, a record without a table and a missing record all
// give false.
TEST(RequestNew, AStreamBodyInTheOutputIsReadAsItArrives) {
  struct Case {
    const char* name;
    qev::request::Record data;
    bool streamed;
  } cases[] = {
      {"stream body", qev::request::Record::Own(std::make_shared<StreamOutput>()), true},
      {"blob body", qev::request::Record::Own(std::make_shared<BlobOutput>()), false},
      {"stream that is not the body",
       qev::request::Record::Own(std::make_shared<LooseStreamOutput>()), false},
      {"record without a table", qev::request::Record::Own(std::make_shared<Output>()), false},
      {"no output", {}, false},
  };
  // The rows are not const because each record is moved into New, so a row can be used only once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, std::move(c.data));
    EXPECT_EQ(r->HTTPRequest->stream_response, c.streamed);
    r->SetContext(qev::Context::WithCancel(qev::Context::Background()));
    EXPECT_EQ(r->HTTPRequest->stream_response, c.streamed) << "the fresh HTTP request keeps it";
  }
}

TEST(RequestContext, SetContextBindsAFreshHTTPRequest) {
  auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  // Holding the old HTTP request keeps it alive, so the new one cannot reuse its address and the
  // pointer comparison below means something.
  auto before = r->HTTPRequest;
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  r->SetContext(ctx);
  EXPECT_EQ(r->Context(), ctx);
  EXPECT_NE(r->HTTPRequest, before);
  EXPECT_EQ(r->HTTPRequest->context, ctx);
  // The earlier HTTP request must keep its own context; SetContext replaces the object and does
  // not rebind it.
  EXPECT_NE(before->context, ctx);
  try {
    r->SetContext(nullptr);
    FAIL() << "a null context is a fault";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "context cannot be nil");
  }
}

// The first option assigns and the second appends, so the order shows in the result: run the other
// way round they would leave "a".
TEST(RequestOptions, AppliedInOrder) {
  auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  r->ApplyOptions({[](Request& q) { q.RequestID = "a"; }, [](Request& q) { q.RequestID += "b"; }});
  EXPECT_EQ(r->RequestID, "ab");
}

// Covers the lifetime check, the copy that Presign works on, and the hook that runs before
// signing.
TEST(RequestPresign, NeedsAPositiveLifetimeAndSharesTheHTTPRequest) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://h/p";
  int signs = 0;
  qev::request::Handlers h;
  h.Sign.PushBack([&signs](Request& r) {
    ++signs;
    r.HTTPRequest->url.raw_query = "X-Sig=1&hoist=" + std::string(r.NotHoist ? "no" : "yes");
    r.SignedHeaderVals.Clear();
    r.SignedHeaderVals.Add("host", "h");
  });
  // Zero is the edge: it is refused like a negative lifetime, and before the Sign list runs.
  for (auto life : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5)}) {
    auto r = qev::request::New({}, info, h, nullptr, {}, {}, {});
    auto res = r->Presign(life);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Text(),
              "InvalidPresignExpireError: presigned URL requires an expire duration greater than "
              "0");
    EXPECT_EQ(signs, 0);
  }

  auto r = qev::request::New({}, info, h, nullptr, {}, {}, {});
  // Set on purpose to the opposite of what Presign uses: the URL below says "hoist=yes", so
  // Presign does not go by the caller's value.
  r->NotHoist = true;
  auto url = r->Presign(std::chrono::minutes(15));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "https://h/p?X-Sig=1&hoist=yes");
  EXPECT_EQ(r->ExpireTime.count(), 0) << "the copy was presigned, not the request";
  // The copy shares the HTTP request with r, so the query written while signing the copy is
  // visible here, unlike ExpireTime.
  EXPECT_EQ(r->HTTPRequest->url.raw_query, "X-Sig=1&hoist=yes");

  auto pr = r->PresignRequest(std::chrono::minutes(15));
  ASSERT_TRUE(pr.has_value());
  EXPECT_EQ(pr->URL, "https://h/p?X-Sig=1&hoist=no");
  EXPECT_EQ(pr->SignedHeaderVals.Get("host"), "h");

  // BeforePresignFn runs first; its error is returned and nothing is signed.
  signs = 0;
  qev::request::Operation op{.Name = "P"};
  op.BeforePresignFn = [](Request&) { return errors::New("not now"); };
  auto p = qev::request::New({}, info, h, nullptr, op, {}, {});
  // The lifetime is valid here, so the hook is the only thing that can fail.
  auto failed = p->Presign(std::chrono::minutes(1));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "not now");
  EXPECT_EQ(signs, 0);
}

// A CR, LF or NUL in a header's name or value must end Send with a SerializationError before the
// Send list runs.
TEST(RequestSign, RejectsHeadersThatWouldSplitTheRequest) {
  struct Case {
    std::string name;
    std::string value;
    bool ok;
  };
  // The NUL row passes its length, 3, because a string built from the bare literal would stop at
  // the NUL and hold just "a", a valid value.
  const Case cases[] = {
      {"X-Ok", "plain value", true},
      {"X-Bad", "a\r\nX-Injected: 1", false},
      {"X-Bad", "a\nb", false},
      {"X-Bad", std::string("a\0b", 3), false},
      {"X-Bad\r\nX", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qev::request::Handlers h;
    int sent = 0;
    // The header is added during Build, so the check has to come after that list has run.
    h.Build.PushBack([&c](Request& r) { r.HTTPRequest->header.values[c.name] = {c.value}; });
    h.Send.PushBack([&sent](Request&) { ++sent; });
    auto r = qev::request::New({}, {}, h, std::make_shared<FixedRetryer>(3), {}, {}, {});
    auto err = r->Send();
    EXPECT_EQ(static_cast<bool>(err), !c.ok);
    EXPECT_EQ(sent, c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(CodeOf(err), "SerializationError");
      EXPECT_EQ(err.Text().find("X-Injected"), std::string::npos) << "the value is not shown";
    }
  }
}

}  // namespace

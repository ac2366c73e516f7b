/*
 * Checks the polling loop and the acceptor table with scripted answers, so the tests need neither
 * a network nor real pauses. WaiterRun wires a Waiter to the scripted client, a line-collecting
 * logger and a pause hook; a test fills in w.Acceptors, calls Wait, and then reads the call count,
 * the recorded pauses and the returned error. The WaiterAcceptor tests skip the loop and call
 * match directly on a request that was not sent. Scripts are often shorter than the number of
 * attempts, and the expected results then need the last answer to repeat.
 */
#include "qev/request/waiter.h"

#include <gtest/gtest.h>

#include "qev/request/paging_test_util.h"

namespace {

using namespace qev::request;
using namespace qev::request::pagingtest;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// WaiterRun: a waiter over a scripted client whose pauses are recorded, not slept.
struct WaiterRun {
  // Lets a test write its script as a braced list; the work is done by the vector constructor
  // below.
  WaiterRun(std::initializer_list<Answer> answers, qev::Config cfg = {})
      : WaiterRun(std::vector<Answer>(answers), std::move(cfg)) {}
  // The initialiser list follows the order of declaration: client has to be declared before
  // handlers, because Steps takes the client that was just made. The logger has its own
  // initialiser and exists by the time the body runs.
  WaiterRun(std::vector<Answer> answers, qev::Config cfg)
      : client(std::make_shared<ScriptedClient>(std::move(answers))),
        handlers(Steps(client, nullptr)) {
    w.Name = "WaitUntilThingReady";
    w.MaxAttempts = 5;
    w.Delay = ConstantWaiterDelay(2s);
    w.Logger = logger;
    // Stands in for the real pause: it notes the duration and returns at once. A context that has
    // ended is reported as an error, which is how a cancelled wait stops here without any time
    // passing.
    w.SleepWithContext = [this](const qev::ContextPtr& ctx, std::chrono::nanoseconds d) {
      pauses.push_back(d);
      return ctx->Done() ? errors::New(ctx->Err()) : errors::Error();
    };
    // Makes a new request per attempt. cfg is captured by value because the constructor's
    // parameter is gone when the waiter calls this; the options the waiter passes in are applied
    // after the request is built.
    w.NewRequest = [this, cfg](const std::vector<Option>& opts)
        -> errors::Result<std::unique_ptr<Request>> {
      auto req = NewListRequest(handlers, op, nullptr, cfg);
      req->ApplyOptions(opts);
      return req;
    };
  }

  // The hooks in w hold `this`. A copied WaiterRun would carry hooks that still record pauses and
  // use handlers in the object it was copied from.
  WaiterRun(const WaiterRun&) = delete;

  errors::Error Wait(qev::ContextPtr ctx = qev::Context::Background()) {
    return w.WaitWithContext(ctx);
  }

  Operation op{.Name = "DescribeThing"};
  std::shared_ptr<ScriptedClient> client;
  Handlers handlers;
  std::shared_ptr<LinesLogger> logger = std::make_shared<LinesLogger>();
  std::vector<std::chrono::nanoseconds> pauses;
  Waiter w;
};

// Gives "code: message" of the outermost coded error and leaves the cause out, so a test can check
// the wait's own error apart from what caused it. An error without a code yields its full text.
std::string Code(const errors::Error& err) {
  const auto* e = err.As<qev::qeverr::Error>();
  return e ? e->Code() + ": " + e->Message() : err.Text();
}

TEST(Waiter, SucceedsAfterRetries) {
  WaiterRun run({{404}, {404}, {200}});
  run.w.Acceptors = {{SuccessWaiterState, StatusWaiterMatch, "", 200},
                     {RetryWaiterState, StatusWaiterMatch, "", 404}};
  EXPECT_FALSE(run.Wait());
  EXPECT_EQ(run.client->calls(), 3u);
  // Pauses fall between attempts only: after the two 404 answers, and none after the 200 that ends
  // the wait.
  EXPECT_EQ(run.pauses, (std::vector<std::chrono::nanoseconds>{2s, 2s}));
  for (const auto& ua : run.client->user_agents) EXPECT_NE(ua.find("Waiter"), std::string::npos);
}

TEST(Waiter, FailureStatesCarryTheRequestError) {
  // The first answer matches the third row and is retried; the second matches the failure row, so
  // the wait ends after two of its five attempts.
  WaiterRun by_path({{200, "Status=Pending"}, {200, "Status=Failed"}});
  by_path.w.Acceptors = {{SuccessWaiterState, PathWaiterMatch, "Status", "Active"},
                         {FailureWaiterState, PathWaiterMatch, "Status", "Failed"},
                         {RetryWaiterState, PathWaiterMatch, "Status", "Pending"}};
  errors::Error err = by_path.Wait();
  EXPECT_EQ(Code(err), "ResourceNotReady: failed waiting for successful resource state");
  // Both answers were 200 and carried no error, so the text has no "caused by" part and equals the
  // code and message alone.
  EXPECT_EQ(err.Text(), "ResourceNotReady: failed waiting for successful resource state");
  EXPECT_EQ(by_path.client->calls(), 2u);

  // Here the deciding attempt did fail, so its error becomes the cause of the wait's error. Status
  // and code stay within reach through As.
  WaiterRun by_error({{404, "", "ResourceNotFoundException"}});
  by_error.w.Acceptors = {{FailureWaiterState, ErrorWaiterMatch, "", "ResourceNotFoundException"}};
  err = by_error.Wait();
  EXPECT_EQ(Code(err), "ResourceNotReady: failed waiting for successful resource state");
  ASSERT_NE(err.As<qev::qeverr::RequestFailure>(), nullptr);  // the cause is reachable
  EXPECT_EQ(err.As<qev::qeverr::RequestFailure>()->StatusCode(), 404);
  EXPECT_NE(err.Text().find("\ncaused by: ResourceNotFoundException: failed"), std::string::npos);
}

// Attempts that reached the transport or the service and failed with an error no acceptor
// names are retried; when they run out, the last attempt's error is the cause.
TEST(Waiter, AttemptsExhaustedCarryTheLastError) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::string cause;  // Code() of the cause; "" for none
    int cause_status;   // the status of a request-failure cause
  };
  // The first script uses three different codes, so that only the last one, Conflict, can satisfy
  // the check. In the third script the first attempt fails and the later ones do not: an earlier
  // error must not be kept as the cause.
  const Case cases[] = {
      {"service errors", {{500, "", "InternalFailure"}, {503, "", "Busy"}, {409, "", "Conflict"}},
       "Conflict: failed", 409},
      {"transport failures", {Answer::TransportFailure()}, "RequestError: send request failed", 0},
      {"the last answer had no error", {{500, "", "InternalFailure"}, {200}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaiterRun run(c.answers, {});
    run.w.MaxAttempts = 3;
    // Neither row fits any scripted answer: no status is 201 and no code is NoSuchEntity. Each
    // attempt therefore stays undecided and the loop runs to MaxAttempts.
    run.w.Acceptors = {{SuccessWaiterState, StatusWaiterMatch, "", 201},
                       {RetryWaiterState, ErrorWaiterMatch, "", "NoSuchEntity"}};
    errors::Error err = run.Wait();
    EXPECT_EQ(Code(err), "ResourceNotReady: exceeded wait attempts");
    EXPECT_EQ(run.client->calls(), 3u);
    EXPECT_EQ(run.pauses.size(), 2u);  // no pause after the last attempt
    // An ASSERT, because the next line dereferences the result.
    ASSERT_NE(err.As<qev::qeverr::Error>(), nullptr);
    const errors::Error cause = err.As<qev::qeverr::Error>()->OrigErr();
    EXPECT_EQ(cause ? Code(cause) : "", c.cause);
    // A transport failure has an error but no response, so it is not a RequestFailure and counts
    // as status 0 here, the same as having no cause.
    const auto* failure = cause.As<qev::qeverr::RequestFailure>();
    EXPECT_EQ(failure ? failure->StatusCode() : 0, c.cause_status);
    if (!cause) {
      EXPECT_EQ(err.Text(), "ResourceNotReady: exceeded wait attempts");
    }
  }

  // With a limit of one the first attempt is also the last: one call, no pause. The acceptor table
  // is empty, which leaves the attempt undecided.
  WaiterRun once({{500}});
  once.w.MaxAttempts = 1;
  EXPECT_EQ(Code(once.Wait()), "ResourceNotReady: exceeded wait attempts");
  EXPECT_EQ(once.client->calls(), 1u);
  EXPECT_TRUE(once.pauses.empty());
}

// An attempt that fails before anything is sent would fail the same way every time: the wait
// ends with its error, sends nothing and pauses never. No acceptor is asked (the first row
// would take the missing answer's status 0 for success).
TEST(Waiter, EndsAtOnceWhenNothingWasSent) {
  // Builds an option that appends a failing step to one handler list, chosen by the member
  // pointer. The error is not set when the option is applied but when that list runs, so each case
  // fails in its own phase. The closures keep copies of the error because they outlive this call.
  auto failing = [](HandlerList Handlers::*phase, errors::Error e) -> Option {
    return [phase, e](Request& r) { (r.Handlers.*phase).PushBack([e](Request& q) { q.Error = e; }); };
  };
  struct Case {
    const char* name;
    Option option;
    std::string want;  // Code() of the wait's error
  };
  // The rows go through the stages before sending: the Validate, Build and Sign lists, the header
  // check, and an error set before any list runs. The header row uses a value with a line break,
  // which Set accepts and which is refused only later.
  const Case cases[] = {
      {"validation",
       failing(&Handlers::Validate,
               qev::qeverr::New("InvalidParameter", "1 validation error(s) found.")),
       "InvalidParameter: 1 validation error(s) found."},
      {"building", failing(&Handlers::Build, qev::qeverr::New("SerializationError", "no body")),
       "SerializationError: no body"},
      {"signing",
       failing(&Handlers::Sign, qev::qeverr::New("NoCredentialProviders", "no valid providers")),
       "NoCredentialProviders: no valid providers"},
      {"a header the send loop refuses",
       [](Request& r) { r.HTTPRequest->header.Set("X-Bad", "a\r\nb"); },
       "SerializationError: invalid HTTP request header"},
      {"an error the request holds from the start",
       [](Request& r) { r.Error = qev::qeverr::New("InvalidEndpointURL", "invalid endpoint uri"); },
       "InvalidEndpointURL: invalid endpoint uri"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script would answer 200, so a request that did get out would show up in the call count.
    WaiterRun run({{200}});
    run.w.RequestOptions = {c.option};
    // Either row would fit the validation case: the status is 0 without a response, and the second
    // row names its code. The original error comes back only if neither row is consulted.
    run.w.Acceptors = {{SuccessWaiterState, StatusWaiterMatch, "", 0},
                       {RetryWaiterState, ErrorWaiterMatch, "", "InvalidParameter"}};
    EXPECT_EQ(Code(run.Wait()), c.want);
    EXPECT_EQ(run.client->calls(), 0u);
    EXPECT_TRUE(run.pauses.empty());
  }
}

// A path outside the grammar fails the wait before the first request, naming the acceptor,
// the expression and what is unsupported; status and error rows carry no path.
TEST(Waiter, UnsupportedPathFailsBeforeTheFirstAttempt) {
  struct Case {
    WaiterAcceptor bad;
    std::string want;
  };
  // Positions count from 0 and point at the character that cannot be handled: "Contents" has eight
  // letters, so its "[" is at 8, and the "(" after "length" is at 6. Acceptors are counted from 1,
  // so the bad row, second in the table below, is reported as acceptor 2.
  const Case cases[] = {
      {{FailureWaiterState, PathAnyWaiterMatch, "Contents[?Key=='x'].Key", "x"},
       "InvalidWaiterPath: waiter WaitUntilThingReady: acceptor 2 (failure pathAny) has a path "
       "that cannot be evaluated\ncaused by: unsupported path expression "
       "\"Contents[?Key=='x'].Key\" at position 8: filter expressions (\"[?...]\") are not "
       "supported"},
      {{SuccessWaiterState, PathAllWaiterMatch, "length(States) > `0`", true},
       "InvalidWaiterPath: waiter WaitUntilThingReady: acceptor 2 (success pathAll) has a path "
       "that cannot be evaluated\ncaused by: unsupported path expression "
       "\"length(States) > `0`\" at position 6: function calls (\"name(...)\") are not "
       "supported"},
      {{RetryWaiterState, PathListWaiterMatch, "", "x"},
       "InvalidWaiterPath: waiter WaitUntilThingReady: acceptor 2 (retry pathList) has a path "
       "that cannot be evaluated\ncaused by: unsupported path expression \"\" at position 0: "
       "expected a member name, found the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    WaiterRun run({{200, "Status=Active"}});
    // The first row would accept the scripted answer straight away. A wait that checked paths only
    // on reaching them would succeed after one call and never get to the bad row.
    run.w.Acceptors = {{SuccessWaiterState, PathWaiterMatch, "Status", "Active"}, c.bad,
                       {RetryWaiterState, StatusWaiterMatch, "", 404}};
    // The check gives the same text when called alone and through the wait, so it can be used
    // without sending anything.
    EXPECT_EQ(run.w.CheckAcceptors().Text(), c.want);
    EXPECT_EQ(run.Wait().Text(), c.want);
    EXPECT_EQ(run.client->calls(), 0u);
  }
}

TEST(Waiter, RetryRowDoesNotStopTheTable) {
  WaiterRun run({{404}});
  // Both rows match the same 404. A retry match only moves on to the next row, so the success row
  // still gets to end the wait on the first attempt.
  run.w.Acceptors = {{RetryWaiterState, StatusWaiterMatch, "", 404},
                     {SuccessWaiterState, StatusWaiterMatch, "", 404}};
  EXPECT_FALSE(run.Wait());
  EXPECT_EQ(run.client->calls(), 1u);
}

TEST(Waiter, StatusIsZeroWithoutResponse) {
  // The attempt ends with an error and no response. Status matching then compares with 0, and a
  // success row that matches returns no error even though the attempt itself failed.
  WaiterRun run({Answer::TransportFailure()});
  run.w.Acceptors = {{SuccessWaiterState, StatusWaiterMatch, "", 0}};
  EXPECT_FALSE(run.Wait());
}

TEST(Waiter, ContextEndsThePause) {
  WaiterRun run({{404}});
  run.w.Acceptors = {{RetryWaiterState, StatusWaiterMatch, "", 404}};
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  // The context is cancelled before the wait begins, yet one request is still sent: the
  // cancellation is noticed in the pause after the first attempt.
  ctx->Cancel();
  errors::Error err = run.Wait(ctx);
  EXPECT_EQ(err.Text(), "RequestCanceled: waiter context canceled\ncaused by: context canceled");
  EXPECT_EQ(run.client->calls(), 1u);

  // The default pause is the context-aware sleep.
  WaiterRun real({{404}});
  // An empty hook selects the built-in pause. The delay is an hour, so the test finishes quickly
  // only if that pause gives way to the context, which was cancelled above.
  real.w.SleepWithContext = nullptr;
  real.w.Delay = ConstantWaiterDelay(1h);
  EXPECT_EQ(Code(real.Wait(ctx)), "RequestCanceled: waiter context canceled");
}

TEST(Waiter, ConfiguredSleepDelayIsNotInterrupted) {
  // Shared, because the config is copied into the request maker and every copy of the function
  // must write to the same list.
  auto delays = std::make_shared<std::vector<std::chrono::nanoseconds>>();
  qev::Config cfg;
  cfg.SleepDelay = [delays](std::chrono::nanoseconds d) { delays->push_back(d); };
  WaiterRun run({{404}}, cfg);
  run.w.MaxAttempts = 3;
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  ctx->Cancel();
  // A SleepDelay in the request's config takes the place of the waiter's pause hook and gets no
  // context. The cancelled context therefore does not stop the wait: three attempts with two
  // delays between them, and the hook records nothing.
  EXPECT_EQ(Code(run.Wait(ctx)), "ResourceNotReady: exceeded wait attempts");
  EXPECT_EQ(*delays, (std::vector<std::chrono::nanoseconds>{2s, 2s}));
  EXPECT_TRUE(run.pauses.empty());
}

TEST(WaiterAcceptor, PathModes) {
  WaiterRun run({{200}});
  auto req = NewListRequest(run.handlers, run.op, nullptr);
  // Points into the request's own output record. Changing it between cases changes what match
  // reads, so one request serves the whole table.
  auto* out = req->Data.As<ListOutput>();
  const errors::Error none;
  struct Case {
    const char* name;
    // The optional keeps a list that is absent apart from one that is present but empty.
    std::optional<std::vector<std::string>> states;
    WaiterMatchMode mode;
    bool want;
  };
  // An empty list satisfies neither "all" nor "any": without a value there is no match, so a
  // success row cannot fire on an empty answer. PathList matches nothing, even when every element
  // is equal.
  const Case cases[] = {
      {"all equal", Lines{"ok", "ok", "ok"}, PathAllWaiterMatch, true},
      {"one differs", Lines{"ok", "bad", "ok"}, PathAllWaiterMatch, false},
      {"path is path-all", Lines{"ok", "bad"}, PathWaiterMatch, false},
      {"any equal", Lines{"bad", "ok"}, PathAnyWaiterMatch, true},
      {"none equal", Lines{"bad"}, PathAnyWaiterMatch, false},
      {"empty list: all", Lines{}, PathAllWaiterMatch, false},
      {"empty list: any", Lines{}, PathAnyWaiterMatch, false},
      {"absent list", std::nullopt, PathAllWaiterMatch, false},
      {"path list never", Lines{"ok"}, PathListWaiterMatch, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out->States = c.states;
    WaiterAcceptor a{SuccessWaiterState, c.mode, "States", "ok"};
    EXPECT_EQ(a.match("W", run.logger, *req, none).first, c.want);
  }
  // A reference member equals an expected text.
  out->Status = "Active";
  // The path says "status" while the member is Status, so the lookup does not depend on the case
  // of the first letter.
  EXPECT_TRUE((WaiterAcceptor{SuccessWaiterState, PathWaiterMatch, "status", "Active"})
                  .match("W", run.logger, *req, none)
                  .first);
  // A malformed path counts as no values.
  EXPECT_FALSE((WaiterAcceptor{SuccessWaiterState, PathAnyWaiterMatch, "Status[?", "Active"})
                   .match("W", run.logger, *req, none)
                   .first);
  // None of the cases above counts as unexpected, not even pathList or the malformed path: they
  // fail to match without a warning.
  EXPECT_TRUE(run.logger->lines.empty());
}

TEST(WaiterAcceptor, ErrorModeNeedsACode) {
  WaiterRun run({{200}});
  auto req = NewListRequest(run.handlers, run.op, nullptr);
  WaiterAcceptor a{SuccessWaiterState, ErrorWaiterMatch, "", "NoSuchEntity"};
  // The text equals the expected code, but a plain error has no code, and the text is not
  // compared.
  EXPECT_FALSE(a.match("W", nullptr, *req, errors::New("NoSuchEntity")).first);
  EXPECT_FALSE(a.match("W", nullptr, *req, errors::Error()).first);
  EXPECT_TRUE(a.match("W", nullptr, *req, qev::qeverr::New("NoSuchEntity", "gone")).first);
  // Wrapping the error with a status and request id keeps its code, so it matches like the bare
  // one.
  auto failure = qev::qeverr::NewRequestFailure(qev::qeverr::New("NoSuchEntity", "gone"), 404, "r");
  EXPECT_TRUE(a.match("W", nullptr, *req, failure).first);

  // The expected status is given as text. That is a mistake in the table and not a mismatch, so
  // match throws instead of returning false.
  WaiterAcceptor wrong_kind{SuccessWaiterState, StatusWaiterMatch, "", "200"};
  EXPECT_THROW((void)wrong_kind.match("W", nullptr, *req, errors::Error()),
               std::invalid_argument);
}

TEST(WaiterAcceptor, UnexpectedModesAndStatesWarn) {
  WaiterRun run({{200}});
  auto req = NewListRequest(run.handlers, run.op, nullptr);
  WaiterAcceptor mode{SuccessWaiterState, static_cast<WaiterMatchMode>(9), "", 200};
  EXPECT_FALSE(mode.match("W", run.logger, *req, errors::Error()).first);
  // The status has to match first, or the state would not be looked at: without a response it
  // would be 0, not 200, and no warning would be logged for the unknown state.
  req->HTTPResponse = std::make_shared<qev::http::Response>();
  req->HTTPResponse->status_code = 200;
  WaiterAcceptor state{static_cast<WaiterState>(7), StatusWaiterMatch, "", 200};
  EXPECT_FALSE(state.match("W", run.logger, *req, errors::Error()).first);
  EXPECT_EQ(run.logger->lines,
            (Lines{"WARNING: Waiter W encountered unexpected matcher: unknown waiter match mode",
                   "WARNING: Waiter W encountered unexpected state: unknown waiter state"}));
}

TEST(Waiter, RequestMakerErrorIsLoggedAndReturned) {
  WaiterRun run({{200}});
  // Fails before a request exists. The error comes back as it is, not wrapped in ResourceNotReady,
  // and is logged once.
  run.w.NewRequest = [](const std::vector<Option>&) -> errors::Result<std::unique_ptr<Request>> {
    return errors::Unexpected(errors::New("no input"));
  };
  EXPECT_EQ(run.Wait().Text(), "no input");
  EXPECT_EQ(run.logger->lines, (Lines{"unable to create request no input"}));
}

TEST(Waiter, OptionsAndTexts) {
  WaiterRun run({{404}});
  // Options run in order, so the later limit of 2 replaces 7, and two calls are made.
  run.w.ApplyOptions({[](Waiter& w) { w.MaxAttempts = 7; },
                      [](Waiter& w) { w.MaxAttempts = 2; },
                      [](Waiter& w) {
                        // Request options are handed to NewRequest, which applies them, so the
                        // added text must show in the user agent that was sent.
                        w.RequestOptions.push_back([](Request& r) { AddToUserAgent(r, "opt"); });
                      }});
  EXPECT_EQ(Code(run.Wait()), "ResourceNotReady: exceeded wait attempts");
  EXPECT_EQ(run.client->calls(), 2u);
  EXPECT_NE(run.client->user_agents[0].find("opt"), std::string::npos);

  EXPECT_EQ(String(SuccessWaiterState), "success");
  EXPECT_EQ(String(FailureWaiterState), "failure");
  EXPECT_EQ(String(RetryWaiterState), "retry");
  EXPECT_EQ(String(static_cast<WaiterState>(3)), "unknown waiter state");
  const Lines modes{"pathAll", "path", "pathAny", "pathList", "status", "error"};
  // The names are listed in the order of the enum values 0 to 5, so the index serves as both mode
  // and position; 6 is the first value without a name.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(String(static_cast<WaiterMatchMode>(i)), modes[i]);
  EXPECT_EQ(String(static_cast<WaiterMatchMode>(6)), "unknown waiter match mode");
}

}  // namespace

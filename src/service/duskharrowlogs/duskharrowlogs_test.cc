// The log-service client against the loopback HTTPS stand-in: its construction, the JSON-RPC
// requests on the wire (POST "/", the target header, the JSON-version content type, the exact
// body, a valid signature under "logs"), decoded outputs (lists of lists of records, maps of
// 64-bit integers) and discarded bodies, the deprecated operations, the page walk, the
// error-code table, the checks of inputs, and the live tail over a held-open connection: the
// initial response decoded into the output, the events in order, the session exceptions as the
// stream's typed error, error frames, a queue that ends first, Close while a read is blocked
// and a context that ends while the call waits for the initial response.
#include "service/duskharrowlogs/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventstream/frames.h"
#include "eventstream/stream_options.h"
#include "fakes/sdk_errors.h"
#include "fakes/sdk_logger.h"
#include "loopback/client_info.h"
#include "loopback/loopback.h"
#include "loopback/pages.h"
#include "private/protocol/exception.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "qev/qeverr/qeverr.h"
#include "service/duskharrowlogs/duskharrowlogsiface/interface.h"

namespace {

namespace dl = ::duskharrowlogs;
namespace es = ::protocol::eventstream;
namespace lb = ::testing::loopback;
using lb::Reply;
using Texts = std::vector<std::string>;

// Common start of the expected lines for missing fields; the field's path is appended to it.
const std::string kReq = "ParamRequiredError: missing required field, ";

class LogsClient : public ::testing::Test {
 protected:
  // Hands the client out as the interface, so the tests call the operations through it.
  const duskharrowlogsiface::DuskharrowLogsAPI& api() const { return *client_; }

  // Only(n): the stand-in received exactly n requests, every one a signed JSON-RPC POST.
  std::vector<lb::Received> Only(size_t n) { return lb::JsonRpcRequests(svc_, n, "1.1"); }

  lb::LoopbackService svc_{"logs"};
  // The live tail's host prefix would name a host the stand-in is not: it is switched off here
  // and tested on the built request.
  lb::LoopbackProvider provider_{svc_,
                                 qev::Config().WithMaxRetries(0).WithDisableEndpointHostPrefix(true)};
  std::shared_ptr<dl::DuskharrowLogs> client_ = dl::New(provider_);
};

// Builds a 400 answer whose "__type" is the service's prefix, a '#' and the given type. `more` is
// pasted in after the message, so it has to start with its own comma, as in
// ,"expectedSequenceToken":"t9".
Reply ErrorReply(const std::string& type, const std::string& more = "") {
  return Reply{.status = 400,
               .body = R"({"__type":"Logs_20140328#)" + type + R"(","message":"m")" + more + "}",
               .content_type = "application/x-prv-json-1.1"};
}

TEST(LogsNew, AsksForItsKeyAndSignsUnderItsNameUnlessTheProviderNamesOne) {
  lb::ExpectMadeFor([](lb::LoopbackProvider& p) { return dl::New(p); }, "logs",
                    {"logs", "Duskharrow Logs", "2014-03-28", "logs", "1.1", "Logs_20140328"});
}

TEST(StartLiveTailEventStream, TheConstructorAppliesItsOptionsInOrder) {
  // The generic lambda forwards however many options the helper passes, so the helper can choose
  // their number and order.
  testing::eventstream::ExpectConstructorAppliesOptions(
      [](auto&&... o) { return dl::NewStartLiveTailEventStream(o...); },
      "StartLiveTailEventStream");
}

TEST_F(LogsClient, OperationsGoOutAsJsonRpcCallsAndDecodeTheirAnswers) {
  const std::vector<lb::JsonRpcCall> cases = {
      {"DescribeLogGroups", "{}",
       {.body = R"({"logGroups":[{"logGroupName":"g","storedBytes":5000000000,)"
                R"("inheritedProperties":["ACCOUNT_DATA_PROTECTION"]}]})"},
       [&] {
         auto [out, err] = api().DescribeLogGroups();
         const auto groups = out.LogGroups.value_or(qev::shape::List<dl::LogGroup>{});
         EXPECT_EQ(groups.size(), 1u);
         // EXPECT_EQ goes on after a failure, and an ASSERT cannot be used in a lambda that
         // returns a value, so the index needs its own guard.
         if (!groups.empty()) {
           // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a narrower
           // field would show up here.
           EXPECT_EQ(groups[0].StoredBytes, 5000000000);
         }
         return err;
       }},
      {"CreateLogGroup: any answer body is dropped",
       R"({"logGroupName":"g","tags":{"k":"v"}})", {.body = "not json {"},
       [&] {
         // The answer "not json {" would fail any decoding, so a call without error shows that the
         // body was not parsed.
         return api()
             .CreateLogGroup(dl::CreateLogGroupInput().SetLogGroupName("g").SetTags({{"k", "v"}}))
             .second;
       }},
      {"PutLogEvents",
       R"({"logEvents":[{"message":"hello","timestamp":1700000000123}],"logGroupName":"g",)"
       R"("logStreamName":"s"})",
       {.body = R"({"nextSequenceToken":"t","rejectedLogEventsInfo":{"tooOldLogEventEndIndex":0}})"},
       [&] {
         auto [out, err] = api().PutLogEvents(
             dl::PutLogEventsInput()
                 .SetLogEvents({dl::InputLogEvent().SetMessage("hello").SetTimestamp(1700000000123)})
                 .SetLogGroupName("g")
                 .SetLogStreamName("s"));
         EXPECT_EQ(out.NextSequenceToken, "t");
         EXPECT_EQ(out.RejectedLogEventsInfo.value_or(dl::RejectedLogEventsInfo()).TooOldLogEventEndIndex, 0);
         return err;
       }},
      {"GetQueryResults: a list of lists of records", R"({"queryId":"q"})",
       {.body = R"({"results":[[{"field":"@message","value":"a"},{"field":"@ptr","value":"p"}],)"
                R"([],[{"field":"@message","value":"b"}]],"status":"Complete"})"},
       [&] {
         auto [out, err] = api().GetQueryResults(dl::GetQueryResultsInput().SetQueryId("q"));
         Texts got;
         for (const auto& row : out.Results.value_or(qev::shape::List<qev::shape::List<dl::ResultField>>{})) {
           std::string line;
           // A missing member turns into "?", which makes it visible in the joined text. The empty
           // middle row has no fields and stays in the result as "", so dropping it would change
           // the list.
           for (const auto& f : row) line += f.Field.value_or("?") + "=" + f.Value.value_or("?") + ";";
           got.push_back(line);
         }
         EXPECT_EQ(got, (Texts{"@message=a;@ptr=p;", "", "@message=b;"}));
         return err;
       }},
      {"ListAnomalies: a map of 64-bit integers", "{}",
       {.body = R"({"anomalies":[{"anomalyId":"a","histogram":{"1700000000000":9007199254740993,)"
                R"("1700000060000":-2}}]})"},
       [&] {
         auto [out, err] = api().ListAnomalies();
         const auto list = out.Anomalies.value_or(qev::shape::List<dl::Anomaly>{});
         EXPECT_EQ(list.size(), 1u);
         if (!list.empty()) {
           // 9007199254740993 is 2^53 + 1, which a double cannot hold: decoding by way of one
           // would give 9007199254740992. The keys stay text although they look like numbers.
           EXPECT_EQ(list[0].Histogram, (std::map<std::string, int64_t>{
                                            {"1700000000000", 9007199254740993},
                                            {"1700000060000", -2}}));
         }
         return err;
       }},
      {"PutDeliveryDestination: a nested record",
       R"({"deliveryDestinationConfiguration":{"destinationResourceQrn":"qrn:d"},"name":"n"})",
       {.body = R"({"deliveryDestination":{"name":"n"}})"},
       [&] {
         return api()
             .PutDeliveryDestination(
                 dl::PutDeliveryDestinationInput()
                     .SetDeliveryDestinationConfiguration(
                         dl::DeliveryDestinationConfiguration().SetDestinationResourceQrn("qrn:d"))
                     .SetName("n"))
             .second;
       }},
  };
  lb::ExpectJsonRpcCalls(svc_, cases, "Logs_20140328", "1.1");
}

TEST_F(LogsClient, PutQueryDefinitionFillsAFreshClientTokenAndKeepsTheInput) {
  const auto in = dl::PutQueryDefinitionInput().SetName("n").SetQueryString("fields @message");
  svc_.Push({.body = R"({"queryDefinitionId":"d"})"});
  svc_.Push({.body = R"({"queryDefinitionId":"d"})"});
  // The same input is sent twice on purpose: if the token were written into it, the second call
  // would repeat the first one's token.
  ASSERT_FALSE(api().PutQueryDefinition(in).second);
  ASSERT_FALSE(api().PutQueryDefinition(in).second);
  const auto sent = Only(2);
  // 36 characters are the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens. The
  // token stands first because the body's members go out in name order.
  const std::regex token(R"(\{"clientToken":"[0-9A-Fa-f-]{36}","name":"n","queryString":"fields @message"\})");
  EXPECT_TRUE(std::regex_match(sent[0].body, token)) << sent[0].body;
  // Name and query are the same in both calls, so a difference between the bodies comes from the
  // token.
  EXPECT_NE(sent[0].body, sent[1].body);
  EXPECT_FALSE(in.ClientToken);
}

TEST_F(LogsClient, TheDeprecatedOperationsLogTheirDeprecationEachTimeTheirRequestIsBuilt) {
  auto logger = std::make_shared<testing_fakes::LinesLogger>();
  // The log level is off, yet the lines are expected below: the deprecation notice does not depend
  // on the level.
  auto client = dl::New(provider_, {qev::Config().WithLogger(logger).WithLogLevel(qev::LogOff)});
  svc_.Push({.body = "{}"});
  (void)client->TagLogGroup(dl::TagLogGroupInput().SetLogGroupName("g").SetTags({{"k", "v"}}));
  (void)client->UntagLogGroupRequest({});
  (void)client->ListTagsLogGroup({});  // fails its check; still built
  (void)client->ListTagsForResource({});
  // Three lines for four calls: ListTagsForResource is not deprecated and adds none.
  EXPECT_EQ(logger->Starting("This operation"),
            (Texts{"This operation, TagLogGroup, has been deprecated",
                   "This operation, UntagLogGroup, has been deprecated",
                   "This operation, ListTagsLogGroup, has been deprecated"}));
  Only(1);
}

TEST_F(LogsClient, GetLogEventsWalksByTheForwardTokenUntilItRepeats) {
  // The walk in numbers: the first request has no token and gets A, the second sends A and gets B,
  // the third sends B and gets B again. A token equal to the one just sent ends the walk, so page
  // 3 is marked as the last.
  svc_.Push({.body = R"({"events":[{"message":"1"}],"nextForwardToken":"A"})"});
  svc_.Push({.body = R"({"events":[{"message":"2"}],"nextForwardToken":"B"})"});
  svc_.Push({.body = R"({"events":[{"message":"3"}],"nextForwardToken":"B"})"});
  // The limit is set after the stream name but comes first in the expected bodies, since members
  // are written in name order and not in the order they were set.
  const auto in = dl::GetLogEventsInput().SetLogStreamName("s").SetLimit(5);
  Texts calls;
  errors::Error err = api().GetLogEventsPages(
      in, lb::NotePages<dl::GetLogEventsOutput>(calls, [](const auto& p) {
        return lb::FirstNamed(p.Events, [](const auto& e) { return e.Message; });
      }));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(calls, (Texts{"1", "2", "3 (last)"}));
  // The walk puts its tokens into requests of its own; the caller's input still has none and can
  // be used to start again from the beginning.
  EXPECT_FALSE(in.NextToken);
  Texts bodies;
  for (const auto& r : Only(3)) bodies.push_back(r.body);
  EXPECT_EQ(bodies, (Texts{R"({"limit":5,"logStreamName":"s"})",
                           R"({"limit":5,"logStreamName":"s","nextToken":"A"})",
                           R"({"limit":5,"logStreamName":"s","nextToken":"B"})"}));
}

TEST_F(LogsClient, EveryCodeOfTheTableDecodesIntoItsException) {
  const Texts codes = {"AccessDeniedException", "ConflictException", "DataAlreadyAcceptedException",
                       "InvalidOperationException", "InvalidParameterException",
                       "InvalidSequenceTokenException", "LimitExceededException",
                       "MalformedQueryException", "OperationAbortedException",
                       "ResourceAlreadyExistsException", "ResourceNotFoundException",
                       "ServiceQuotaExceededException", "ServiceUnavailableException",
                       "SessionStreamingException", "SessionTimeoutException",
                       "ThrottlingException", "TooManyTagsException",
                       "UnrecognizedClientException", "ValidationException"};
  // Ties this list to the client's table by size: a code added to the table alone fails here,
  // before the loop could pass without having tried it.
  ASSERT_EQ(dl::kExceptionFromCode.size(), codes.size());
  for (const auto& code : codes) {
    SCOPED_TRACE(code);
    svc_.Push(ErrorReply(code));
    auto err = api().DeleteLogGroup(dl::DeleteLogGroupInput().SetLogGroupName("g")).second;
    const auto* e = err.As<protocol::ServiceException>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->Code(), code);
    EXPECT_EQ(e->Message(), "m");
    EXPECT_EQ(e->StatusCode(), 400);
    EXPECT_EQ(e->RequestID(), "rid-" + std::to_string(svc_.received().size()));
  }
  // Further members, and the long text of the records that have them.
  svc_.Push(ErrorReply("InvalidSequenceTokenException", R"(,"expectedSequenceToken":"t9")"));
  auto seq = api().DeleteLogGroup(dl::DeleteLogGroupInput().SetLogGroupName("g")).second;
  ASSERT_NE(seq.As<dl::InvalidSequenceTokenException>(), nullptr) << seq.Text();
  EXPECT_EQ(seq.As<dl::InvalidSequenceTokenException>()->ExpectedSequenceToken, "t9");
  // Only the first 34 characters are compared: 29 for the exception's name, 2 for the colon and
  // space, then "m", the line break and the brace that opens the record's text.
  EXPECT_EQ(seq.Text().substr(0, 34), "InvalidSequenceTokenException: m\n{");
  svc_.Push(ErrorReply("MalformedQueryException",
                       R"(,"queryCompileError":{"location":{"startCharOffset":3,"endCharOffset":7}})"));
  auto bad = api().DeleteLogGroup(dl::DeleteLogGroupInput().SetLogGroupName("g")).second;
  const auto* mq = bad.As<dl::MalformedQueryException>();
  ASSERT_NE(mq, nullptr) << bad.Text();
  // An absent record on the way is replaced by a default one, so a missing member ends as a failed
  // comparison with 7 and not as access to an empty optional.
  EXPECT_EQ(mq->QueryCompileError.value_or(dl::QueryCompileError())
                .Location.value_or(dl::QueryCompileErrorLocation())
                .EndCharOffset,
            7);
  // A code outside the table, or in another letter case: the generic failure.
  for (const std::string code : {"resourcenotfoundexception", "Other#ResourceNotFoundException"}) {
    // The helper adds its prefix to these codes too, so the second body carries
    // "Logs_20140328#Other#ResourceNotFoundException". The expected code is all that follows the
    // first '#', and that is not in the table.
    svc_.Push(ErrorReply(code));
    auto other = api().DeleteLogGroup(dl::DeleteLogGroupInput().SetLogGroupName("g")).second;
    EXPECT_EQ(other.As<protocol::ServiceException>(), nullptr) << other.Text();
    // The caller still gets the code and can read it from the generic failure; just the typed
    // exception is absent.
    ASSERT_NE(other.As<qev::qeverr::RequestFailure>(), nullptr);
    EXPECT_EQ(other.As<qev::qeverr::RequestFailure>()->Code(), code);
  }
}

TEST(LogsRecords, InputsReportEveryProblemInOrder) {
  const std::string len = "ParamMinLenError: minimum field size of ";
  struct Case {
    std::string name;
    errors::Error err;
    Texts want;
  };
  // The order of the wanted lines is part of the check. In the first row the input's own field,
  // LogStreamName, is reported before the problems inside its list, and the sound event at index 0
  // adds nothing. An empty list counts as present but too short, so it gives the length error and
  // not the missing-field one. A retention of 0 is accepted because the field is set.
  const std::vector<Case> cases = {
      {"put events: the second event empty",
       dl::PutLogEventsInput()
           .SetLogEvents({dl::InputLogEvent().SetMessage("m").SetTimestamp(1), dl::InputLogEvent().SetMessage("")})
           .SetLogGroupName("g")
           .SetLogStreamName("")
           .Validate(),
       {len + "1, PutLogEventsInput.LogStreamName.",
        len + "1, PutLogEventsInput.LogEvents[1].Message.",
        kReq + "PutLogEventsInput.LogEvents[1].Timestamp."}},
      {"put events: an empty list", dl::PutLogEventsInput().SetLogEvents({}).SetLogGroupName("g").SetLogStreamName("s").Validate(),
       {len + "1, PutLogEventsInput.LogEvents."}},
      {"live tail: nothing set", dl::StartLiveTailInput().Validate(),
       {kReq + "StartLiveTailInput.LogGroupIdentifiers."}},
      {"anomaly detector: a visibility of 6",
       dl::CreateLogAnomalyDetectorInput().SetLogGroupQrnList({"a"}).SetAnomalyVisibilityTime(6).Validate(),
       {"ParamMinValueError: minimum field value of 7, CreateLogAnomalyDetectorInput.AnomalyVisibilityTime."}},
      {"retention 0 passes", dl::PutRetentionPolicyInput().SetLogGroupName("g").SetRetentionInDays(0).Validate(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_fakes::InvalidParamLines(c.err), c.want);
  }
}

// ---------------------------------------------------------------------------------------------
// The live tail.

std::string EventFrame(std::string_view type, std::string_view payload) {
  // The reader picks the record to decode by these two headers, and the payload is that record's
  // JSON. Tests pass names in the wrong case to get an unknown event.
  es::Headers h;
  h.Set(":message-type", es::StringValue{"event"});
  h.Set(":event-type", es::StringValue{std::string(type)});
  return testing::eventstream::Frame(h, payload);
}

std::string ExceptionFrame(std::string_view type, std::string_view payload) {
  // Differs from an event frame in the message type and in naming its record under
  // ":exception-type". That is what makes the stream end with an error; the same record in an
  // event frame is delivered like any other event.
  es::Headers h;
  h.Set(":message-type", es::StringValue{"exception"});
  h.Set(":exception-type", es::StringValue{std::string(type)});
  return testing::eventstream::Frame(h, payload);
}

std::string ErrorFrame() {
  // Code and message travel in the headers and the payload is empty; the stream turns them into
  // the error text "Boom: it broke".
  es::Headers h;
  h.Set(":message-type", es::StringValue{"error"});
  h.Set(":error-code", es::StringValue{"Boom"});
  h.Set(":error-message", es::StringValue{"it broke"});
  return testing::eventstream::Frame(h, "");
}

// The frame that a live tail has to receive first. The call does not return successfully with
// events before it has been read.
const std::string kInitial = EventFrame("initial-response", "{}");
const std::string kStart = EventFrame("sessionStart", R"({"sessionId":"s1","logGroupIdentifiers":["g"]})");

std::string Update(std::string_view message) {
  // The message is pasted into the JSON as it is, so it must not contain quotes, backslashes or
  // control characters.
  return EventFrame("sessionUpdate",
                    std::string(R"({"sessionMetadata":{"sampled":false},"sessionResults":[{"message":")") +
                        std::string(message) + R"(","timestamp":1700000000000}]})");
}

// Describe: an event as text.
std::string Describe(const dl::StartLiveTailResponseStreamEvent& ev) {
  // As gives null when the event is of another type, so the first match decides the prefix. An
  // event that fits none of the types becomes "?", which no test expects.
  if (const auto* s = ev.As<dl::LiveTailSessionStart>()) return "start:" + s->SessionId.value_or("");
  if (const auto* u = ev.As<dl::LiveTailSessionUpdate>()) {
    std::string out = "update:";
    for (const auto& r : u->SessionResults.value_or(qev::shape::List<dl::LiveTailSessionLogEvent>{})) {
      out += r.Message.value_or("?");
    }
    return out;
  }
  if (const auto* x = ev.As<dl::SessionStreamingException>()) return "streaming:" + x->Message();
  // An event whose type the client does not know still reaches the reader, with the type's name
  // kept.
  if (const auto* u = ev.As<dl::StartLiveTailResponseStreamUnknownEvent>()) return "unknown:" + u->Type;
  return "?";
}

Texts Drain(const dl::StartLiveTailEventStream& stream) {
  // Reads until Next returns null, which is how the queue reports its end. On a connection that is
  // held open this would block, so it suits answers that end by themselves.
  Texts out;
  while (auto ev = stream.Events().Next()) out.push_back(Describe(*ev));
  return out;
}

Reply StreamReply(std::string body, std::function<void(httplib::DataSink&)> more = nullptr) {
  return Reply{.status = 200, .body = std::move(body),
               .content_type = "application/vnd.prv.eventstream", .stream = std::move(more)};
}

// The smallest input that passes the check: the log group identifiers are its one required field.
const dl::StartLiveTailInput kTail = dl::StartLiveTailInput().SetLogGroupIdentifiers({"g"});

TEST_F(LogsClient, TheLiveTailGoesOutUnderItsHostPrefixAndHandsOverTheEventsInOrder) {
  lb::LoopbackProvider prefixed(svc_);
  auto [req, tail] = dl::New(prefixed)->StartLiveTailRequest(kTail);
  ASSERT_FALSE(req->Build());
  EXPECT_EQ(req->HTTPRequest->url.host, "streaming-" + svc_.url().substr(std::string("https://").size()));

  struct Case {
    std::string name;
    std::string body;
    Texts want;
    std::string want_err;  // the stream's error text
  };
  // What ends a stream and what does not: an exception frame, an error frame or an undecodable
  // update ends it, so the update "x" behind the timeout is not delivered. An exception record
  // inside an event frame and an unknown event are handed over, and reading goes on.
  const std::vector<Case> cases = {
      {"a start, two updates, the end", kInitial + kStart + Update("a") + Update("b"),
       {"start:s1", "update:a", "update:b"}, ""},
      {"a session exception ends the stream with its typed error",
       kInitial + kStart + ExceptionFrame("SessionTimeoutException", R"({"message":"timed out"})") + Update("x"),
       {"start:s1"}, "SessionTimeoutException: timed out"},
      {"an exception record in an event frame is an event",
       kInitial + EventFrame("SessionStreamingException", R"({"message":"slow"})") + Update("a"),
       {"streaming:slow", "update:a"}, ""},
      {"an unknown event, an unknown message type",
       kInitial + EventFrame("sessionstart", "{}") + testing::eventstream::Frame([] {
         es::Headers h;
         // A message type that is none of event, exception or error is passed over without an
         // event: nothing stands between "unknown:sessionstart" and "update:a".
         h.Set(":message-type", es::StringValue{"ping"});
         return h;
       }(), "") + Update("a"),
       {"unknown:sessionstart", "update:a"}, ""},
      {"an error frame", kInitial + Update("a") + ErrorFrame(), {"update:a"}, "Boom: it broke"},
      {"an update that is no JSON", kInitial + EventFrame("sessionUpdate", "not json"), {},
       "SerializationError: failed decoding JSON RPC response"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    svc_.Push(StreamReply(c.body));
    auto [out, err] = api().StartLiveTail(kTail);
    ASSERT_FALSE(err) << err.Text();
    const auto& stream = out.GetStream();
    ASSERT_NE(stream, nullptr);
    // The events are drained before the error is read, because the stream's final error is settled
    // only when reading has ended.
    EXPECT_EQ(Drain(*stream), c.want);
    errors::Error serr = stream->Err();
    EXPECT_EQ(serr ? serr.Text().substr(0, c.want_err.size()) : "", c.want_err);
    if (c.want_err.starts_with("SessionTimeout")) {
      const auto* x = serr.As<dl::SessionTimeoutException>();
      ASSERT_NE(x, nullptr);
      // The status is that of the HTTP answer, which had already begun successfully when the
      // exception arrived inside the stream.
      EXPECT_EQ(x->StatusCode(), 200);
      EXPECT_EQ(x->RequestID(), "rid-" + std::to_string(i + 1));
    }
    // Close reports the error the stream ended with, and comparing the texts also covers the
    // streams that ended without one.
    EXPECT_EQ(stream->Close().Text(), serr.Text());
    EXPECT_EQ(stream->Close().Text(), serr.Text());  // twice is harmless
    const auto r = Only(i + 1).back();
    EXPECT_EQ(r.Header("X-Prv-Target"), "Logs_20140328.StartLiveTail");
    EXPECT_EQ(r.body, R"({"logGroupIdentifiers":["g"]})");
  }
}

TEST_F(LogsClient, ALiveTailWithoutItsInitialResponseFails) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // the call's error text
  };
  // Each body begins with something other than the initial response. The row of 16 equal bytes has
  // no wanted text: it only requires that the call fails. A session start that comes first is
  // refused although it is a valid event later on.
  const std::vector<Case> cases = {
      {"an exception frame first", ExceptionFrame("SessionStreamingException", R"({"message":"no"})"),
       "SessionStreamingException: no"},
      {"an error frame first", ErrorFrame(), "Boom: it broke"},
      {"a bad frame first", std::string(16, '\x01'), ""},
      {"another event first", kStart + Update("a"),
       "SerializationError: invalid event, LiveTailSessionStart, expect StartLiveTailOutput, <nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Push(StreamReply(c.body));
    auto [out, err] = api().StartLiveTail(kTail);
    ASSERT_TRUE(err);
    if (!c.want.empty()) {
      EXPECT_EQ(err.Text().substr(0, c.want.size()), c.want);
    }
    // The stream is closed before the call returns, with the call's error.
    const auto& stream = out.GetStream();
    // A failed call still hands out a stream object, so callers can read its error or close it
    // without a null check.
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->Events().Closed());
    EXPECT_EQ(stream->Events().Next(), nullptr);
    EXPECT_EQ(stream->Err().Text(), err.Text());
    EXPECT_EQ(stream->Close().Text(), err.Text());
  }
  // An empty answer: no initial response, no error; the queue has ended.
  svc_.Push(StreamReply(""));
  auto [out, err] = api().StartLiveTail(kTail);
  EXPECT_FALSE(err) << err.Text();
  // Nothing arrived at all, which counts as a stream that ended normally: the first read gives
  // null and no error is set.
  EXPECT_EQ(out.GetStream()->Events().Next(), nullptr);
  EXPECT_FALSE(out.GetStream()->Err());
}

TEST_F(LogsClient, TheLiveTailReadsEventsAsTheyArriveAndCloseEndsABlockedRead) {
  std::promise<void> first_read, release;
  // Shared futures, because the handler is stored in a std::function, which needs a copyable
  // callable, and a plain future cannot be copied.
  std::shared_future<void> read = first_read.get_future().share();
  std::shared_future<void> released = release.get_future().share();
  svc_.Push(StreamReply(kInitial + kStart, [read, released](httplib::DataSink& sink) {
    // Holds back "later" until the client has read the session start. If the client waited for the
    // whole answer before delivering events, that first read would not return before this wait ran
    // out.
    read.wait_for(std::chrono::seconds(10));
    const std::string more = Update("later");
    sink.write(more.data(), more.size());
    released.wait_for(std::chrono::seconds(20));  // then holds the connection open
  }));
  const auto start = std::chrono::steady_clock::now();
  auto [out, err] = api().StartLiveTail(kTail);
  ASSERT_FALSE(err) << err.Text();
  const auto& stream = out.GetStream();
  auto ev = stream->Events().Next();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(Describe(*ev), "start:s1");
  first_read.set_value();
  ev = stream->Events().Next();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(Describe(*ev), "update:later");
  // The reader is now blocked in a read of the open connection.
  std::thread closer([&] { EXPECT_FALSE(stream->Close()); });
  // Returns null once the other thread's Close has ended the queue, whichever of the two calls
  // happens to come first.
  EXPECT_EQ(stream->Events().Next(), nullptr);
  closer.join();
  // The handler holds the connection for up to 20 seconds, so finishing within 5 shows that Close
  // ended the read and not the end of the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A stream closed by its user has not failed, so no error is recorded.
  EXPECT_FALSE(stream->Err());
  release.set_value();
  Only(1);
}

TEST_F(LogsClient, AContextThatEndsWhileTheCallWaitsForTheInitialResponseEndsTheCall) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The stand-in tells when it has taken the reply and sent the answer's head. The context
  // ends only after that: a cancel that came first (a slow handshake) would leave the reply
  // queued, already released, for the next call, which would then get an empty answer.
  auto answering = std::make_shared<std::promise<void>>();
  std::future<void> answered = answering->get_future();
  // The body is empty and the handler writes nothing: the client gets the answer's head, then
  // waits for an initial response that does not come. The promise is held by a shared_ptr because
  // the stored handler has to be copyable.
  svc_.Push(StreamReply("", [released, answering](httplib::DataSink&) {
    answering->set_value();
    released.wait_for(std::chrono::seconds(20));
  }));
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  // The future can only be moved, so it goes into the lambda; std::thread accepts such a callable,
  // while std::function would not.
  std::thread canceller([ctx, answered = std::move(answered)] {
    answered.wait_for(std::chrono::seconds(10));
    // Gives the call time to get from receiving the head to waiting for the first frame, the state
    // in which the cancel is to reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx->Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto [out, err] = api().StartLiveTailWithContext(ctx, kTail);
  canceller.join();
  // Well below the 20 seconds the handler would hold on, so it was the context that ended the
  // call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const auto* e = err.As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->Code(), "RequestCanceled");
  // The stream is usable after the cancelled call: its queue has ended, and Err repeats the error
  // the call returned.
  EXPECT_EQ(out.GetStream()->Events().Next(), nullptr);
  EXPECT_EQ(out.GetStream()->Err().Text(), err.Text());
  // Lets the first handler return before the second part begins.
  release.set_value();

  // A deadline that passes does the same.
  std::promise<void> release2;
  std::shared_future<void> released2 = release2.get_future().share();
  // This is the test's last call, so no signal is needed that its reply has been taken.
  svc_.Push(StreamReply("", [released2](httplib::DataSink&) { released2.wait_for(std::chrono::seconds(20)); }));
  auto [out2, err2] = api().StartLiveTailWithContext(
      qev::Context::WithTimeout(qev::Context::Background(), std::chrono::milliseconds(300)), kTail);
  ASSERT_NE(err2.As<qev::qeverr::Error>(), nullptr) << err2.Text();
  // The code is the same as for a cancel: a passed deadline is not told apart by it.
  EXPECT_EQ(err2.As<qev::qeverr::Error>()->Code(), "RequestCanceled");
  release2.set_value();
}

TEST_F(LogsClient, TheLiveTailsEventsMarshalWithTheirMessageType) {
  // JsonMarshaler: the JSON body of the record, as the stream's writer would make it.
  class JsonMarshaler : public protocol::PayloadMarshaler {
   public:
    errors::Error MarshalPayload(std::string& out, qev::request::Record rec) const override {
      return protocol::json::jsonutil::BuildJSONTo(out, {rec.Shape()->type, rec.Get()});
    }
  } marshaler;
  // The request is made only to reach the stream's table of event types; nothing is sent.
  const auto& spec = api().StartLiveTailRequest(kTail).second->GetStream()->Spec();
  Texts got;
  for (size_t i = 0; i < spec.event_count; ++i) {
    const auto& e = spec.events[i];
    // The table's exception entries carry a non-null `exception` and need the other wrapper, which
    // is what gives their message the type "exception" in place of "event".
    auto ev = e.exception != nullptr
                  ? std::make_shared<service::support::ExceptionEvent>(e, protocol::ResponseMetadata{})
                  : std::make_shared<service::support::Event>(e);
    auto msg = ev->MarshalEvent(marshaler);
    ASSERT_TRUE(msg) << msg.error().Text();
    // Each line joins the entry's type, the message type header and the payload, for example
    // "sessionStart:event:{}". The records are empty, so every body is "{}".
    got.push_back(std::string(e.type) + ":" + msg->Headers.Get(":message-type")->As<es::StringValue>()->value +
                  ":" + std::string(msg->PayloadView()));
  }
  EXPECT_EQ(got, (Texts{"SessionStreamingException:exception:{}", "SessionTimeoutException:exception:{}",
                        "initial-response:event:{}", "sessionStart:event:{}", "sessionUpdate:event:{}"}));
}

TEST_F(LogsClient, AFailedLiveTailsStreamIsSafeToUse) {
  svc_.Push(ErrorReply("ResourceNotFoundException"));
  auto [out, err] = api().StartLiveTail(kTail);
  ASSERT_NE(err.As<dl::ResourceNotFoundException>(), nullptr) << err.Text();
  const auto& stream = out.GetStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Events().Next(), nullptr);
  // No event stream was opened for an error answer, so there is no reader, yet the queue and Close
  // still work.
  EXPECT_EQ(stream->Reader(), nullptr);
  // Close returns the call's own typed error, and a second Close returns it again, so cleaning up
  // does not hide why the call failed.
  EXPECT_NE(stream->Close().As<dl::ResourceNotFoundException>(), nullptr);
  EXPECT_NE(stream->Close().As<dl::ResourceNotFoundException>(), nullptr);

  // An input without its required field is refused before anything is sent, which is why the count
  // at the end stays at 1.
  auto [out2, err2] = api().StartLiveTail({});
  EXPECT_EQ(testing_fakes::InvalidParamLines(err2), Texts{kReq + "StartLiveTailInput.LogGroupIdentifiers."});
  EXPECT_EQ(out2.GetStream()->Events().Next(), nullptr);
  Only(1);
}

}  // namespace

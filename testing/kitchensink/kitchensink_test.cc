// The generated kitchen-sink client end to end: its construction and handler lists, every
// operation form over a scripted transport, validation, typed errors, paging, the waiter, the
// discarded body and the host prefix.
#include "service/kitchensink/api.h"

#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "qev/corehandlers/handlers.h"
#include "qev/credentials/providers.h"
#include "qev/defaults/defaults.h"
#include "qev/request/invalid_params.h"
#include "qev/shape/shape.h"
#include "service/support/support.h"
#include "eventstream/frames.h"
#include "fakes/sdk_logger.h"

namespace {

namespace ks = ::kitchensink;

// Sent: what the transport received.
struct Sent {
  std::string method;
  // The full URL, followed by " host=" and the host when the request overrides it.
  std::string url;
  qev::http::Header header;
  std::string body;
};

// Reply: one scripted answer.
struct Reply {
  // The defaults, status 200 with an empty body, are also what a call gets when nothing is
  // scripted.
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers requests from a queue without any network and keeps what it was sent. Requests and
// replies pair up by order alone, so a test must script its replies in the order of its calls.
class ScriptedTransport : public qev::http::Client {
 public:
  std::expected<qev::http::Response, qev::http::TransportError> Do(
      qev::http::Request& req) override {
    // Held for the whole call, so recording a request and taking its reply stay one step. Tests
    // read the two public lists without the lock, after their calls have returned.
    std::lock_guard<std::mutex> lock(mu_);
    Sent s{req.method, req.url.String(), req.header, ""};
    // Tests compare whole URLs, so a host override that nobody expected makes them fail.
    if (!req.host.empty()) s.url += " host=" + req.host;
    // Reads the body to its end, as a real transport would; a request without a body is recorded
    // with an empty one.
    if (req.body) s.body = *qev::http::ReadAll(*req.body);
    sent.push_back(std::move(s));
    // The reply is copied out before the queue drops it. An empty queue yields the default reply,
    // so a surplus call succeeds quietly and is caught only by counting what was sent.
    Reply r = replies.empty() ? Reply{} : replies.front();
    if (!replies.empty()) replies.pop_front();
    qev::http::Response resp;
    resp.status_code = r.status;
    resp.status = std::to_string(r.status);
    for (const auto& [k, v] : r.headers) resp.header.Add(k, v);
    resp.body = std::make_shared<qev::http::StringReader>(r.body);
    return resp;
  }

  std::deque<Reply> replies;
  std::vector<Sent> sent;

 private:
  std::mutex mu_;
};

// Gives ks::New its configuration and handler lists without a real session, and remembers which
// service name was asked for.
class FakeProvider : public qev::client::ConfigProvider {
 public:
  explicit FakeProvider(std::shared_ptr<ScriptedTransport> t) : transport_(std::move(t)) {}

  // Starts from the library defaults, sets the test's region and transport, then merges the
  // caller's configurations on top. A test can therefore change one setting and keep the rest.
  qev::client::Config ClientConfig(std::string_view service,
                                   const std::vector<qev::Config>& cfgs) override {
    asked_for = std::string(service);
    qev::Config base = qev::defaults::Config();
    // Without retries each call sends one request and uses up one reply. The send counts in the
    // tests, above all those of the waiter, depend on it.
    base.WithRegion("us-test-1").WithHTTPClient(transport_).WithMaxRetries(0);
    // Holds pointers into cfgs, which stays alive until the merge below is done.
    std::vector<const qev::Config*> layers;
    for (const auto& c : cfgs) layers.push_back(&c);
    base.MergeIn(layers);
    qev::client::Config cc;
    cc.Config = std::make_shared<qev::Config>(base);
    cc.Handlers = qev::defaults::Handlers();
    // The tests of rejected inputs depend on this step: it runs the parameter checks before a
    // request is sent.
    cc.Handlers.Validate.PushBackNamed(qev::corehandlers::ValidateParametersHandler);
    cc.Endpoint = "https://svc.example";
    cc.SigningRegion = "us-test-1";
    cc.PartitionID = "qev";
    // No signing name is set here, only the mark that it is derived; the client then fills in its
    // own, which the first test checks.
    cc.SigningNameDerived = true;
    return cc;
  }

  std::string asked_for;

 private:
  std::shared_ptr<ScriptedTransport> transport_;
};

class KitchenSinkClient : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration: the provider needs the transport and the
  // client needs the provider, so these three lines must stay in this order.
  std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
  FakeProvider provider_{transport_};
  std::shared_ptr<ks::KitchenSink> client_ = ks::New(provider_);
};

TEST_F(KitchenSinkClient, IsMadeWithTheServiceNamesAndProtocolSteps) {
  EXPECT_EQ(provider_.asked_for, "kitchensink");
  EXPECT_EQ(client_->ClientInfo.ServiceName, "KitchenSink");
  EXPECT_EQ(client_->ClientInfo.APIVersion, "2024-01-01");
  EXPECT_EQ(client_->ClientInfo.SigningName, "kitchensink");  // derived: the service's own
  // Only the last name is compared here and for Build, because the default lists may put steps of
  // their own in front.
  EXPECT_EQ(client_->Handlers.Sign.Names().back(), "v4.SignRequestHandler");
  EXPECT_EQ(client_->Handlers.Build.Names().back(), "qevsdk.restjson.Build");
  EXPECT_EQ(client_->Handlers.Unmarshal.Names(),
            std::vector<std::string>{"qevsdk.restjson.Unmarshal"});
  EXPECT_EQ(client_->Handlers.UnmarshalMeta.Names(),
            std::vector<std::string>{"qevsdk.restjson.UnmarshalMeta"});
  EXPECT_EQ(client_->Handlers.UnmarshalError.Names(),
            std::vector<std::string>{"qevsdk.protocol.UnmarshalError"});

  // Only builds the request, nothing is sent. The output has no members, so this operation swaps
  // the JSON decoding step for one that discards the body.
  auto [req, out] = client_->DeleteSinkRequest(ks::DeleteSinkInput().SetName("n"));
  EXPECT_EQ(req->Handlers.Unmarshal.Names(),
            std::vector<std::string>{"qevsdk.shared.UnmarshalDiscardBody"});
  // The swap was made on the request's own handler lists; the client's list must be unchanged, or
  // later operations would lose their decoding.
  EXPECT_EQ(client_->Handlers.Unmarshal.Names(),
            std::vector<std::string>{"qevsdk.restjson.Unmarshal"});
  EXPECT_EQ(req->Operation.HTTPMethod, "DELETE");
}

TEST_F(KitchenSinkClient, SendsAndDecodesACall) {
  // Answers from three places at once: the status, the headers and the JSON body each fill
  // different members of the output.
  transport_->replies.push_back(
      {201, R"({"id":"s1","item":{"name":"first","owner":{"id":"o"}}})",
       {{"ETag", "e1"}, {"X-Prvo-Requestid", "rid-1"}, {"X-Prv-Meta-Shelf", "3"}}});
  auto [out, err] = client_->PutSink(ks::PutSinkInput()
                                         .SetName("sink 1")
                                         .SetKey("a/b")
                                         .SetFilters({"x"})
                                         .SetSecret("hush")
                                         .SetDescription("desc")
                                         .SetClientToken("tok"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(transport_->sent.size(), 1u);
  const Sent& s = transport_->sent[0];
  EXPECT_EQ(s.method, "POST");
  // The space in the name is escaped as %20, while the slash in the key stays a path separator.
  // The query has "acl=" although no Acl was set.
  EXPECT_EQ(s.url, "https://svc.example/sinks/sink%201/items/a/b?acl=&filter=x");
  EXPECT_EQ(s.header.Get("X-Secret"), "hush");
  EXPECT_EQ(s.header.Get("Content-Type"), "application/json");
  // Members that went into the path, the query or a header are not repeated in the body.
  EXPECT_EQ(s.body, R"({"description":"desc","clientToken":"tok"})");
  EXPECT_EQ(out.Code, 201);
  EXPECT_EQ(out.ETag, "e1");
  EXPECT_EQ(out.Id, "s1");
  EXPECT_EQ(out.Item->Owner->Id, "o");
  // Headers with the metadata prefix are gathered in a map under the rest of their name:
  // "X-Prv-Meta-Shelf" becomes "Shelf".
  EXPECT_EQ(out.Metadata, (std::map<std::string, std::string>{{"Shelf", "3"}}));
}

TEST_F(KitchenSinkClient, CleansThePathUnlessTheConfigurationSaysNot) {
  // Only the object-storage client sends its labels verbatim; other REST clients clean.
  const std::pair<qev::Config, std::string> cases[] = {
      {qev::Config(), "https://svc.example/sinks/n/items/y/z?acl="},
      {qev::Config().WithDisableRestProtocolURICleaning(true),
       "https://svc.example/sinks/n/items/x/../y//z?acl="},
  };
  for (const auto& [cfg, url] : cases) {
    SCOPED_TRACE(url);
    // The setting is part of the client's configuration, so each case needs a client of its own.
    auto client = ks::New(provider_, {cfg});
    transport_->replies.push_back({200, "{}", {}});
    auto [out, err] = client->PutSink(ks::PutSinkInput().SetName("n").SetKey("x/../y//z"));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(transport_->sent.back().url, url);
  }
}

TEST_F(KitchenSinkClient, ValidatesTheInputBeforeAnythingIsSent) {
  // Name is left unset, which counts as missing. Key, Count and Names are set but too small, which
  // is a different problem. The tag and both nodes lack a required member one or two levels down.
  auto [out, err] = client_->PutSink(ks::PutSinkInput()
                                         .SetKey("")
                                         .SetCount(0)
                                         .SetNames({})
                                         .SetTagMap({{"web", ks::Tag().SetValue("v")}})
                                         .SetRoot(ks::Node().SetNext(ks::Node())));
  ASSERT_NE(err.As<qev::request::ErrInvalidParams>(), nullptr) << err.Text();
  // All problems are gathered before the call fails. Each has its full path: a map entry shows its
  // key in brackets, as in TagMap[web].Key, and nested records add their member names, as in
  // Root.Next.Name.
  EXPECT_EQ(err.Text(),
            "InvalidParameter: 7 validation error(s) found.\n"
            "- missing required field, PutSinkInput.Name.\n"
            "- minimum field size of 1, PutSinkInput.Key.\n"
            "- minimum field value of 1, PutSinkInput.Count.\n"
            "- minimum field size of 1, PutSinkInput.Names.\n"
            "- missing required field, PutSinkInput.TagMap[web].Key.\n"
            "- missing required field, PutSinkInput.Root.Name.\n"
            "- missing required field, PutSinkInput.Root.Next.Name.\n");
  EXPECT_TRUE(transport_->sent.empty());

  // The call without an argument acts as one with an empty input, so it reports the missing name.
  auto [o2, absent] = client_->DeleteSink();
  EXPECT_EQ(absent.Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- missing required field, DeleteSinkInput.Name.\n");
}

TEST_F(KitchenSinkClient, ChecksFloatingAndByteMinimums) {
  struct Case {
    const char* name;
    double weight;
    std::string data;
    const char* problem;  // "" for none
  };
  // A value fails when it is less than the minimum. Not a number compares false with everything,
  // so it passes. Bytes that are set but empty count as present with size 0 and fail the minimum
  // of 2.
  const Case cases[] = {
      {"below the floating minimum", 1.0999, "ab", "minimum field value of 1.1, PutSinkInput.Weight."},
      {"at the floating minimum", 1.1, "ab", ""},
      {"not a number passes", std::numeric_limits<double>::quiet_NaN(), "ab", ""},
      {"bytes below the minimum", 2, "a", "minimum field size of 2, PutSinkInput.Data."},
      {"empty bytes", 2, "", "minimum field size of 2, PutSinkInput.Data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that fail validation leave their reply in the queue. That does no harm, because every
    // row scripts the same one.
    transport_->replies.push_back({200, "{}", {}});
    auto [out, err] = client_->PutSink(ks::PutSinkInput()
                                           .SetName("n")
                                           .SetKey("k")
                                           .SetWeight(c.weight)
                                           .SetData(qev::shape::Bytes(c.data.begin(), c.data.end())));
    if (*c.problem == '\0') {
      // Asserts only that validation let the input through; an error of another kind from a later
      // step would not fail the row.
      EXPECT_EQ(err.As<qev::request::ErrInvalidParams>(), nullptr) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), std::string("InvalidParameter: 1 validation error(s) found.\n- ") +
                                c.problem + "\n");
    }
  }
}

TEST_F(KitchenSinkClient, ADeprecatedOperationLogsItsNoteEachTimeItsRequestIsBuilt) {
  auto logger = std::make_shared<testing_fakes::LinesLogger>();
  // The log level is off, yet the notes are expected: the deprecation note does not depend on the
  // level.
  auto client = ks::New(provider_, {qev::Config().WithLogger(logger).WithLogLevel(qev::LogOff)});
  // One reply is enough, since only the first of the three lines below sends anything.
  transport_->replies.push_back({200, "{}", {}});
  client->PutConfig({});
  client->PutConfigRequest({});
  client->GetSinkRequest(ks::GetSinkInput().SetName("n"));
  // One note comes from the call and one from the request that was built but never sent. GetSink
  // is not deprecated and adds none.
  EXPECT_EQ(logger->lines, (std::vector<std::string>{
                               "This operation, PutConfig, has been deprecated",
                               "This operation, PutConfig, has been deprecated"}));
  // Without a logger nothing is written and the call goes out as usual.
  transport_->replies.push_back({200, "{}", {}});
  EXPECT_FALSE(client_->PutConfig({}).second);
}

TEST_F(KitchenSinkClient, ReturnsModelledExceptionsAndRequestFailures) {
  // The first error names its type in a header, the second in the "__type" member of its body;
  // both places must be understood.
  transport_->replies.push_back({404,
                                 R"({"message":"no sink","resourceId":"s9"})",
                                 {{"X-Prvo-Errortype", "ResourceNotFoundException"},
                                  {"X-Prvo-Requestid", "rid-9"}}});
  transport_->replies.push_back({409, R"({"__type":"Conflict","message":"busy"})", {}});
  auto [out, err] = client_->GetSink(ks::GetSinkInput().SetName("s9"));
  // The name belongs to a modelled exception, so the error has that concrete type, with its own
  // member ResourceId read from the body.
  const auto* nf = err.As<ks::ResourceNotFoundException>();
  ASSERT_NE(nf, nullptr) << err.Text();
  EXPECT_EQ(nf->StatusCode(), 404);
  EXPECT_EQ(nf->RequestID(), "rid-9");
  EXPECT_EQ(nf->ResourceId, "s9");
  auto [out2, err2] = client_->GetSink(ks::GetSinkInput().SetName("s9"));
  // "Conflict" is not modelled for the service, so the error is the general request failure, which
  // still carries the code and the status.
  const auto* f = err2.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code(), "Conflict");
  EXPECT_EQ(f->StatusCode(), 409);
}

TEST_F(KitchenSinkClient, DiscardsTheBodyOfOutputsWithoutMembers) {
  // A body that no JSON decoder would accept, so the call can succeed only if the body is never
  // decoded.
  transport_->replies.push_back({200, "not json at all", {}});
  auto [out, err] = client_->DeleteSink(ks::DeleteSinkInput().SetName("n").SetForce(true));
  EXPECT_FALSE(err) << err.Text();
  // Force travels in the query, which leaves nothing for a body and so no content type either.
  EXPECT_EQ(transport_->sent[0].url, "https://svc.example/sinks/n?force=true");
  EXPECT_EQ(transport_->sent[0].body, "");
  EXPECT_FALSE(transport_->sent[0].header.Has("Content-Type"));
}

TEST_F(KitchenSinkClient, AddsTheBodysMD5AndSignsAnUnsignedPayloadOnlyWhereTheModelSays) {
  // The credentials are what makes these requests signed; the Authorization check in the loop
  // relies on them.
  auto client = ks::New(provider_, {qev::Config().WithCredentials(
                                       qev::credentials::NewStaticCredentials("AKID", "sk", ""))});
  for (int i = 0; i < 3; ++i) transport_->replies.push_back({200, "", {}});
  // The payload member is itself a record, so its JSON is the whole body, without a wrapping
  // "state" member.
  auto [state, serr] = client->PutSinkState(
      ks::PutSinkStateInput().SetName("n").SetState(ks::GetSinkOutput().SetStatus("READY")));
  ASSERT_FALSE(serr) << serr.Text();
  auto [up, uerr] = client->UploadStream(ks::UploadStreamInput().SetName("n").SetBody(
      std::make_shared<qev::http::StringReader>("bytes")));
  ASSERT_FALSE(uerr) << uerr.Text();
  auto [note, nerr] = client->PutNote(ks::PutNoteInput().SetText("hi"));
  ASSERT_FALSE(nerr) << nerr.Text();
  ASSERT_EQ(transport_->sent.size(), 3u);

  struct Want {
    const char* name;
    const char* body;
    const char* md5;             // "" for no header
    bool unsigned_payload;
  };
  // Rows follow the order of the three calls above, because row i is compared with sent request i.
  const Want want[] = {
      {"contentmd5", R"({"status":"READY"})", "6fTiX/hx4ULNcQduuPydRg==", false},
      {"signer=unsigned-payload", "bytes", "", true},
      {"neither", "hi", "", false},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const Sent& s = transport_->sent[i];
    EXPECT_EQ(s.body, want[i].body);
    // An absent header reads as an empty text, so the empty md5 in a row asserts that no such
    // header was sent.
    EXPECT_EQ(s.header.Get("Content-Md5"), want[i].md5);
    // Comparing two truth values checks both directions: the mark must be there for the upload and
    // must not be there for the others.
    EXPECT_EQ(s.header.Get("X-Prv-Content-Sha256") == "UNSIGNED-PAYLOAD",
              want[i].unsigned_payload);
    EXPECT_TRUE(s.header.Get("Authorization").starts_with("QEV4-HMAC-SHA256 Credential=AKID/"))
        << s.header.Get("Authorization");
  }
  auto [req, out] = client->UploadStreamRequest({});
  // The operation's signer comes first, in place of the client's.
  EXPECT_EQ(req->Handlers.Sign.Names(),
            (std::vector<std::string>{"v4.CustomSignerHandler", "core.BuildContentLengthHandler"}));
  // The digest covers the finished body, so its step has to stand after the one that writes the
  // body.
  EXPECT_EQ(client->PutSinkStateRequest({}).first->Handlers.Build.Names().back(),
            "contentMd5Handler");
}

TEST_F(KitchenSinkClient, OperationsRecordsServeTwoOperationsAndTravelInsideOthers) {
  transport_->replies.push_back({200, R"({"status":"READY","ready":true})", {}});
  auto [status, err] = client_->GetSinkStatus(ks::GetSinkStatusInput().SetName("n"));
  ASSERT_FALSE(err) << err.Text();
  // Pins at compile time that GetSinkStatus returns the very type GetSink returns, not a
  // look-alike of its own.
  static_assert(std::is_same_v<decltype(status), ks::GetSinkOutput>);
  EXPECT_EQ(transport_->sent[0].body, R"({"name":"n"})");
  EXPECT_EQ(status.Status, "READY");

  // Held, an operation's input is written whole and checked as a nested record; an output is
  // read whole from the holder's body.
  auto put = ks::PutSinkInput().SetName("n").SetKey("k").SetClientToken("tok");
  // The second element has no name and is there to fail; the path in the message must give its
  // index, Checks[1].
  put.SetChecks({ks::GetSinkStatusInput().SetName("a"), ks::GetSinkStatusInput()});
  EXPECT_EQ(client_->PutSink(put).second.Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- missing required field, PutSinkInput.Checks[1].Name.\n");
  transport_->replies.push_back(
      {200, R"({"previous":{"status":"OLD","items":[{"id":"i"}]}})", {}});
  // Without the bad element the same input becomes valid. The rejected call sent nothing, so this
  // one is request 1, after the status call at 0.
  put.Checks->pop_back();
  auto [out, put_err] = client_->PutSink(put);
  ASSERT_FALSE(put_err) << put_err.Text();
  EXPECT_EQ(transport_->sent[1].body, R"({"clientToken":"tok","checks":[{"name":"a"}]})");
  ASSERT_TRUE(out.Previous);
  EXPECT_EQ(out.Previous->Status, "OLD");
  ASSERT_TRUE(out.Previous->Items);
  EXPECT_EQ((*out.Previous->Items)[0].Id, "i");
}

TEST_F(KitchenSinkClient, StreamsEventsOfEveryPayloadKindAndHoldsAnOutput) {
  // Builds one event-stream message: the two headers say that it is an event and of which type,
  // and the payload follows as raw bytes.
  auto frame = [](std::string_view type, std::string_view payload) {
    protocol::eventstream::Headers h;
    h.Set(":message-type", protocol::eventstream::StringValue{"event"});
    h.Set(":event-type", protocol::eventstream::StringValue{std::string(type)});
    return testing::eventstream::Frame(h, payload);
  };
  // The body is five frames put end to end. The payloads are raw bytes, plain text, a JSON record,
  // text that is not JSON, and a frame whose type the model does not have.
  transport_->replies.push_back(
      {200,
       frame("Chunk", "\x01\x02") + frame("Line", "a line") +
           frame("Note", R"({"text":"t","sink":{"status":"READY","items":[{"id":"i"}]}})") +
           frame("Ping", "not JSON") + frame("Other", "?"),
       {{"X-Mode", "tail"}}});
  // Since is -1, exactly the minimum, and must pass; -2 is tried at the end of the test.
  auto [out, err] = client_->WatchSink(ks::WatchSinkInput().SetName("s").SetSince(-1));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out.Mode, "tail");
  EXPECT_EQ(transport_->sent[0].url, "https://svc.example/sinks/s/watch?since=-1");
  std::vector<std::shared_ptr<ks::SinkEvent>> events;
  while (auto ev = out.GetStream()->Events().Next()) events.push_back(std::move(ev));
  ASSERT_EQ(events.size(), 5u);
  ASSERT_NE(events[0]->As<ks::SinkChunk>(), nullptr);
  // The chunk's bytes arrive as they were sent, with no text or base64 decoding.
  EXPECT_EQ(events[0]->As<ks::SinkChunk>()->Data, (qev::shape::Bytes{1, 2}));
  ASSERT_NE(events[1]->As<ks::SinkLine>(), nullptr);
  EXPECT_EQ(events[1]->As<ks::SinkLine>()->Text, "a line");
  const auto* note = events[2]->As<ks::SinkNote>();
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(note->Sink);  // an output that another record holds
  EXPECT_EQ(note->Sink->Status, "READY");
  // Asking an event for a type it does not hold gives null, so callers can try one type after
  // another.
  EXPECT_EQ(events[2]->As<ks::SinkLine>(), nullptr);
  // A record without members takes its event whatever the payload, which is never read.
  EXPECT_NE(events[3]->As<ks::SinkPing>(), nullptr);
  // An event type unknown to the model does not end the stream: it is handed out as an unknown
  // event that keeps its type name.
  ASSERT_NE(events[4]->As<ks::SinkEventUnknownEvent>(), nullptr);
  EXPECT_EQ(events[4]->As<ks::SinkEventUnknownEvent>()->Type, "Other");
  // A body that simply ends after its last frame is a normal end, not an error.
  EXPECT_FALSE(out.GetStream()->Err());

  // A minimum only Validate knows.
  EXPECT_EQ(ks::WatchSinkInput().SetName("s").SetSince(-2).Validate().Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- minimum field value of -1, WatchSinkInput.Since.\n");
}

TEST_F(KitchenSinkClient, AStreamThatOpensWithItsOutputDecodesItBeforeTheCallReturns) {
  // Unlike the helper in the previous test, this one also makes exception messages, whose type
  // sits in a different header.
  auto frame = [](std::string_view kind, std::string_view type, std::string_view payload) {
    protocol::eventstream::Headers h;
    h.Set(":message-type", protocol::eventstream::StringValue{std::string(kind)});
    h.Set(kind == "event" ? ":event-type" : ":exception-type",
          protocol::eventstream::StringValue{std::string(type)});
    return testing::eventstream::Frame(h, payload);
  };
  // The initial response holds a list of lists of records and a map of 64-bit integers.
  transport_->replies.push_back(
      {200,
       frame("event", "initial-response",
             R"({"grid":[[{"id":"a"},{"id":"b"}],[]],"counts":{"big":9007199254740993,"low":-1}})") +
           frame("event", "Line", "one") +
           frame("exception", "ThrottlingException", R"({"message":"slow down"})"),
       {}});
  auto [out, err] = client_->TailSink(ks::TailSinkInput().SetName("s"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(out.Grid);
  ASSERT_EQ(out.Grid->size(), 2u);
  ASSERT_EQ((*out.Grid)[0].size(), 2u);
  EXPECT_EQ((*out.Grid)[0][1].Id, "b");
  EXPECT_TRUE((*out.Grid)[1].empty());
  // 9007199254740993 is 2 to the power 53 plus 1, which a double cannot hold. Reading the number
  // through a double would give a neighbouring value and fail here.
  EXPECT_EQ(out.Counts, (std::map<std::string, int64_t>{{"big", 9007199254740993}, {"low", -1}}));
  ASSERT_NE(out.GetStream(), nullptr);  // the output keeps its stream
  // The initial response was consumed by the call itself, so the first event the caller sees is
  // the line.
  auto ev = out.GetStream()->Events().Next();
  ASSERT_NE(ev, nullptr);
  ASSERT_NE(ev->As<ks::SinkLine>(), nullptr);
  EXPECT_EQ(ev->As<ks::SinkLine>()->Text, "one");
  EXPECT_EQ(out.GetStream()->Events().Next(), nullptr);
  // The exception frame ends the stream with the typed error.
  const auto* t = out.GetStream()->Err().As<ks::ThrottlingException>();
  ASSERT_NE(t, nullptr) << out.GetStream()->Err().Text();
  EXPECT_EQ(t->Message(), "slow down");
  // The exception came inside a stream whose HTTP answer had succeeded, so the status is that of
  // the answer, 200.
  EXPECT_EQ(t->StatusCode(), 200);

  // A first event that is not the output fails the call and closes the stream.
  transport_->replies.push_back({200, frame("event", "Line", "early"), {}});
  auto [out2, err2] = client_->TailSink(ks::TailSinkInput().SetName("s"));
  EXPECT_EQ(err2.Text(), "SerializationError: invalid event, SinkLine, expect TailSinkOutput, <nil>");
  // The failed call still returns an output with its stream; the stream is closed, so asking it
  // for events is valid and gives none.
  EXPECT_EQ(out2.GetStream()->Events().Next(), nullptr);
}

// FakeStreamReader: a reader of the caller's own: hands out its events, gives its error and
// counts the calls the stream makes of it.
class FakeStreamReader final : public ks::SinkEventReader, public ::service::support::EventSource {
 public:
  // The one error given here is what both Err and Close return, so a test can tell whose error the
  // stream passes on.
  FakeStreamReader(std::vector<std::string> types, errors::Error err)
      : types_(std::move(types)), err_(std::move(err)) {}
  // Hands out one event per type name, in order, then null for good. The events carry only their
  // type, and the test reads them back as unknown events.
  std::shared_ptr<::service::support::Event> Next() override {
    std::lock_guard lock(mu_);
    if (next_ == types_.size()) return nullptr;
    return std::make_shared<ks::SinkEvent>(types_[next_++]);
  }
  // True once all events are handed out; calling Close does not change it.
  bool Closed() const override {
    std::lock_guard lock(mu_);
    return next_ == types_.size();
  }
  ::service::support::EventQueue Events() const override {
    // The queue needs a shared pointer to this reader, which it gets through self. The test must
    // therefore set self right after making the reader, or the lock yields null.
    ++events_calls;
    return ::service::support::EventQueue(self.lock());
  }
  errors::Error Err() const override {
    ++err_calls;
    return err_;
  }
  errors::Error Close() override {
    ++close_calls;
    return err_;
  }

  // Weak, because a shared pointer to itself would keep the reader alive forever.
  std::weak_ptr<FakeStreamReader> self;
  // Atomic since the stream may be used from several threads, and mutable since the counted
  // methods are const.
  mutable std::atomic<int> events_calls = 0, err_calls = 0;
  std::atomic<int> close_calls = 0;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> types_;
  size_t next_ = 0;
  errors::Error err_;
};

// A stream made by the operation's constructor with an option that puts a reader of the
// caller's own into it: its events, error and close are that reader's, the reader is closed
// exactly once (by Close, by a concurrent Close, or by letting the stream go), and with no
// answer body nothing else is closed.
TEST(KitchenSinkStreamOptions, AStreamWithTheCallersReaderUsesOnlyThatReader) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string reader_err;  // empty: none
    int closers;             // threads calling Close at once; 0: the stream is only let go
  };
  const std::vector<Case> cases = {
      {"no error, closed once", {"a", "b"}, "", 1},
      {"the reader's error, two concurrent closes", {"a"}, "ReaderFailed", 2},
      {"no events, let go without Close", {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeStreamReader>(
        c.events, c.reader_err.empty() ? errors::Error{} : errors::New(c.reader_err));
    fake->self = fake;
    std::vector<std::string> order;
    // The options run in the order given, on a stream that is already built. The first finds no
    // reader, the second puts one in.
    auto stream = ks::NewWatchSinkEventStream(
        [&](ks::SinkEventStream& s) {
          order.push_back("first");
          EXPECT_EQ(s.Reader(), nullptr);  // built: no reader yet
        },
        [&](ks::SinkEventStream& s) {
          order.push_back("reader");
          s.SetReader(fake);
        });
    EXPECT_EQ(order, (std::vector<std::string>{"first", "reader"}));
    EXPECT_EQ(stream->Reader(), fake);
    // Compares addresses: a stream made with options refers to the same spec object as one made
    // without.
    EXPECT_EQ(&stream->Spec(), &ks::NewWatchSinkEventStream()->Spec());

    std::vector<std::string> got;
    while (auto ev = stream->Events().Next()) {
      got.push_back(ev->As<ks::SinkEventUnknownEvent>()->Type);
    }
    EXPECT_EQ(got, c.events);
    EXPECT_GE(fake->events_calls.load(), 1);
    EXPECT_EQ(stream->Err().Text(), c.reader_err.empty() ? "" : errors::New(c.reader_err).Text());
    EXPECT_GE(fake->err_calls.load(), 1);
    EXPECT_EQ(fake->close_calls.load(), 0);  // asking is not closing

    if (c.closers == 0) {
      stream.reset();
    } else {
      std::vector<std::thread> threads;
      // One slot per thread, all made before the threads start, so each thread writes its own
      // element and no lock is needed.
      std::vector<std::string> closed(static_cast<size_t>(c.closers));
      for (size_t i = 0; i < closed.size(); ++i) {
        threads.emplace_back([&, i] { closed[i] = stream->Close().Text(); });
      }
      // All threads must be done before their results are read.
      for (auto& t : threads) t.join();
      // Each caller gets the reader's error, including the one that did not do the actual closing.
      for (const std::string& text : closed) EXPECT_EQ(text, stream->Err().Text());
      EXPECT_EQ(stream->Close().Text(), stream->Err().Text());  // again: the same
      EXPECT_EQ(stream->Reader(), fake);  // no reader of the stream's own, no body
      stream.reset();
    }
    // Exactly one close in every case: two threads at once plus a later Close still make one, and
    // so does dropping a stream that nobody closed. The test holds its own pointer to the reader,
    // so the count can be read after the stream is gone.
    EXPECT_EQ(fake->close_calls.load(), 1);
  }
  // The other operation's constructor takes options too, and its stream reads no answer.
  bool called = false;
  auto tail = ks::NewTailSinkEventStream([&](ks::TailEventStream&) { called = true; });
  // With no reader and no answer the stream is simply empty: closing it succeeds and it has no
  // events.
  EXPECT_TRUE(called);
  EXPECT_EQ(tail->Reader(), nullptr);
  EXPECT_FALSE(tail->Close());
  EXPECT_EQ(tail->Events().Next(), nullptr);
}

TEST_F(KitchenSinkClient, PagesThroughEveryPage) {
  transport_->replies.push_back({200, R"({"items":[{"id":"1"}],"nextToken":"t2"})", {}});
  transport_->replies.push_back({200, R"({"items":[{"id":"2"}],"nextToken":"t3"})", {}});
  // An empty token means there are no more pages, so this page is the last.
  transport_->replies.push_back({200, R"({"items":[{"id":"3"}],"nextToken":""})", {}});
  const ks::ListItemsInput input = ks::ListItemsInput().SetMaxResults(1);
  std::vector<std::pair<std::string, bool>> seen;
  // The callback gets each page and whether it is the last one; returning true asks for the next.
  errors::Error err = client_->ListItemsPages(input, [&](ks::ListItemsOutput* page, bool last) {
    seen.emplace_back(*(*page->Items)[0].Id, last);
    return true;
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"1", false}, {"2", false},
                                                             {"3", true}}));
  ASSERT_EQ(transport_->sent.size(), 3u);
  EXPECT_EQ(transport_->sent[0].url, "https://svc.example/items?maxResults=1");
  // Each further request repeats the original parameters and adds the token from the page before.
  EXPECT_EQ(transport_->sent[1].url, "https://svc.example/items?maxResults=1&nextToken=t2");
  EXPECT_EQ(transport_->sent[2].url, "https://svc.example/items?maxResults=1&nextToken=t3");
  // The pager puts its tokens into a copy, so the caller's input still has none.
  EXPECT_FALSE(input.NextToken);

  // The page says there is more, but the callback returns false, which must stop the paging
  // without an error.
  transport_->replies.push_back({200, R"({"nextToken":"more"})", {}});
  int pages = 0;
  EXPECT_FALSE(client_->ListItemsPages({}, [&](ks::ListItemsOutput*, bool) {
    ++pages;
    return false;
  }));
  EXPECT_EQ(pages, 1);
}

TEST_F(KitchenSinkClient, WaitsUntilAnAcceptorSaysDone) {
  // Neither the 404 nor the 503 ends the wait; each leads to another attempt, and the third answer
  // matches. That makes three requests.
  transport_->replies.push_back({404, R"({"message":"not yet"})",
                                 {{"X-Prvo-Errortype", "ResourceNotFoundException"}}});
  transport_->replies.push_back({503, "", {}});
  transport_->replies.push_back({200, R"({"status":"READY"})", {}});
  EXPECT_FALSE(client_->WaitUntilSinkReady(ks::GetSinkInput().SetName("s")));
  EXPECT_EQ(transport_->sent.size(), 3u);

  // Every acceptor path of the model: "Status" above, "Items[].State" and "Ready" here.
  transport_->replies.push_back({200, R"({"items":[{"state":"OK"},{"state":"BROKEN"}]})", {}});
  errors::Error failed = client_->WaitUntilSinkReady(ks::GetSinkInput().SetName("s"));
  ASSERT_NE(failed.As<qev::qeverr::Error>(), nullptr);
  EXPECT_EQ(failed.As<qev::qeverr::Error>()->Message(),
            "failed waiting for successful resource state");
  transport_->replies.push_back({200, R"({"ready":true})", {}});
  EXPECT_FALSE(client_->WaitUntilSinkReady(ks::GetSinkInput().SetName("s")));
  EXPECT_EQ(transport_->sent.size(), 5u);

  // A service error that no acceptor names is retried; the last one is the cause.
  transport_->replies.push_back({200, R"({"status":"MAKING"})", {}});
  transport_->replies.push_back({200, R"({"status":"MAKING"})", {}});
  transport_->replies.push_back(
      {400, R"({"message":"bad state"})", {{"X-Prvo-Errortype", "ValidationException"}}});
  errors::Error exhausted = client_->WaitUntilSinkReadyWithContext(
      qev::Context::Background(), ks::GetSinkInput().SetName("s"));
  ASSERT_NE(exhausted.As<qev::qeverr::Error>(), nullptr);
  EXPECT_EQ(exhausted.As<qev::qeverr::Error>()->Code(), "ResourceNotReady");
  EXPECT_EQ(exhausted.As<qev::qeverr::Error>()->Message(), "exceeded wait attempts");
  // Kept in a variable because the pointers taken from it below are valid only while the error
  // lives.
  const errors::Error cause = exhausted.As<qev::qeverr::Error>()->OrigErr();
  ASSERT_NE(cause.As<qev::qeverr::RequestFailure>(), nullptr) << exhausted.Text();
  EXPECT_EQ(cause.As<qev::qeverr::RequestFailure>()->Code(), "ValidationException");
  EXPECT_EQ(cause.As<qev::qeverr::RequestFailure>()->StatusCode(), 400);
  EXPECT_EQ(transport_->sent.size(), 8u);

  // An invalid input ends the wait at once with the validation error; nothing is sent.
  transport_->replies.push_back({200, R"({"status":"READY"})", {}});
  errors::Error invalid = client_->WaitUntilSinkReady(ks::GetSinkInput().SetName(""));
  ASSERT_NE(invalid.As<qev::request::ErrInvalidParams>(), nullptr) << invalid.Text();
  EXPECT_EQ(invalid.Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- minimum field size of 1, GetSinkInput.Name.\n");
  EXPECT_EQ(transport_->sent.size(), 8u);
}

TEST_F(KitchenSinkClient, AWaiterWithAnUnsupportedPathFailsBeforeAnythingIsSent) {
  namespace sup = ::service::support;
  // The first acceptor is fine and would match the reply scripted below. Only the second has a
  // path with a wildcard, so the test shows that all paths are checked before the first attempt.
  const sup::AcceptorSpec acceptors[] = {
      {.state = qev::request::SuccessWaiterState, .matcher = qev::request::PathWaiterMatch,
       .argument = "Status", .kind = sup::ExpectedKind::kText, .text = "READY"},
      {.state = qev::request::FailureWaiterState, .matcher = qev::request::PathAnyWaiterMatch,
       .argument = "Items[*].State", .kind = sup::ExpectedKind::kText, .text = "BROKEN"},
  };
  // The spec only points to the array, so the array must outlive it and the count must agree with
  // its length.
  const sup::WaiterSpec waiter = {.name = "WaitUntilSinkReady", .max_attempts = 3,
                                  .delay_ms = 1, .acceptors = acceptors, .acceptor_count = 2};
  const sup::OperationSpec get_sink = {.name = "GetSink", .method = "GET",
                                       .path = "/sinks/{name}"};
  // Acceptors are counted from 1, positions from 0: in "Items[*].State" the opening bracket stands
  // at position 5.
  const std::string want =
      "InvalidWaiterPath: waiter WaitUntilSinkReady: acceptor 2 (failure pathAny) has a path "
      "that cannot be evaluated\ncaused by: unsupported path expression \"Items[*].State\" at "
      "position 5: wildcards (\"*\") are not supported";

  // The conversion alone reports the problem; Wait below must pass on the same text unchanged.
  auto made = sup::ToWaiter(waiter);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Text(), want);

  transport_->replies.push_back({200, R"({"status":"READY"})", {}});
  errors::Error err =
      sup::Wait<ks::GetSinkOutput>(*client_, waiter, get_sink, ks::GetSinkInput().SetName("s"));
  EXPECT_EQ(err.Text(), want);
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(KitchenSinkClient, PutsTheHostPrefixBeforeTheHostAndChecksIt) {
  auto [o1, ok] = client_->RouteEvent(ks::RouteEventInput().SetRoute("r1").SetPayload("p"));
  EXPECT_FALSE(ok) << ok.Text();
  ASSERT_EQ(transport_->sent.size(), 1u);
  // The route value becomes a label in front of the endpoint's host and also goes through the
  // host-label check, which is why "bad_route" with its underscore is refused below.
  EXPECT_EQ(transport_->sent[0].url, "https://r1.svc.example/route");
  auto [o2, bad] = client_->RouteEvent(ks::RouteEventInput().SetRoute("bad_route"));
  ASSERT_NE(bad.As<qev::request::ErrInvalidParams>(), nullptr) << bad.Text();
  EXPECT_NE(bad.Text().find("RouteEvent.endpoint host label"), std::string::npos) << bad.Text();
  // Still one request: the refused call never reached the transport.
  EXPECT_EQ(transport_->sent.size(), 1u);
}

TEST_F(KitchenSinkClient, ContextFormAppliesOptionsInOrder) {
  std::vector<std::string> order;
  // Options run on the built request before it is sent, so a header set by one of them reaches the
  // transport.
  auto [out, err] = client_->GetSinkWithContext(
      qev::Context::Background(), ks::GetSinkInput().SetName("s"),
      {[&](qev::request::Request& r) {
         order.push_back("first");
         r.HTTPRequest->header.Set("X-Opt", "1");
       },
       [&](qev::request::Request&) { order.push_back("second"); }});
  EXPECT_FALSE(err);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(transport_->sent[0].header.Get("X-Opt"), "1");
  // A null context is a programming fault and is thrown, not returned as an error like the
  // failures of a call.
  EXPECT_THROW((void)client_->GetSinkWithContext(nullptr, ks::GetSinkInput().SetName("s")),
               std::invalid_argument);
}

TEST_F(KitchenSinkClient, SendsAFreshTokenPerRequestAndKeepsTheInput) {
  // The token is left unset, so the client has to supply one; the input is const and used twice.
  const ks::PutSinkInput in = ks::PutSinkInput().SetName("n").SetKey("k");
  (void)client_->PutSink(in);
  (void)client_->PutSink(in);
  ASSERT_EQ(transport_->sent.size(), 2u);
  // Thirty-six upper-case hex digits and hyphens, the length of a UUID's text form.
  const std::regex token(R"(\{"clientToken":"[0-9A-F-]{36}"\})");
  EXPECT_TRUE(std::regex_match(transport_->sent[0].body, token)) << transport_->sent[0].body;
  // The bodies have nothing but the token in them, so different bodies mean different tokens.
  EXPECT_NE(transport_->sent[0].body, transport_->sent[1].body);
  // The token was filled in on the request's own copy; one written back to the input would be sent
  // again by the next call.
  EXPECT_FALSE(in.ClientToken);
}

TEST_F(KitchenSinkClient, RunsTheCustomizationHooks) {
  // Static, so the hooks can count without capturing anything.
  static int clients = 0;
  static int requests = 0;
  ks::initClient = [](qev::client::Client&) { ++clients; };
  ks::initRequest = [](qev::request::Request& r) {
    ++requests;
    r.HTTPRequest->header.Set("X-Hooked", "yes");
  };
  // Made after the hooks are set, since the client hook runs during construction. The fixture's
  // own client was made earlier and is not counted.
  auto hooked = ks::New(provider_);
  (void)hooked->GetSink(ks::GetSinkInput().SetName("s"));
  // The hooks are global to the service, so they must be cleared or the tests that follow would
  // run them too.
  ks::initClient = nullptr;
  ks::initRequest = nullptr;
  EXPECT_EQ(clients, 1);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(transport_->sent.back().header.Get("X-Hooked"), "yes");
}

TEST(KitchenSinkRecords, PrintAndDescribeThemselves) {
  const ks::PutSinkInput in = ks::PutSinkInput().SetName("n").SetSecret("s").SetTagList(
      {ks::Tag().SetKey("a"), ks::Tag().SetKey("b")});
  // Unset members are left out, and a sensitive one shows only a mark in place of its value.
  EXPECT_EQ(in.String(),
            "{\n  Name: \"n\",\n  Secret: <sensitive>,\n  TagList: [{\n      Key: \"a\"\n    },"
            "{\n      Key: \"b\"\n    }]\n}");
  EXPECT_EQ(ks::DeleteSinkOutput().String(), "{\n\n}");
  EXPECT_EQ(ks::AccessDeniedException().Text(), "AccessDeniedException: ");
  // The table maps an exception's name to the function that makes it, so the addresses are
  // compared; an unknown name gives null.
  EXPECT_EQ(protocol::FindException(ks::exceptionFromCode(), "ThrottlingException"),
            &ks::newErrorThrottlingException);
  EXPECT_EQ(protocol::FindException(ks::exceptionFromCode(), "Nope"), nullptr);
  auto made = ks::newErrorValidationException({400, "r"});
  EXPECT_EQ(made->StatusCode(), 400);
  // The cast is valid because this function makes a ValidationException. Members that come from an
  // answer's body are still unset.
  EXPECT_FALSE(static_cast<ks::ValidationException&>(*made).Fields);
}

}  // namespace

// Generated records copy and move member by member through their descriptors: every kind of
// member (texts, lists and maps of records, a record holding its own kind) must come through
// a copy, a move and an assignment over a record that already holds other values.
TEST(KitchenSinkRecords, CopyAndMoveAreDeepAndComplete) {
  using ::kitchensink::Node;
  using ::kitchensink::PutSinkInput;
  using ::kitchensink::Tag;
  // Fills each kind of member once: plain values, lists, a list and a map of records, a map of
  // lists, and a node that holds children and further nodes.
  auto make = [] {
    Node root;
    root.SetName("root").SetChildren(::qev::shape::List<Node>{Node().SetName("c1")});
    // Each emplace creates the next node in place and each setter returns its record, so the chain
    // walks down two levels.
    root.Next.emplace().SetName("next").Next.emplace().SetName("next-next");
    PutSinkInput in;
    in.SetName("sink").SetCount(3).SetFilters(std::vector<std::string>{"a", "b"})
        .SetTagList(::qev::shape::List<Tag>{Tag().SetKey("k1").SetValue("v1"), Tag().SetKey("k2")})
        .SetTagMap(std::map<std::string, Tag>{{"web", Tag().SetKey("w")}})
        .SetMulti(std::map<std::string, std::vector<std::string>>{{"m", {"x", "y"}}})
        .SetRoot(std::move(root));
    return in;
  };
  const PutSinkInput original = make();
  // The printed form serves as the comparison: it goes through nested records and leaves out unset
  // members, so a lost or left-over value changes the text.
  const std::string text = original.String();

  PutSinkInput copy(original);
  EXPECT_EQ(copy.String(), text);
  // Changes values two levels down and inside a map entry, where a shallow copy would still share
  // with the original.
  copy.Root->Next->SetName("changed");
  (*copy.TagMap)["web"].SetKey("changed");
  EXPECT_EQ(original.String(), text) << "a copy shares nothing with its source";

  // Has an Acl and a tag key that the original lacks; if assignment only added members, both would
  // remain in the text.
  PutSinkInput assigned = PutSinkInput().SetName("other").SetAcl("private").SetTagMap(
      std::map<std::string, Tag>{{"old", Tag()}});
  assigned = original;
  EXPECT_EQ(assigned.String(), text) << "assignment replaces every member, absent ones too";
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_EQ(assigned.String(), text);

  PutSinkInput moved(std::move(assigned));
  EXPECT_EQ(moved.String(), text);
  // As above, the Acl already there must disappear when the moved record takes its place.
  PutSinkInput move_assigned = PutSinkInput().SetAcl("private");
  move_assigned = std::move(moved);
  EXPECT_EQ(move_assigned.String(), text);
}

TEST(KitchenSinkRecords, AnOperationThatDoesNotApplyToATypeIsAFault) {
  std::string s = "text";
  // The descriptor of each type has a table of operations. A text has no size operation there, and
  // calling it must throw rather than return a made-up number.
  EXPECT_THROW(::qev::shape::kType<std::string>.ops->size(&s), std::logic_error);
}

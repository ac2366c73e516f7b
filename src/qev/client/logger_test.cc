/*
 * Tests the debug dumps by sending requests through a real client whose HTTP transport is
 * scripted. The fixture's MakeRequest wires signing, sending, validation and decoding handlers
 * around that transport; the tests then compare three records: the lines logged, the requests the
 * transport received and the bodies the decoders read. This shows both that the dumps have the
 * right text and that dumping leaves the traffic intact. The plain TEST cases call DumpRequestOut
 * directly or check the layout constants. MakeRequest has to come before any use of transport_,
 * which it creates anew on each call.
 */
#include "qev/client/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/sdk_logger.h"
#include "qev/client/client.h"
#include "qev/corehandlers/handlers.h"
#include "qev/credentials/providers.h"
#include "qev/logger.h"
#include "qev/signer/v4/v4.h"

namespace {

using Lines = testing_fakes::LinesLogger;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// CountingBody: a response body that counts how often it is read.
class CountingBody : public qev::http::StringReader {
 public:
  // The counter is shared with the Transport, so a test can still read it after the body is gone.
  // It counts calls to Read, not bytes.
  CountingBody(std::string data, std::shared_ptr<std::atomic<int>> reads)
      : StringReader(std::move(data)), reads_(std::move(reads)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    ++*reads_;
    return StringReader::Read(buf, n);
  }

 private:
  std::shared_ptr<std::atomic<int>> reads_;
};

// Transport: answers each exchange from a script (the last entry repeats) and records what
// was sent.
class Transport : public qev::http::Client {
 public:
  // With failure set, status and body are ignored and Do returns a transport error.
  struct Answer {
    int status = 200;
    std::string body{};
    std::optional<std::string> failure{};  // a transport failure instead of an answer
  };
  struct Sent {
    std::string method, uri, body;
    qev::http::Header header;
  };
  explicit Transport(std::vector<Answer> script) : script_(std::move(script)) {}

  std::expected<qev::http::Response, qev::http::TransportError> Do(
      qev::http::Request& req) override {
    // The header is copied here as it arrives, after signing, so tests can compare the real token
    // and signature with the masked ones in the log.
    Sent s{req.method, req.url.RequestUri(), "", req.header};
    // Draining the body does what a real transport would do: a later attempt sends the whole body
    // only if the request supplies it afresh.
    if (req.body && !req.no_body) s.body = qev::http::ReadAll(*req.body).value_or("<error>");
    sent.push_back(s);
    // The request was pushed just before, so exchange 1 takes entry 0. With two entries, exchanges
    // 2, 3 and later take entry 1. The script must not be empty, or size() - 1 would wrap.
    const Answer& a = script_[std::min(sent.size() - 1, script_.size() - 1)];
    if (a.failure) {
      return std::unexpected(qev::http::TransportError{"Post", req.url.String(), *a.failure});
    }
    qev::http::Response resp;
    resp.status_code = a.status;
    // Any status other than 200 gets the 500 reason text, which suits the scripts here.
    resp.status = std::to_string(a.status) + (a.status == 200 ? " OK" : " Internal Server Error");
    resp.header.Set("Content-Type", "application/json");
    resp.header.Set("X-Request-Id", "req-1");
    resp.body = std::make_shared<CountingBody>(a.body, body_reads);
    return resp;
  }

  std::vector<Sent> sent;
  std::shared_ptr<std::atomic<int>> body_reads = std::make_shared<std::atomic<int>>(0);

 private:
  std::vector<Answer> script_;
};

class DebugLoggingTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "SESSIONTOKENVALUE";

  // Builds a client over a new Transport and returns an unsent POST with a 23-byte JSON body.
  // Tests may still change its handlers, config or body before calling Send. The lines in lines_
  // and decoded_ are not reset, so a test that calls this in a loop has to clear what it checks.
  std::unique_ptr<qev::request::Request> MakeRequest(qev::LogLevelType level,
                                                     std::vector<Transport::Answer> script,
                                                     bool with_logger = true,
                                                     bool sensitive = false) {
    transport_ = std::make_shared<Transport>(std::move(script));
    qev::Config cfg;
    cfg.WithRegion("qz-north-1").WithLogLevel(level).WithHTTPClient(transport_);
    if (with_logger) cfg.WithLogger(lines_);
    cfg.Credentials = qev::credentials::NewStaticCredentials("AKIDEXAMPLE", "SECRETKEY", kToken);
    // Two retries allow up to three attempts; the microsecond delays keep the retry tests fast.
    auto retryer = std::make_shared<qev::client::DefaultRetryer>(2);
    retryer->MinRetryDelay = 1us;
    retryer->MaxRetryDelay = 10us;
    cfg.Retryer = retryer;

    qev::request::Handlers h;
    // The content length is set ahead of signing, and the order of these pushes is the order in
    // which the steps are meant to run.
    h.Sign.PushBackNamed(qev::corehandlers::BuildContentLengthHandler);
    h.Sign.PushBackNamed(qev::signer::v4::SignRequestHandler);
    h.Send.PushBackNamed(qev::corehandlers::SendHandler);
    h.ValidateResponse.PushBackNamed(qev::corehandlers::ValidateResponseHandler);
    // One decoder serves both success and error answers and reads the body to its end. That
    // reading is what feeds the response dump, and decoded_ keeps the result for comparison.
    auto decode = [this](qev::request::Request& r) {
      decoded_.push_back(qev::http::ReadAll(*r.HTTPResponse->body).value_or("<error>"));
    };
    h.Unmarshal.PushBackNamed({"test.Decode", decode});
    h.UnmarshalError.PushBackNamed({"test.DecodeError", decode});
    h.AfterRetry.PushBackNamed(qev::corehandlers::AfterRetryHandler);

    qev::client::metadata::ClientInfo info;
    info.ServiceName = "svc";
    info.SigningName = "svc";
    info.SigningRegion = "qz-north-1";
    info.Endpoint = "https://svc.example.test";
    client_ = qev::client::New(cfg, info, h);
    qev::request::Operation op{.Name = "CreateThing", .HTTPMethod = "POST", .HTTPPath = "/things"};
    op.SensitiveBody = sensitive;
    auto req = client_.NewRequest(op, {}, {});
    req->SetStringBody(R"({"thingName":"thing-1"})");
    return req;
  }

  // SignatureSent: the signature of the last request sent.
  std::string SignatureSent() const {
    // Needs at least one request sent, as back() on an empty vector is undefined.
    std::string auth = transport_->sent.back().header.Get("Authorization");
    auto at = auth.find("Signature=");
    // The 10 is the length of "Signature="; the signature is the last part of the header, so the
    // rest of the string is taken.
    return at == std::string::npos ? "" : auth.substr(at + 10);
  }

  void ExpectNoSecrets() {
    std::string sig = SignatureSent();
    // An empty signature would be a substring of every line and make the checks below meaningless,
    // so it is ruled out first.
    ASSERT_FALSE(sig.empty());
    for (const auto& line : lines_->lines) {
      EXPECT_THAT(line, Not(HasSubstr(kToken)));
      EXPECT_THAT(line, Not(HasSubstr(sig)));
      EXPECT_THAT(line, Not(HasSubstr("SECRETKEY")));
    }
  }

  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<Transport> transport_;
  qev::client::Client client_;
  std::vector<std::string> decoded_;
};

TEST_F(DebugLoggingTest, SigningLevelDumpsHeadsWithSecretsMasked) {
  // The signing level is above plain debug, so heads are dumped, but it does not include the body
  // bit.
  auto req = MakeRequest(qev::LogDebugWithSigning, {{200, R"({"thingQrn":"qrn"})"}});
  ASSERT_FALSE(req->Send()) << req->Error.Text();

  auto dumps = lines_->Starting("DEBUG: Request svc/CreateThing Details:\n");
  ASSERT_EQ(dumps.size(), 1u);
  const std::string& d = dumps[0];
  EXPECT_THAT(d, StartsWith("DEBUG: Request svc/CreateThing Details:\n"
                            "---[ REQUEST POST-SIGN ]-----------------------------\n"
                            "POST /things HTTP/1.1\r\nHost: svc.example.test\r\n"));
  EXPECT_THAT(d, HasSubstr("\r\nX-Prv-Security-Token: <masked>\r\n"));
  EXPECT_THAT(d, HasSubstr("Signature=<masked>\r\n"));
  EXPECT_THAT(d, HasSubstr("Credential=AKIDEXAMPLE/"));
  // {"thingName":"thing-1"} is 23 bytes long; the length shows even though the body is not dumped.
  EXPECT_THAT(d, HasSubstr("\r\nContent-Length: 23\r\n"));
  EXPECT_THAT(d, Not(HasSubstr("thing-1"))) << "no body at this level";
  // The head ends in a blank line, then comes the empty body, then the layout's own newline before
  // the closing rule.
  EXPECT_TRUE(d.ends_with("\r\n\r\n\n-----------------------------------------------------"));

  auto responses = lines_->Starting("DEBUG: Response svc/CreateThing Details:\n");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0],
            "DEBUG: Response svc/CreateThing Details:\n"
            "---[ RESPONSE ]--------------------------------------\n"
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Request-Id: req-1\r\n\r\n\n"
            "-----------------------------------------------------");
  ExpectNoSecrets();
  // What went out is unchanged: the real token and signature.
  EXPECT_EQ(transport_->sent[0].header.Get("X-Prv-Security-Token"), kToken);
  EXPECT_EQ(transport_->sent[0].body, R"({"thingName":"thing-1"})");
}

TEST_F(DebugLoggingTest, BodyLevelDumpsBothBodiesAndStillSendsTheWholeBody) {
  auto req = MakeRequest(qev::LogDebugWithHTTPBody, {{200, R"({"thingQrn":"qrn"})"}});
  ASSERT_FALSE(req->Send()) << req->Error.Text();

  auto dumps = lines_->Starting("DEBUG: Request svc/CreateThing Details:\n");
  ASSERT_EQ(dumps.size(), 1u);
  // The JSON sits between the blank line that ends the head and the closing rule, with nothing
  // added to it.
  EXPECT_THAT(dumps[0], HasSubstr("\r\n\r\n{\"thingName\":\"thing-1\"}\n---"));
  ASSERT_EQ(transport_->sent.size(), 1u);
  EXPECT_EQ(transport_->sent[0].body, R"({"thingName":"thing-1"})");

  // The response dump, then the body exactly as the decoder read it, on its own.
  ASSERT_GE(lines_->lines.size(), 3u);
  const auto& l = lines_->lines;
  auto resp = std::find_if(l.begin(), l.end(),
                           [](const std::string& s) { return s.starts_with("DEBUG: Response"); });
  ASSERT_NE(resp, l.end());
  ASSERT_NE(resp + 1, l.end());
  // The step makes two Log calls in a row, head first, so the body has to be the very next entry.
  EXPECT_EQ(*(resp + 1), R"({"thingQrn":"qrn"})");
  ASSERT_EQ(decoded_.size(), 1u);
  EXPECT_EQ(decoded_[0], R"({"thingQrn":"qrn"})");
  ExpectNoSecrets();
}

// An operation whose records hold a secret: every attempt's request body and every answer's
// body, an error answer's too, are logged as their lengths, and still travel and decode whole.
TEST_F(DebugLoggingTest, SensitiveBodiesAreLoggedAsTheirLengthOnly) {
  // The 500 answer goes through the error decoder and the 200 through the normal one, so a single
  // call covers both handler lists and two request dumps.
  auto req = MakeRequest(qev::LogDebugWithHTTPBody,
                         {{500, R"({"error":"thing-1 busy"})"}, {200, R"({"thingQrn":"qrn"})"}},
                         true, /*sensitive=*/true);
  ASSERT_FALSE(req->Send()) << req->Error.Text();
  ASSERT_EQ(req->RetryCount, 1);

  auto dumps = lines_->Starting("DEBUG: Request svc/CreateThing Details:\n");
  ASSERT_EQ(dumps.size(), 2u);
  for (const auto& d : dumps) {
    EXPECT_THAT(d, HasSubstr("\r\nContent-Length: 23\r\n\r\n<sensitive body omitted> (23 bytes)\n---"));
  }
  // {"error":"thing-1 busy"} is 24 bytes and {"thingQrn":"qrn"} is 18, so the two notes can be
  // told apart by their counts.
  EXPECT_EQ(std::count(lines_->lines.begin(), lines_->lines.end(),
                       "<sensitive body omitted> (24 bytes)"),
            1)
      << "the error answer";
  EXPECT_EQ(std::count(lines_->lines.begin(), lines_->lines.end(),
                       "<sensitive body omitted> (18 bytes)"),
            1)
      << "the answer";
  for (const auto& line : lines_->lines) {
    EXPECT_THAT(line, Not(HasSubstr("thing-1")));
    EXPECT_THAT(line, Not(HasSubstr("thingQrn")));
  }
  for (const auto& s : transport_->sent) EXPECT_EQ(s.body, R"({"thingName":"thing-1"})");
  // The decoders still got the full text of both answers; the omission affects the log alone.
  EXPECT_EQ(decoded_, (std::vector<std::string>{R"({"error":"thing-1 busy"})",
                                                R"({"thingQrn":"qrn"})"}));
  ExpectNoSecrets();
}

TEST(DumpRequestOut, ASensitiveBodyShowsItsLengthAndIsStillSent) {
  qev::http::Request r;
  r.method = "POST";
  r.url = *qev::http::Url::Parse("https://h.example.test/x");
  r.body = std::make_shared<qev::http::StringReader>("password=hunter2");
  auto dump = qev::client::DumpRequestOut(r, true, true);
  ASSERT_TRUE(dump.has_value());
  // "password=hunter2" is 16 bytes: 8 for the name, 1 for the sign and 7 for the value.
  EXPECT_TRUE(dump->ends_with("\r\n\r\n<sensitive body omitted> (16 bytes)")) << *dump;
  // The dump drained the original reader, so this reads the copy it left on the request.
  EXPECT_EQ(qev::http::ReadAll(*r.body).value_or(""), "password=hunter2");

  qev::http::Request none;
  none.method = "GET";
  none.url = r.url;
  auto head = qev::client::DumpRequestOut(none, true, true);
  ASSERT_TRUE(head.has_value());
  // A GET without a body gets no framing header either, so the blank line follows Host directly.
  EXPECT_TRUE(head->ends_with("Host: h.example.test\r\n\r\n")) << "no body, no note";
}

TEST_F(DebugLoggingTest, NothingIsLoggedWithoutTheDebugBitOrALogger) {
  struct Case {
    const char* name;
    qev::LogLevelType level;
    bool logger;
  } cases[] = {
      {"body bit alone", qev::LogLevelType(0x0002), true},
      {"off", qev::LogOff, true},
      {"debug without a logger", qev::LogDebugWithHTTPBody, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // lines_ belongs to the fixture and is shared by the cases, whereas each MakeRequest brings
    // its own transport.
    lines_->lines.clear();
    auto req = MakeRequest(c.level, {{200, "{}"}}, c.logger);
    ASSERT_FALSE(req->Send());
    EXPECT_TRUE(lines_->lines.empty());
    EXPECT_EQ(transport_->sent[0].body, R"({"thingName":"thing-1"})");
  }
}

TEST_F(DebugLoggingTest, RetriedRequestDumpsEveryAttemptWithOneBodyStep) {
  // Two failures and a success use up exactly the two retries allowed.
  auto req =
      MakeRequest(qev::LogDebugWithHTTPBody, {{500, "boom-1"}, {500, "boom-2"}, {200, "fine"}});
  ASSERT_FALSE(req->Send()) << req->Error.Text();
  EXPECT_EQ(req->RetryCount, 2);
  EXPECT_EQ(lines_->Starting("DEBUG: Request svc/CreateThing Details:").size(), 3u);
  EXPECT_EQ(lines_->Starting("DEBUG: Response svc/CreateThing Details:").size(), 3u);
  for (const char* body : {"boom-1", "boom-2", "fine"}) {
    // A count of 1 shows that each attempt logs its own body: a leftover step or a shared writer
    // could repeat or join them.
    EXPECT_EQ(std::count(lines_->lines.begin(), lines_->lines.end(), body), 1) << body;
  }
  auto names = req->Handlers.Unmarshal.Names();
  // The step is set again on each attempt under the same name, so three attempts must still leave
  // one entry in each list.
  EXPECT_EQ(std::count(names.begin(), names.end(), qev::client::kLogResponseBodyHandlerName), 1);
  auto error_names = req->Handlers.UnmarshalError.Names();
  EXPECT_EQ(
      std::count(error_names.begin(), error_names.end(), qev::client::kLogResponseBodyHandlerName),
      1);
  for (const auto& s : transport_->sent) EXPECT_EQ(s.body, R"({"thingName":"thing-1"})");
  ExpectNoSecrets();
}

TEST_F(DebugLoggingTest, EventStreamResponseDumpNeverReadsTheBody) {
  auto req = MakeRequest(qev::LogDebugWithHTTPBody, {{200, "event-stream-bytes"}});
  // The swap finds the full response handler by its name and puts the head-only one in its place,
  // so no tee is wrapped around the body.
  req->Handlers.Send.Swap(qev::client::LogHTTPResponseHandler.Name,
                          qev::client::LogHTTPResponseHeaderHandler);
  req->Handlers.Unmarshal.Clear();  // the stream's reader would take the body
  ASSERT_FALSE(req->Send()) << req->Error.Text();
  // With the decoder cleared and no tee, nothing may touch the body; a single Read call would make
  // this fail.
  EXPECT_EQ(*transport_->body_reads, 0);
  auto responses = lines_->Starting("DEBUG: Response svc/CreateThing Details:");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_THAT(responses[0], Not(HasSubstr("event-stream-bytes")));
}

TEST_F(DebugLoggingTest, StreamedBodyIsLeftToItsReader) {
  auto req = MakeRequest(qev::LogDebugWithHTTPBody, {{200, "stream-bytes"}});
  // Set before Send, because logResponse looks at the flag when the answer arrives. Here the full
  // response handler stays in place, and the flag alone keeps it from wrapping the body.
  req->HTTPRequest->stream_response = true;
  req->Handlers.Unmarshal.Clear();  // the caller takes the open body
  ASSERT_FALSE(req->Send()) << req->Error.Text();
  EXPECT_NE(dynamic_cast<CountingBody*>(req->HTTPResponse->body.get()), nullptr)
      << "the body the caller reads is the transport's own, not a copy into the dump";
  EXPECT_EQ(*transport_->body_reads, 0);
  // Clearing Unmarshal before Send does not lose the head dump: logResponse adds its step to that
  // list during Send.
  EXPECT_EQ(lines_->Starting("DEBUG: Response svc/CreateThing Details:").size(), 1u);
}

TEST_F(DebugLoggingTest, FailedSendLogsTheRequestButNoResponse) {
  auto req = MakeRequest(qev::LogDebug, {{0, "", "read tcp a->b: read: connection reset by peer"}});
  EXPECT_TRUE(req->Send());
  // One request dump also means one attempt: this connection reset is not retried, although the
  // retryer would allow two more.
  EXPECT_EQ(lines_->Starting("DEBUG: Request svc/CreateThing Details:").size(), 1u);
  EXPECT_TRUE(lines_->Starting("DEBUG: Response").empty());
  EXPECT_TRUE(lines_->Starting("DEBUG ERROR").empty());
}

TEST_F(DebugLoggingTest, UnseekableBodyIsDumpedAndStillSent) {
  // A reader with nothing but Read, so it cannot be rewound and the dump has to hand its bytes
  // back.
  class Stream : public qev::http::Reader {
   public:
    std::expected<size_t, std::string> Read(char* buf, size_t n) override {
      size_t k = std::min(n, data_.size() - pos_);
      data_.copy(buf, k, pos_);
      pos_ += k;
      return k;
    }
    std::string data_ = "streamed-bytes";
    size_t pos_ = 0;
  };
  auto req = MakeRequest(qev::LogDebugWithHTTPBody, {{200, "ok"}});
  req->Config.Credentials = qev::credentials::AnonymousCredentials();
  // With the signing step gone, the signer does not need to read or hash the stream before the
  // dump does.
  req->Handlers.Sign.RemoveByName(qev::signer::v4::kSignRequestHandlerName);
  req->SetStreamingBody(std::make_shared<Stream>());
  ASSERT_FALSE(req->Send()) << req->Error.Text();
  auto dumps = lines_->Starting("DEBUG: Request svc/CreateThing Details:");
  ASSERT_EQ(dumps.size(), 1u);
  // The length of the stream is not known in advance, so the dump shows chunked framing.
  EXPECT_THAT(dumps[0], HasSubstr("Transfer-Encoding: chunked\r\n\r\nstreamed-bytes\n"));
  // Had the dump kept the bytes to itself, the transport would have found a drained stream and
  // recorded an empty body.
  EXPECT_EQ(transport_->sent[0].body, "streamed-bytes");
}

TEST_F(DebugLoggingTest, UnreadableBodyLogsTheDumpErrorAndTheCallGoesOn) {
  // Fails on the first Read, so ReadAll inside DumpRequestOut returns the error before any dump
  // text is logged.
  class Broken : public qev::http::Reader {
   public:
    std::expected<size_t, std::string> Read(char*, size_t) override {
      return std::unexpected(std::string("disk went away"));
    }
  };
  auto req = MakeRequest(qev::LogDebugWithHTTPBody, {{200, "ok"}});
  req->Config.Credentials = qev::credentials::AnonymousCredentials();
  req->Handlers.Sign.RemoveByName(qev::signer::v4::kSignRequestHandlerName);
  req->SetStreamingBody(std::make_shared<Broken>());
  (void)req->Send();
  auto errors = lines_->Starting("DEBUG ERROR: Request svc/CreateThing:\n");
  ASSERT_EQ(errors.size(), 1u);
  // The reader's message appears unchanged between the two rules of the error layout.
  EXPECT_EQ(errors[0],
            "DEBUG ERROR: Request svc/CreateThing:\n"
            "---[ REQUEST DUMP ERROR ]-----------------------------\n"
            "disk went away\n"
            "------------------------------------------------------");
  EXPECT_TRUE(lines_->Starting("DEBUG: Request").empty());
  EXPECT_EQ(transport_->sent.size(), 1u) << "a dump that fails does not fail the call";
}

TEST(DumpLayouts, RulesHaveTheirFixedLengths) {
  // Returns the length of each line that starts with "---". The DEBUG line and the {} line are
  // skipped, and the last line, which has no newline, ends at the size of the layout.
  auto rule_lengths = [](std::string_view layout) {
    std::vector<size_t> out;
    size_t pos = 0;
    while (pos < layout.size()) {
      size_t end = layout.find('\n', pos);
      if (end == std::string_view::npos) end = layout.size();
      std::string_view line = layout.substr(pos, end - pos);
      if (line.starts_with("---")) out.push_back(line.size());
      pos = end + 1;
    }
    return out;
  };
  EXPECT_EQ(rule_lengths(qev::client::kLogReqMsg), (std::vector<size_t>{53, 53}));
  EXPECT_EQ(rule_lengths(qev::client::kLogReqErrMsg), (std::vector<size_t>{54, 54}));
  EXPECT_EQ(rule_lengths(qev::client::kLogRespMsg), (std::vector<size_t>{53, 53}));
  // The opening and closing rules of this layout differ in length, 55 and 53, and both are pinned
  // as they are.
  EXPECT_EQ(rule_lengths(qev::client::kLogRespErrMsg), (std::vector<size_t>{55, 53}));
  EXPECT_EQ(qev::client::kDumpMask, qev::signer::v4::kLogMask) << "one mask for both logs";
}

TEST(DumpRequestOut, MasksPresignedQueryValues) {
  qev::http::Request r;
  r.method = "GET";
  r.url = *qev::http::Url::Parse(
      "https://h.example.test/x?X-Prv-Security-Token=tok&Y=1&X-Prv-Signature=abc");
  auto dump = qev::client::DumpRequestOut(r, false);
  ASSERT_TRUE(dump.has_value());
  EXPECT_THAT(*dump, StartsWith("GET /x?X-Prv-Security-Token=<masked>&Y=1&X-Prv-Signature=<masked> "
                                "HTTP/1.1\r\nHost: h.example.test\r\n\r\n"));
}

TEST(DumpRequestOut, MasksTheSignInBearerToken) {
  qev::http::Request r;
  r.method = "GET";
  r.url = *qev::http::Url::Parse("https://portal.example.test/federation/credentials");
  // Stored directly under a lower-case key: the dump must find the header regardless of case and
  // still print the name as stored.
  r.header.values["x-prv-sso_bearer_token"] = {"bearer-secret"};
  auto dump = qev::client::DumpRequestOut(r, false);
  ASSERT_TRUE(dump.has_value());
  EXPECT_THAT(*dump, HasSubstr("x-prv-sso_bearer_token: <masked>\r\n"));
  EXPECT_THAT(*dump, Not(HasSubstr("bearer-secret")));
}

}  // namespace

/*
 * Checks how a request's body is set, rewound, renewed and retried. The readers made for
 * successive attempts share one source and its position, so draining one drains the source until
 * ResetBody or get_body seeks back to BodyStart. Unless the body is a stream, both also close the
 * reader before them, which is why tests keep an old reader and expect nothing from it. The later
 * tests drive bodies through Send with a scripted client, where a failed rewind or a plain stream
 * ends the retries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fakes/sdk_readers.h"
#include "qev/body.h"
#include "qev/request/fake_test_util.h"
#include "qev/request/offset_reader.h"
#include "qev/request/request.h"

namespace {

using qev::request::Request;
using qev::request::testutil::AfterRetryStep;
using qev::request::testutil::FakeClient;
using qev::request::testutil::FixedRetryer;
using qev::request::testutil::SendStep;
using qev::request::testutil::ValidateResponseStep;
using testing_fakes::StreamReader;

// Reads to the end, so the source must be rewound before the bytes can be read again. A read
// failure becomes text and shows up in the failed comparison.
std::string ReadOut(qev::http::Reader& r) {
  auto all = qev::http::ReadAll(r);
  return all ? *all : "<error: " + all.error() + ">";
}

// FlakySeeker: a string source whose seeks fail once `fail` is set.
class FlakySeeker : public qev::http::StringReader {
 public:
  using StringReader::StringReader;
  std::expected<int64_t, std::string> Seek(int64_t offset, int whence) override {
    if (fail) return std::unexpected("disk gone");
    return StringReader::Seek(offset, whence);
  }
  // Off at first, so a body can be set normally and a later rewind broken through the kept
  // pointer.
  bool fail = false;
};

std::unique_ptr<Request> NewRequest(std::string method = "POST") {
  qev::request::Operation op{.Name = "Op", .HTTPMethod = std::move(method)};
  return qev::request::New({}, {}, {}, nullptr, op, {}, {});
}

TEST(RequestBody, BufferBodiesAndTheEmptyBodyMarker) {
  auto r = NewRequest();
  r->SetBufferBody("");
  EXPECT_TRUE(qev::request::IsNoBody(*r->HTTPRequest));

  r->SetBufferBody("abc");
  ASSERT_NE(r->HTTPRequest->body, nullptr);
  EXPECT_FALSE(r->HTTPRequest->no_body);
  auto first = r->HTTPRequest->body;
  EXPECT_EQ(first, r->GetBody());
  EXPECT_EQ(ReadOut(*first), "abc");

  // A reset hands a fresh reader over the same bytes and closes the old one.
  r->ResetBody();
  auto second = r->HTTPRequest->body;
  ASSERT_NE(second, first);
  EXPECT_EQ(ReadOut(*first), "") << "a late read of the old reader gets end-of-data";
  EXPECT_EQ(ReadOut(*second), "abc");

  // The HTTP request still holds a reader, so these bytes get a new source instead of replacing
  // "abc" in place.
  r->SetStringBody("text");
  EXPECT_EQ(ReadOut(*r->HTTPRequest->body), "text");
}

TEST(RequestBody, ANewRequestHasTheEmptyBufferBody) {
  // A new request's body is what SetBufferBody("") gives: empty bytes from position 0, an
  // open reader over them, the empty-body marker and a renewal that gives no body.
  for (const std::string method : {"POST", "GET", ""}) {
    SCOPED_TRACE(method);
    auto fresh = NewRequest(method);
    auto set = NewRequest(method);
    set->SetBufferBody("");
    for (Request* r : {fresh.get(), set.get()}) {
      ASSERT_NE(r->Body, nullptr);
      EXPECT_TRUE(qev::IsReaderSeekable(r->Body.get()));
      EXPECT_EQ(qev::SeekerLen(*r->Body), 0);
      EXPECT_EQ(r->BodyStart, 0);
      EXPECT_FALSE(r->Error);
      EXPECT_TRUE(qev::request::IsNoBody(*r->HTTPRequest));

      auto first = std::dynamic_pointer_cast<qev::request::OffsetReader>(r->GetBody());
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->source(), r->Body);
      EXPECT_FALSE(first->closed());

      ASSERT_TRUE(r->HTTPRequest->get_body);
      auto renewed = r->HTTPRequest->get_body();
      ASSERT_TRUE(renewed.has_value());
      // Zero bytes give null whatever the method; the method counts only when the length is
      // unknown.
      EXPECT_EQ(*renewed, nullptr);
      EXPECT_TRUE(first->closed()) << "the renewal closes the first reader";
      // NextBody stores the new reader before it measures the length, so GetBody is set even
      // though the renewal gave null.
      ASSERT_NE(r->GetBody(), nullptr);
      EXPECT_NE(r->GetBody(), first);
    }
  }
}

TEST(RequestBody, ABufferBodyLeavesWhatOthersHoldOfTheFirstBodyAsItWas) {
  // A new request's empty body can take the bytes in place only while nothing else holds it:
  // a reader handed out, a copy of the request or a copy of its renewal function keep
  // reading the empty body, and the request reads the new bytes.
  struct Case {
    std::string name;
    std::function<std::function<void()>(Request&)> hold;  // gives the check of what is held
  };
  const Case cases[] = {
      {"nothing held", [](Request&) { return [] {}; }},
      {"a reader handed out",
       [](Request& r) {
         // This second owner of the reader rules out the in-place fill; the new body's reset then
         // closes the held reader.
         auto held = r.GetBody();
         return [held] { EXPECT_EQ(ReadOut(*held), "") << "the old reader is closed"; };
       }},
      {"a copy of the request",
       [](Request& r) {
         std::shared_ptr<Request> copy = r.copy();
         // Bytes put into a source shared with the copy would make this 3.
         return [copy] { EXPECT_EQ(qev::SeekerLen(*copy->Body), 0); };
       }},
      {"a copy of the renewal function",
       [](Request& r) {
         // Copying the function copies its captured state, which adds a fourth owner of Body where
         // the in-place fill requires exactly three.
         auto renew = r.HTTPRequest->get_body;
         return [renew] {
           auto next = renew();
           ASSERT_TRUE(next.has_value());
           EXPECT_EQ(*next, nullptr) << "the old renewal still gives the empty body";
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NewRequest();
    auto check = c.hold(*r);
    r->SetBufferBody("abc");
    ASSERT_NE(r->HTTPRequest->body, nullptr);
    EXPECT_FALSE(r->HTTPRequest->no_body);
    EXPECT_EQ(r->HTTPRequest->body, r->GetBody());
    EXPECT_EQ(ReadOut(*r->HTTPRequest->body), "abc");
    auto renewed = r->HTTPRequest->get_body();
    ASSERT_TRUE(renewed.has_value());
    EXPECT_EQ(ReadOut(**renewed), "abc");
    // The check comes last because the old renewal function shares the request's slot: calling it
    // closes the reader that the request just got.
    check();
  }
}

TEST(RequestBody, StartsWhereTheSourceStood) {
  auto src = std::make_shared<qev::http::StringReader>("0123456789ABCDEF");
  ASSERT_EQ(src->Seek(10, 0), 10);
  auto r = NewRequest();
  r->SetReaderBody(src);
  EXPECT_EQ(r->BodyStart, 10);
  EXPECT_EQ(ReadOut(*r->HTTPRequest->body), "ABCDEF");
  // The read left the source at 16; the reset seeks to 10, not 0, and the same six characters come
  // again.
  r->ResetBody();
  EXPECT_EQ(ReadOut(*r->HTTPRequest->body), "ABCDEF");
}

TEST(RequestBody, UndeterminedLengthDependsOnTheMethod) {
  struct Case {
    std::string method;
    bool no_body;
  };
  const Case cases[] = {{"GET", true},  {"HEAD", true}, {"DELETE", true},
                        {"PUT", false}, {"POST", false}, {"", false}, {"get", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = NewRequest(c.method);
    r->SetReaderBody(std::make_shared<qev::ReaderSeekerCloser>(std::make_shared<StreamReader>("s")));
    EXPECT_EQ(qev::request::IsNoBody(*r->HTTPRequest), c.no_body);
  }
}

TEST(RequestBody, StreamingBodyIsHandedOverUnchanged) {
  auto stream = std::make_shared<StreamReader>("stream");
  auto r = NewRequest("PUT");
  r->SetStreamingBody(stream);
  EXPECT_EQ(r->HTTPRequest->body, stream);
  // NextBody returns the stream before it touches the slot, so a reset neither rewinds nor closes
  // it.
  r->ResetBody();
  EXPECT_EQ(r->HTTPRequest->body, stream);
  auto renewed = r->HTTPRequest->get_body();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(*renewed, stream);
  // Not rewindable once handed over: no retry.
  r->Error = errors::New("failed");
  r->Retryable = true;
  r->Retryer = std::make_shared<FixedRetryer>(3);
  EXPECT_FALSE(r->WillRetry());

  // A later body replaces the stream.
  r->SetBufferBody("new");
  EXPECT_NE(r->HTTPRequest->body, stream);
  EXPECT_EQ(ReadOut(*r->HTTPRequest->body), "new");
  EXPECT_TRUE(r->WillRetry());
}

TEST(RequestBody, RenewalFunctionGivesAFreshReader) {
  auto r = NewRequest();
  r->SetBufferBody("payload");
  auto first = r->HTTPRequest->body;
  EXPECT_EQ(ReadOut(*first), "payload");
  auto renewed = r->HTTPRequest->get_body();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(ReadOut(**renewed), "payload");
  EXPECT_EQ(ReadOut(*first), "");
  // The renewal updates the slot but not HTTPRequest->body, which still points to the closed first
  // reader.
  EXPECT_EQ(r->GetBody(), *renewed);
}

TEST(RequestBody, SeekFailuresBecomeSerializationErrors) {
  auto src = std::make_shared<FlakySeeker>("abc");
  src->fail = true;
  auto r = NewRequest();
  auto before = r->HTTPRequest->body;
  r->SetReaderBody(src);
  EXPECT_EQ(r->Error.Text(),
            "SerializationError: failed to determine start of request body\ncaused by: disk gone");
  EXPECT_EQ(r->HTTPRequest->body, before) << "the HTTP request keeps its previous body";

  auto ok = std::make_shared<FlakySeeker>("abc");
  auto r2 = NewRequest();
  r2->SetReaderBody(ok);
  ASSERT_FALSE(r2->Error);
  // Failing only now lets BodyStart be measured first. The error then comes from the seek in
  // newOffsetReader and is wrapped twice, by NextBody and by ResetBody.
  ok->fail = true;
  r2->ResetBody();
  EXPECT_EQ(r2->Error.Text(),
            "SerializationError: failed to reset request body\ncaused by: SerializationError: "
            "failed to get next request body reader\ncaused by: disk gone");
}

TEST(OffsetReader, ClosedReaderLeavesTheSourceAlone) {
  auto src = std::make_shared<qev::http::StringReader>("0123456789");
  auto r = qev::request::newOffsetReader(src, 2);
  ASSERT_TRUE(r.has_value());
  char buf[3];
  EXPECT_EQ((*r)->Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "234");
  auto copy = (*r)->CloseAndCopy(8);
  ASSERT_TRUE(copy.has_value());
  // A closed reader returns 0 without touching the source. Had it read on from 8, the copy below
  // would find nothing left.
  EXPECT_EQ((*r)->Read(buf, 3), 0u);
  EXPECT_EQ((*r)->Seek(0, 1), 8) << "seeking works after closing";
  EXPECT_EQ(ReadOut(**copy), "89");
}

TEST(RequestBody, LateReaderOnAnotherThreadCannotConsumeTheNextAttempt) {
  // At 7 bytes a read this takes over 9000 reads, so the reset is likely to land while the thread
  // is still reading.
  const std::string payload(64 * 1024, 'p');
  auto r = NewRequest();
  r->SetBufferBody(payload);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto old_reader = r->HTTPRequest->body;
    std::atomic<bool> started{false};
    std::thread late([&] {
      char buf[7];
      started = true;
      while (true) {
        auto n = old_reader->Read(buf, sizeof buf);
        if (!n || *n == 0) return;
      }
    });
    while (!started) std::this_thread::yield();
    // Close takes the lock that Read holds, so a read in progress finishes and later ones get
    // nothing before the source is sought back to its start.
    r->ResetBody();
    late.join();
    EXPECT_EQ(ReadOut(*r->HTTPRequest->body), payload);
    // ReadOut drained the source; without this rewind the next round's thread would stop at its
    // first read and compete with nothing.
    r->ResetBody();
  }
}

// Attempts through the send loop: every attempt sends the whole body from its start, and a
// body reset failure before a retry ends the call.
TEST(RequestBody, EveryAttemptSendsTheBodyFromItsStart) {
  // Two failures and a success fit within the three retries allowed, so the call ends without an
  // error after three attempts.
  auto client = std::make_shared<FakeClient>(std::vector<FakeClient::Outcome>{500, 500, 200});
  qev::Config cfg;
  cfg.HTTPClient = client;
  qev::request::Handlers h;
  h.Send.PushBack(SendStep);
  h.ValidateResponse.PushBack(ValidateResponseStep);
  h.AfterRetry.PushBack(AfterRetryStep);
  qev::request::Operation op{.Name = "Put", .HTTPMethod = "PUT"};
  auto r = qev::request::New(cfg, {}, h, std::make_shared<FixedRetryer>(3), op, {}, {});
  auto src = std::make_shared<qev::http::StringReader>("xxBODY");
  ASSERT_EQ(src->Seek(2, 0), 2);
  r->SetReaderBody(src);
  std::vector<std::shared_ptr<qev::http::Request>> sent;
  // Runs before SendStep. Holding the pointers keeps the recorded requests alive, so the
  // comparisons below cannot be fooled by a reused address.
  r->Handlers.Send.PushFront([&sent](Request& q) { sent.push_back(q.HTTPRequest); });
  EXPECT_FALSE(r->Send());
  EXPECT_EQ(client->bodies(), (std::vector<std::string>{"BODY", "BODY", "BODY"}));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0], sent[1]) << "a fresh HTTP request per retry";
  EXPECT_NE(sent[1], sent[2]);
  // The first attempt's reader is closed: a late read does not consume the shared source.
  EXPECT_EQ(ReadOut(*sent[0]->body), "");

  auto flaky = std::make_shared<FlakySeeker>("data");
  auto client2 = std::make_shared<FakeClient>(std::vector<FakeClient::Outcome>{500});
  cfg.HTTPClient = client2;
  auto r2 = qev::request::New(cfg, {}, h, std::make_shared<FixedRetryer>(3), op, {}, {});
  r2->SetReaderBody(flaky);
  // Placed after SendStep so that the first attempt reads its body normally and only the rewind
  // for the retry fails.
  r2->Handlers.Send.PushBack([&flaky](Request&) { flaky->fail = true; });
  auto err = r2->Send();
  EXPECT_EQ(client2->calls(), 1u);
  ASSERT_NE(err.As<qev::qeverr::Error>(), nullptr);
  // The body failure is reported, not the "UnknownError" that the 500 response gave first.
  EXPECT_EQ(err.As<qev::qeverr::Error>()->Code(), "SerializationError");
  EXPECT_EQ(err.As<qev::qeverr::Error>()->Message(), "failed to prepare body for retry");
}

TEST(RequestBody, NonSeekableStreamIsSentOnce) {
  auto client = std::make_shared<FakeClient>(std::vector<FakeClient::Outcome>{500});
  qev::Config cfg;
  cfg.HTTPClient = client;
  qev::request::Handlers h;
  h.Send.PushBack(SendStep);
  h.ValidateResponse.PushBack(ValidateResponseStep);
  h.AfterRetry.PushBack(AfterRetryStep);
  qev::request::Operation op{.Name = "Put", .HTTPMethod = "PUT"};
  // The retryer would allow three retries of a 500, so the single call is due to the stream alone.
  // AfterRetryStep then leaves the error in place for Send to return.
  auto r = qev::request::New(cfg, {}, h, std::make_shared<FixedRetryer>(3), op, {}, {});
  r->SetStreamingBody(std::make_shared<StreamReader>("once"));
  EXPECT_TRUE(r->Send());
  EXPECT_EQ(client->calls(), 1u);
  EXPECT_EQ(client->bodies(), std::vector<std::string>{"once"});
}

}  // namespace

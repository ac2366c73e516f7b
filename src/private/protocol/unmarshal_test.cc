/*
 * Exercises the shared response steps with fakes: a body that notes when it is closed and a
 * decoder that returns a prepared outcome. Each test builds a request by hand, runs one step on
 * it, then looks at the request's error, the body and the output record. No network or real
 * protocol decoder is involved.
 */
#include "private/protocol/unmarshal.h"

#include <gtest/gtest.h>

#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace {

// TrackingBody: a body that records whether it was closed.
class TrackingBody : public qev::http::StringReader {
 public:
  explicit TrackingBody(std::string s) : StringReader(std::move(s)) {}
  // Closing only sets the flag and leaves the text alone, so a test can still ask how much is
  // unread afterwards.
  void Close() override { closed = true; }
  bool closed = false;
};

// ScriptedDecoder: answers with a fixed outcome and records the metadata it saw.
class ScriptedDecoder : public protocol::ErrorUnmarshaler {
 public:
  explicit ScriptedDecoder(protocol::DecodedError d) : d_(std::move(d)) {}
  protocol::DecodedError UnmarshalError(qev::http::Response&,
                                        const protocol::ResponseMetadata& meta) const override {
    // The decoder interface is const, hence the mutable field. The copy lets the test check the
    // metadata after the step has run.
    seen = meta;
    return d_;
  }
  mutable protocol::ResponseMetadata seen;

 private:
  protocol::DecodedError d_;
};

std::unique_ptr<qev::request::Request> WithResponse(int status, std::shared_ptr<TrackingBody> b) {
  auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  // A new request already holds an error because it has no endpoint. It is cleared so that an
  // error seen later can only come from the step under test.
  r->Error = {};
  r->HTTPResponse = std::make_shared<qev::http::Response>();
  r->HTTPResponse->status_code = status;
  r->HTTPResponse->body = std::move(b);
  r->RequestID = "req-1";
  return r;
}

TEST(UnmarshalErrorHandler, WrapsDecodeFailuresAndPassesServiceErrors) {
  auto body = std::make_shared<TrackingBody>("x");
  // The first field is the service error and the second the decode failure, so this decoder
  // reports that it could not read the response.
  auto failing = std::make_shared<ScriptedDecoder>(
      protocol::DecodedError{{}, errors::New("bad body")});
  auto r = WithResponse(503, body);
  // The handler is a temporary that is gone before the step runs, so this also relies on the step
  // keeping its own copy.
  auto step = protocol::NewUnmarshalErrorHandler(failing).NamedHandler();
  EXPECT_EQ(step.Name, "qevsdk.protocol.UnmarshalError");
  step.Fn(*r);
  EXPECT_EQ(failing->seen.StatusCode, 503);
  EXPECT_EQ(failing->seen.RequestID, "req-1");
  const auto* f = r->Error.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code(), "SerializationError");
  EXPECT_EQ(f->Message(), "failed to unmarshal response error");
  EXPECT_EQ(f->StatusCode(), 503);
  EXPECT_EQ(f->RequestID(), "req-1");
  // The decoder's error must survive as the inner cause, beneath the general "SerializationError".
  EXPECT_EQ(f->OrigErr().Text(), "bad body");
  EXPECT_TRUE(body->closed);

  errors::Error service = qev::qeverr::New("Throttled", "slow down");
  auto ok_body = std::make_shared<TrackingBody>("x");
  auto r2 = WithResponse(400, ok_body);
  protocol::NewUnmarshalErrorHandler(
      std::make_shared<ScriptedDecoder>(protocol::DecodedError{service, {}}))
      .UnmarshalError(*r2);
  // A decoded service error is passed through as it is, with no request failure around it.
  EXPECT_TRUE(r2->Error.Is(service));
  EXPECT_TRUE(ok_body->closed);
}

TEST(UnmarshalDiscardBody, ReadsAndClosesAndKeepsTheError) {
  auto body = std::make_shared<TrackingBody>("ignored");
  auto r = WithResponse(200, body);
  r->Error = errors::New("kept");
  protocol::UnmarshalDiscardBodyHandler().Fn(*r);
  EXPECT_TRUE(body->closed);
  // Nothing left unread shows that the body was drained and not merely closed.
  EXPECT_EQ(body->Len(), 0);
  EXPECT_EQ(r->Error.Text(), "kept");
  auto none = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  none->HTTPResponse.reset();
  protocol::UnmarshalDiscardBody(*none);  // no response: nothing happens
  EXPECT_EQ(protocol::UnmarshalDiscardBodyHandler().Name, "qevsdk.shared.UnmarshalDiscardBody");
}

struct Event {
  std::optional<std::string> Text;
};

TEST(HandlerPayloadUnmarshal, RunsItsStepsOnAFreshResponse) {
  protocol::HandlerPayloadUnmarshal u;
  // The step treats its request like any other: it reads the body, fills the output and closes.
  // The record refers to the test's own `ev`, so the text written through Data shows up there.
  u.Unmarshalers.PushBack([](qev::request::Request& r) {
    EXPECT_EQ(r.HTTPResponse->status_code, 200);
    EXPECT_TRUE(r.HTTPResponse->header.values.empty());
    auto all = qev::http::ReadAll(*r.HTTPResponse->body);
    r.Data.As<Event>()->Text = *all;
    r.HTTPResponse->body->Close();
  });
  auto body = std::make_shared<TrackingBody>("payload");
  Event ev;
  EXPECT_FALSE(u.UnmarshalPayload(body, qev::request::Record::Ref(&ev)));
  EXPECT_EQ(ev.Text, "payload");
  EXPECT_FALSE(body->closed);  // closing the fresh response's body does nothing

  // The new step is added behind the first, which runs again and sets the text to the empty
  // payload before the second one fails.
  u.Unmarshalers.PushBack([](qev::request::Request& r) { r.Error = errors::New("step failed"); });
  EXPECT_EQ(u.UnmarshalPayload(std::make_shared<TrackingBody>(""), qev::request::Record::Ref(&ev))
                .Text(),
            "step failed");
}

}  // namespace

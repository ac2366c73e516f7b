/*
 * Feeds hand-built frames through a real decoder and reader and checks what each read returns. The
 * small record types at the top stand for the outcomes dispatch tells apart: a filled event, an
 * exception that is an error value, one that is not, and a record that fails to fill. EventForType
 * maps names to them and ReaderOver joins table, decoder and stream. Several tests put more than
 * one frame in a stream, since message and payload storage are reused between reads. The last test
 * covers OnceError and its signal, with a second thread waiting.
 */
#include "private/protocol/eventstream/event_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eventstream/frames.h"
#include "qev/request/request.h"

namespace protocol::eventstream {
namespace {

namespace testutil = ::testing::eventstream;

using testutil::ChunkReader;
using testutil::Frame;

// RecordsEvent: an event record that keeps a copy of its payload.
class RecordsEvent : public Unmarshaler {
 public:
  errors::Error UnmarshalEvent(const ::protocol::PayloadUnmarshaler&, const Message& msg) override {
    // Copied into a string of its own, because the view points into storage that the next read
    // reuses.
    payload = std::string(msg.PayloadView());
    return {};
  }
  std::string payload;
};

// PlainException: an exception record that is not an error value.
class PlainException : public Unmarshaler {
 public:
  // Succeeds without reading anything, so the failure seen by the test comes from the record not
  // being an error value.
  errors::Error UnmarshalEvent(const ::protocol::PayloadUnmarshaler&, const Message&) override {
    return {};
  }
  // Spans several lines to show that the printed form enters the error text unaltered.
  std::string String() const override { return "{\n  Reason: \"x\"\n}"; }
};

// ThrottledException: an exception record that is an error value.
class ThrottledException : public Unmarshaler, public errors::ErrorValue {
 public:
  errors::Error UnmarshalEvent(const ::protocol::PayloadUnmarshaler&, const Message& msg) override {
    message = std::string(msg.PayloadView());
    return {};
  }
  std::string Text() const override { return "Throttled: " + message; }
  std::string message;
};

// FailingEvent: a record whose filling fails.
class FailingEvent : public Unmarshaler {
 public:
  errors::Error UnmarshalEvent(const ::protocol::PayloadUnmarshaler&, const Message&) override {
    return errors::New("bad payload");
  }
};

// One table serves event and exception names alike, as the reader looks both up through the same
// function. Each call makes a new record, so nothing is shared between frames.
errors::Result<std::shared_ptr<Unmarshaler>> EventForType(std::string_view type) {
  if (type == "Records") return std::make_shared<RecordsEvent>();
  if (type == "Plain") return std::make_shared<PlainException>();
  if (type == "Throttled") return std::make_shared<ThrottledException>();
  if (type == "Failing") return std::make_shared<FailingEvent>();
  return errors::Unexpected(errors::Errorf("unknown event type {}", type));
}

EventReader ReaderOver(std::string stream) {
  // The payload unmarshaler has no steps added; the records used with this helper ignore it.
  return NewEventReader(NewDecoder(std::make_shared<ChunkReader>(std::move(stream))),
                        std::make_shared<::protocol::HandlerPayloadUnmarshal>(), EventForType);
}

Headers EventHeaders(std::string type) {
  return Headers{{":message-type", StringValue{"event"}}, {":event-type", StringValue{type}}};
}

// The third read finds no further frame and must give the end-of-input error, which a reading loop
// takes as a clean end.
TEST(EventReader, ReadsEventsUntilTheEndOfTheStream) {
  auto reader = ReaderOver(Frame(EventHeaders("Records"), "one") +
                           Frame(EventHeaders("Records"), "two"));
  for (const char* want : {"one", "two"}) {
    auto ev = reader.ReadEvent();
    ASSERT_TRUE(ev) << ev.error().Text();
    auto* rec = dynamic_cast<RecordsEvent*>(ev->get());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->payload, want);
  }
  auto end = reader.ReadEvent();
  ASSERT_FALSE(end);
  EXPECT_TRUE(IsEndOfInput(end.error()));
}

// Each case is one frame whose expected error text shows how far dispatch got. For example, an
// "error" frame with a code but no message passes the code lookup and fails at ":error-message".
TEST(EventReader, ClassifiesFrames) {
  struct Case {
    const char* label;
    Headers headers;
    std::string want_text;
  };
  const Case cases[] = {
      {"no message type", Headers{{":event-type", StringValue{"Records"}}},
       "error header :message-type not present"},
      {"message type not a text", Headers{{":message-type", Int32Value{1}}},
       "error header value is not a string, Int32Value"},
      {"message type in another case",
       Headers{{":message-type", StringValue{"Event"}}, {":event-type", StringValue{"Records"}}},
       "unknown eventstream message type, Event"},
      {"event without event type", Headers{{":message-type", StringValue{"event"}}},
       "error header :event-type not present"},
      {"event type the table refuses", EventHeaders("Nope"), "unknown event type Nope"},
      {"record filling fails", EventHeaders("Failing"), "bad payload"},
      {"typed exception",
       Headers{{":message-type", StringValue{"exception"}},
               {":exception-type", StringValue{"Throttled"}}},
       "Throttled: slow down"},
      {"error frame",
       Headers{{":message-type", StringValue{"error"}}, {":error-code", StringValue{"c"}},
               {":error-message", StringValue{"m"}}},
       "c: m"},
      {"error frame without message",
       Headers{{":message-type", StringValue{"error"}}, {":error-code", StringValue{"c"}}},
       "error header :error-message not present"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new reader for each case keeps them independent. All frames carry the payload "slow down",
    // but it shows up just in the typed exception's text.
    auto reader = ReaderOver(Frame(c.headers, "slow down"));
    auto ev = reader.ReadEvent();
    ASSERT_FALSE(ev);
    EXPECT_EQ(ev.error().Text(), c.want_text);
  }
}

// Four frames in one stream give four different errors, which also shows that an error made from a
// frame does not stop the reader.
TEST(EventReader, ErrorKindsCarryTheirFields) {
  auto reader = ReaderOver(
      Frame(Headers{{":message-type", StringValue{"error"}}, {":error-code", StringValue{"c"}},
                    {":error-message", StringValue{"m"}}},
            "") +
      Frame(Headers{{":message-type", StringValue{"exception"}},
                    {":exception-type", StringValue{"Plain"}}},
            "") +
      Frame(Headers{{":message-type", StringValue{"ping"}}}, "keep me") +
      Frame(Headers{{":message-type", StringValue{"exception"}},
                    {":exception-type", StringValue{"Throttled"}}},
            "later"));

  auto ev = reader.ReadEvent();
  ASSERT_FALSE(ev);
  // Looked up by the base type, the way a caller would who sees just the library's error
  // interface.
  const auto* me = ev.error().As<qev::qeverr::Error>();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->Code(), "c");
  EXPECT_EQ(me->Message(), "m");
  EXPECT_FALSE(me->OrigErr());

  ev = reader.ReadEvent();
  ASSERT_FALSE(ev);
  me = ev.error().As<qev::qeverr::Error>();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->Code(), "SerializationError");
  // The message joins the header's type name, the record's C++ type name and its printed form, so
  // renaming or moving PlainException changes this text.
  EXPECT_EQ(me->Message(),
            "event stream exception Plain mapped to non-error "
            "protocol::eventstream::(anonymous namespace)::PlainException, {\n  Reason: \"x\"\n}");

  ev = reader.ReadEvent();
  ASSERT_FALSE(ev);
  // The error is held in a variable of its own because ev is reassigned below, while the pointer
  // taken from it is used until the end of the test.
  const errors::Error skipped = ev.error();
  const auto* unknown = skipped.As<UnknownMessageTypeError>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Type, "ping");

  // Reading goes on after a skipped frame, and the clone survives the storage's reuse.
  ev = reader.ReadEvent();
  ASSERT_FALSE(ev);
  const auto* typed = ev.error().As<ThrottledException>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->message, "later");
  // Checked after another frame with a payload has been read: a message that merely pointed at the
  // reader's storage would no longer be sure to show "keep me".
  EXPECT_EQ(unknown->Message.PayloadView(), "keep me");
}

TEST(EventReader, PayloadStorageFollowsTheFrames) {
  // 20000 bytes is more than the initial 10240, so the storage has to grow to take this payload.
  const std::string big(20000, 'b');
  auto reader = ReaderOver(Frame(EventHeaders("Records"), "") +
                           Frame(EventHeaders("Records"), big) +
                           Frame(EventHeaders("Records"), "small") + "\x00\x00\x00");
  EXPECT_EQ(reader.payload_capacity(), kInitialPayloadCapacity);
  ASSERT_TRUE(reader.ReadEvent());
  EXPECT_EQ(reader.payload_capacity(), 0u) << "a frame without payload leaves no storage";
  ASSERT_TRUE(reader.ReadEvent());
  // The storage that held the big payload is kept after the read, so its capacity is at least
  // 20000.
  EXPECT_GE(reader.payload_capacity(), big.size());
  const std::size_t kept = reader.payload_capacity();
  ASSERT_TRUE(reader.ReadEvent());
  // "small" fits into the kept storage, and emptying it after the read does not shrink it.
  EXPECT_EQ(reader.payload_capacity(), kept);
  auto failed = reader.ReadEvent();
  ASSERT_FALSE(failed);
  EXPECT_EQ(reader.payload_capacity(), kept) << "a decode failure leaves the storage as it was";
}

// Each frame has one header fewer than the one before, so a leftover would change the text. If
// ":error-message" stayed from the first frame, the second read would give "c2: m" instead of a
// missing header.
TEST(EventReader, NothingOfOneFrameCarriesIntoTheNext) {
  const Headers full{{":message-type", StringValue{"error"}},
                     {":error-code", StringValue{"c"}},
                     {":error-message", StringValue{"m"}}};
  const Headers no_message{{":message-type", StringValue{"error"}},
                           {":error-code", StringValue{"c2"}}};
  auto reader = ReaderOver(Frame(full, "") + Frame(no_message, "") +
                           Frame(Headers{{":message-type", StringValue{"error"}}}, ""));
  auto first = reader.ReadEvent();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "c: m");
  auto second = reader.ReadEvent();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "error header :error-message not present");
  auto third = reader.ReadEvent();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Text(), "error header :error-code not present");
}

TEST(EventReader, PayloadUnmarshalerRunsTheStreamSteps) {
  // A record that decodes its payload through the request's UnmarshalStream steps.
  struct Out {
    std::string body;
  };
  class StepEvent : public Unmarshaler {
   public:
    errors::Error UnmarshalEvent(const ::protocol::PayloadUnmarshaler& u,
                                 const Message& msg) override {
      // The payload is copied into a reader of its own, and the output is passed by reference, so
      // the step's writes land in this record's out member.
      return u.UnmarshalPayload(std::make_shared<qev::http::StringReader>(std::string(msg.PayloadView())),
                                qev::request::Record::Ref(&out));
    }
    Out out;
  };
  auto steps = std::make_shared<::protocol::HandlerPayloadUnmarshal>();
  // The step sees the payload as a response body and the record's output as the request's data, so
  // As must name the same type that Ref was given.
  steps->Unmarshalers.PushBack([](qev::request::Request& r) {
    auto body = qev::http::ReadAll(*r.HTTPResponse->body);
    // A failed read would leave "?" in the body, so it would show up in the final comparison.
    r.Data.As<Out>()->body = body.value_or("?");
  });
  auto reader = NewEventReader(
      NewDecoder(std::make_shared<ChunkReader>(Frame(EventHeaders("Step"), "{\"x\":1}"))), steps,
      [](std::string_view) -> errors::Result<std::shared_ptr<Unmarshaler>> {
        // The table ignores the name, so the ":event-type" header has to be present but its text
        // does not matter.
        return std::make_shared<StepEvent>();
      });
  auto ev = reader.ReadEvent();
  ASSERT_TRUE(ev) << ev.error().Text();
  EXPECT_EQ(dynamic_cast<StepEvent*>(ev->get())->out.body, "{\"x\":1}");
}

TEST(OnceError, FirstErrorWinsAndTheSignalRisesOnce) {
  auto once = NewOnceError();
  // An empty error must neither take the single slot nor raise the signal, or the real error set
  // below would be dropped.
  once->SetError({});
  EXPECT_FALSE(once->ErrorSet()->Raised());
  EXPECT_FALSE(once->Err());

  std::atomic<int> raised{0};
  errors::Error seen_in_callback;
  // Reading Err here takes the holder's shared lock, which works because SetError runs callbacks
  // after releasing its exclusive one.
  once->ErrorSet()->OnRaise([&] {
    ++raised;
    seen_in_callback = once->Err();
  });
  // The thread may reach Wait before or after the error is set; the raised flag makes both orders
  // return.
  std::thread waiter([&] { once->ErrorSet()->Wait(); });

  const errors::Error a = errors::New("a");
  once->SetError(a);
  // Dropped, since "a" is already stored; the counter staying at 1 shows that the callback is not
  // run again.
  once->SetError(errors::New("b"));
  waiter.join();
  EXPECT_TRUE(once->Err().Is(a));
  EXPECT_TRUE(seen_in_callback.Is(a));
  EXPECT_EQ(raised.load(), 1);
  // With a zero timeout the result still comes from the flag, so a raised signal gives true
  // without waiting.
  EXPECT_TRUE(once->ErrorSet()->WaitFor(std::chrono::seconds(0)));
}

}  // namespace
}  // namespace protocol::eventstream

/*
 * Tests the event stream frame decoder by building frames in memory, decoding them through readers
 * that hand out bytes in different sizes, and checking the message or error as well as how far the
 * source was read. A frame is a 12-byte prelude (total length, headers length, prelude checksum),
 * a header section, the payload and a 4-byte message checksum. Early tests use a plain reader and
 * cover limits, checksums and truncation; middle ones cover cloning, the raw and JSON forms and
 * the debug log. The later tests take the one-byte plain read as reference and compare seekable,
 * in-memory and reused-message decoding with it. Nearly all expected positions and lengths follow
 * from the frame layout, so a layout change touches many of the numbers here.
 */
#include "private/protocol/eventstream/message.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "eventstream/frames.h"

namespace protocol::eventstream {
namespace {

namespace testutil = ::testing::eventstream;

using testutil::ChunkReader;
using testutil::Frame;
using testutil::FrameFromSection;
using testutil::Prelude;

// The returned message may outlive the local buffer, because decoding moves the payload storage
// into the message. Use this helper where the read position doesn't matter; tests that check it
// build their own reader.
errors::Result<Message> DecodeBytes(std::string bytes, std::size_t chunk = 1 << 20) {
  ChunkReader r(std::move(bytes), chunk);
  PayloadBuffer buf;
  return Decode(r, buf);
}

// The integers are picked so that a decoder using too narrow a width would change them: -300 does
// not fit in 8 bits, 70000 not in 16 and -5000000000 not in 32. The byte value holds 0 and 255,
// and the timestamp has a fraction of 123 milliseconds, so dropping the part below a second would
// show.
Headers EveryType() {
  UUIDValue u;
  for (int i = 0; i < 16; ++i) u.value[i] = static_cast<std::uint8_t>(0xA0 + i);
  return Headers{
      {"t", BoolValue{true}},
      {"f", BoolValue{false}},
      {"i8", Int8Value{-7}},
      {"i16", Int16Value{-300}},
      {"i32", Int32Value{70000}},
      {"i64", Int64Value{-5000000000}},
      {"bytes", BytesValue{{0, 255, 7}}},
      {":event-type", StringValue{"Records"}},
      {"ts", TimestampValue{qev::shape::Time::UnixMilli(1709622489123)}},
      {"id", u},
  };
}

TEST(Decode, ReadsEveryHeaderTypeAndThePayloadWhateverTheReadSizes) {
  const Headers want = EveryType();
  const std::string frame = Frame(want, "{\"a\":1}");
  // A chunk of 1 splits all multi-byte fields, a chunk of 3 puts the read boundaries at odd places
  // inside them, and 1 << 20 is larger than the whole frame. The result must not depend on which
  // is used.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    auto msg = DecodeBytes(frame, chunk);
    ASSERT_TRUE(msg) << msg.error().Text();
    EXPECT_EQ(msg->PayloadView(), "{\"a\":1}");
    ASSERT_EQ(msg->Headers.size(), want.size());
    // Comparing by index also fixes the order: headers come out in the order they were written.
    // The type is checked beside the text because values of different types can print alike.
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].Name);
      EXPECT_EQ(msg->Headers[i].Name, want[i].Name);
      EXPECT_EQ(msg->Headers[i].Value.valueType(), want[i].Value.valueType());
      EXPECT_EQ(msg->Headers[i].Value.String(), want[i].Value.String());
    }
    EXPECT_TRUE(msg->Headers.Get("ts")->As<TimestampValue>()->value.SameInstant(
        qev::shape::Time::UnixMilli(1709622489123)));
  }
}

TEST(Decode, MinimalFrameHasNoHeadersAndNoPayload) {
  // This frame is 16 bytes, 12 for the prelude and 4 for the message checksum. It is the smallest
  // total whose payload length, total - headers - 16, does not go below zero.
  auto msg = DecodeBytes(FrameFromSection("", ""));
  ASSERT_TRUE(msg) << msg.error().Text();
  EXPECT_TRUE(msg->Headers.empty());
  EXPECT_TRUE(msg->Payload.empty());
}

// The limits fit together: 16908304 is 131072 bytes of headers plus 16777216 of payload plus 16 of
// framing. A total of 0 or above that maximum is reported against the prelude, then the headers
// length is tested, then the payload length worked out from both.
TEST(Decode, LengthLimits) {
  struct Case {
    const char* label;
    std::uint32_t total, headers;
    std::string part;
    std::uint64_t want, have;
  };
  // The payload length is an unsigned 32-bit result. A total of 15 with no headers gives 15 - 0 -
  // 16 = -1, which wraps to 4294967295 and so fails the upper limit; no separate minimum test is
  // reported. In the last row 16777216 + 17 - 16 is 16777217, one past the limit, while the total
  // itself is still in range.
  const Case cases[] = {
      {"total 0", 0, 0, "message prelude", 16908304, 0},
      {"total above max", 16908305, 0, "message prelude", 16908304, 16908305},
      {"headers above max", 200000, 131073, "message headers", 131072, 131073},
      {"total below minimum wraps", 15, 0, "message payload", 16777216, 4294967295},
      {"payload above max", 16777216 + 17, 0, "message payload", 16777216, 16777217},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool good_crc : {true, false}) {
      std::string bytes = Prelude(c.total, c.headers);
      // Bytes 8 to 11 hold the prelude checksum, so this spoils the checksum and leaves both
      // lengths as they were.
      if (!good_crc) bytes[9] ^= 0x55;  // the length test comes first
      ChunkReader r(bytes + "rest");
      PayloadBuffer buf;
      auto msg = Decode(r, buf);
      ASSERT_FALSE(msg);
      const auto* le = msg.error().As<LengthError>();
      ASSERT_NE(le, nullptr) << msg.error().Text();
      EXPECT_EQ(le->Part, c.part);
      EXPECT_EQ(le->Want, c.want);
      EXPECT_EQ(le->Have, c.have);
      EXPECT_EQ(r.pos(), 8u) << "nothing after the lengths is read";
    }
  }
  EXPECT_EQ(DecodeBytes(Prelude(0, 0)).error().Text(),
            "message prelude length invalid, 16908304/0, <nil>");
}

TEST(Decode, AcceptsTheLargestFrame) {
  // Two string headers fill the 131,072-byte section exactly: 2 * 5 + 65535 + 65527.
  std::string section = testutil::StringHeader("a", std::string(65535, 'x')) +
                        testutil::StringHeader("b", std::string(65527, 'y'));
  // The 5 bytes beside each value are the name length, a one-letter name, the type byte and a
  // two-byte value length. 65535 is the most that two-byte length can express, so a single string
  // header with a short name could not fill the section.
  ASSERT_EQ(section.size(), maxHeadersLen);
  const std::string payload(maxPayloadLen, 'p');
  std::string frame = FrameFromSection(section, payload);
  ASSERT_EQ(frame.size(), maxMsgLen);
  auto msg = DecodeBytes(std::move(frame));
  ASSERT_TRUE(msg) << msg.error().Text();
  EXPECT_EQ(msg->Payload.size(), maxPayloadLen);
  EXPECT_EQ(msg->Headers.Get("a")->As<StringValue>()->value.size(), 65535u);
}

TEST(Decode, ChecksumMismatches) {
  const std::string good = Frame(Headers{{"a", Int32Value{1}}}, std::string(100, 'z'));
  struct Case {
    const char* label;
    std::size_t flip;        // byte to alter
    std::size_t read_after;  // how far the decoder has read when it fails
  };
  // The one header takes 7 bytes, at offsets 12 to 18, with its 32-bit value at 15 to 18, so byte
  // 17 changes the value and leaves the structure readable. The payload follows at 19 to 118. A
  // bad prelude checksum stops the decoder at 12, before any header is read; the other three cases
  // show up once the message checksum has been read, at the end of the frame.
  const Case cases[] = {
      {"prelude checksum", 9, 12},
      {"header value byte", 17, good.size()},
      {"payload byte", good.size() - 10, good.size()},
      {"message checksum", good.size() - 1, good.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bad = good;
    bad[c.flip] ^= 0x01;
    ChunkReader r(bad);
    PayloadBuffer buf;
    auto msg = Decode(r, buf);
    ASSERT_FALSE(msg);
    ASSERT_NE(msg.error().As<ChecksumError>(), nullptr) << msg.error().Text();
    EXPECT_EQ(msg.error().Text(), "message checksum mismatch");
    EXPECT_EQ(r.pos(), c.read_after);
  }
}

TEST(Decode, SourceEndingEarly) {
  const std::string frame = Frame(Headers{{"abc", StringValue{"vw"}}}, std::string(100, 'q'));
  // The header is 9 bytes: name length at 12, name at 13 to 15, type at 16, value length at 17 and
  // 18, value at 19 and 20. The payload starts at 21.
  const std::size_t header_end = 12 + 9;
  struct Case {
    const char* label;
    std::size_t keep;
    bool unexpected;
  };
  // The kind of error depends on where the cut falls. A source that ends exactly between two
  // fields gives the plain end of input, even in the middle of a frame, and one that ends inside a
  // field gives the unexpected end. The payload is the exception: stopping halfway through it
  // still counts as a plain end. Callers therefore can't take a plain end as proof that the last
  // frame was complete.
  const Case cases[] = {
      {"before the frame", 0, false},
      {"after the total length", 4, false},
      {"inside the headers length", 6, true},
      {"inside the prelude checksum", 10, true},
      {"after the prelude", 12, false},
      {"inside a header name", 14, true},
      {"before the type byte", 16, false},
      {"inside a value length", 18, true},
      {"inside a string value", 20, true},
      {"halfway through the payload", header_end + 50, false},
      {"after the payload", header_end + 100, false},
      {"inside the message checksum", frame.size() - 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto msg = DecodeBytes(frame.substr(0, c.keep));
    ASSERT_FALSE(msg);
    if (c.unexpected) {
      EXPECT_NE(msg.error().As<UnexpectedEndError>(), nullptr) << msg.error().Text();
    } else {
      EXPECT_TRUE(IsEndOfInput(msg.error())) << msg.error().Text();
    }
  }
}

TEST(Decode, SourceErrorsPassThrough) {
  const std::string frame = Frame(Headers{{"a", StringValue{"v"}}}, "payload");
  // The header section ends at byte 18, so the 20 bytes kept stop two bytes into the payload. The
  // reader's own error must come back with its text unchanged, not turned into an end-of-input
  // error.
  testutil::FailingReader r(frame.substr(0, 20), "connection reset");
  PayloadBuffer buf;
  auto msg = Decode(r, buf);
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().Text(), "connection reset");
}

TEST(Decode, HeaderSectionEdgeCases) {
  Headers a1b;
  a1b.Append({"a", Int32Value{1}});
  a1b.Append({"b", StringValue{"x"}});
  a1b.Append({"a", Int32Value{2}});
  auto msg = DecodeBytes(Frame(a1b, ""));
  ASSERT_TRUE(msg) << msg.error().Text();
  // A repeated name keeps the position of its first appearance and takes the value of its last, so
  // a comes before b and holds 2.
  ASSERT_EQ(msg->Headers.size(), 2u);
  EXPECT_EQ(msg->Headers[0].Name, "a");
  EXPECT_EQ(msg->Headers[0].Value.String(), "0x00000002");
  EXPECT_EQ(msg->Headers[1].Name, "b");

  msg = DecodeBytes(Frame(Headers{{"", BoolValue{true}}}, ""));
  ASSERT_TRUE(msg) << msg.error().Text();
  ASSERT_EQ(msg->Headers.size(), 1u);
  EXPECT_EQ(msg->Headers[0].Name, "");

  // A name length whose name the section no longer holds ends the list quietly.
  msg = DecodeBytes(FrameFromSection(testutil::StringHeader("k", "v") + "\x05", "p"));
  ASSERT_TRUE(msg) << msg.error().Text();
  ASSERT_EQ(msg->Headers.size(), 1u);
  EXPECT_EQ(msg->Headers[0].Name, "k");
  EXPECT_EQ(msg->PayloadView(), "p");
}

TEST(Decode, UnknownValueTypeStopsAtTheTypeByte) {
  // The literal is split after \x01 because a hex escape takes in following hex digits, and the
  // letter a is one.
  std::string section = std::string("\x01" "a", 2) + "\x0a" + "more bytes";
  const std::string frame = FrameFromSection(section, "");
  ChunkReader r(frame, 1);
  PayloadBuffer buf;
  auto msg = Decode(r, buf);
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().Text(), "unknown value type 10");
  // Three bytes of the section are consumed: the name length, the one-letter name and the type
  // byte.
  EXPECT_EQ(r.pos(), 12u + 3u) << "the rest of the frame stays unread";
}

TEST(Decode, NegativeTimestampBorrowsFromTheSeconds) {
  auto msg = DecodeBytes(Frame(Headers{{"ts", TimestampValue{qev::shape::Time::UnixMilli(-1)}}}, ""));
  ASSERT_TRUE(msg) << msg.error().Text();
  const auto& t = msg->Headers.Get("ts")->As<TimestampValue>()->value;
  // Nanoseconds are kept non-negative, so -1 ms is second -1 plus 999,000,000 ns. Rounding toward
  // zero would give second 0 with a negative fraction.
  EXPECT_EQ(t.UnixSeconds(), -1);
  EXPECT_EQ(t.Nanos(), 999'000'000);
  EXPECT_EQ(t.String(), "1969-12-31 23:59:59.999 +0000 UTC");

  // Any 64-bit count of milliseconds decodes, and its text form gives the count back.
  for (std::int64_t ms : {std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), std::int64_t{-1001}}) {
    SCOPED_TRACE(ms);
    // The section is built by hand as name length 2, the name ts and type 8, followed by the count
    // as eight bytes with the most significant first. The cast to unsigned makes the shifts take
    // plain bits of negative counts.
    std::string section("\x02ts\x08", 4);
    for (int shift = 56; shift >= 0; shift -= 8) {
      section.push_back(static_cast<char>(static_cast<std::uint64_t>(ms) >> shift));
    }
    auto extreme = DecodeBytes(FrameFromSection(section, ""));
    ASSERT_TRUE(extreme) << extreme.error().Text();
    EXPECT_EQ(extreme->Headers.Get("ts")->String(), std::to_string(ms));
  }
}

TEST(Decode, LongStringValueDecodesButItsRawFormCannotBeBuilt) {
  auto msg = DecodeBytes(FrameFromSection(testutil::StringHeader("s", std::string(40000, 'a')), ""));
  ASSERT_TRUE(msg) << msg.error().Text();
  EXPECT_EQ(msg->Headers.Get("s")->As<StringValue>()->value.size(), 40000u);
  // Reading accepts a string length up to 65535, while building the raw form stops at 32767. A
  // message that decoded without error can therefore still fail here, and the debug text has to
  // report that failure.
  auto raw = MakeRawMessage(*msg);
  ASSERT_FALSE(raw);
  const auto* le = raw.error().As<LengthError>();
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->Part, "header value");
  EXPECT_EQ(le->Want, 32767u);
  EXPECT_EQ(le->Have, 40000u);
  const std::string text = DebugText("", msg);
  EXPECT_NE(text.find("failed to create raw message, header value length invalid, 32767/40000, "),
            std::string::npos);
}

TEST(Decode, PayloadStorageMovesIntoTheMessageAndCanBeReused) {
  const std::string stream = Frame(Headers{}, std::string(3000, 'a')) + Frame(Headers{}, "bb");
  ChunkReader r(stream);
  PayloadBuffer buf;
  // Reserving before taking the pointer matters: 3000 bytes fit in the reserved space, so no
  // reallocation may occur and equal pointers show that the payload was moved, not copied.
  buf.reserve(10240);
  const std::uint8_t* storage = buf.data();
  auto first = Decode(r, buf);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Payload.data(), storage);
  EXPECT_EQ(first->Payload.size(), 3000u);
  // The message owns the storage after a decode, so the caller hands it back for the next frame.
  // The clear drops the old bytes but leaves the capacity, which is why the second payload lands
  // at the same address.
  buf = std::move(first->Payload);
  buf.clear();
  auto second = Decode(r, buf);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Payload.data(), storage);
  EXPECT_EQ(second->PayloadView(), "bb");
  auto end = Decode(r, buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(IsEndOfInput(end.error()));
}

TEST(Message, CloneIsIndependent) {
  Message m;
  m.Headers.Set("a", StringValue{"x"});
  m.Payload = {'1', '2'};
  // The clone is taken before both changes to the original, so shared payload or header storage
  // would show up as 92 or y in the copy.
  Message c = m.Clone();
  m.Payload[0] = '9';
  m.Headers.Set("a", StringValue{"y"});
  EXPECT_EQ(c.PayloadView(), "12");
  EXPECT_EQ(c.Headers.Get("a")->String(), "x");
}

TEST(RawMessage, RecomputesLengthsAndChecksums) {
  Message m;
  m.Headers.Set("a", Int8Value{1});
  m.Payload = {'h', 'i'};
  auto raw = MakeRawMessage(m);
  ASSERT_TRUE(raw);
  const std::string frame = Frame(m.Headers, "hi");
  EXPECT_EQ(raw->Prelude.Length, frame.size());
  // The header takes 4 bytes: name length, name, type and one value byte. The prelude checksum
  // covers the 8 bytes of the two lengths, and the message checksum covers the whole frame except
  // its own last 4 bytes, the prelude checksum included.
  EXPECT_EQ(raw->Prelude.HeadersLen, 4u);
  EXPECT_EQ(raw->Prelude.PreludeCRC, testutil::Crc(frame.substr(0, 8)));
  EXPECT_EQ(raw->CRC, testutil::Crc(frame.substr(0, frame.size() - 4)));
}

TEST(DecodedMessage, JSONFormAndItsReader) {
  Message m;
  UUIDValue u;
  u.value[0] = 1;
  m.Headers.Set("s", StringValue{"<&>"});
  m.Headers.Set("b", BoolValue{false});
  m.Headers.Set("n", Int16Value{-2});
  m.Headers.Set("ts", TimestampValue{qev::shape::Time::UnixMilli(1500)});
  m.Headers.Set("u", u);
  m.Payload = {'h', 'i'};
  auto raw = MakeRawMessage(m);
  ASSERT_TRUE(raw);
  decodedMessage d{*raw, m.Headers};
  EXPECT_EQ(d.MarshalJSON(),
            fmt::format(R"({{"total_length":{},"headers_length":{},"prelude_crc":{},"headers":[)"
                        R"({{"Name":"s","Value":"\u003c\u0026\u003e"}},{{"Name":"b","Value":false}},)"
                        R"({{"Name":"n","Value":-2}},{{"Name":"ts","Value":1500}},)"
                        R"({{"Name":"u","Value":[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}],)"
                        R"("payload":"aGk=","message_crc":{}}})",
                        raw->Prelude.Length, raw->Prelude.HeadersLen, raw->Prelude.PreludeCRC,
                        raw->CRC));
  decodedMessage empty;
  EXPECT_NE(empty.MarshalJSON().find(R"("headers":null,"payload":null)"), std::string::npos);

  decodedMessage back;
  // The reader takes a different header form from the one written above: lower-case name, a
  // numeric type and a value, with strings and UUIDs in base64. So written output can't simply be
  // fed back in. The call returns an error, so a false result means success. AQI= is the two bytes
  // 01 02, and the rest of the UUID stays zero; type 0 means true and needs no value.
  ASSERT_FALSE(back.UnmarshalJSON(
      R"({"total_length":40,"headers_length":5,"prelude_crc":7,"message_crc":9,)"
      R"("payload":"aGk=","headers":[{"name":"s","type":7,"value":"eA=="},)"
      R"({"name":"i","type":2,"value":300},{"name":"u","type":9,"value":"AQI="},)"
      R"({"name":"s","type":0}]})"));
  EXPECT_EQ(back.Raw.Prelude.Length, 40u);
  EXPECT_EQ(back.Raw.CRC, 9u);
  Message restored = back.AsMessage();
  EXPECT_EQ(restored.PayloadView(), "hi");
  ASSERT_EQ(restored.Headers.size(), 3u);
  EXPECT_EQ(restored.Headers[0].Value.String(), "true");  // repeated name: the later value
  EXPECT_EQ(restored.Headers[1].Value.String(), "0x2c");   // 300 cut to 8 bits
  EXPECT_EQ(restored.Headers[2].Value.String(), "01020000-0000-0000-0000-000000000000");

  EXPECT_EQ(back.UnmarshalJSON(R"({"headers":[{"name":"x","type":12,"value":"a"}]})").Text(),
            "unknown type, unknown value type 12, string");
  EXPECT_NE(back.UnmarshalJSON(R"({"total_length":1.5})").Text().find(
                "failed to get int64 json number"),
            std::string::npos);
}

class RecordingLogger : public qev::Logger {
 public:
  // Stores one entry per value, not per call, so the entry counts checked below hold while the
  // decoder logs one value per frame. The tests read the entries without the lock, after the
  // decode calls have returned.
  void Log(const std::vector<qev::LogValue>& values) override {
    std::lock_guard lock(mu);
    for (const auto& v : values) entries.push_back(qev::LogValueText(v));
  }
  std::mutex mu;
  std::vector<std::string> entries;
};

TEST(Decoder, WritesOneDebugEntryPerFrame) {
  auto logger = std::make_shared<RecordingLogger>();
  const std::string frame = Frame(Headers{{"a", BoolValue{true}}}, "x");
  // The two trailing zero bytes are half of a length field, so the second decode fails with an
  // unexpected end. The failed frame must be logged too, which makes two entries.
  auto dec = NewDecoder(std::make_shared<ChunkReader>(frame + std::string(2, '\0'), 4),
                        {DecodeWithLogger(logger)});
  PayloadBuffer buf;
  ASSERT_TRUE(dec.Decode(buf));
  ASSERT_FALSE(dec.Decode(buf));
  ASSERT_EQ(logger->entries.size(), 2u);
  const std::string& ok = logger->entries[0];
  EXPECT_EQ(ok.rfind("Raw message:\n00000000  ", 0), 0u) << ok;
  EXPECT_NE(ok.find("\n\nDecoded message:\n{\"total_length\":20,"), std::string::npos) << ok;
  EXPECT_EQ(ok.substr(ok.size() - 2), "}\n");
  EXPECT_NE(logger->entries[1].find("Decode error: unexpected EOF\n"), std::string::npos)
      << logger->entries[1];

  auto quiet = NewDecoder(std::make_shared<ChunkReader>(frame));
  EXPECT_EQ(quiet.logger(), nullptr);
  EXPECT_TRUE(quiet.Decode(buf));
}

// The frame reader takes three ways through a source: step by step from a plain one, the
// whole section (or frame) at once from a seekable one, and a view of the bytes of the
// in-memory reader. Decoding into a reused message is a fourth. Each must give what the
// step-by-step reads give, the position the source is left at included.
namespace sources {

// Turns an outcome into text so that whole runs can be compared as strings and a mismatch shows
// both sides. The error kind is included because equal texts could hide a different error type,
// and the value type for the same reason with headers.
std::string Describe(const errors::Result<Message>& m) {
  if (!m) {
    const char* kind = m.error().As<LengthError>()           ? "length"
                       : m.error().As<ChecksumError>()       ? "checksum"
                       : m.error().As<EndOfInputError>()     ? "end"
                       : m.error().As<UnexpectedEndError>()  ? "unexpected end"
                                                             : "other";
    return fmt::format("error [{}] {}", kind, m.error().Text());
  }
  std::string s = fmt::format("{} headers", m->Headers.size());
  for (const auto& h : m->Headers) {
    s += fmt::format(" {}:{}={}", h.Name, h.Value.valueType(), h.Value.String());
  }
  return s + fmt::format(", payload {}", m->PayloadView());
}

// Walk decodes up to 4 frames, noting each outcome and the position after it.
template <class Reader, class Position>
std::string Walk(Reader& r, Position pos, bool reuse) {
  std::string out;
  PayloadBuffer buf;
  Message msg;
  for (int i = 0; i < 4; ++i) {
    errors::Result<Message> m = Message{};
    if (reuse) {
      if (auto err = Decode(r, msg)) {
        EXPECT_TRUE(msg.Headers.empty() && msg.Payload.empty()) << "a failure empties the message";
        m = errors::Unexpected(err);
      } else {
        // A copy is needed because the next decode overwrites the reused message.
        m = msg.Clone();
      }
    } else {
      m = Decode(r, buf);
    }
    out += fmt::format("{} @{}\n", Describe(m), pos(r));
    if (!m) break;
    if (!reuse) {
      buf = std::move(m->Payload);
      buf.clear();
    }
  }
  return out;
}

std::string Plain(const std::string& bytes, std::size_t chunk) {
  ChunkReader r(bytes, chunk);
  return Walk(r, [](const ChunkReader& c) { return c.pos(); }, false);
}

// The one-byte plain run is the reference for the rest. Plain reads into new messages are covered
// by the first comparison, so inside the loop the plain reader is run just for the reused message.
void ExpectSameEverywhere(const std::string& bytes) {
  const std::string want = Plain(bytes, 1);
  EXPECT_EQ(Plain(bytes, 1 << 20), want);
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "reused message" : "new messages");
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
      testutil::SeekableChunkReader s(bytes, chunk);
      EXPECT_EQ(Walk(s, [](const testutil::SeekableChunkReader& c) { return c.pos(); }, reuse),
                want)
          << "seekable, chunk " << chunk;
      if (reuse) {
        ChunkReader p(bytes, chunk);
        EXPECT_EQ(Walk(p, [](const ChunkReader& c) { return c.pos(); }, true), want)
            << "plain, chunk " << chunk;
      }
    }
    qev::http::StringReader m(bytes);
    // The in-memory reader reports how many bytes remain, so its position is the total size less
    // that number.
    const auto at = [&](const qev::http::StringReader& r) { return bytes.size() - r.Len(); };
    EXPECT_EQ(Walk(m, at, reuse), want) << "in memory";
  }
}

}  // namespace sources

TEST(Decode, EveryKindOfSourceGivesTheSameOutcome) {
  Headers dup;
  dup.Append({":message-type", StringValue{"event"}});
  dup.Append({"n", Int8Value{1}});
  dup.Append({":message-type", StringValue{"error"}});
  struct Case {
    const char* label;
    std::string stream;
    std::size_t stride;  // every stride-th cut and altered byte is tried
  };
  const Case cases[] = {
      {"every type, then a small frame",
       Frame(EveryType(), "{\"a\":1}") + Frame(Headers{{"k", StringValue{"v"}}}, "x"), 1},
      {"repeated names", Frame(dup, "p") + Frame(Headers{}, ""), 1},
      {"unknown type", FrameFromSection(std::string("\x01z\x07\x00\x01q\x01" "a\x0b" "rest", 13), "pp"),
       1},
      {"name length past the section",
       FrameFromSection(testutil::StringHeader("k", "v") + "\x05", "p") + Frame(Headers{}, "q"), 1},
      {"payload read straight into the storage",
       Frame(Headers{{"k", StringValue{"v"}}}, std::string(1500, 'b')) + Frame(Headers{}, "s"), 7},
      {"section larger than the stack buffer",
       FrameFromSection(testutil::StringHeader("big", std::string(3000, 'h')), "tail"), 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sources::ExpectSameEverywhere(c.stream);
    // Both the cut and the altered byte move through the stream, reaching lengths, checksums,
    // names, types and values in turn. The stride limits the work on long streams: the last case
    // is 3027 bytes, and a stride of 41 tries 74 positions.
    for (std::size_t at = 0; at < c.stream.size(); at += c.stride) {
      SCOPED_TRACE(at);
      sources::ExpectSameEverywhere(c.stream.substr(0, at));
      std::string altered = c.stream;
      altered[at] ^= 0x21;
      sources::ExpectSameEverywhere(altered);
      if (::testing::Test::HasFailure()) return;  // one report is enough
    }
  }
}

TEST(Decode, SeekableAndInMemorySourcesStopWhereStepByStepReadsStop) {
  std::string bad_prelude = Frame(Headers{{"a", Int32Value{1}}}, "payload");
  bad_prelude[9] ^= 0x01;
  const std::string section = testutil::StringHeader("k", "v") + "\x03" "ab";
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t want_pos;
    const char* want_error;
  };
  // A reader that fetches the section in one go has passed these points by the time it finds the
  // error, so the source must still end up where single steps would have stopped. The unknown type
  // byte is the third in its section, hence 12 + 3 = 15. The cut name has 2 of its 3 bytes and is
  // an unexpected end at the end of the section, with the payload left unread.
  const Case cases[] = {
      {"unknown value type", FrameFromSection(std::string("\x01" "a\x0a" "more", 7), "pay"), 15,
       "unknown value type 10"},
      {"prelude checksum", bad_prelude, 12, "message checksum mismatch"},
      {"a name cut by the end of the section", FrameFromSection(section, "payload"),
       12 + section.size(), "unexpected EOF"},
      {"lengths out of range", Prelude(0, 0) + "rest", 8,
       "message prelude length invalid, 16908304/0, <nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::SeekableChunkReader s(c.bytes);
    PayloadBuffer buf;
    auto msg = Decode(s, buf);
    ASSERT_FALSE(msg);
    EXPECT_EQ(msg.error().Text(), c.want_error);
    EXPECT_EQ(s.pos(), c.want_pos);

    qev::http::StringReader m(c.bytes);
    Message reused;
    EXPECT_EQ(Decode(m, reused).Text(), c.want_error);
    EXPECT_EQ(c.bytes.size() - static_cast<std::size_t>(m.Len()), c.want_pos);
  }
}

TEST(Decode, ReusedMessageKeepsItsStorageAndNothingOfTheLastFrame) {
  const std::string big_payload(20000, 'b');
  const std::string stream =
      Frame(Headers{{"s", StringValue{std::string(40, 'x')}}, {"extra", Int16Value{3}},
                    {"id", BytesValue{{1, 2, 3}}}},
            big_payload) +
      Frame(Headers{{"s", StringValue{std::string(30, 'y')}}}, "small") +
      Frame(Headers{{"s", BoolValue{true}}}, "") + Frame(Headers{}, "p");
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "plain");
    std::shared_ptr<qev::http::Reader> src;
    if (in_memory) {
      src = std::make_shared<qev::http::StringReader>(stream);
    } else {
      src = std::make_shared<ChunkReader>(stream, 5);
    }
    auto dec = NewDecoder(src);
    Message msg;
    // Decoding into a message returns the error itself, so false means success here. Decoding into
    // a payload buffer returns a result that is true on success; the two must not be mixed up.
    ASSERT_FALSE(dec.Decode(msg));
    EXPECT_EQ(msg.Headers.size(), 3u);
    EXPECT_EQ(msg.PayloadView(), big_payload);
    const auto* first = msg.Headers.Get("s")->As<StringValue>();
    ASSERT_NE(first, nullptr);
    // Strings of 40 and then 30 characters are too long for the inline buffers of the common
    // standard libraries, so this pointer refers to allocated storage, and its equality after the
    // second frame shows that the allocation was reused.
    const char* text_storage = first->value.data();
    const std::uint8_t* payload_storage = msg.Payload.data();

    // A large frame, then a small one: the small one's headers only, in the same storage.
    ASSERT_FALSE(dec.Decode(msg));
    ASSERT_EQ(msg.Headers.size(), 1u);
    EXPECT_EQ(msg.Headers.Get("extra"), nullptr);
    EXPECT_EQ(msg.Headers.Get("s")->String(), std::string(30, 'y'));
    EXPECT_EQ(msg.Headers.Get("s")->As<StringValue>()->value.data(), text_storage);
    EXPECT_EQ(msg.PayloadView(), "small");
    EXPECT_EQ(msg.Payload.data(), payload_storage);
    EXPECT_GE(msg.Payload.capacity(), big_payload.size());

    // A value of another type, and a frame without payload.
    ASSERT_FALSE(dec.Decode(msg));
    EXPECT_EQ(msg.Headers.Get("s")->String(), "true");
    EXPECT_TRUE(msg.Payload.empty());

    ASSERT_FALSE(dec.Decode(msg));
    EXPECT_TRUE(msg.Headers.empty());
    EXPECT_EQ(msg.PayloadView(), "p");

    // The failed decode must also clear what the fourth frame left, so a caller that overlooks the
    // error can't take the old payload for a new one.
    EXPECT_TRUE(IsEndOfInput(dec.Decode(msg)));
    EXPECT_TRUE(msg.Headers.empty() && msg.Payload.empty());
  }
}

TEST(Decoder, DecodesIntoAReusedMessageWithTheDebugText) {
  auto logger = std::make_shared<RecordingLogger>();
  const std::string stream = Frame(Headers{{"a", BoolValue{true}}}, std::string(300, 'x')) +
                             Frame(Headers{{"b", Int8Value{2}}}, "") + std::string(2, '\0');
  auto dec = NewDecoder(std::make_shared<ChunkReader>(stream, 4), {DecodeWithLogger(logger)});
  Message msg;
  ASSERT_FALSE(dec.Decode(msg));
  EXPECT_EQ(msg.Payload.size(), 300u);
  // Taken after the 300-byte frame, so the check after the empty payload shows that emptying it
  // did not release the storage.
  const std::size_t capacity = msg.Payload.capacity();
  ASSERT_FALSE(dec.Decode(msg));
  ASSERT_EQ(msg.Headers.size(), 1u);
  EXPECT_EQ(msg.Headers[0].Name, "b");
  EXPECT_TRUE(msg.Payload.empty());
  EXPECT_EQ(msg.Payload.capacity(), capacity) << "the payload storage stays with the message";
  EXPECT_EQ(dec.Decode(msg).Text(), "unexpected EOF");
  EXPECT_TRUE(msg.Headers.empty());
  // Two good frames and the failed one give three entries. The second must list b alone, so the
  // debug text is built from the current frame and not from headers left in the reused message.
  ASSERT_EQ(logger->entries.size(), 3u);
  EXPECT_NE(logger->entries[1].find("\"headers\":[{\"Name\":\"b\",\"Value\":2}]"), std::string::npos)
      << logger->entries[1];
  EXPECT_NE(logger->entries[2].find("Decode error: unexpected EOF\n"), std::string::npos);
}

}  // namespace
}  // namespace protocol::eventstream

/*
 * Checks header values and header lists by encoding them into in-memory sinks and comparing exact
 * bytes, texts and type codes. One table drives the value kinds through String, valueType and
 * encode; the other tests cover Get, the length limit, list editing, and the byte order and early
 * stop of EncodeHeaders. LengthError is declared in message.h, hence the second project include.
 */
#include "private/protocol/eventstream/header.h"

#include <gtest/gtest.h>

#include "private/protocol/eventstream/message.h"

namespace protocol::eventstream {
namespace {

// Each byte equals its index, so a swapped or dropped byte shows up in both the text form and the
// encoding.
UUIDValue Uuid0To15() {
  UUIDValue u;
  for (int i = 0; i < 16; ++i) u.value[i] = static_cast<std::uint8_t>(i);
  return u;
}

TEST(Value, TextFormsTypeCodesAndEncodings) {
  struct Case {
    const char* label;
    Value value;
    std::string text;
    std::uint8_t code;
    // Entries with a zero byte pass an explicit length, because a string built from a bare literal
    // ends at the first zero.
    std::string encoded;  // type code and value bytes
  };
  // The padded hexadecimal width counts the minus sign: int8 -1 fills two characters as "-1",
  // int16 -1 fills four as "-001".
  const Case cases[] = {
      {"true", BoolValue{true}, "true", 0, std::string("\x00", 1)},
      {"false", BoolValue{false}, "false", 1, "\x01"},
      {"int8 -1", Int8Value{-1}, "0x-1", 2, "\x02\xff"},
      {"int8 5", Int8Value{5}, "0x05", 2, "\x02\x05"},
      {"int16 -1", Int16Value{-1}, "0x-001", 3, "\x03\xff\xff"},
      {"int32 255", Int32Value{255}, "0x000000ff", 4, std::string("\x04\x00\x00\x00\xff", 5)},
      {"int64 1", Int64Value{1}, "0x0000000000000001", 5,
       std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x01", 9)},
      {"bytes", BytesValue{{0, 1, 2}}, "AAEC", 6, std::string("\x06\x00\x03\x00\x01\x02", 6)},
      {"string", StringValue{"hi"}, "hi", 7, std::string("\x07\x00\x02hi", 5)},
      {"timestamp 1s", TimestampValue{qev::shape::Time::Unix(1)}, "1000", 8,
       std::string("\x08\x00\x00\x00\x00\x00\x00\x03\xe8", 9)},
      {"timestamp -1ms", TimestampValue{qev::shape::Time::UnixMilli(-1)}, "-1", 8,
       "\x08\xff\xff\xff\xff\xff\xff\xff\xff"},
      {"uuid", Uuid0To15(), "00010203-0405-0607-0809-0A0B0C0D0E0F", 9,
       std::string("\x09\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.value.String(), c.text);
    EXPECT_EQ(c.value.valueType(), c.code);
    StringSink sink;
    ASSERT_FALSE(c.value.encode(sink));
    EXPECT_EQ(sink.data(), c.encoded);
  }
}

TEST(Value, GetGivesPlainValues) {
  EXPECT_EQ(std::get<std::int32_t>(Value(Int32Value{7}).Get()), 7);
  EXPECT_EQ(std::get<std::string>(Value(StringValue{"x"}).Get()), "x");
  // Dynamic has no UUID alternative, so the bytes come back as shape::Bytes.
  const auto uuid = std::get<qev::shape::Bytes>(Value(Uuid0To15()).Get());
  ASSERT_EQ(uuid.size(), 16u);
  EXPECT_EQ(uuid[15], 15);
  EXPECT_EQ(Value(Int8Value{1}).TypeName(), "Int8Value");
}

TEST(Value, LongValuesFailToEncodeAndWriteNothing) {
  StringSink sink;
  auto err = Value(StringValue{std::string(40000, 'a')}).encode(sink);
  const auto* le = err.As<LengthError>();
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->Part, "header value");
  EXPECT_EQ(le->Want, 32767u);
  EXPECT_EQ(le->Have, 40000u);
  // An empty sink shows that not even the type code went out before the length was refused.
  EXPECT_TRUE(sink.data().empty());

  StringSink ok;
  EXPECT_FALSE(Value(BytesValue{qev::shape::Bytes(32767)}).encode(ok));
  // Exactly at the limit: one type byte and two length bytes precede the value bytes.
  EXPECT_EQ(ok.data().size(), 3u + 32767u);
}

TEST(ValueTypeName, NamesEveryCode) {
  EXPECT_EQ(ValueTypeName(0), "bool");
  EXPECT_EQ(ValueTypeName(6), "byte_array");
  EXPECT_EQ(ValueTypeName(9), "uuid");
  EXPECT_EQ(ValueTypeName(10), "unknown value type 10");
}

TEST(Headers, SetGetDelClone) {
  Headers hs;
  hs.Set("a", Int32Value{1});
  hs.Set("b", StringValue{"x"});
  // Replaces in place, so the size stays 2 and "a" keeps index 0.
  hs.Set("a", Int32Value{2});
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[0].Name, "a");
  EXPECT_EQ(hs.Get("a")->String(), "0x00000002");
  EXPECT_EQ(hs.Get("missing"), nullptr);

  Headers dup;
  dup.Append({"k", Int8Value{1}});
  dup.Append({"j", Int8Value{2}});
  dup.Append({"k", Int8Value{3}});
  Headers clone = dup.Clone();
  ASSERT_EQ(clone.size(), 2u);
  EXPECT_EQ(clone[0].Name, "k");
  EXPECT_EQ(clone[0].Value.String(), "0x03");

  hs.Del("a");
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].Name, "b");
}

TEST(EncodeHeaders, WritesNameThenValue) {
  Headers hs{{"ab", BoolValue{true}}, {"", Int8Value{1}}};
  StringSink sink;
  ASSERT_FALSE(EncodeHeaders(sink, hs));
  // The first header is 02 'a' 'b' 00, the second 00 02 01: true is a bare type code and an empty
  // name a bare zero length. The literal is split after \x02 because "ab" would otherwise be read
  // as more hex digits.
  EXPECT_EQ(sink.data(), std::string("\x02" "ab\x00\x00\x02\x01", 7));
}

TEST(EncodeHeaders, StopsAtTheFirstFailingWrite) {
  class FailAfter : public ByteSink {
   public:
    errors::Error Write(std::string_view) override {
      // The first write succeeds and the second fails; a final count of 2 proves that nothing was
      // written after the failure.
      return ++writes > 1 ? errors::New("disk full") : errors::Error();
    }
    int writes = 0;
  } sink;
  Headers hs{{"a", BoolValue{true}}, {"b", BoolValue{true}}};
  EXPECT_EQ(EncodeHeaders(sink, hs).Text(), "disk full");
  EXPECT_EQ(sink.writes, 2);
}

}  // namespace
}  // namespace protocol::eventstream

// The decoder object with its debug text: the raw form of a message, its JSON form and the
// JSON reader that restores it.
#include <simdjson.h>
#include <zlib.h>

#include <cstring>

#include <fmt/format.h>

#include "internal/jsonstring/jsonstring.h"
#include "private/protocol/base64.h"
#include "private/protocol/eventstream/message.h"
#include "qev/qeverr/qeverr.h"

namespace protocol::eventstream {
namespace {

namespace dom = simdjson::dom;

// Appends the highest byte first, whatever the byte order of the machine: 0x00000110 goes out as
// 00 00 01 10. MakeRawMessage runs its checksums over these bytes, so their order has to be that
// of the frame.
void PutBigEndian32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// CaptureReader: passes reads through and keeps a copy of every byte read.
class CaptureReader : public qev::http::Reader {
 public:
  // Keeps a reference only, so the wrapped reader has to outlive this object.
  explicit CaptureReader(qev::http::Reader& r) : r_(r) {}
  std::expected<std::size_t, std::string> Read(char* buf, std::size_t n) override {
    auto got = r_.Read(buf, n);
    // A failed read or an end of input adds nothing. The count is capped at n, so a reader that
    // reports more than it was asked for cannot make the copy run past `buf`.
    if (got && *got > 0) captured_.append(buf, std::min(*got, n));
    return got;
  }
  const std::string& captured() const { return captured_; }

 private:
  qev::http::Reader& r_;
  std::string captured_;
};

// AppendJSONString writes `s` as a JSON string, escaping "<", ">" and "&" as well.
void AppendJSONString(std::string& out, std::string_view s) {
  ::internal::jsonstring::Append<::internal::jsonstring::kHtmlSafeBytes>(out, s);
}

// Tries the value kinds one by one and writes the first that matches. Integers go out as bare
// numbers, byte lists as quoted base64 and texts as they are, with JSON escapes only. The type
// code itself is not written.
void AppendJSONValue(std::string& out, const Value& v) {
  if (const auto* b = v.As<BoolValue>()) {
    out += b->value ? "true" : "false";
  } else if (const auto* i8 = v.As<Int8Value>()) {
    out += fmt::format("{}", i8->value);
  } else if (const auto* i16 = v.As<Int16Value>()) {
    out += fmt::format("{}", i16->value);
  } else if (const auto* i32 = v.As<Int32Value>()) {
    out += fmt::format("{}", i32->value);
  } else if (const auto* i64 = v.As<Int64Value>()) {
    out += fmt::format("{}", i64->value);
  } else if (const auto* bytes = v.As<BytesValue>()) {
    AppendJSONString(out, ::protocol::Base64Encode(std::string_view(
                               reinterpret_cast<const char*>(bytes->value.data()), bytes->value.size())));
  } else if (const auto* s = v.As<StringValue>()) {
    AppendJSONString(out, s->value);
  } else if (v.As<TimestampValue>() != nullptr) {
    out += v.String();  // the milliseconds since the epoch
  } else if (const auto* u = v.As<UUIDValue>()) {
    out += fmt::format("[{}]", fmt::join(u->value, ","));
  }
}

// Accepts only integers that fit in 64 signed bits: 1.5 and "7" give an error that quotes the JSON
// text.
errors::Result<std::int64_t> JSONInt(dom::element el) {
  std::int64_t v = 0;
  if (el.get(v) != simdjson::SUCCESS) {
    return errors::Unexpected(
        errors::Errorf("failed to get int64 json number, {}", simdjson::minify(el)));
  }
  return v;
}

std::string JSONKindName(dom::element el) {
  switch (el.type()) {
    case dom::element_type::ARRAY:
      return "array";
    case dom::element_type::OBJECT:
      return "object";
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      return "number";
    case dom::element_type::STRING:
      return "string";
    case dom::element_type::BOOL:
      return "bool";
    case dom::element_type::NULL_VALUE:
      return "null";
  }
  return "unknown";
}

errors::Result<std::string> JSONBase64(dom::element el) {
  std::string_view s;
  if (el.get(s) != simdjson::SUCCESS) {
    return errors::Unexpected(errors::Errorf("expected base64 text, got {}", JSONKindName(el)));
  }
  return ::protocol::Base64Decode(s);
}

// Builds the header value from its type code and JSON value. The two boolean codes return before
// `value` is touched, so it may be unset for them. Byte lists, texts and UUIDs are read as base64,
// and the number types as JSON integers.
errors::Result<Value> HeaderValueFromJSON(std::int64_t type, dom::element value) {
  auto as_int = [&]() { return JSONInt(value); };
  switch (type) {
    case trueValueType:
      return Value(BoolValue{true});
    case falseValueType:
      return Value(BoolValue{false});
    case int8ValueType:
    case int16ValueType:
    case int32ValueType:
    case int64ValueType:
    case timestampValueType: {
      auto n = as_int();
      if (!n) return errors::Unexpected(n.error());
      // The narrowing casts keep the low bits and do not check the range: 300 under the int8 code
      // becomes 44.
      if (type == int8ValueType) return Value(Int8Value{static_cast<std::int8_t>(*n)});
      if (type == int16ValueType) return Value(Int16Value{static_cast<std::int16_t>(*n)});
      if (type == int32ValueType) return Value(Int32Value{static_cast<std::int32_t>(*n)});
      if (type == int64ValueType) return Value(Int64Value{*n});
      return Value(TimestampValue{TimeFromMillis(*n)});
    }
    case bytesValueType:
    case stringValueType:
    case uuidValueType: {
      auto b = JSONBase64(value);
      if (!b) return errors::Unexpected(b.error());
      if (type == stringValueType) return Value(StringValue{std::move(*b)});
      if (type == bytesValueType) return Value(BytesValue{qev::shape::Bytes(b->begin(), b->end())});
      UUIDValue u;
      // At most 16 bytes are copied: a longer input is cut, and a shorter one fills only the
      // front.
      std::memcpy(u.value.data(), b->data(), std::min<std::size_t>(16, b->size()));
      return Value(u);
    }
    default:
      // The switch compares the full 64-bit code, and the mask serves only to name it in the
      // error: 260 is reported under the name of code 4.
      return errors::Unexpected(errors::Errorf(
          "unknown type, {}, {}", ValueTypeName(static_cast<std::uint8_t>(type & 0xFF)),
          JSONKindName(value)));
  }
}

}  // namespace

// Rebuilds the wire fields from a decoded message instead of taking them from the bytes read. Only
// encoding the headers can fail here; a message without headers skips that step and has a headers
// length of 0.
errors::Result<rawMessage> MakeRawMessage(const Message& msg) {
  rawMessage raw;
  if (!msg.Headers.empty()) {
    StringSink sink;
    if (auto err = EncodeHeaders(sink, msg.Headers)) return errors::Unexpected(err);
    raw.Headers = sink.Take();
  }
  raw.Payload.assign(msg.PayloadView());
  raw.Prelude.HeadersLen = static_cast<std::uint32_t>(raw.Headers.size());
  // The total counts the fixed parts too: 10 header bytes and 5 payload bytes give 15 + minMsgLen.
  raw.Prelude.Length =
      static_cast<std::uint32_t>(raw.Headers.size() + raw.Payload.size() + minMsgLen);

  std::string prelude;
  PutBigEndian32(prelude, raw.Prelude.Length);
  PutBigEndian32(prelude, raw.Prelude.HeadersLen);
  // This checksum covers just the two lengths. It is stored as the prelude checksum and then
  // carried on as the start of the message checksum.
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(prelude.data()), preludeLen);
  raw.Prelude.PreludeCRC = static_cast<std::uint32_t>(crc);
  std::string prelude_crc;
  PutBigEndian32(prelude_crc, raw.Prelude.PreludeCRC);
  // The message checksum also covers the prelude checksum's own bytes, then the headers, then the
  // payload. The order has to be that of the frame, as ReadFrame computes it, or the result would
  // differ.
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(prelude_crc.data()), preludeCRCLen);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(raw.Headers.data()), raw.Headers.size());
  // An empty payload leaves the checksum as it is, because a string's data() is not null; crc32_z
  // given a null pointer would start over from 0.
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(raw.Payload.data()), raw.Payload.size());
  raw.CRC = static_cast<std::uint32_t>(crc);
  return raw;
}

// Writes the object by hand, so the order of its members is fixed. Doubled braces in the format
// strings stand for single ones.
std::string decodedMessage::MarshalJSON() const {
  std::string out = fmt::format(R"({{"total_length":{},"headers_length":{},"prelude_crc":{},)",
                                Raw.Prelude.Length, Raw.Prelude.HeadersLen,
                                Raw.Prelude.PreludeCRC);
  out += "\"headers\":";
  // Empty headers are written as null, not as []. UnmarshalJSON skips a null here and for the
  // payload, which leaves them empty.
  if (Headers.empty()) {
    out += "null";
  } else {
    out.push_back('[');
    bool first = true;
    for (const Header& h : Headers) {
      if (!first) out.push_back(',');
      first = false;
      out += "{\"Name\":";
      AppendJSONString(out, h.Name);
      out += ",\"Value\":";
      AppendJSONValue(out, h.Value);
      out.push_back('}');
    }
    out.push_back(']');
  }
  out += ",\"payload\":";
  if (Raw.Payload.empty()) {
    out += "null";
  } else {
    AppendJSONString(out, ::protocol::Base64Encode(Raw.Payload));
  }
  out += fmt::format(",\"message_crc\":{}}}", Raw.CRC);
  return out;
}

// Fills a local message and assigns it to this object only at the end, so a failure leaves the
// object unchanged. Unknown keys are ignored, and the lengths and checksums are taken as given,
// without comparing them to the headers or payload.
errors::Error decodedMessage::UnmarshalJSON(std::string_view json) {
  // The parser owns the memory behind `doc` and the text views taken from it, so it has to live
  // until the last of them is copied.
  dom::parser parser;
  dom::element doc;
  if (auto ec = parser.parse(json.data(), json.size()).get(doc); ec != simdjson::SUCCESS) {
    return errors::New(simdjson::error_message(ec));
  }
  dom::object obj;
  if (doc.get(obj) != simdjson::SUCCESS) return errors::New("decoded message is not an object");
  decodedMessage out;
  for (auto [key, value] : obj) {
    if (key == "total_length" || key == "headers_length" || key == "prelude_crc" ||
        key == "message_crc") {
      auto n = JSONInt(value);
      if (!n) return n.error();
      // Keeps the low 32 bits, so -1 is stored as 4294967295.
      const auto v = static_cast<std::uint32_t>(*n);
      if (key == "total_length") out.Raw.Prelude.Length = v;
      if (key == "headers_length") out.Raw.Prelude.HeadersLen = v;
      if (key == "prelude_crc") out.Raw.Prelude.PreludeCRC = v;
      if (key == "message_crc") out.Raw.CRC = v;
    } else if (key == "payload") {
      if (value.is_null()) continue;
      auto b = JSONBase64(value);
      if (!b) return b.error();
      out.Raw.Payload = std::move(*b);
    } else if (key == "headers") {
      if (value.is_null()) continue;
      dom::array list;
      if (value.get(list) != simdjson::SUCCESS) return errors::New("headers is not a list");
      for (dom::element item : list) {
        dom::object h;
        if (item.get(h) != simdjson::SUCCESS) return errors::New("header is not an object");
        // The members of a header may come in any order, so they are gathered first and converted
        // after the loop, once the type is known. A header without a type goes on with code 0.
        std::string name;
        std::int64_t type = 0;
        dom::element v;
        bool has_value = false;
        for (auto [hk, hv] : h) {
          if (hk == "name") {
            std::string_view s;
            if (hv.get(s) != simdjson::SUCCESS) return errors::New("header name is not a text");
            name = std::string(s);
          } else if (hk == "type") {
            auto n = JSONInt(hv);
            if (!n) return n.error();
            type = *n;
          } else if (hk == "value") {
            v = hv;
            has_value = true;
          }
        }
        // The boolean codes carry their value themselves and pass without one. The test relies on
        // the order of the type codes, with the ones that need a value running from after
        // falseValueType up to uuidValueType.
        if (!has_value && type > falseValueType && type <= uuidValueType) {
          return errors::Errorf("header {} has no value", name);
        }
        auto value_or = HeaderValueFromJSON(type, v);
        if (!value_or) return value_or.error();
        out.Headers.Set(name, std::move(*value_or));
      }
    }
  }
  *this = std::move(out);
  return {};
}

// Copies the headers and payload and drops the lengths and checksums; MakeRawMessage computes
// those anew from a message.
Message decodedMessage::AsMessage() const {
  Message m;
  m.Headers = Headers;
  m.Payload.assign(Raw.Payload.begin(), Raw.Payload.end());
  return m;
}

// Shows the captured bytes first, so that a frame that failed to decode can still be inspected,
// then either the error or the message as JSON.
std::string DebugText(std::string_view captured, const errors::Result<Message>& result) {
  std::string out = fmt::format("Raw message:\n{}\n", qev::qeverr::HexDump(captured));
  if (!result) {
    out += fmt::format("Decode error: {}\n", result.error().Text());
    return out;
  }
  // The lengths and checksums in the JSON come from encoding the message again, while the hex dump
  // above shows the bytes as they were read.
  auto raw = MakeRawMessage(*result);
  if (!raw) {
    out += fmt::format("failed to create raw message, {}\n", raw.error().Text());
    return out;
  }
  decodedMessage decoded{std::move(*raw), result->Headers};
  out += "Decoded message:\n";
  out += decoded.MarshalJSON();
  out += "\n";
  return out;
}

// Without a logger the source is read directly and nothing is copied. With one, the text is logged
// before returning, for failures as well.
errors::Result<Message> Decoder::Decode(PayloadBuffer& payload_buf) {
  if (logger_ == nullptr) return ::protocol::eventstream::Decode(*r_, payload_buf);
  // The wrapper is a plain Reader, so SourceOf finds neither a seekable nor an in-memory source in
  // it. The frame is then read step by step, and the capture holds only bytes the decoding asked
  // for.
  CaptureReader capture(*r_);
  auto result = ::protocol::eventstream::Decode(capture, payload_buf);
  logger_->Log({DebugText(capture.captured(), result)});
  return result;
}

errors::Error Decoder::Decode(Message& msg) {
  if (logger_ == nullptr) return ::protocol::eventstream::Decode(*r_, msg);
  // The debug text is built from a message of its own; the storage of `msg`'s payload is
  // lent to it.
  PayloadBuffer buf = std::move(msg.Payload);
  buf.clear();
  auto result = Decode(buf);
  if (!result) {
    // On failure the message ends up empty, as in the path without a logger, but gets its payload
    // storage back.
    msg.Headers = Headers();
    msg.Payload = std::move(buf);
    msg.Payload.clear();
    return result.error();
  }
  msg = std::move(*result);
  // Decode takes the storage out of `buf` only for a frame with a payload. Otherwise it is still
  // there and goes back to `msg` for the next frame.
  if (msg.Payload.empty()) msg.Payload = std::move(buf);
  return {};
}

// The options run on the finished decoder in list order, so a later one sees what an earlier one
// set.
Decoder NewDecoder(std::shared_ptr<qev::http::Reader> r, const std::vector<DecoderOption>& opts) {
  Decoder d(std::move(r));
  for (const auto& opt : opts) opt(d);
  return d;
}

// The option shares ownership of the logger, which keeps it alive until the option is applied, and
// one option can serve several decoders.
DecoderOption DecodeWithLogger(std::shared_ptr<qev::Logger> logger) {
  return [logger = std::move(logger)](Decoder& d) { d.SetLogger(logger); };
}

}  // namespace protocol::eventstream

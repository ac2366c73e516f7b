// Event-stream messages and their decoder. An event stream is a sequence of self-delimiting
// frames: a big-endian prelude (total length, headers length, CRC-32 of those 8 bytes), the
// encoded headers, an opaque payload and a CRC-32 of everything before it. `Decoder` reads
// one frame per call from a byte source; the system only reads event streams.
//
//   auto dec = protocol::eventstream::NewDecoder(body);   // body: the HTTP response body
//   protocol::eventstream::PayloadBuffer buf;
//   while (true) {
//     auto msg = dec.Decode(buf);
//     if (!msg && msg.error().As<protocol::eventstream::EndOfInputError>()) break;  // clean end
//     if (!msg) return msg.error();
//     use(msg->Headers, msg->Payload);
//     buf = std::move(msg->Payload);   // reuse the storage for the next frame
//     buf.clear();
//   }
//
// A reader of many frames may instead decode each into the same `Message`, whose header list
// and payload storage then serve every frame: `if (auto err = dec.Decode(msg)) ...`.
//
// With `DecodeWithLogger` each frame also gives the logger one entry: a hexadecimal dump of
// the bytes read and the decoded message as JSON (or the decode error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.h"
#include "private/protocol/eventstream/header.h"
#include "qev/http/http.h"
#include "qev/logger.h"

namespace protocol::eventstream {

// The named limits of the frame format.
inline constexpr std::uint32_t preludeLen = 8;
inline constexpr std::uint32_t preludeCRCLen = 4;
inline constexpr std::uint32_t msgCRCLen = 4;
inline constexpr std::uint32_t minMsgLen = preludeLen + preludeCRCLen + msgCRCLen;
inline constexpr std::uint32_t maxPayloadLen = 16 * 1024 * 1024;
inline constexpr std::uint32_t maxHeadersLen = 128 * 1024;
inline constexpr std::uint32_t maxMsgLen = minMsgLen + maxHeadersLen + maxPayloadLen;
inline constexpr std::uint32_t maxHeaderNameLen = 255;
inline constexpr std::uint32_t maxHeaderValueLen = (1u << 15) - 1;
static_assert(maxMsgLen == 16'908'304);

namespace internal {
// DefaultInitAllocator: grows a byte vector without zero-filling it, so that a payload is
// written into its storage exactly once (by the read).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
}  // namespace internal

// PayloadBuffer: payload storage; its capacity is reused from frame to frame.
using PayloadBuffer = std::vector<std::uint8_t, internal::DefaultInitAllocator<std::uint8_t>>;

// Message: one decoded frame. An empty `Headers` means the frame had no header list and an
// empty `Payload` that it had no payload.
struct Message {
  ::protocol::eventstream::Headers Headers;
  PayloadBuffer Payload;

  // Clone: an independent message: a fresh copy of the payload and the header list rebuilt
  // with Set (a repeated name collapses into its first position with its last value).
  Message Clone() const;
  // PayloadView: the payload bytes as a view.
  std::string_view PayloadView() const {
    return {reinterpret_cast<const char*>(Payload.data()), Payload.size()};
  }
};

// LengthValue: the offending value a LengthError shows (a text or a byte list).
using LengthValue = std::variant<std::string, qev::shape::Bytes>;

// LengthError: a length of the frame (or of a header value being encoded) out of range.
// Text: "%s length invalid, %d/%d, %v" of Part, Want, Have and Value ("<nil>" when absent).
class LengthError : public errors::ErrorValue {
 public:
  LengthError(std::string part, std::uint64_t want, std::uint64_t have,
              std::optional<LengthValue> value = std::nullopt)
      : Part(std::move(part)), Want(want), Have(have), Value(std::move(value)) {}
  std::string Text() const override;

  std::string Part;
  std::uint64_t Want;
  std::uint64_t Have;
  std::optional<LengthValue> Value;
};

// ChecksumError: the prelude or the message checksum differs from the bytes read.
class ChecksumError : public errors::ErrorValue {
 public:
  std::string Text() const override { return "message checksum mismatch"; }
};

// EndOfInputError: the source ended before the first byte of a read ("EOF"). Between frames
// it is the normal end of a stream.
class EndOfInputError : public errors::ErrorValue {
 public:
  std::string Text() const override { return "EOF"; }
};

// UnexpectedEndError: the source ended after some but not all bytes of a fixed-width read
// or a header name ("unexpected EOF").
class UnexpectedEndError : public errors::ErrorValue {
 public:
  std::string Text() const override { return "unexpected EOF"; }
};

// TimeFromMillis: the point in time `ms` milliseconds after the epoch, in UTC: seconds are
// ms / 1000 truncated toward zero, a negative remainder borrowed from them. Exact for every
// 64-bit count.
qev::shape::Time TimeFromMillis(std::int64_t ms);

// IsEndOfInput: whether `err` is (or wraps) an EndOfInputError.
bool IsEndOfInput(const errors::Error& err);

// messagePrelude: the first three fields of a frame.
struct messagePrelude {
  std::uint32_t Length = 0;
  std::uint32_t HeadersLen = 0;
  std::uint32_t PreludeCRC = 0;

  // PayloadLen: Length - HeadersLen - 16 in unsigned 32-bit arithmetic.
  std::uint32_t PayloadLen() const { return Length - HeadersLen - minMsgLen; }
  // ValidateLens: the three length tests, in order ("message prelude", "message headers",
  // "message payload"); the first failure as a LengthError.
  errors::Error ValidateLens() const;
};

// rawMessage: the encoded form of a message, with the checksums it would carry.
struct rawMessage {
  messagePrelude Prelude;
  std::string Headers;
  std::string Payload;
  std::uint32_t CRC = 0;

  std::uint32_t PayloadLen() const { return Prelude.PayloadLen(); }
  errors::Error ValidateLens() const { return Prelude.ValidateLens(); }
};

// decodedMessage: a raw message with its decoded header list; the source of the JSON debug
// form.
struct decodedMessage {
  rawMessage Raw;
  ::protocol::eventstream::Headers Headers;

  // MarshalJSON: the JSON form: "total_length", "headers_length", "prelude_crc", "headers"
  // (objects with "Name" and "Value", or null), "payload" (base64 or null), "message_crc".
  std::string MarshalJSON() const;
  // UnmarshalJSON restores a decoded message from JSON whose "headers" are objects with
  // "name", "type" and "value".
  errors::Error UnmarshalJSON(std::string_view json);
  // AsMessage: the header list and payload as a Message.
  ::protocol::eventstream::Message AsMessage() const;
};

// MakeRawMessage: the raw form of `msg` (headers re-encoded, lengths and checksums
// recomputed); an encoding failure (a LengthError of Part "header value") is returned.
errors::Result<rawMessage> MakeRawMessage(const Message& msg);

// Decode reads exactly one frame from `r`. The payload is read into `payload_buf`'s storage,
// which then moves into the returned message; a frame without payload leaves `payload_buf`
// untouched. On a failure `payload_buf` keeps its storage (its bytes may have changed) and
// the source stays wherever the failing read left it.
errors::Result<Message> Decode(qev::http::Reader& r, PayloadBuffer& payload_buf);

// Decode reads exactly one frame from `r` into `msg`, with the outcome of the Decode above,
// reusing the storage of `msg`'s header list (names and values included) and payload; a
// reader of many frames passes the same message each time. On a failure `msg` is empty.
// What a caller keeps of a message it copies before the next call.
errors::Error Decode(qev::http::Reader& r, Message& msg);

class Decoder;
// DecoderOption: a change applied to a new decoder.
using DecoderOption = std::function<void(Decoder&)>;

// Decoder: reads frames one at a time from its source.
class Decoder {
 public:
  explicit Decoder(std::shared_ptr<qev::http::Reader> r) : r_(std::move(r)) {}

  // Decode reads one frame (see the free Decode); with a logger it also writes the debug
  // text of the frame, on success and on failure.
  errors::Result<Message> Decode(PayloadBuffer& payload_buf);
  // Decode reads one frame into `msg`, reusing its storage (see the free Decode).
  errors::Error Decode(Message& msg);

  // logger: the logger of the debug text (null: none). SetLogger replaces it.
  const std::shared_ptr<qev::Logger>& logger() const { return logger_; }
  void SetLogger(std::shared_ptr<qev::Logger> logger) { logger_ = std::move(logger); }

 private:
  std::shared_ptr<qev::http::Reader> r_;
  std::shared_ptr<qev::Logger> logger_;
};

// NewDecoder: a decoder over `r` with the options applied in order.
Decoder NewDecoder(std::shared_ptr<qev::http::Reader> r, const std::vector<DecoderOption>& opts = {});

// DecodeWithLogger: the option that gives the decoder a logger for its debug text.
DecoderOption DecodeWithLogger(std::shared_ptr<qev::Logger> logger);

// DebugText: the text the decoder hands its logger for one frame: the dump of `captured`,
// then the decode error, or the decoded message as JSON.
std::string DebugText(std::string_view captured, const errors::Result<Message>& result);

}  // namespace protocol::eventstream

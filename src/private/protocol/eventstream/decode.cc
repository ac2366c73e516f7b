// The frame reader: one frame per call, every byte entering one running CRC-32 once.
#include <zlib.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "private/protocol/eventstream/message.h"

namespace protocol::eventstream {
namespace {

const errors::Error& ErrEOF() {
  static const errors::Error kErr = errors::Error::Make<EndOfInputError>();
  return kErr;
}

const errors::Error& ErrUnexpectedEOF() {
  static const errors::Error kErr = errors::Error::Make<UnexpectedEndError>();
  return kErr;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t BigEndian64(const std::uint8_t* p) {
  return (std::uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4);
}

// Input: the frame's view of the source. Bytes read through it enter the running checksum
// when one is attached; a limit makes it end after that many bytes (the headers section).
class Input {
 public:
  explicit Input(qev::http::Reader& r) : r_(r) {}

  void AttachChecksum(uLong* crc) { crc_ = crc; }
  // Checksum: the running checksum over every byte read through the input so far.
  std::uint32_t Checksum() {
    Flush();
    return static_cast<std::uint32_t>(*crc_);
  }
  void Limit(std::size_t n) {
    limited_ = true;
    remaining_ = n;
  }
  void Unlimit() { limited_ = false; }

  // Full reads exactly n bytes: end of input when the source (or the limit) ends before the
  // first of them, an unexpected end when it ends after some; source errors unchanged.
  errors::Error Full(void* buf, std::size_t n) {
    auto* out = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
      auto r = Some(out + got, n - got);
      if (!r) return r.error();
      if (*r == 0) return got == 0 ? ErrEOF() : ErrUnexpectedEOF();
      got += *r;
    }
    return {};
  }

  // Copy reads up to n bytes, stopping quietly where the source ends; gives the count, or a
  // source error.
  errors::Result<std::size_t> Copy(void* buf, std::size_t n) {
    auto* out = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
      auto r = Some(out + got, n - got);
      if (!r) return errors::Unexpected(r.error());
      if (*r == 0) break;
      got += *r;
    }
    return got;
  }

 private:
  errors::Result<std::size_t> Some(char* buf, std::size_t n) {
    if (limited_) {
      if (remaining_ == 0) return 0;
      n = std::min(n, remaining_);
    }
    auto r = r_.Read(buf, n);
    if (!r) return errors::Unexpected(errors::New(r.error()));
    const std::size_t got = std::min(*r, n);
    if (limited_) remaining_ -= got;
    if (crc_ != nullptr && got > 0) {
      // Small reads (the fields of the prelude and the headers) are gathered and enter the
      // checksum together; each byte still enters it exactly once.
      if (got < kDirectChecksum) {
        staged_.append(buf, got);
      } else {
        Flush();
        *crc_ = crc32_z(*crc_, reinterpret_cast<const Bytef*>(buf), got);
      }
    }
    return got;
  }

  void Flush() {
    if (!staged_.empty()) {
      *crc_ = crc32_z(*crc_, reinterpret_cast<const Bytef*>(staged_.data()), staged_.size());
      staged_.clear();
    }
  }

  static constexpr std::size_t kDirectChecksum = 512;

  qev::http::Reader& r_;
  uLong* crc_ = nullptr;
  std::string staged_;
  bool limited_ = false;
  std::size_t remaining_ = 0;
};

// The headers section is read with as few reads as the format allows: a header's name is
// read together with its type byte, and a value together with the next header's name-length
// byte. Each combined read gives exactly the outcome that the two reads one after the other
// would give (end of input, an unexpected end, or a source error), and nothing past the
// section or past an unknown type byte is read.

// Next: what follows a value: the next header's name length, or the end of the section.
struct Next {
  bool ended = false;
  std::uint8_t name_len = 0;
};

// ReadValue reads the n bytes of a value into buf (which holds n + 1) and, when the section
// goes on, the next name-length byte after them.
errors::Error ReadValue(Input& in, char* buf, std::size_t n, std::optional<Next>& next) {
  auto got = in.Copy(buf, n + 1);
  if (!got) return got.error();
  if (*got < n) return *got == 0 ? ErrEOF() : ErrUnexpectedEOF();
  next = *got == n + 1 ? Next{false, static_cast<std::uint8_t>(buf[n])} : Next{true, 0};
  return {};
}

errors::Error DecodeValue(Input& in, std::uint8_t type, Value& out, std::optional<Next>& next) {
  char b[17];
  switch (type) {
    case trueValueType:
      out = BoolValue{true};
      return {};
    case falseValueType:
      out = BoolValue{false};
      return {};
    case int8ValueType:
      if (auto err = ReadValue(in, b, 1, next)) return err;
      out = Int8Value{static_cast<std::int8_t>(b[0])};
      return {};
    case int16ValueType: {
      if (auto err = ReadValue(in, b, 2, next)) return err;
      const auto* u = reinterpret_cast<const std::uint8_t*>(b);
      out = Int16Value{static_cast<std::int16_t>((u[0] << 8) | u[1])};
      return {};
    }
    case int32ValueType:
      if (auto err = ReadValue(in, b, 4, next)) return err;
      out = Int32Value{static_cast<std::int32_t>(BigEndian32(reinterpret_cast<std::uint8_t*>(b)))};
      return {};
    case int64ValueType:
      if (auto err = ReadValue(in, b, 8, next)) return err;
      out = Int64Value{static_cast<std::int64_t>(BigEndian64(reinterpret_cast<std::uint8_t*>(b)))};
      return {};
    case bytesValueType:
    case stringValueType: {
      std::uint8_t lb[2];
      if (auto err = in.Full(lb, 2)) return err;
      const std::size_t len = (std::size_t{lb[0]} << 8) | lb[1];
      std::string v(len + 1, '\0');
      if (auto err = ReadValue(in, v.data(), len, next)) return err;
      v.resize(len);
      if (type == stringValueType) {
        out = StringValue{std::move(v)};
      } else {
        out = BytesValue{qev::shape::Bytes(v.begin(), v.end())};
      }
      return {};
    }
    case timestampValueType:
      if (auto err = ReadValue(in, b, 8, next)) return err;
      out = TimestampValue{TimeFromMillis(
          static_cast<std::int64_t>(BigEndian64(reinterpret_cast<std::uint8_t*>(b))))};
      return {};
    case uuidValueType: {
      if (auto err = ReadValue(in, b, 16, next)) return err;
      UUIDValue u;
      std::memcpy(u.value.data(), b, 16);
      out = u;
      return {};
    }
    default:
      return errors::Errorf("unknown value type {}", type);
  }
}

// DecodeHeaders reads headers until the (limited) input ends.
errors::Error DecodeHeaders(Input& in, Headers& out) {
  char name[maxHeaderNameLen + 1];  // the name and its type byte
  std::optional<Next> next;         // read ahead with the previous value
  while (true) {
    std::uint8_t name_len = 0;
    if (next) {
      if (next->ended) return {};
      name_len = next->name_len;
      next.reset();
    } else if (auto err = in.Full(&name_len, 1)) {
      if (IsEndOfInput(err)) return {};
      return err;
    }
    auto got = in.Copy(name, std::size_t{name_len} + 1);
    if (!got) return got.error();
    // The name is whole but the type byte is missing: the type read meets the end.
    if (*got == name_len) return ErrEOF();
    // The section may end where a name should start: the half-read header is dropped.
    if (*got == 0) return {};
    if (*got < name_len) return ErrUnexpectedEOF();
    const auto type = static_cast<std::uint8_t>(name[name_len]);
    Value value;
    if (auto err = DecodeValue(in, type, value, next)) return err;
    out.Set(std::string_view(name, name_len), std::move(value));
  }
}

}  // namespace

qev::shape::Time TimeFromMillis(std::int64_t ms) {
  std::int64_t sec = ms / 1000;
  std::int64_t rem = ms % 1000;
  if (rem < 0) {
    sec -= 1;
    rem += 1000;
  }
  return qev::shape::Time::Unix(sec, rem * 1'000'000);
}

bool IsEndOfInput(const errors::Error& err) { return err.As<EndOfInputError>() != nullptr; }

std::string LengthError::Text() const {
  std::string value = "<nil>";
  if (Value) {
    if (const auto* s = std::get_if<std::string>(&*Value)) {
      value = *s;
    } else {
      const auto& b = std::get<qev::shape::Bytes>(*Value);
      value = fmt::format("[{}]", fmt::join(b, " "));
    }
  }
  return fmt::format("{} length invalid, {}/{}, {}", Part, Want, Have, value);
}

errors::Error messagePrelude::ValidateLens() const {
  if (Length == 0 || Length > maxMsgLen) {
    return errors::Error::Make<LengthError>("message prelude", maxMsgLen, Length);
  }
  if (HeadersLen > maxHeadersLen) {
    return errors::Error::Make<LengthError>("message headers", maxHeadersLen, HeadersLen);
  }
  if (PayloadLen() > maxPayloadLen) {
    return errors::Error::Make<LengthError>("message payload", maxPayloadLen, PayloadLen());
  }
  return {};
}

Message Message::Clone() const {
  Message m;
  m.Headers = Headers.Clone();
  m.Payload = Payload;
  return m;
}

errors::Result<Message> Decode(qev::http::Reader& r, PayloadBuffer& payload_buf) {
  uLong crc = crc32(0L, Z_NULL, 0);
  Input in(r);
  in.AttachChecksum(&crc);

  // The two lengths are read at once, with the outcome of reading them one after the other:
  // a source that ends right after the total length reports the end of input.
  std::uint8_t field[preludeLen];
  messagePrelude prelude;
  auto got = in.Copy(field, preludeLen);
  if (!got) return errors::Unexpected(got.error());
  if (*got < preludeLen) {
    return errors::Unexpected(*got == 0 || *got == 4 ? ErrEOF() : ErrUnexpectedEOF());
  }
  prelude.Length = BigEndian32(field);
  prelude.HeadersLen = BigEndian32(field + 4);
  if (auto err = prelude.ValidateLens()) return errors::Unexpected(err);

  const std::uint32_t want_prelude_crc = in.Checksum();
  std::uint8_t crc_bytes[4];
  if (auto err = in.Full(crc_bytes, preludeCRCLen)) return errors::Unexpected(err);
  prelude.PreludeCRC = BigEndian32(crc_bytes);
  if (prelude.PreludeCRC != want_prelude_crc) {
    return errors::Unexpected(errors::Error::Make<ChecksumError>());
  }

  Message msg;
  if (prelude.HeadersLen != 0) {
    msg.Headers.reserve(8);
    in.Limit(prelude.HeadersLen);
    if (auto err = DecodeHeaders(in, msg.Headers)) return errors::Unexpected(err);
    in.Unlimit();
  }

  const std::uint32_t payload_len = prelude.PayloadLen();
  if (payload_len != 0) {
    payload_buf.resize(payload_len);
    auto got = in.Copy(payload_buf.data(), payload_len);
    if (!got) return errors::Unexpected(got.error());
    // A source that ended inside the payload shows at the checksum read below.
    payload_buf.resize(*got);
  }

  // The message checksum is read past the running checksum, which now covers every byte
  // before it.
  const std::uint32_t want_crc = in.Checksum();
  in.AttachChecksum(nullptr);
  if (auto err = in.Full(crc_bytes, msgCRCLen)) return errors::Unexpected(err);
  if (BigEndian32(crc_bytes) != want_crc) {
    return errors::Unexpected(errors::Error::Make<ChecksumError>());
  }

  if (payload_len != 0) {
    msg.Payload = std::move(payload_buf);
    payload_buf = PayloadBuffer();
  }
  return msg;
}

}  // namespace protocol::eventstream

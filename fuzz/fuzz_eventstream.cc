// Fuzzes the event-stream decoder: frames read one after another from any bytes, through the
// debug text and through the event reader. A frame that decodes is encoded again from its
// raw form, and that frame must decode to the same headers and payload (a timestamp beyond
// the range of a nanosecond count need only keep its name and type). The same bytes read
// from a plain source one byte at a time, from a seekable source, from the in-memory reader
// and into a reused message must give the same outcomes and leave the source at the same
// place.
//
// fuzz-deps: private_protocol_eventstream testing_eventstream
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <string>

#include "private/protocol/eventstream/event_reader.h"
#include "eventstream/frames.h"
#include "private/protocol/eventstream/message.h"

namespace {

namespace es = protocol::eventstream;

void PutU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::string FrameOf(const es::rawMessage& raw) {
  std::string out;
  PutU32(out, raw.Prelude.Length);
  PutU32(out, raw.Prelude.HeadersLen);
  PutU32(out, raw.Prelude.PreludeCRC);
  out += raw.Headers;
  out += raw.Payload;
  PutU32(out, raw.CRC);
  return out;
}

// WritesExactly: whether the encoder must give `v` back unchanged. A timestamp is written as
// the milliseconds of the instant's signed 64-bit count of nanoseconds since the epoch, so an
// instant beyond that count's range (about the years 1678 to 2262) may come back as another.
bool WritesExactly(const es::Value& v) {
  const auto* ts = v.As<es::TimestampValue>();
  if (ts == nullptr) return true;
  const __int128 ns = static_cast<__int128>(ts->value.UnixSeconds()) * 1'000'000'000 +
                      ts->value.Nanos();
  return ns >= std::numeric_limits<std::int64_t>::min() &&
         ns <= std::numeric_limits<std::int64_t>::max();
}

void CheckReencodes(const es::Message& msg) {
  auto raw = es::MakeRawMessage(msg);
  if (!raw) return;  // a value too long to encode
  qev::http::StringReader again(FrameOf(*raw));
  es::PayloadBuffer buf;
  auto back = es::Decode(again, buf);
  if (!back) {
    std::fprintf(stderr, "re-encoded frame does not decode: %s\n", back.error().Text().c_str());
    std::abort();
  }
  bool same = back->PayloadView() == msg.PayloadView() &&
              back->Headers.size() == msg.Headers.size();
  for (std::size_t i = 0; same && i < msg.Headers.size(); ++i) {
    same = back->Headers[i].Name == msg.Headers[i].Name &&
           back->Headers[i].Value.valueType() == msg.Headers[i].Value.valueType() &&
           (!WritesExactly(msg.Headers[i].Value) ||
            back->Headers[i].Value.String() == msg.Headers[i].Value.String());
  }
  if (!same) {
    std::fprintf(stderr, "re-encoded frame decodes differently\n");
    std::abort();
  }
}

std::string Outcome(const errors::Result<es::Message>& m, std::size_t pos) {
  std::string s = std::to_string(pos) + ":";
  if (!m) return s + "error " + m.error().Text() + "\n";
  for (const auto& h : m->Headers) {
    s += h.Name + "=" + std::to_string(h.Value.valueType()) + ":" + h.Value.String() + ";";
  }
  return s + std::string(m->PayloadView()) + "\n";
}

// Walk decodes up to 16 frames from r, with fresh messages or one reused message.
template <class Reader, class Pos>
std::string Walk(Reader& r, Pos pos, bool reuse) {
  std::string out;
  es::PayloadBuffer buf;
  es::Message msg;
  for (int i = 0; i < 16; ++i) {
    errors::Result<es::Message> m = es::Message{};
    if (reuse) {
      if (auto err = es::Decode(r, msg)) {
        if (!msg.Headers.empty() || !msg.Payload.empty()) {
          std::fprintf(stderr, "a failed decode left the message filled\n");
          std::abort();
        }
        m = errors::Unexpected(err);
      } else {
        m = msg.Clone();
      }
    } else {
      m = es::Decode(r, buf);
    }
    out += Outcome(m, pos(r));
    if (!m) break;
    if (!reuse) {
      buf = std::move(m->Payload);
      buf.clear();
    }
  }
  return out;
}

void CheckSourcesAgree(const std::string& bytes) {
  testing::eventstream::ChunkReader plain(bytes, 1);
  const std::string want =
      Walk(plain, [](const testing::eventstream::ChunkReader& r) { return r.pos(); }, false);
  for (bool reuse : {false, true}) {
    testing::eventstream::SeekableChunkReader seekable(bytes);
    qev::http::StringReader memory(bytes);
    const std::string a = Walk(
        seekable, [](const testing::eventstream::SeekableChunkReader& r) { return r.pos(); }, reuse);
    const std::string b = Walk(
        memory, [&](const qev::http::StringReader& r) { return bytes.size() - r.Len(); }, reuse);
    if (a != want || b != want) {
      std::fprintf(stderr, "sources disagree (reuse %d):\nplain:\n%s\nseekable:\n%s\nmemory:\n%s",
                   reuse, want.c_str(), a.c_str(), b.c_str());
      std::abort();
    }
  }
}

class AnyEvent : public es::Unmarshaler {
 public:
  errors::Error UnmarshalEvent(const protocol::PayloadUnmarshaler&, const es::Message& m) override {
    payload_ = std::string(m.PayloadView());
    return {};
  }

 private:
  std::string payload_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    qev::http::StringReader r(bytes);
    es::PayloadBuffer buf;
    for (int i = 0; i < 64; ++i) {
      auto msg = es::Decode(r, buf);
      (void)es::DebugText(bytes.substr(0, 64), msg);
      if (!msg) break;
      CheckReencodes(*msg);
      buf = std::move(msg->Payload);
      buf.clear();
    }
  }
  {
    auto reader = es::NewEventReader(
        es::NewDecoder(std::make_shared<qev::http::StringReader>(bytes)),
        std::make_shared<protocol::HandlerPayloadUnmarshal>(),
        [](std::string_view type) -> errors::Result<std::shared_ptr<es::Unmarshaler>> {
          if (type.empty()) return errors::Unexpected(errors::New("no type"));
          return std::make_shared<AnyEvent>();
        });
    for (int i = 0; i < 64; ++i) {
      auto ev = reader.ReadEvent();
      if (!ev && !ev.error().As<es::UnknownMessageTypeError>()) break;
    }
  }
  CheckSourcesAgree(bytes);
  {
    es::decodedMessage d;
    if (!d.UnmarshalJSON(bytes)) (void)d.MarshalJSON();
  }
  return 0;
}

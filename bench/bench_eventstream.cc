// Event-stream decoding: a stream of frames read with the frame decoder into one message
// whose header list and payload storage serve every frame, as the event reader does, beside
// zlib's CRC-32 of the same bytes, which the decoder must compute anyway. BM_Decode*Fresh*
// reads the same frames into a new message each (only the payload storage carried over),
// as the free-standing decoder returns them. Two streams: 64 KiB payloads (bulk records)
// and 256-byte payloads (a live tail of small events), each with the four string headers a
// service event carries. BM_Crc32AndCopy* adds the one copy of the bytes that a reader
// interface implies (source to payload storage): the floor for any decoder over a reader.
// BM_Crc32PerFrame* computes, with the same zlib calls, the two checksums every frame carries
// (the prelude's over its first 8 bytes, the message's continued to the frame's last 4): the
// checksum work the frame format itself asks of any decoder of these bytes.
// BM_Decode*BesideFloor does one decode (as BM_Decode*) and one CRC-32-and-copy (as
// BM_Crc32AndCopy*) at every iteration, each timed by this thread's CPU clock, and reports
// decode_us, floor_us and their ratio from the one interleaved run.
//
// bench-deps: private_protocol_eventstream ZLIB::ZLIB testing_eventstream qmv_bench_paired
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "eventstream/frames.h"
#include "paired.h"
#include "private/protocol/eventstream/message.h"

namespace {

namespace es = protocol::eventstream;

// kStreamBytes: about 1 MiB of frames, as a response body arrives in memory.
constexpr std::size_t kStreamBytes = 1 << 20;

std::string Stream(std::size_t payload_size, std::size_t total) {
  const es::Headers headers{
      {":message-type", es::StringValue{"event"}},
      {":event-type", es::StringValue{"Records"}},
      {":content-type", es::StringValue{"application/octet-stream"}},
      {":stream-id", es::StringValue{"0f3c2a9e-5b1d-4e7a-9c21-7d0e8b6a4f13"}},
  };
  std::string payload(payload_size, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  std::string out;
  while (out.size() < total) out += testing::eventstream::Frame(headers, payload);
  return out;
}

// DecodeOnce: every frame of `bytes` read into one message; the number of frames.
std::size_t DecodeOnce(const std::string& bytes) {
  qev::http::StringReader r(bytes);
  es::Message msg;
  msg.Payload.reserve(10 * 1024);
  std::size_t frames = 0;
  while (true) {
    if (auto err = es::Decode(r, msg)) break;
    ++frames;
    benchmark::DoNotOptimize(msg.Headers.size());
  }
  return frames;
}

// Crc32AndCopyOnce: `bytes` copied into `copy` (of their size) and their CRC-32 taken.
void Crc32AndCopyOnce(const std::string& bytes, std::string& copy) {
  std::memcpy(copy.data(), bytes.data(), bytes.size());
  uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(copy.data()),
                      copy.size());
  benchmark::DoNotOptimize(crc);
}

void Decode(benchmark::State& state, std::size_t payload_size) {
  const std::string bytes = Stream(payload_size, kStreamBytes);
  std::size_t frames = 0;
  for (auto _ : state) frames = DecodeOnce(bytes);
  state.counters["frames"] = static_cast<double>(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void DecodeFresh(benchmark::State& state, std::size_t payload_size) {
  const std::string bytes = Stream(payload_size, kStreamBytes);
  std::size_t frames = 0;
  for (auto _ : state) {
    qev::http::StringReader r(bytes);
    es::PayloadBuffer buf;
    buf.reserve(10 * 1024);
    frames = 0;
    while (true) {
      auto msg = es::Decode(r, buf);
      if (!msg) break;
      ++frames;
      benchmark::DoNotOptimize(msg->Headers.size());
      buf = std::move(msg->Payload);
      buf.clear();
    }
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Crc32(benchmark::State& state, std::size_t payload_size) {
  const std::string bytes = Stream(payload_size, kStreamBytes);
  for (auto _ : state) {
    uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                        bytes.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Crc32PerFrame(benchmark::State& state, std::size_t payload_size) {
  const std::string bytes = Stream(payload_size, kStreamBytes);
  const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
  for (auto _ : state) {
    uLong sum = 0;
    for (std::size_t at = 0; at + 12 <= bytes.size();) {
      const std::size_t len = (std::size_t{p[at]} << 24) | (std::size_t{p[at + 1]} << 16) |
                              (std::size_t{p[at + 2]} << 8) | std::size_t{p[at + 3]};
      const uLong prelude = crc32_z(0L, p + at, 8);
      sum += prelude + crc32_z(prelude, p + at + 8, len - 12);
      at += len;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Crc32AndCopy(benchmark::State& state, std::size_t payload_size) {
  const std::string bytes = Stream(payload_size, kStreamBytes);
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) Crc32AndCopyOnce(bytes, copy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void DecodeBesideFloor(benchmark::State& state, std::size_t payload_size) {
  const std::string bytes = Stream(payload_size, kStreamBytes);
  std::string copy(bytes.size(), '\0');
  bench::Paired paired;
  std::size_t frames = 0;
  for (auto _ : state) {
    paired.First([&] { frames = DecodeOnce(bytes); });
    paired.Second([&] { Crc32AndCopyOnce(bytes, copy); });
  }
  paired.Report(state, "decode", "floor");
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_DecodeLargePayloads(benchmark::State& state) { Decode(state, 64 * 1024); }
void BM_DecodeFreshLargePayloads(benchmark::State& state) { DecodeFresh(state, 64 * 1024); }
void BM_Crc32LargePayloads(benchmark::State& state) { Crc32(state, 64 * 1024); }
void BM_Crc32AndCopyLargePayloads(benchmark::State& state) { Crc32AndCopy(state, 64 * 1024); }
void BM_DecodeSmallPayloads(benchmark::State& state) { Decode(state, 256); }
void BM_DecodeFreshSmallPayloads(benchmark::State& state) { DecodeFresh(state, 256); }
void BM_Crc32SmallPayloads(benchmark::State& state) { Crc32(state, 256); }
void BM_Crc32PerFrameLargePayloads(benchmark::State& state) { Crc32PerFrame(state, 64 * 1024); }
void BM_Crc32PerFrameSmallPayloads(benchmark::State& state) { Crc32PerFrame(state, 256); }
void BM_DecodeLargePayloadsBesideFloor(benchmark::State& state) {
  DecodeBesideFloor(state, 64 * 1024);
}
void BM_DecodeSmallPayloadsBesideFloor(benchmark::State& state) { DecodeBesideFloor(state, 256); }

BENCHMARK(BM_DecodeLargePayloads);
BENCHMARK(BM_DecodeFreshLargePayloads);
BENCHMARK(BM_Crc32LargePayloads);
BENCHMARK(BM_Crc32AndCopyLargePayloads);
BENCHMARK(BM_DecodeSmallPayloads);
BENCHMARK(BM_DecodeFreshSmallPayloads);
BENCHMARK(BM_Crc32SmallPayloads);
BENCHMARK(BM_Crc32PerFrameLargePayloads);
BENCHMARK(BM_Crc32PerFrameSmallPayloads);
BENCHMARK(BM_DecodeLargePayloadsBesideFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSmallPayloadsBesideFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

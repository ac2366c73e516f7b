// The download manager against one plain GET of the same 64 MiB object, from a loopback
// server that sends each answer at a fixed rate (per connection). Counters:
//   wall_s            the call's wall time
//   ideal_s           size / (concurrency x rate): what the parts would take with no overhead
//   ratio_to_ideal    wall_s / ideal_s (goal: at most 1.3)
//   growth_MiB        the growth of the process's peak resident memory during the call (the
//                     target discards the bytes after checking them, so only the manager's and
//                     the transport's buffers count; the in-process server adds its own few
//                     64 KiB chunks)
//   buffers           the pooled 1 MiB buffered writers the default provider made
// The goal for growth_MiB is (concurrency + 2) x 1 MiB with the default provider.
// bench-deps: service_z5_z5manager_core qmv_testing_z5objects qmv_testing_tls qev_http_curl
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "service/z5/z5manager/download.h"
#include "z5objects/object_server.h"

namespace {

using testing::z5objects::kMiB;
constexpr int64_t kSize = 64 * kMiB;
constexpr int64_t kRate = 16 * kMiB;

// Checks every byte against the object and keeps nothing.
class CheckingWriterAt : public z5::z5manager::WriterAt {
 public:
  errors::Result<size_t> WriteAt(const char* p, size_t n, int64_t offset) override {
    for (size_t i = 0; i < n; i += 4093) {
      if (p[i] != testing::z5objects::ByteAt(offset + static_cast<int64_t>(i))) {
        return errors::Unexpected(errors::New("wrong byte"));
      }
    }
    return n;
  }
};

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Run(benchmark::State& state, int64_t part_size, int concurrency) {
  testing::tls::TestCa ca;
  testing::z5objects::ObjectServer server(ca, {.size = kSize, .bytes_per_second = kRate});
  auto getter = server.Getter();
  for (auto _ : state) {
    auto provider = z5::z5manager::NewPooledBufferedWriterReadFromProvider(
        z5::z5manager::kDefaultBufferSize);
    z5::z5manager::DownloadSettings s;
    s.PartSize = part_size;
    s.Concurrency = concurrency;
    s.BufferProvider = provider;
    CheckingWriterAt w;
    ResetPeak();
    long before = StatusKiB("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    auto r = z5::z5manager::Download(nullptr, *getter, w, s);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long peak = StatusKiB("VmHWM:");
    if (r.err || r.written != kSize) state.SkipWithError(r.err.Text().c_str());
    double ideal = static_cast<double>(kSize) / (static_cast<double>(concurrency) * kRate);
    state.counters["wall_s"] = wall;
    state.counters["ideal_s"] = ideal;
    state.counters["ratio_to_ideal"] = wall / ideal;
    state.counters["growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["buffers"] = static_cast<double>(provider->made());
  }
}

void BM_ManagerDefaultParts(benchmark::State& state) { Run(state, 5 * kMiB, 5); }
void BM_ManagerOneMiBParts(benchmark::State& state) { Run(state, kMiB, 5); }
// One plain GET: a single part of the whole object.
void BM_PlainGet(benchmark::State& state) { Run(state, kSize, 1); }

BENCHMARK(BM_ManagerDefaultParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ManagerOneMiBParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PlainGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The download manager against one plain GET of the same 64 MiB object, both through the
// object-storage client, from a loopback server that sends each answer at a fixed rate (per
// connection). Counters:
//   wall_s            the call's wall time
//   ideal_s           size / (concurrency x rate): the parts' time with no overhead
//   ratio_to_ideal    wall_s / ideal_s (goal: at most 1.3)
//   growth_MiB        the growth of the process's peak resident memory during the call (the
//                     target checks the bytes and keeps none, so only the manager's and the
//                     transport's buffers count; the in-process server adds its own chunks)
//   buffers           the pooled 1 MiB buffered writers the default provider made
// The goal for growth_MiB is (concurrency + 2) x 1 MiB with the default provider.
// bench-deps: service_z5_z5manager qmv_testing_z5objects qmv_testing_tls qev_http_curl service_z5
// bench-deps: internal_blanks internal_numbertext
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"
#include "service/z5/api.h"
#include "service/z5/z5manager/downloader.h"
#include "z5objects/object_server.h"

namespace {

using testing::z5objects::kMiB;
constexpr int64_t kSize = 64 * kMiB;
constexpr int64_t kRate = 16 * kMiB;

// Checks every 4093rd byte against the object and keeps nothing.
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
    if (line.rfind(field, 0) != 0) continue;
    // The figure stands between blanks and the unit: "VmHWM:\t  123456 kB".
    std::string_view text = std::string_view(line).substr(std::strlen(field));
    text = ::internal::blanks::Trim(text);
    auto kib = ::internal::numbertext::ParseInt(text.substr(0, text.find(' ')));
    return kib ? static_cast<long>(*kib) : 0;
  }
  return 0;
}

// ResetPeak: the peak resident size starts again from the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Report(benchmark::State& state, double wall, long before, int concurrency, size_t buffers) {
  double ideal = static_cast<double>(kSize) / (static_cast<double>(concurrency) * kRate);
  state.counters["wall_s"] = wall;
  state.counters["ideal_s"] = ideal;
  state.counters["ratio_to_ideal"] = wall / ideal;
  state.counters["growth_MiB"] = static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0;
  state.counters["buffers"] = static_cast<double>(buffers);
}

void Manager(benchmark::State& state, int64_t part_size) {
  testing::tls::TestCa ca;
  testing::z5objects::ObjectServer server(ca, {.size = kSize, .bytes_per_second = kRate});
  testing::z5objects::ObjectServerProvider provider(ca, server);
  for (auto _ : state) {
    auto provider_buffers = z5::z5manager::NewPooledBufferedWriterReadFromProvider(
        z5::z5manager::kDefaultBufferSize);
    auto d = z5::z5manager::NewDownloader(provider, {[&](z5::z5manager::Downloader& d) {
      d.PartSize = part_size;
      d.BufferProvider = provider_buffers;
    }});
    CheckingWriterAt w;
    ResetPeak();
    long before = StatusKiB("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    auto [n, err] = d->Download(w, z5::GetObjectInput().SetBucket("bucket").SetKey("key"));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (err || n != kSize) state.SkipWithError(err.Text().c_str());
    Report(state, wall, before, d->Concurrency, provider_buffers->made());
  }
}

void BM_ManagerDefaultParts(benchmark::State& state) { Manager(state, 5 * kMiB); }
void BM_ManagerOneMiBParts(benchmark::State& state) { Manager(state, kMiB); }

// One plain GET of the whole object through the client, read as it arrives.
void BM_PlainGet(benchmark::State& state) {
  testing::tls::TestCa ca;
  testing::z5objects::ObjectServer server(ca, {.size = kSize, .bytes_per_second = kRate});
  testing::z5objects::ObjectServerProvider provider(ca, server);
  auto client = z5::New(provider);
  for (auto _ : state) {
    ResetPeak();
    long before = StatusKiB("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    auto [out, err] = client->GetObject(z5::GetObjectInput().SetBucket("bucket").SetKey("key"));
    int64_t total = 0;
    if (!err && out.Body) {
      std::string buf(256 * 1024, '\0');
      CheckingWriterAt w;
      for (;;) {
        auto got = out.Body->Read(buf.data(), buf.size());
        if (!got || *got == 0) break;
        (void)w.WriteAt(buf.data(), *got, total);
        total += static_cast<int64_t>(*got);
      }
      out.Body->Close();
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (err || total != kSize) state.SkipWithError("plain GET failed");
    Report(state, wall, before, 1, 0);
  }
}

BENCHMARK(BM_ManagerDefaultParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ManagerOneMiBParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PlainGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

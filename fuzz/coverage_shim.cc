// Coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc: every instrumented block
// calls __sanitizer_cov_trace_pc, which counts the caller's address (hashed) in a table of
// 8-bit counters that the engine reads after each input. Comparisons reach the engine
// directly through g++'s trace-cmp callbacks, which it implements itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {
alignas(64) std::uint8_t g_counters[1 << 16];
// g_seen: the counters ever hit (the engine clears g_counters after each input); with g++ the
// engine has no table of blocks, so it prints no "cov:" figure of its own.
std::uint8_t g_seen[1 << 16];

void PrintBlocks() {
  std::size_t n = 0;
  for (std::uint8_t s : g_seen) n += s;
  std::fprintf(stderr, "QMV-COVERAGE cov: %zu\n", n);
}
}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined, no_sanitize_coverage))
void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& c = g_counters[(pc ^ (pc >> 16)) & 0xFFFF];
  c = static_cast<std::uint8_t>(c + 1);
  g_seen[(pc ^ (pc >> 16)) & 0xFFFF] = 1;
}

// g++ also reports floating-point comparisons, which the engine does not use.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

// The engine calls this before it looks at the registered counters.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_cov_8bit_counters_init(g_counters, g_counters + sizeof g_counters);
  // QMV_FUZZ_BLOCKS set: print at exit how many instrumented blocks (by their hashed address)
  // the inputs of this process reached, the figure scripts/fuzz-long.sh reports as "cov".
  if (std::getenv("QMV_FUZZ_BLOCKS") != nullptr) std::atexit(PrintBlocks);
  return 0;
}

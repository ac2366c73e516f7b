// Paired: two ways of doing one piece of work, timed in turn at every iteration by this
// thread's CPU clock, so that both see the same machine through the run; the ratio of their
// totals is a figure that holds for one run, where two benchmarks run apart drift with the
// machine's load between them.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>
#include <utility>

namespace bench {

// ThreadCpu: this thread's CPU time.
inline std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class Paired {
 public:
  // First and Second: `work` run once, its CPU time added to that side.
  template <class Work>
  void First(Work&& work) {
    first_ += Timed(std::forward<Work>(work));
  }
  template <class Work>
  void Second(Work&& work) {
    second_ += Timed(std::forward<Work>(work));
  }

  // Report: the counters "<first>_us" and "<second>_us" (CPU time per iteration) and
  // "ratio" (first / second).
  void Report(benchmark::State& state, const std::string& first, const std::string& second) const {
    const double n = static_cast<double>(state.iterations());
    state.counters[first + "_us"] =
        std::chrono::duration<double, std::micro>(first_).count() / n;
    state.counters[second + "_us"] =
        std::chrono::duration<double, std::micro>(second_).count() / n;
    state.counters["ratio"] =
        static_cast<double>(first_.count()) / static_cast<double>(second_.count());
  }

 private:
  template <class Work>
  static std::chrono::nanoseconds Timed(Work&& work) {
    auto start = ThreadCpu();
    std::forward<Work>(work)();
    return ThreadCpu() - start;
  }

  std::chrono::nanoseconds first_{0}, second_{0};
};

}  // namespace bench

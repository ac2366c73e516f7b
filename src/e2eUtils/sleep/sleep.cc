#include "e2eUtils/sleep/sleep.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "e2eUtils/logging/logging.h"

namespace e2eUtils::sleep {
namespace {

// Stop: the process-wide stop request, and the sleepers it wakes.
struct Stop {
  std::atomic<bool> requested{false};
  std::mutex mu;
  std::condition_variable wake;
};

Stop& TheStop() {
  static Stop* stop = new Stop();  // never destroyed: sleepers may outlive static destruction
  return *stop;
}

// SteadyClock: the steady clock; its sleeps end at a stop request unless it runs on.
class SteadyClock : public Clock {
 public:
  explicit SteadyClock(OnStop onStop) : onStop_(onStop) {}
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint t) override {
    if (onStop_ == OnStop::kRunOn) {
      std::this_thread::sleep_until(t);
      return;
    }
    Stop& stop = TheStop();
    std::unique_lock lock(stop.mu);
    stop.wake.wait_until(lock, t, [&] { return stop.requested.load(); });
  }

 private:
  OnStop onStop_;
};

}  // namespace

void RequestStop() {
  Stop& stop = TheStop();
  {
    std::lock_guard lock(stop.mu);
    stop.requested = true;
  }
  stop.wake.notify_all();
}

bool StopRequested() { return TheStop().requested.load(); }

std::shared_ptr<Clock> SystemClock(OnStop onStop) {
  static const auto* const ending =
      new std::shared_ptr<Clock>(std::make_shared<SteadyClock>(OnStop::kEnd));
  static const auto* const running_on =
      new std::shared_ptr<Clock>(std::make_shared<SteadyClock>(OnStop::kRunOn));
  return onStop == OnStop::kRunOn ? *running_on : *ending;
}

TimeoutSleep::TimeoutSleep() : TimeoutSleep(OnStop::kEnd) {}

TimeoutSleep::TimeoutSleep(OnStop onStop) : TimeoutSleep(nullptr, onStop) {}

TimeoutSleep::TimeoutSleep(std::shared_ptr<Clock> clock, OnStop onStop)
    : clock_(clock ? std::move(clock) : SystemClock(onStop)), onStop_(onStop) {}

bool TimeoutSleep::cut() const { return onStop_ == OnStop::kEnd && StopRequested(); }

void TimeoutSleep::Sleep(Duration d) {
  if (d <= Duration::zero()) return;
  clock_->SleepUntil(clock_->Now() + d);
}

PollResult TimeoutSleep::PollWithTimeout(Duration initialWaitDuration,
                                         Duration pollingIntervalDuration,
                                         Duration timeoutDuration,
                                         const PollingCallbackFunc& pollingCallback) {
  Sleep(initialWaitDuration);

  const Clock::TimePoint start = clock_->Now();
  const Clock::TimePoint deadline = start + timeoutDuration;
  const bool ticking = pollingIntervalDuration > Duration::zero();
  // next_tick: when the next tick falls due; `pending` marks a tick that fell while the
  // callback ran (at most one is kept, like a ticker with room for one tick).
  Clock::TimePoint next_tick = start + pollingIntervalDuration;
  bool pending = false;
  std::int64_t attempt = 1;

  for (;;) {
    if (cut()) return PollResult{{}, errors::New(kStopping), attempt};
    if (!pending) {
      // Wait for whichever comes first: the limit or the next tick.
      Clock::TimePoint wake = ticking ? std::min(deadline, next_tick) : deadline;
      clock_->SleepUntil(wake);
      if (cut()) return PollResult{{}, errors::New(kStopping), attempt};
    }
    const Clock::TimePoint now = clock_->Now();
    if (now >= deadline) {
      return PollResult{{}, errors::New(kTimedOut), attempt};
    }
    if (!pending && (!ticking || now < next_tick)) continue;  // woke early

    // A tick: consume it and schedule the next one on the ticker's grid.
    if (!pending) next_tick += pollingIntervalDuration;
    pending = false;

    CallbackResult r = pollingCallback();
    if (r.err) {
      logging::StandardLogger().Debugf("PollingCallbackfunc failed for {} time", attempt);
      return PollResult{{}, std::move(r.err), attempt};
    }
    if (r.value.has_value()) {
      return PollResult{std::move(r.value), {}, attempt};
    }
    ++attempt;

    // Ticks that fell while the callback ran collapse into one pending tick.
    const Clock::TimePoint after = clock_->Now();
    if (after >= next_tick) {
      pending = true;
      auto missed = (after - next_tick) / pollingIntervalDuration;
      next_tick += pollingIntervalDuration * (missed + 1);
    }
  }
}

}  // namespace e2eUtils::sleep

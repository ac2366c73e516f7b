// Package sleep: pausing and the polling helper that waits for a cloud or device status.
//
// PollWithTimeout sleeps an initial wait, then asks a status callback once per interval
// until it answers with a value (reached), with an error (can no longer be reached) or the
// overall limit, counted from the end of the initial wait, passes ("timed out"). The first
// call comes one interval after the initial wait; ticks that fall while the callback runs
// are not queued up (at most one is kept).
//
//   e2eUtils::sleep::TimeoutSleep sleeper;
//   auto r = sleeper.PollWithTimeout(30s, 10s, 600s, [&]() -> e2eUtils::sleep::CallbackResult {
//     if (done()) return {.value = std::string("COMPLETED")};
//     return {};
//   });
//   if (r.err) { /* "timed out" or the callback's error */ }
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "errors/error.h"

namespace e2eUtils::sleep {

using Duration = std::chrono::nanoseconds;

// CallbackResult: a status callback's answer. A value means the awaited state is reached;
// an error means it can no longer be reached (it counts even beside a value); neither means
// not yet.
struct CallbackResult {
  std::any value;
  errors::Error err;
};

// PollingCallbackFunc: the status callback.
using PollingCallbackFunc = std::function<CallbackResult()>;

// PollResult: the value that ended the poll (empty on an error or a time-out), the error
// ("timed out" or the callback's, unchanged) and the number of the callback call that ended
// the poll; on "timed out" one more than the number of calls made.
struct PollResult {
  std::any value;
  errors::Error err;
  std::int64_t attempt = 0;
};

// kTimedOut: the error text of a poll whose overall limit passed.
inline constexpr const char* kTimedOut = "timed out";
// kStopping: the error text of a poll that ended because the run is stopping.
inline constexpr const char* kStopping = "the run is stopping";

// RequestStop: the run is stopping (a signal or a cancellation is cleaning up): from now on
// every sleep and poll of a sleeper that gives way to it (OnStop::kEnd, the default) on the
// system clock, running or later, ends at once, a poll with the error kStopping, so that a
// flow that waits gives way to the clean-up. Process-wide, for good.
void RequestStop();
// StopRequested: whether RequestStop has been called.
bool StopRequested();

// OnStop: what a stop request does to a sleeper. kEnd: its sleeps and polls end at once (the
// run's waits and pauses). kRunOn: they run to their end, since their answer is what counts
// (the clean-up's own checks, such as whether a stopped process is gone).
enum class OnStop { kEnd, kRunOn };

// TimeoutSleepI: the polling helper as its users hold it.
class TimeoutSleepI {
 public:
  virtual ~TimeoutSleepI() = default;
  // PollWithTimeout: see the overview above. A running callback is never interrupted; once
  // the run is stopping (RequestStop), a poll of a sleeper with OnStop::kEnd ends with
  // kStopping before the next callback.
  virtual PollResult PollWithTimeout(Duration initialWaitDuration,
                                     Duration pollingIntervalDuration, Duration timeoutDuration,
                                     const PollingCallbackFunc& pollingCallback) = 0;
  // Sleep blocks the calling thread for `d` (at once for zero or less).
  virtual void Sleep(Duration d) = 0;
};

// Clock: the time source and sleeper behind TimeoutSleep, so that tests can run polls
// without waiting.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // SleepUntil blocks until `t` (at once when it has passed).
  virtual void SleepUntil(TimePoint t) = 0;
};

// SystemClock: the steady clock and real sleeping; with OnStop::kEnd a stop request wakes
// every sleep, with OnStop::kRunOn it wakes none.
std::shared_ptr<Clock> SystemClock(OnStop onStop = OnStop::kEnd);

// TimeoutSleep: the implementation; stateless apart from its clock and what a stop request
// does to it.
//
//   e2eUtils::sleep::TimeoutSleep check(e2eUtils::sleep::OnStop::kRunOn);  // a clean-up check
class TimeoutSleep : public TimeoutSleepI {
 public:
  TimeoutSleep();
  explicit TimeoutSleep(OnStop onStop);
  // TimeoutSleep on `clock` (null: SystemClock(onStop)); with kRunOn the clock's sleeps must
  // not end at a stop request either.
  explicit TimeoutSleep(std::shared_ptr<Clock> clock, OnStop onStop = OnStop::kEnd);

  PollResult PollWithTimeout(Duration initialWaitDuration, Duration pollingIntervalDuration,
                             Duration timeoutDuration,
                             const PollingCallbackFunc& pollingCallback) override;
  void Sleep(Duration d) override;

 private:
  // cut: whether the run's stop request ends this sleeper's poll now.
  bool cut() const;

  std::shared_ptr<Clock> clock_;
  OnStop onStop_;
};

}  // namespace e2eUtils::sleep

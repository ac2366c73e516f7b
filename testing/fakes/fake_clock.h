// FakeClock: a time source for e2eUtils::sleep::TimeoutSleep in unit tests; time moves only
// when someone sleeps or the test advances it.
//
//   auto clock = std::make_shared<testing_fakes::FakeClock>();
//   e2eUtils::sleep::TimeoutSleep sleeper(clock);   // polls run without waiting
#pragma once

#include <chrono>
#include <vector>

#include "e2eUtils/sleep/sleep.h"

namespace testing_fakes {

class FakeClock : public e2eUtils::sleep::Clock {
 public:
  using Duration = e2eUtils::sleep::Duration;
  TimePoint Now() override { return now_; }
  void SleepUntil(TimePoint t) override {
    sleeps_.push_back(std::chrono::duration_cast<Duration>(t - now_));
    if (t > now_) now_ = t;
  }
  void Advance(Duration d) { now_ += d; }
  Duration Elapsed() const { return now_ - TimePoint(); }
  const std::vector<Duration>& sleeps() const { return sleeps_; }

 private:
  TimePoint now_{};
  std::vector<Duration> sleeps_;
};

}  // namespace testing_fakes

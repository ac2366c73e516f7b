#include "e2eUtils/sleep/sleep.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"

namespace e2eUtils::sleep {
namespace {

using namespace std::chrono_literals;

using testing_fakes::FakeClock;

struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  TimeoutSleep sleeper{clock};
  std::vector<Duration> call_times;  // when each callback call happened, since the start

  // Callback answering `answers[i]` on call i (then "not yet"), taking `cost` per call.
  PollingCallbackFunc Script(std::vector<CallbackResult> answers, Duration cost = 0s) {
    return [this, answers = std::move(answers), cost]() mutable {
      call_times.push_back(clock->Elapsed());
      clock->Advance(cost);
      size_t i = call_times.size() - 1;
      return i < answers.size() ? answers[i] : CallbackResult{};
    };
  }
};

TEST(PollWithTimeout, Outcomes) {
  const errors::Error failure = errors::New("deployment FAILED");
  struct Case {
    const char* name;
    Duration initial, interval, limit, cost;
    std::vector<CallbackResult> answers;
    std::string want_err;  // "" for a value
    std::int64_t want_attempt;
    std::vector<Duration> want_calls;
  };
  const std::vector<Case> cases = {
      {"value on the third call", 30s, 10s, 600s, 0s,
       {{}, {}, {std::string("COMPLETED"), {}}}, "", 3, {40s, 50s, 60s}},
      {"never answers: 10 s interval, 35 s limit", 0s, 10s, 35s, 0s, {}, "timed out", 4,
       {10s, 20s, 30s}},
      {"zero interval never calls", 5s, 0s, 20s, 0s, {}, "timed out", 1, {}},
      {"negative interval never calls", 0s, -1s, 20s, 0s, {}, "timed out", 1, {}},
      {"zero limit times out after the initial wait", 7s, 1s, 0s, 0s, {}, "timed out", 1, {}},
      {"error on the second call is passed on", 0s, 5s, 60s, 0s, {{}, {{}, failure}},
       "deployment FAILED", 2, {5s, 10s}},
      {"an error beside a value still counts as an error", 0s, 5s, 60s, 0s,
       {{std::string("x"), failure}}, "deployment FAILED", 1, {5s}},
      {"slow callback: missed ticks collapse into one", 0s, 10s, 100s, 25s,
       {{}, {}, {1, {}}}, "", 3, {10s, 35s, 60s}},
      {"answer after the limit still ends the poll", 0s, 10s, 15s, 20s,
       {{std::string("late"), {}}}, "", 1, {10s}},
      {"not-yet after the limit times out", 0s, 10s, 15s, 20s, {}, "timed out", 2, {10s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    PollResult r = f.sleeper.PollWithTimeout(c.initial, c.interval, c.limit,
                                             f.Script(c.answers, c.cost));
    EXPECT_EQ(r.err.Text(), c.want_err);
    EXPECT_EQ(r.value.has_value(), c.want_err.empty());
    EXPECT_EQ(r.attempt, c.want_attempt);
    EXPECT_EQ(f.call_times, c.want_calls);
  }
}

TEST(PollWithTimeout, ValueAndErrorReachTheCaller) {
  Fixture f;
  const errors::Error failure = errors::New("gone");
  PollResult ok = f.sleeper.PollWithTimeout(0s, 1s, 10s, f.Script({{std::string("READY"), {}}}));
  ASSERT_TRUE(ok.err.ok());
  EXPECT_EQ(std::any_cast<std::string>(ok.value), "READY");

  Fixture g;
  PollResult bad = g.sleeper.PollWithTimeout(0s, 1s, 10s, g.Script({{{}, failure}}));
  EXPECT_TRUE(bad.err.Is(failure));  // the very same error, unchanged
}

TEST(PollWithTimeout, LimitCountsFromTheEndOfTheInitialWait) {
  Fixture f;
  PollResult r = f.sleeper.PollWithTimeout(100s, 30s, 50s, f.Script({}));
  EXPECT_EQ(r.err.Text(), "timed out");
  EXPECT_EQ(f.call_times, (std::vector<Duration>{130s}));
  EXPECT_EQ(f.clock->Elapsed(), 150s);
}

TEST(Sleep, SleepsOnlyForPositiveDurations) {
  Fixture f;
  f.sleeper.Sleep(0s);
  f.sleeper.Sleep(-5s);
  EXPECT_TRUE(f.clock->sleeps().empty());
  f.sleeper.Sleep(3s);
  EXPECT_EQ(f.clock->Elapsed(), 3s);
}

// A stop request wakes a poll that waits on the system clock and ends it with kStopping, and
// every later poll and sleep ends at once. The request is for good, so it runs in a child.
TEST(RequestStop, EndsRunningAndLaterPollsAndSleeps) {
  EXPECT_EXIT(
      {
        TimeoutSleep sleeper;
        PollResult running;
        std::thread waiter([&] {
          running = sleeper.PollWithTimeout(1h, 1s, 1h, [] { return CallbackResult{}; });
        });
        std::this_thread::sleep_for(20ms);
        RequestStop();
        waiter.join();
        bool called = false;
        PollResult later = sleeper.PollWithTimeout(0s, 0s, 1h, [&] {
          called = true;
          return CallbackResult{};
        });
        sleeper.Sleep(1h);
        const bool ok = StopRequested() && running.err && running.err.Text() == kStopping &&
                        later.err && later.err.Text() == kStopping && !called;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A sleeper that runs on: a stop request, before or during its poll, neither wakes its waits
// nor ends the poll, which asks its callback until the answer; its sleeps sleep in full.
TEST(RequestStop, LeavesARunningOnSleeperToItsEnd) {
  EXPECT_EXIT(
      {
        TimeoutSleep check(OnStop::kRunOn);
        int calls = 0;
        PollResult running;
        std::thread waiter([&] {
          running = check.PollWithTimeout(0s, 20ms, 1h, [&] {
            return ++calls == 4 ? CallbackResult{.value = true, .err = {}} : CallbackResult{};
          });
        });
        std::this_thread::sleep_for(30ms);
        RequestStop();
        waiter.join();
        const bool during = running.value.has_value() && !running.err && calls == 4;
        calls = 0;
        PollResult later = check.PollWithTimeout(0s, 1ms, 1h, [&] {
          return ++calls == 2 ? CallbackResult{.value = true, .err = {}} : CallbackResult{};
        });
        const auto before = std::chrono::steady_clock::now();
        check.Sleep(20ms);
        const bool slept = std::chrono::steady_clock::now() - before >= 20ms;
        const bool after = later.value.has_value() && !later.err && calls == 2;
        std::exit(during && after && slept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace e2eUtils::sleep

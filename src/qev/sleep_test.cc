#include "qev/sleep.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SleepWithContext, EndsWithoutErrorWhenTheTimeIsUp) {
  EXPECT_FALSE(qev::SleepWithContext(qev::Context::Background(), std::chrono::microseconds(50)));
  EXPECT_FALSE(qev::SleepWithContext(nullptr, std::chrono::nanoseconds(0)));
}

TEST(SleepWithContext, GivesTheContextErrorWhenTheContextEnds) {
  // Already cancelled: the error at once, whatever the duration.
  auto done = qev::Context::WithCancel(qev::Context::Background());
  done->Cancel();
  auto err = qev::SleepWithContext(done, std::chrono::hours(1));
  EXPECT_EQ(err.Text(), "context canceled");

  // Cancelled by another thread while sleeping.
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx->Cancel();
  });
  err = qev::SleepWithContext(ctx, std::chrono::hours(1));
  canceller.join();
  EXPECT_EQ(err.Text(), "context canceled");

  // A deadline that passes during the sleep.
  auto deadline = qev::Context::WithTimeout(qev::Context::Background(),
                                            std::chrono::milliseconds(1));
  err = qev::SleepWithContext(deadline, std::chrono::hours(1));
  EXPECT_EQ(err.Text(), "context deadline exceeded");
}

}  // namespace

/*
 * Checks how contexts end: by cancellation, by a deadline or, for the background context, not at
 * all. The tests build small chains of parent and child and confirm that an ending travels down to
 * the child together with its reason, and that a child cannot outlast its parent's deadline.
 */
#include "qev/context/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto bg = qev::Context::Background();
  EXPECT_FALSE(bg->Done());
  EXPECT_EQ(bg->Err(), "");
  EXPECT_FALSE(bg->WaitFor(1ms));
  bg->Cancel();  // not cancellable
  EXPECT_FALSE(bg->Done());
}

TEST(Context, CancelEndsChildrenAndRunsCallbacks) {
  auto parent = qev::Context::WithCancel(qev::Context::Background());
  auto child = qev::Context::WithCancel(parent);
  int calls = 0;
  child->OnDone([&] { ++calls; });
  std::thread t([&] { std::this_thread::sleep_for(5ms); parent->Cancel(); });
  EXPECT_TRUE(child->WaitFor(5s));
  // Joining first means the Cancel call on the other thread has returned before calls is read.
  t.join();
  EXPECT_EQ(child->Err(), qev::Context::kCanceled);
  EXPECT_EQ(calls, 1);
  // A second Cancel must not run the callback again.
  parent->Cancel();
  EXPECT_EQ(calls, 1);
}

TEST(Context, DeadlineEndsWithItsOwnReason) {
  auto ctx = qev::Context::WithTimeout(qev::Context::Background(), 10ms);
  auto child = qev::Context::WithCancel(ctx);
  child->Wait();
  EXPECT_EQ(ctx->Err(), qev::Context::kDeadlineExceeded);
  EXPECT_EQ(child->Err(), qev::Context::kDeadlineExceeded);
}

TEST(Context, DeadlineIsTheEarliestOfTheChainOfParents) {
  const auto now = qev::Context::Clock::now();
  auto parent = qev::Context::WithDeadline(qev::Context::Background(), now + 1h);
  // A later deadline of the child cannot extend its parent's; an earlier one holds.
  auto later = qev::Context::WithDeadline(parent, now + 2h);
  auto earlier = qev::Context::WithDeadline(parent, now + 30min);
  EXPECT_EQ(later->Deadline(), now + 1h);
  EXPECT_EQ(earlier->Deadline(), now + 30min);
  EXPECT_EQ(qev::Context::WithCancel(earlier)->Deadline(), now + 30min);
}

}  // namespace

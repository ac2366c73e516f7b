#include "internal/sync/singleflight/singleflight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using internal::sync::singleflight::Group;
using SlotPtr = std::shared_ptr<Group<int>::ResultSlot>;

// Gate: a job blocks on it until the test opens it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened{open.get_future().share()};
};

Group<int>::Job BlockedJob(std::shared_future<void> opened, std::atomic<int>& runs, int value) {
  return [opened, &runs, value] {
    ++runs;
    opened.wait();
    return std::pair{value, errors::Error()};
  };
}

int WaitValue(const SlotPtr& slot, bool* shared = nullptr) {
  EXPECT_EQ(slot->Wait(), Group<int>::ResultSlot::WaitStatus::kValue);
  auto r = slot->Take();
  if (!r) return -1;
  if (shared) *shared = r->Shared;
  return r->Val;
}

TEST(Group, DoRunsTheJobOnTheCallersThread) {
  Group<int> g;
  auto caller = std::this_thread::get_id();
  auto r = g.Do("k", [&] {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    return std::pair{7, errors::New("boom")};
  });
  EXPECT_EQ(r.Val, 7);
  EXPECT_EQ(r.Err.Text(), "boom");
  EXPECT_FALSE(r.Shared);
  // The key is free again: a second Do runs a new job.
  EXPECT_EQ(g.Do("k", [] { return std::pair{8, errors::Error()}; }).Val, 8);
}

TEST(Group, ConcurrentCallersShareOneJob) {
  Group<int> g;
  Gate gate;
  std::atomic<int> runs{0};
  std::vector<SlotPtr> slots;
  for (int i = 0; i < 10; ++i) slots.push_back(g.DoChan("", BlockedJob(gate.opened, runs, 42)));
  gate.open.set_value();
  for (auto& s : slots) {
    bool shared = false;
    EXPECT_EQ(WaitValue(s, &shared), 42);
    EXPECT_TRUE(shared);
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST(Group, ErrorsReachEveryCaller) {
  Group<int> g;
  Gate gate;
  auto job = [opened = gate.opened] {
    opened.wait();
    return std::pair{0, errors::New("no luck")};
  };
  auto a = g.DoChan("", job);
  auto b = g.DoChan("", job);
  gate.open.set_value();
  for (auto& s : {a, b}) {
    ASSERT_EQ(s->Wait(), Group<int>::ResultSlot::WaitStatus::kValue);
    EXPECT_EQ(s->Take()->Err.Text(), "no luck");
  }
}

TEST(Group, ForgetDuringAJobStartsASecondJob) {
  Group<int> g;
  Gate first, second;
  std::atomic<int> runs{0};
  auto a = g.DoChan("k", BlockedJob(first.opened, runs, 1));
  g.Forget("k");
  auto b = g.DoChan("k", BlockedJob(second.opened, runs, 2));
  second.open.set_value();
  bool shared = true;
  EXPECT_EQ(WaitValue(b, &shared), 2);
  EXPECT_FALSE(shared);
  EXPECT_FALSE(a->Ready());
  first.open.set_value();
  EXPECT_EQ(WaitValue(a), 1);
  EXPECT_EQ(runs.load(), 2);
}

TEST(Group, ForgetOfAnUnknownKeyChangesNothing) {
  Group<int> g;
  g.Forget("nothing");
  Gate gate;
  std::atomic<int> runs{0};
  auto a = g.DoChan("k", BlockedJob(gate.opened, runs, 5));
  g.Forget("other");
  auto b = g.DoChan("k", BlockedJob(gate.opened, runs, 6));
  gate.open.set_value();
  EXPECT_EQ(WaitValue(a), 5);
  EXPECT_EQ(WaitValue(b), 5);
  EXPECT_EQ(runs.load(), 1);
}

TEST(Group, AbandonedSlotsDoNotBlockTheJob) {
  {
    Group<int> g;
    // Nobody ever reads the slot, and the group may go away before the job ends.
    (void)g.DoChan("", [] { return std::pair{1, errors::Error()}; });
  }
  // A later group still works; the first job finishes on its own.
  Group<int> g2;
  EXPECT_EQ(WaitValue(g2.DoChan("", [] { return std::pair{3, errors::Error()}; })), 3);
}

TEST(Slot, InterruptWakesAWaiterWithNothing) {
  internal::sync::singleflight::Slot<int> slot;
  slot.Interrupt();
  EXPECT_EQ(slot.Wait(), internal::sync::singleflight::Slot<int>::WaitStatus::kInterrupted);
  slot.Close();
  slot.Put(3);  // ignored: the slot was closed first
  EXPECT_EQ(slot.Wait(), internal::sync::singleflight::Slot<int>::WaitStatus::kClosed);
  EXPECT_FALSE(slot.Take().has_value());
}

}  // namespace

/*
 * Tests the registry through fake resources that write down each set-up and clean-up instead of
 * touching a cloud. A test adds fakes to the fixture's registry, asks for a clean-up, then
 * compares the shared journal, the returned errors and the registry's size with what it expects.
 * The fakes write the journal on whichever thread runs them, so its mutex guards it. The test of
 * overtaking jobs uses promises to hold one set-up open and to learn how far a second add has
 * come. The last tests cover the bare job and resource containers and a new registry.
 */
#include "resourceRegistry/registry/registry.h"

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"

namespace resourceRegistry::registry {
namespace {

using resources::ErrorQueue;

// Journal: what the fake resources did, in order, and on which threads.
struct Journal {
  std::mutex mu;
  std::vector<std::string> events;
  std::set<std::thread::id> threads;
  // Set-ups that have begun and not yet ended. max_running keeps the highest value reached, so two
  // overlapping set-ups would leave 2 there; clean-ups are not counted.
  int running = 0;
  int max_running = 0;

  void Add(std::string e) {
    std::lock_guard l(mu);
    events.push_back(std::move(e));
    threads.insert(std::this_thread::get_id());
  }
  std::vector<std::string> Events() {
    std::lock_guard l(mu);
    return events;
  }
};

class FakeResource : public resources::Resource {
 public:
  FakeResource(std::string name, Journal& journal, errors::Error setup_err = {},
               errors::Error cleanup_err = {})
      : name_(std::move(name)), journal_(journal), setupErr_(setup_err), cleanupErr_(cleanup_err) {}

  // The running count rises before the gate and the event is written after it, so a held set-up is
  // visible as running == 1 while the journal has no entry for it. A set-up that is to fail is
  // journaled too, since its error is only returned at the end.
  errors::Error Setup() override {
    {
      std::lock_guard l(journal_.mu);
      journal_.max_running = std::max(journal_.max_running, ++journal_.running);
    }
    // Waits with the journal's lock released, as the test that polls `running` needs that lock. A
    // promise gives out its future once, so a gated fake can be set up only once.
    if (gate_) gate_->get_future().wait();
    journal_.Add("setup " + name_);
    {
      std::lock_guard l(journal_.mu);
      --journal_.running;
    }
    return setupErr_;
  }
  errors::Error Cleanup() override {
    journal_.Add("cleanup " + name_);
    return cleanupErr_;
  }
  void NotifyCompletion(errors::Error err) override { done_->Send(std::move(err)); }
  std::shared_ptr<ErrorQueue> WaitForCompletion() override {
    // The hook runs before the queue is handed out, on the thread that asked for it, and so tells
    // a test that an add has come this far.
    if (onWait_) onWait_();
    return done_;
  }

  // Gate: Setup waits until the promise is fulfilled.
  void Gate(std::promise<void>* p) { gate_ = p; }
  void OnWait(std::function<void()> f) { onWait_ = std::move(f); }

 private:
  std::string name_;
  Journal& journal_;
  errors::Error setupErr_, cleanupErr_;
  std::shared_ptr<ErrorQueue> done_ = std::make_shared<ErrorQueue>();
  // Not owned; null means that Setup does not wait.
  std::promise<void>* gate_ = nullptr;
  std::function<void()> onWait_;
};

// The summary names a failed resource by its type and not by its name_, so moving or renaming the
// fake class changes the expected text.
constexpr const char* kFakeType = "resourceRegistry::registry::(anonymous namespace)::FakeResource";

class RegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeResource> Make(std::string name, errors::Error setup_err = {},
                                     errors::Error cleanup_err = {}) {
    return std::make_shared<FakeResource>(std::move(name), journal_, setup_err, cleanup_err);
  }
  // Declared before the registry and so destroyed after it: the fakes that the registry may still
  // hold keep a reference to this journal.
  Journal journal_;
  ResourceRegistry reg_;
};

TEST_F(RegistryTest, CleansUpLastRegisteredFirstAndSumsUpFailures) {
  ASSERT_FALSE(reg_.AddResource(Make("A")));
  ASSERT_FALSE(reg_.AddResource(Make("B", {}, errors::New("b broke"))));
  ASSERT_FALSE(reg_.AddResource(Make("C")));
  EXPECT_EQ(reg_.Size(), 3);

  testing::internal::CaptureStdout();
  errors::Error err = reg_.CleanAllAndLogErrors();
  std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_THAT(journal_.Events(), testing::ElementsAre("setup A", "setup B", "setup C", "cleanup C",
                                                      "cleanup B", "cleanup A"));
  // One line for each failure: B's appears, A and C add nothing. B's error did not stop A's
  // clean-up after it.
  std::string summary = fmt::format(
      "failed to cleanup with errors: \ncleaning {} failed with error b broke \n", kFakeType);
  EXPECT_EQ(err.Text(), summary);
  EXPECT_EQ(printed, "Failed to fully clean up the test environment: " + summary + "\n");
  EXPECT_EQ(reg_.Size(), 0);
}

TEST_F(RegistryTest, TwoFailuresComeInCleanupOrder) {
  auto a = Make("A", {}, errors::New("a broke"));
  ASSERT_FALSE(reg_.AddResource(a));
  ASSERT_FALSE(reg_.AddResource(Make("B", {}, errors::New("b broke"))));

  std::vector<CleanupError> failures = reg_.CleanAll();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].Text(), "b broke");
  EXPECT_EQ(failures[1].Text(), "a broke");
  EXPECT_EQ(failures[1].Resource, a);
}

TEST_F(RegistryTest, NothingRegisteredPrintsNothing) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reg_.CleanAllAndLogErrors());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(RegistryTest, FailedSetupIsReturnedAndNotRegistered) {
  ASSERT_FALSE(reg_.AddResource(Make("A")));
  errors::Error err = reg_.AddResource(Make("B", errors::New("no quota")));
  EXPECT_EQ(err.Text(), "no quota");
  EXPECT_EQ(reg_.Size(), 1);
  EXPECT_TRUE(reg_.CleanAll().empty());
  // B's set-up ran, so it is journaled, but there is no "cleanup B": a resource whose set-up
  // failed is not cleaned up by the registry.
  EXPECT_THAT(journal_.Events(), testing::ElementsAre("setup A", "setup B", "cleanup A"));
}

TEST_F(RegistryTest, LockedFromTheFirstCleanAllOnAndLaterAddsAreDropped) {
  ASSERT_FALSE(reg_.AddResource(Make("A")));
  EXPECT_FALSE(reg_.IsLocked());
  EXPECT_TRUE(reg_.CleanAll().empty());
  EXPECT_TRUE(reg_.IsLocked());

  errors::Error late = reg_.AddResource(Make("late"));
  // The typed error tells a dropped resource from one whose set-up failed; "late" is not even set
  // up, as the journal shows.
  EXPECT_NE(late.As<ResourceDroppedError>(), nullptr);
  EXPECT_TRUE(reg_.CleanAll().empty());
  EXPECT_TRUE(reg_.IsLocked());
  EXPECT_THAT(journal_.Events(), testing::ElementsAre("setup A", "cleanup A"));
}

TEST_F(RegistryTest, CleanAllRunsBeforeWaitingResourceJobsWhichAreDropped) {
  std::promise<void> gate;
  auto slow = Make("slow");
  slow->Gate(&gate);
  std::future<errors::Error> slow_added = std::async(std::launch::async, [&] {
    return reg_.AddResource(slow);
  });
  // Wait until the monitor task is inside the slow set-up, then queue a second resource.
  while (true) {
    std::lock_guard l(journal_.mu);
    if (journal_.running == 1) break;
  }
  std::promise<void> queued;
  auto waiting = Make("waiting");
  waiting->OnWait([&] { queued.set_value(); });
  std::future<errors::Error> waiting_added = std::async(std::launch::async, [&] {
    return reg_.AddResource(waiting);
  });
  queued.get_future().wait();
  std::future<std::vector<CleanupError>> cleaned =
      std::async(std::launch::async, [&] { return reg_.CleanAll(); });
  while (!reg_.IsLocked()) std::this_thread::yield();
  // Opened only once the registry reports itself locked. Earlier, "slow" could finish and
  // "waiting" be set up before the clean-up was asked for.
  gate.set_value();

  EXPECT_FALSE(slow_added.get());
  EXPECT_TRUE(cleaned.get().empty());
  EXPECT_NE(waiting_added.get().As<ResourceDroppedError>(), nullptr);
  EXPECT_THAT(journal_.Events(), testing::ElementsAre("setup slow", "cleanup slow"));
  EXPECT_EQ(reg_.Size(), 0);
}

TEST_F(RegistryTest, MonitorRunsOneJobAtATimeOnItsOwnThread) {
  std::vector<std::future<errors::Error>> adds;
  for (int i = 0; i < 4; ++i) {
    adds.push_back(std::async(std::launch::async,
                              [this, i] { return reg_.AddResource(Make(std::to_string(i))); }));
  }
  // Collects every add before the journal's fields are read below without its lock.
  for (auto& f : adds) EXPECT_FALSE(f.get());
  EXPECT_EQ(reg_.Size(), 4);
  EXPECT_EQ(journal_.max_running, 1);
  EXPECT_EQ(journal_.threads.size(), 1u);
  EXPECT_EQ(journal_.threads.count(std::this_thread::get_id()), 0u);
}

class RecordingLogger : public logfacade::Logger {
 public:
  void Log(logfacade::level::Level level, std::string_view message) override {
    std::lock_guard l(mu);
    lines.emplace_back(level, std::string(message));
  }
  std::mutex mu;
  std::vector<std::pair<logfacade::level::Level, std::string>> lines;
};

TEST_F(RegistryTest, SummaryGoesToTheProcessWideLoggerWhenOneIsInstalled) {
  auto logger = std::make_shared<RecordingLogger>();
  logfacade::SetGlobalLogger(logger);
  ASSERT_FALSE(reg_.AddResource(Make("A", {}, errors::New("gone"))));
  testing::internal::CaptureStdout();
  errors::Error err = reg_.CleanAllAndLogErrors();
  testing::internal::GetCapturedStdout();
  // The logger is shared by the whole process. It is removed before its lines are checked, so a
  // failed check there cannot leave it installed for tests that expect the summary on stdout.
  logfacade::SetGlobalLogger(nullptr);
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_EQ(logger->lines[0].first, logfacade::level::Level::Error);
  EXPECT_EQ(logger->lines[0].second, err.Text());
}

TEST(JobDeque, OrderAndEmptyPopIsAFault) {
  JobDeque q;
  EXPECT_TRUE(q.IsEmpty());
  q.PushBack(1);
  q.PushBack(2);
  q.PushFront(0);
  // The pushes leave 0, 1, 2: the back gives 2, then the front gives 0 and 1.
  EXPECT_EQ(std::any_cast<int>(q.PopBack()), 2);
  EXPECT_EQ(std::any_cast<int>(q.PopFront()), 0);
  EXPECT_EQ(std::any_cast<int>(q.PopFront()), 1);
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_THROW(q.PopFront(), std::logic_error);
  EXPECT_THROW(q.PopBack(), std::logic_error);

  ResourceStack s;
  EXPECT_TRUE(s.isEmpty());
  EXPECT_THROW(s.pop(), std::logic_error);
}

TEST(Registry, NewStartsAnEmptyRegistry) {
  std::shared_ptr<Registry> reg = New();
  EXPECT_EQ(reg->Size(), 0);
  EXPECT_TRUE(reg->CleanAll().empty());
}

}  // namespace
}  // namespace resourceRegistry::registry

/*
 * Runs TestExecution against fakes that write to one shared Events list, so a test can compare the
 * exact order of device, test-case and registry calls. MakeExecution wires the fixture's fakes and
 * error knobs into ExecutionDeps. EndProcess only records its code and wakes WaitForExit, so a
 * stop can be watched to its end: it returns, stopDone follows, and a parked main flow is
 * released. The signal watcher is off, which leaves the poller or a direct call as the source of a
 * stop. Bootstrap starts a real poller thread, so tests call StopPoller before their final checks.
 */
#include "execution/execution.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dut/cliOperations/handle/common/commonActions.h"
#include "fakes/context_fakes.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"

namespace execution {
namespace {

using types::testExecutionContext::TestCaseExecutionContext;
using xrbclient::models::SendResultRequest;
using xrbclient::models::SendResultResponse;

// Events: what the fakes were asked to do, in order.
struct Events {
  // Events come from the main flow and from the poller's thread, which runs the clean-up after a
  // cancellation.
  std::mutex mu;
  std::vector<std::string> list;
  void Add(std::string e) {
    std::lock_guard lock(mu);
    list.push_back(std::move(e));
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return list;
  }
};

// Setup and CleanUp note their event before they return the configured error, so a failing call
// still shows in the list. An error left empty means success.
class FakeHandle : public dut::cliOperations::handle::common::CommonActions {
 public:
  FakeHandle(std::shared_ptr<xrbclient::Client> client, Events& events)
      : CommonActions(std::move(client)), events_(events) {}
  errors::Error CheckDependencies() override { Unsupported(); }
  std::string OsPathSeparator() override { return "/"; }
  void SetBusyBoxPath(const std::string& path) override { events_.Add("busybox " + path); }
  errors::Error Setup(const std::string& dir) override {
    events_.Add("device setup " + dir);
    return setup_error;
  }
  errors::Error CleanUp(const std::string& dir) override {
    events_.Add("device cleanup " + dir);
    return cleanup_error;
  }
  errors::Error setup_error;
  errors::Error cleanup_error;

 private:
  Events& events_;
};

class FakeTest : public tests::testUtils::Test {
 public:
  explicit FakeTest(Events& events) : events_(events) {}
  errors::Error Cleanup() override {
    events_.Add("test cleanup");
    // Counts down, so a value of 1 makes the first clean-up fail and the second succeed.
    if (cleanup_failures > 0) {
      --cleanup_failures;
      return errors::New("test cleanup broke");
    }
    return {};
  }
  errors::Error Run() override {
    events_.Add("test run");
    // Stands for a fault as opposed to a returned error: the exception has to pass through the
    // runner's catch-all.
    if (run_faults) throw std::runtime_error("Unsupported OS action called");
    // Called without holding any lock of the fakes, so the hook may block and add events of its
    // own.
    if (during_run) during_run();
    return run_error;
  }
  errors::Error Setup() override {
    events_.Add("test setup");
    if (during_setup) during_setup();
    return setup_error;
  }
  errors::Error setup_error;
  errors::Error run_error;
  bool run_faults = false;
  int cleanup_failures = 0;
  // during_setup, during_run: what the set-up or the run does after its event (a wait, say).
  std::function<void()> during_setup;
  std::function<void()> during_run;

 private:
  Events& events_;
};

class FakeRegistry : public resourceRegistry::registry::Registry {
 public:
  explicit FakeRegistry(Events& events) : events_(events) {}
  errors::Error AddResource(std::shared_ptr<resourceRegistry::resources::Resource>) override {
    return {};
  }
  std::vector<resourceRegistry::registry::CleanupError> CleanAll() override { return {}; }
  errors::Error CleanAllAndLogErrors() override {
    events_.Add("registry cleanup");
    // TestCleanup discards this error. Tests that expect a clean-up to succeed would fail if it
    // were ever passed on.
    return errors::New("ignored");
  }
  int64_t Size() const override { return 0; }

 private:
  Events& events_;
};

class FakeLoader : public models::userData::LoadUserDataConfigI {
 public:
  errors::Result<models::userData::UserDataConfigPtr> LoadUserData(
      xrbclient::Client&, dut::cliOperations::CliActionsI&) override {
    if (error) return errors::Unexpected(error);
    auto config = std::make_shared<models::userData::UserDataConfig>();
    // This folder reappears in the device events and in kCleanup, which shows that the runner
    // passes the loaded setting on.
    config->DutTestResourceDirectory = "/tmp/xrb";
    config->BusyBoxExePath = "/tmp/xrb/busybox";
    return config;
  }
  errors::Error error;
};

// Run: one runner over the fakes, with knobs for every failure.
class ExecutionTest : public testing::Test {
 public:
  // The default system is not Linux, so the expected event lists need no busybox entry. The
  // lambdas read the fixture's members when they are called, so client, handle, test case and
  // error knobs may still change after the runner is made; the loader pointer is copied now.
  std::shared_ptr<TestExecution> MakeExecution(std::string os = "windows") {
    ExecutionDeps deps;
    deps.NewClient = [this]() -> errors::Result<std::shared_ptr<xrbclient::Client>> {
      if (client_error_) return errors::Unexpected(client_error_);
      return client_;
    };
    deps.NewRegistry = [this] {
      registry_made_ = true;
      return std::make_shared<FakeRegistry>(events_);
    };
    deps.GetHandle = [this](std::string_view, std::shared_ptr<xrbclient::Client>)
        -> errors::Result<dut::cliOperations::CliActionsPtr> {
      if (handle_error_) return errors::Unexpected(handle_error_);
      return handle_;
    };
    deps.UserDataLoader = loader_;
    deps.CreateTest =
        [this](TestCaseExecutionContext& ctx) -> errors::Result<tests::testUtils::TestPtr> {
      // Bootstrap must have put the names into the context before it asks for the test case.
      EXPECT_EQ(ctx.TestCaseName, "fakeTest");
      EXPECT_EQ(ctx.TestGroupName, "group");
      if (test_error_) return errors::Unexpected(test_error_);
      return test_;
    };
    // Returns to its caller, unlike the product's function, so the code after EndProcess in the
    // runner is exercised too.
    deps.EndProcess = [this](int code) {
      {
        std::lock_guard lock(exit_mu_);
        exit_codes_.push_back(code);
      }
      exit_cv_.notify_all();
    };
    // The watcher would block the signals in the test's own thread and leave a detached thread
    // holding a pointer to a runner that the test destroys.
    deps.WatchSignals = false;
    deps.RequestStop = [this] {
      // Noted before the hook runs, so that "stop requested" comes ahead of whatever the hook sets
      // free.
      events_.Add("stop requested");
      if (on_stop_) on_stop_();
    };
    return std::make_shared<TestExecution>(std::make_shared<testing_fakes::FixedArgs>("fakeTest"),
                                           std::make_shared<testing_fakes::FixedEnv>(os),
                                           std::move(deps));
  }

  // WaitForExit: the first code a background task ended the process with.
  int WaitForExit() {
    std::unique_lock lock(exit_mu_);
    // Generous: the poller needs a few milliseconds; this only guards against a hang.
    exit_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !exit_codes_.empty(); });
    // -1 marks a timeout, which no test expects, so a hang shows up as a failed comparison.
    return exit_codes_.empty() ? -1 : exit_codes_.front();
  }

  Events events_;
  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
  // Members are initialised in order of declaration: this one uses client_ and events_ and must
  // stay below them, as test_ must stay below events_.
  std::shared_ptr<FakeHandle> handle_ = std::make_shared<FakeHandle>(client_, events_);
  std::shared_ptr<FakeLoader> loader_ = std::make_shared<FakeLoader>();
  std::shared_ptr<FakeTest> test_ = std::make_shared<FakeTest>(events_);
  errors::Error client_error_, handle_error_, test_error_;
  bool registry_made_ = false;
  std::function<void()> on_stop_;

  std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  std::vector<int> exit_codes_;
};

// One complete clean-up in its fixed order: test case, device folder, registry.
const std::vector<std::string> kCleanup = {"test cleanup", "device cleanup /tmp/xrb",
                                           "registry cleanup"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ExecutionTest, LifecycleSendsOneResultAndCleansUp) {
  struct Case {
    const char* name;
    std::function<void(ExecutionTest&)> arrange;
    std::optional<xrbclient::models::ErrorMessage> want_error;
    bool want_passed;
    const char* want_execute_error;  // "" for none
    std::vector<std::string> want_events;
  };
  const std::vector<std::string> full = {"device setup /tmp/xrb", "test setup", "test run"};
  // A failed run goes into the result only, while a failed set-up goes into the result and into
  // Execute's error. A device clean-up error changes neither, and every row ends with the full
  // clean-up.
  const Case cases[] = {
      {"passed", [](ExecutionTest&) {}, std::nullopt, true, "", Concat(full, kCleanup)},
      {"run fails", [](ExecutionTest& t) { t.test_->run_error = errors::New("X went wrong"); },
       xrbclient::models::ErrorMessage{"Example Error Type", "X went wrong"}, false, "",
       Concat(full, kCleanup)},
      {"device set-up fails",
       [](ExecutionTest& t) { t.handle_->setup_error = errors::New("no folder"); },
       xrbclient::models::ErrorMessage{"Setup Error", "no folder"}, false, "no folder",
       Concat({"device setup /tmp/xrb"}, kCleanup)},
      {"test set-up fails", [](ExecutionTest& t) { t.test_->setup_error = errors::New("no role"); },
       xrbclient::models::ErrorMessage{"Setup Error", "no role"}, false, "no role",
       Concat({"device setup /tmp/xrb", "test setup"}, kCleanup)},
      {"device clean-up fails goes on",
       [](ExecutionTest& t) { t.handle_->cleanup_error = errors::New("busy"); }, std::nullopt,
       true, "", Concat(full, kCleanup)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.list.clear();
    // The fixture is shared by the rows, so each gets a new client whose results start from none,
    // and a new handle and test case without the previous row's errors.
    client_ = std::make_shared<testing_fakes::FakeXrbClient>();
    handle_ = std::make_shared<FakeHandle>(client_, events_);
    test_ = std::make_shared<FakeTest>(events_);
    c.arrange(*this);
    auto execution = MakeExecution();
    const errors::Error err = execution->Execute();
    // Execute leaves the poller running; stopping it here means no other thread touches the fakes
    // during the checks.
    execution->StopPoller();
    EXPECT_EQ(err.Text(), c.want_execute_error);
    ASSERT_EQ(client_->Results().size(), 1u);
    const auto result = client_->Results()[0].TestResult;
    EXPECT_EQ(result.Passed, c.want_passed);
    EXPECT_EQ(result.Error, c.want_error);
    // The runner fills in only Passed and Error, so the names and the other fields must still have
    // their defaults.
    EXPECT_EQ(result.TestCaseName, "");
    EXPECT_EQ(result.TestCategoryName, "");
    EXPECT_FALSE(result.Failure || result.Skipped || result.Duration);
    EXPECT_EQ(events_.Get(), c.want_events);
  }
}

TEST_F(ExecutionTest, UndeliveredResultFailsAfterCleanUp) {
  // The run itself passes here, so the error that Execute returns can only come from the delivery.
  client_->on_result = [](const SendResultRequest&) {
    return errors::Result<SendResultResponse>(errors::Unexpected(errors::New("harness said no")));
  };
  auto execution = MakeExecution();
  EXPECT_EQ(execution->Execute().Text(), "harness said no");
  EXPECT_EQ(events_.Get(), Concat({"device setup /tmp/xrb", "test setup", "test run"}, kCleanup));
}

// The rows follow the order of bootstrap, each failing at a later stage than the one before. None
// reaches a step, so no event is recorded.
TEST_F(ExecutionTest, BootstrapFailuresSendNothingAndCleanNothing) {
  struct Case {
    const char* name;
    std::string os;
    std::function<void(ExecutionTest&)> arrange;
    const char* want;
  };
  const Case cases[] = {
      {"no harness client", "windows",
       [](ExecutionTest& t) { t.client_error_ = errors::New("XRB_SERVER_PORT isn't set"); },
       "XRB_SERVER_PORT isn't set"},
      {"empty operating system", "", [](ExecutionTest&) {},
       "Operating System is not provided in device.json"},
      {"no device handle", "plan9",
       [](ExecutionTest& t) { t.handle_error_ = errors::New("not supported"); }, "not supported"},
      {"no device settings", "windows",
       [](ExecutionTest& t) { t.loader_->error = errors::New("unresolved"); }, "unresolved"},
      {"unknown test case", "windows",
       [](ExecutionTest& t) { t.test_error_ = errors::New("specified test case was not found"); },
       "specified test case was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.list.clear();
    // Clears the knob that the previous row set, or that row's earlier failure would hide the
    // stage under test.
    client_error_ = handle_error_ = test_error_ = loader_->error = errors::Error();
    registry_made_ = false;
    c.arrange(*this);
    auto execution = MakeExecution(c.os);
    EXPECT_EQ(execution->Execute().Text(), c.want);
    EXPECT_TRUE(client_->Results().empty());
    EXPECT_TRUE(events_.Get().empty());
    // The poller is started as the last act of bootstrap, so a failed one never polls.
    EXPECT_EQ(client_->Polls(), 0);
    // The registry comes right after the harness client.
    EXPECT_EQ(registry_made_, c.want != std::string("XRB_SERVER_PORT isn't set"));
  }
}

TEST_F(ExecutionTest, OnlyLinuxGetsTheBusyBoxPath) {
  // The mixed case matters: "Linux" must match although the runner compares with "linux".
  for (const char* os : {"Linux", "WINDOWS"}) {
    SCOPED_TRACE(os);
    events_.list.clear();
    auto execution = MakeExecution(os);
    // An Error converts to true when it holds an error, so ASSERT_FALSE here means that bootstrap
    // succeeded.
    ASSERT_FALSE(execution->BootStrapInputs());
    execution->StopPoller();
    const bool linux_device = std::string(os) == "Linux";
    EXPECT_EQ(events_.Get(), linux_device ? std::vector<std::string>{"busybox /tmp/xrb/busybox"}
                                          : std::vector<std::string>{});
    EXPECT_EQ(execution->Context().ExecutionLogFolderPath, "group/fakeTest");
  }
}

TEST_F(ExecutionTest, CleanUpRunsOnceAndRetriesAfterATestCleanupFailure) {
  test_->cleanup_failures = 1;
  auto execution = MakeExecution();
  ASSERT_FALSE(execution->BootStrapInputs());
  execution->StopPoller();

  EXPECT_EQ(execution->TestCleanup().Text(), "test cleanup broke");
  EXPECT_EQ(events_.Get(), std::vector<std::string>{"test cleanup"});
  EXPECT_FALSE(execution->TestCleanup());
  EXPECT_FALSE(execution->TestCleanup());
  // Of the three calls the first stops after the failing test case, the second runs all three
  // parts and the third finds the flag set. That gives one "test cleanup" followed by a single
  // kCleanup.
  EXPECT_EQ(events_.Get(), Concat({"test cleanup"}, kCleanup));
}

TEST_F(ExecutionTest, CleanUpBeforeBootstrapSkipsWhatIsMissing) {
  auto execution = MakeExecution();
  // The test case, handle, settings and registry are all still null, so each part is skipped and
  // the call succeeds.
  EXPECT_FALSE(execution->TestCleanup());
  EXPECT_TRUE(events_.Get().empty());
  // The flag is set: nothing runs again.
  ASSERT_FALSE(execution->BootStrapInputs());
  execution->StopPoller();
  EXPECT_FALSE(execution->TestCleanup());
  EXPECT_TRUE(events_.Get().empty());
}

TEST_F(ExecutionTest, FaultInTheRunCleansUpThenPropagates) {
  test_->run_faults = true;
  auto execution = MakeExecution();
  // The exception leaves sendResultAndFinish before SendResult is reached, which is why no result
  // is expected. Execute cleans up in its catch-all and throws the same fault on.
  EXPECT_THROW((void)execution->Execute(), std::runtime_error);
  execution->StopPoller();
  EXPECT_TRUE(client_->Results().empty());
  EXPECT_EQ(events_.Get(), Concat({"device setup /tmp/xrb", "test setup", "test run"}, kCleanup));
}

TEST_F(ExecutionTest, CancellationCleansUpAndEndsTheProcessWithZero) {
  std::atomic<int> polls{0};
  client_->on_poll = [&polls]() -> errors::Result<xrbclient::models::PollForNotificationsResponse> {
    const int n = ++polls;
    // Poll 1 fails, poll 2 brings no cancellation and poll 3 asks for one, so neither a failure
    // nor a plain answer may end the polling.
    if (n == 1) return errors::Unexpected(errors::New("harness busy"));
    xrbclient::models::PollForNotificationsResponse response;
    response.CancellationRequested = n >= 3;
    return response;
  };
  testing_fakes::LogCapture logs;
  auto execution = MakeExecution();
  ASSERT_FALSE(execution->BootStrapInputs());
  execution->SetPollerFrequency(std::chrono::milliseconds(1));
  // The new period applies only to a poller started after it was set. StartPoller joins the 200 ms
  // poller from bootstrap first, and a poll that one made would count towards the three.
  execution->StartPoller();
  EXPECT_EQ(WaitForExit(), 0);
  execution->StopPoller();
  // Still 3 after the join: pollLoop returns once it has handled a cancellation and does not poll
  // again.
  EXPECT_EQ(polls.load(), 3);
  EXPECT_EQ(events_.Get(), Concat({"stop requested"}, kCleanup));
  // No step ran: the stop waits for nothing and says nothing about waiting.
  EXPECT_EQ(logs.Count("info: Stopping the run"), 0u);
}

// A cancellation while the test case sets up or runs: every wait is told to end, the clean-up
// waits for the step to return (what it made is on record) and says once what it waits for,
// no result is sent, and the main flow ends with kRunStopped once the stop is done.
TEST_F(ExecutionTest, CancellationDuringAStepWaitsForItAndSendsNoResult) {
  struct Case {
    const char* step;
    // A pointer to member, so that one test body can put its blocking hook into either the set-up
    // or the run.
    std::function<void()> FakeTest::*hook;
    std::vector<std::string> want_events;
  };
  const Case cases[] = {
      {"set-up", &FakeTest::during_setup,
       {"device setup /tmp/xrb", "test setup", "stop requested", "step ends"}},
      {"run", &FakeTest::during_run,
       {"device setup /tmp/xrb", "test setup", "test run", "stop requested", "step ends"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    events_.list.clear();
    // Without this, WaitForExit would return at once with the code left by the previous row.
    exit_codes_.clear();
    client_ = std::make_shared<testing_fakes::FakeXrbClient>();
    handle_ = std::make_shared<FakeHandle>(client_, events_);
    test_ = std::make_shared<FakeTest>(events_);
    testing_fakes::LogCapture logs;

    std::mutex mu;
    std::condition_variable cv;
    bool in_step = false, released = false;
    (*test_).*c.hook = [&] {
      std::unique_lock lock(mu);
      in_step = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });  // a poll that only a stop request ends
      events_.Add("step ends");
    };
    // Runs on the poller's thread inside stopRun and releases the step that blocks the main flow.
    // If the runner waited for the step before asking for the stop, the step would not end until
    // the time limit.
    on_stop_ = [&] {
      std::lock_guard lock(mu);
      released = true;
      cv.notify_all();
    };
    // Written by the test's thread and read by the poller's, hence atomic.
    std::atomic<bool> cancel{false};
    client_->on_poll = [&]() -> errors::Result<xrbclient::models::PollForNotificationsResponse> {
      xrbclient::models::PollForNotificationsResponse response;
      response.CancellationRequested = cancel.load();
      return response;
    };
    auto execution = MakeExecution();
    errors::Error result;
    // Execute needs a thread of its own, as it blocks inside the step while this thread requests
    // the cancellation.
    std::thread main_flow([&] { result = execution->Execute(); });
    {
      std::unique_lock lock(mu);
      // Ensures that the cancellation arrives during the step. Requested earlier, it could make
      // the runner refuse the step, and the hook would never run.
      cv.wait(lock, [&] { return in_step; });
    }
    cancel = true;  // the poller of the run asks every 200 ms
    EXPECT_EQ(WaitForExit(), 0);
    // Execute returns only after stopDone has released it, and `result` may be read only after
    // this join.
    main_flow.join();
    execution->StopPoller();
    // The hook refers to locals of this iteration, so it is dropped before they go out of scope.
    on_stop_ = nullptr;
    EXPECT_EQ(result.Text(), kRunStopped);
    EXPECT_TRUE(client_->Results().empty());
    // "step ends" ahead of the clean-up shows that the stop waited. The main flow's own deferred
    // clean-up adds nothing, since the poller's has already completed, and the set-up row has no
    // "test run" because that step is refused.
    EXPECT_EQ(events_.Get(), Concat(c.want_events, kCleanup));
    EXPECT_EQ(logs.Count("info: Stopping the run"), 1u);
    EXPECT_TRUE(logs.Has(fmt::format("info: Stopping the run: waiting up to 120s for the test "
                                     "case's {} to return, then cleaning up",
                                     c.step)))
        << testing::PrintToString(logs.Lines());
  }
}

TEST_F(ExecutionTest, NoCancellationDoesNothing) {
  auto execution = MakeExecution();
  xrbclient::models::PollForNotificationsResponse response;
  EXPECT_FALSE(execution->checkIfCancellationRequested(response));
  EXPECT_TRUE(events_.Get().empty());
  // Without bootstrap there is no poller record to change, which is a misuse and so throws.
  EXPECT_THROW(execution->SetPollerFrequency(std::chrono::seconds(1)), std::logic_error);
}

TEST(PollFailureLog, LogsTheFirstFailureThenAtMostOncePerMinute) {
  using std::chrono::seconds;
  // Any fixed start will do, as only the differences between times count.
  const PollFailureLog::Clock::time_point t0{};
  PollFailureLog log;
  struct Step {
    seconds at;
    bool want;
  };
  // 60 is exactly the limit and is not logged; 61 is, and becomes the new base. From there 121 is
  // again exactly 60 s on and is dropped, while 122 is logged. Measured from the dropped failure
  // at 100, 122 would have been refused.
  const Step steps[] = {{seconds(0), true},   {seconds(30), false}, {seconds(60), false},
                        {seconds(61), true},  {seconds(100), false}, {seconds(121), false},
                        {seconds(122), true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(log.ShouldLog(t0 + s.at), s.want);
  }
}

}  // namespace
}  // namespace execution

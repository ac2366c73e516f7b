// Package execution: the test execution lifecycle of the one test case of this process.
//
// The runner drives the test case through bootstrap, the device's and the test case's
// set-up, the run, the delivery of one result to the harness and the clean-up, while two
// background tasks watch for process signals and for a cancellation requested by the
// harness; either of them cleans up and ends the process with exit code 0.
//
//   BlockWatchedSignals();                          // first thing in main, before any thread
//   auto execution = execution::NewExecution(args); // ends the process on a bad command line
//   errors::Error err = execution->Execute();       // exit code 1 when err is set, else 0
//
// Clean-up (TestCleanup) is serialised by the runner's lock and completes at most once,
// whichever flow calls it; when the test case's own clean-up fails, a later call tries again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "dut/cliOperations/cliActions.h"
#include "errors/error.h"
#include "models/userData/userData.h"
#include "resourceRegistry/registry/registry.h"
#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"
#include "xrbclient/client.h"

namespace execution {

// Error types of the result's error record.
inline constexpr const char* kSetupErrorType = "Setup Error";
inline constexpr const char* kTestErrorType = "Example Error Type";
// kPollFrequency: the period of the cancellation poller.
inline constexpr std::chrono::milliseconds kPollFrequency{200};
// kLoggingFrequency: a failing poll is logged only when the last logged failure is older.
inline constexpr std::chrono::seconds kLoggingFrequency{60};

// BlockWatchedSignals: blocks the watched signals (those the signal watcher handles like an
// interrupt: SIGINT, SIGALRM (14), SIGTTIN (21) and SIGTERM, with which the harness stops a
// child process) in the calling thread, so that every thread started afterwards has them
// blocked and only the watcher receives them. The entry point calls it before any other thread
// exists.
void BlockWatchedSignals();

// TestExecutionI: the runner as the entry point sees it.
class TestExecutionI {
 public:
  virtual ~TestExecutionI() = default;
  // Execute: the whole lifecycle; an error means exit code 1.
  virtual errors::Error Execute() = 0;
};

// ExecutionDeps: what the runner makes and calls outside itself. ProductionDeps gives the
// real ones; tests hand in fakes.
struct ExecutionDeps {
  // NewClient: the harness client from "XRB_SERVER_PORT", "XRB_SECRET" and "XRB_UNIQUE_ID".
  std::function<errors::Result<std::shared_ptr<xrbclient::Client>>()> NewClient;
  // NewRegistry: an empty cloud-resource registry with its monitor task running.
  std::function<std::shared_ptr<resourceRegistry::registry::Registry>()> NewRegistry;
  // GetHandle: the device handle for an operating-system name.
  std::function<errors::Result<dut::cliOperations::CliActionsPtr>(
      std::string_view os, std::shared_ptr<xrbclient::Client> client)>
      GetHandle;
  // UserDataLoader: the device-settings loader.
  std::shared_ptr<models::userData::LoadUserDataConfigI> UserDataLoader;
  // CreateTest: the test-case table.
  std::function<errors::Result<tests::testUtils::TestPtr>(
      types::testExecutionContext::TestCaseExecutionContext&)>
      CreateTest;
  // EndProcess: how a background task ends the process (flush the logs, exit at once).
  std::function<void(int code)> EndProcess;
  // WatchSignals: whether Execute starts the signal watcher.
  bool WatchSignals = true;
  // RequestStop: tells every wait of the run to end, before a signal or a cancellation
  // cleans up (e2eUtils::sleep::RequestStop in the product; none: nothing else is told).
  std::function<void()> RequestStop;
};

// kStepStopWait: how long a signal or a cancellation waits for the main flow to leave the
// test case's set-up or run before it cleans up anyway.
inline constexpr std::chrono::seconds kStepStopWait{120};
// kSetUpStep, kRunStep: the main flow's steps as the stop's log line names them.
inline constexpr std::string_view kSetUpStep = "set-up";
inline constexpr std::string_view kRunStep = "run";
// kRunStopped: the main flow's error once a signal or a cancellation has taken the run over.
inline constexpr const char* kRunStopped = "the run was stopped by a signal or a cancellation";

// ProductionDeps: the harness client, registry, device handles, settings loader and test
// table of the product; EndProcess is e2eUtils::panicRecover::ExitProcess.
ExecutionDeps ProductionDeps();

// notificationPoller: the cancellation poller's record.
struct notificationPoller {
  std::shared_ptr<xrbclient::Client> xrbClient;
  std::chrono::nanoseconds pollFrequency{kPollFrequency};
};

// PollFailureLog: decides which poll failures are logged: the first one, then one whenever
// the last logged one is more than kLoggingFrequency old.
class PollFailureLog {
 public:
  using Clock = std::chrono::steady_clock;
  // ShouldLog: whether a failure at `now` is logged; remembers `now` when it is.
  bool ShouldLog(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_logged_;
};

// TestExecution: the runner; one per process.
class TestExecution : public TestExecutionI {
 public:
  // TestExecution: a runner over the parsed command line, the environment accessors and
  // `deps`; nothing runs yet.
  TestExecution(std::shared_ptr<const models::cliArgs::CliArgsI> cli_args,
                std::shared_ptr<const models::envConfig::EnvConfigI> env_args, ExecutionDeps deps);
  // ~TestExecution stops the poller and waits for its poll in progress, so that no poll
  // outlives the runner (tests). The product never destroys its runner: the entry point holds
  // it until the process ends, the signal watcher and the poller use it till then, and the
  // process's exit ends them whatever a poll is doing. A runner whose signal watcher runs must
  // live until the process ends.
  ~TestExecution() override;
  TestExecution(const TestExecution&) = delete;
  TestExecution& operator=(const TestExecution&) = delete;

  errors::Error Execute() override;

  // BootStrapInputs: harness client, registry, device handle, device settings, names, log
  // folder, test case, busybox path (Linux) and the cancellation poller, in that order.
  errors::Error BootStrapInputs();
  // TestSetup: the device's set-up with its temporary folder, then the test case's.
  errors::Error TestSetup();
  // RunTestAndCreateResult: runs the test case and makes its result record.
  xrbclient::models::TestResult RunTestAndCreateResult();
  // TestCleanup: the test case's clean-up, the device folder, then the registry; at most one
  // complete run, whichever flow calls it.
  errors::Error TestCleanup();

  // StartPoller: starts the cancellation poller with the period of the poller record.
  void StartPoller();
  // SetPollerFrequency: the period for a poller started afterwards; faults (std::logic_error)
  // before bootstrap has made the poller record.
  void SetPollerFrequency(std::chrono::nanoseconds frequency);
  // checkIfCancellationRequested: when `response` asks for it, cleans up and ends the process
  // with exit code 0; returns whether it did.
  bool checkIfCancellationRequested(const xrbclient::models::PollForNotificationsResponse& response);

  // Context: the execution context.
  types::testExecutionContext::TestCaseExecutionContext& Context() { return ctx_; }
  // StopPoller: stops the poller and waits for it (tests; the product never stops it).
  void StopPoller();

 private:
  // handleSignals: starts the signal watcher.
  void handleSignals();
  // onSignal: the watcher's one signal: clean up, end the process with 0.
  void onSignal();
  // pollLoop: the poller task.
  void pollLoop(std::shared_ptr<xrbclient::Client> client, std::chrono::nanoseconds period);
  // sendResultAndFinish: steps 5 and 6 of Execute.
  errors::Error sendResultAndFinish(const errors::Error& setup_err);
  // deferredCleanup: TestCleanup with its failure logged.
  void deferredCleanup();
  // A stop: a signal or a cancellation first stops the run (stopRun), then cleans up and
  // ends the process. The main flow marks the test case's set-up and run as steps
  // (enterStep / leaveStep, with the step's name for the log); stopRun asks every wait to end
  // and waits, at most kStepStopWait, for the main flow to leave its step, so that what the
  // step made is on record before the clean-up reads it and nothing is made after it. The
  // first stop that has to wait says so, naming the step and the limit. A main flow that
  // finds the run stopping begins no step, sends no result and waits (parkWhileStopping) for
  // the stop to end.
  bool enterStep(std::string_view step);
  void leaveStep();
  void stopRun();
  void stopDone();
  void parkWhileStopping();
  bool stopping() const { return stopping_.load(); }

  types::testExecutionContext::TestCaseExecutionContext ctx_;
  std::shared_ptr<models::userData::LoadUserDataConfigI> userDataLoader_;
  tests::testUtils::TestPtr test_;
  bool cleanUpCompleted_ = false;
  std::optional<notificationPoller> poller_;
  // mu_: the runner's lock; serialises TestCleanup.
  std::mutex mu_;
  // published_mu_: guards the objects that bootstrap publishes to the other flows (device
  // handle, device settings, registry, test case) while they are stored and read.
  std::mutex published_mu_;

  ExecutionDeps deps_;

  std::mutex step_mu_;
  std::condition_variable step_cv_;
  std::string_view step_;  // the step the main flow is in ("" when none)
  bool stop_done_ = false;
  std::atomic<bool> stopping_{false};

  std::mutex poll_stop_mu_;
  std::condition_variable poll_stop_cv_;
  bool poll_stop_ = false;
  std::thread poll_thread_;
};

// NewExecution: parses the command line (`args` as argv: the program path first), opens the
// test case's log file and makes the runner with the product's dependencies. A command line
// that cannot be parsed ends the process with exit code 2, a help request with 0.
std::shared_ptr<TestExecution> NewExecution(std::span<const std::string> args);

}  // namespace execution

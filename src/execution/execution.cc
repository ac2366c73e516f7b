/*
 * Drives one test case from bootstrap to clean-up on the main flow, while the signal watcher and
 * the poller can take the run over from their own threads. Both take-overs follow one path:
 * stopRun, TestCleanup, EndProcess, stopDone. step_mu_ guards the handshake between a stop and the
 * main flow's steps, published_mu_ the objects bootstrap hands to the other threads, and mu_ the
 * clean-up. TestCleanup takes published_mu_ while it holds mu_, so code holding published_mu_ must
 * not call it. Set-up and run use what BootStrapInputs stores, so it has to succeed first.
 */
#include "execution/execution.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>

#include "dut/cliOperations/factory/cliFactory.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/panicRecover/panicRecover.h"
#include "e2eUtils/sleep/sleep.h"
#include "internal/asciicase/asciicase.h"
#include "models/cliArgs/cliArgs.h"
#include "models/envConfig/envConfig.h"
#include "tests/factory/factory.h"

namespace execution {
namespace {

e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

// Both the blocking and the watcher's sigwait build their set from this list, so a signal added
// here is blocked and waited for alike.
constexpr int kWatched[] = {SIGINT, SIGALRM, SIGTTIN, SIGTERM};

sigset_t WatchedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kWatched) sigaddset(&set, sig);
  return set;
}

errors::Result<std::shared_ptr<xrbclient::Client>> NewClientFromEnvironment() {
  auto port = models::envConfig::XrbServerPort();
  if (!port) return errors::Unexpected(port.error());
  return xrbclient::NewClient(*port, models::envConfig::XrbSecret(),
                              models::envConfig::XrbUniqueId());
}

}  // namespace

void BlockWatchedSignals() {
  sigset_t set = WatchedSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ExecutionDeps ProductionDeps() {
  ExecutionDeps deps;
  // Stored as a function, not called: the port and the other settings are read from the
  // environment when bootstrap asks for the client.
  deps.NewClient = NewClientFromEnvironment;
  deps.NewRegistry = [] { return resourceRegistry::registry::New(); };
  deps.GetHandle = [](std::string_view os, std::shared_ptr<xrbclient::Client> client) {
    return dut::cliOperations::CliFactory().GetHandle(os, std::move(client));
  };
  deps.UserDataLoader = std::make_shared<models::userData::LoadUserDataConfig>();
  deps.CreateTest = tests::factory::CreateTest;
  deps.EndProcess = [](int code) { e2eUtils::panicRecover::ExitProcess(code); };
  deps.WatchSignals = true;
  deps.RequestStop = e2eUtils::sleep::RequestStop;
  return deps;
}

bool PollFailureLog::ShouldLog(Clock::time_point now) {
  // The limit itself still counts as too recent: after a failure logged at 0 s, one at 60 s is
  // dropped and one at 61 s is logged. Dropped failures leave last_logged_ alone, so a steady
  // stream of them cannot postpone the next line.
  if (last_logged_ && now - *last_logged_ <= kLoggingFrequency) return false;
  last_logged_ = now;
  return true;
}

// userDataLoader_ is declared before deps_ and so is initialised first, copying the loader out of
// `deps` before `deps` is moved from. Swapping the two members in the class would break this.
TestExecution::TestExecution(std::shared_ptr<const models::cliArgs::CliArgsI> cli_args,
                             std::shared_ptr<const models::envConfig::EnvConfigI> env_args,
                             ExecutionDeps deps)
    : userDataLoader_(deps.UserDataLoader), deps_(std::move(deps)) {
  ctx_.CliArgs = std::move(cli_args);
  ctx_.EnvArgs = std::move(env_args);
}

TestExecution::~TestExecution() { StopPoller(); }

errors::Error TestExecution::Execute() {
  // Started ahead of bootstrap, so a signal that arrives while bootstrap is still making things
  // can already clean up what has been published.
  handleSignals();
  if (auto err = BootStrapInputs()) return err;
  errors::Error setup_err;
  // When a stop has already begun, the step is refused and setup_err stays empty. stopping_ is not
  // reset, so sendResultAndFinish is refused its step too and ends in the stopping branch.
  if (enterStep(kSetUpStep)) {
    setup_err = TestSetup();
    leaveStep();
  }

  // From here on every way out, a fault included, cleans up first.
  errors::Error result;
  try {
    result = sendResultAndFinish(setup_err);
  } catch (...) {
    deferredCleanup();
    throw;
  }
  deferredCleanup();
  return result;
}

errors::Error TestExecution::sendResultAndFinish(const errors::Error& setup_err) {
  xrbclient::models::SendResultRequest request;
  // A set-up failure skips the run but is still sent as a result.
  if (setup_err) {
    request.TestResult.Error =
        xrbclient::models::ErrorMessage{.Type = kSetupErrorType, .Message = setup_err.Text()};
    request.TestResult.Passed = false;
  } else if (enterStep(kRunStep)) {
    request.TestResult = RunTestAndCreateResult();
    leaveStep();
  }
  // Checked after the step as well as before it: a stop may have made the test case return early,
  // and a result from such a run must not reach the harness. It also covers a refused run step,
  // where the request was never filled in.
  if (stopping()) {
    parkWhileStopping();
    return errors::New(kRunStopped);
  }
  if (auto sent = ctx_.Client->SendResult(std::move(request)); !sent) {
    Log().Errorf("SendResult error: {}", sent.error().Text());
    return sent.error();
  }
  // Only a set-up failure becomes Execute's error here. A failed run is reported in the delivered
  // result and leaves the returned error empty.
  return setup_err;
}

bool TestExecution::enterStep(std::string_view step) {
  // stopRun sets stopping_ under this same lock. So either the step is recorded before the stop
  // looks, and the stop waits for it, or the flag is seen here and the step never begins.
  std::lock_guard lock(step_mu_);
  if (stopping()) return false;
  step_ = step;
  return true;
}

void TestExecution::leaveStep() {
  {
    std::lock_guard lock(step_mu_);
    step_ = {};
  }
  step_cv_.notify_all();
}

void TestExecution::stopRun() {
  bool first = false;
  std::string_view step;
  {
    std::lock_guard lock(step_mu_);
    // exchange returns the old value, so when a signal and a cancellation both arrive, just one of
    // them sees `first` and logs the wait.
    first = !stopping_.exchange(true);
    step = step_;
  }
  // Said before the wait begins, so that whoever pressed Ctrl-C sees why nothing happens yet.
  if (first && !step.empty()) {
    Log().Infof("Stopping the run: waiting up to {}s for the test case's {} to return, then "
                "cleaning up",
                kStepStopWait.count(), step);
  }
  // Asked before waiting, because a step that sits in a long wait of its own would otherwise hold
  // the stop up to the full limit.
  if (deps_.RequestStop) deps_.RequestStop();
  std::unique_lock lock(step_mu_);
  // With no step in progress the predicate holds at once and nothing is waited for. No new step
  // can start meanwhile, as stopping_ is already set.
  if (!step_cv_.wait_for(lock, kStepStopWait, [this] { return step_.empty(); })) {
    Log().Warnf("The test case did not stop within {}s; cleaning up while it runs",
                kStepStopWait.count());
  }
}

void TestExecution::stopDone() {
  {
    std::lock_guard lock(step_mu_);
    stop_done_ = true;
  }
  step_cv_.notify_all();
}

void TestExecution::parkWhileStopping() {
  std::unique_lock lock(step_mu_);
  // Has no time limit: the main flow must not return and end the process while another thread is
  // still cleaning up.
  step_cv_.wait(lock, [this] { return stop_done_; });
}

void TestExecution::deferredCleanup() {
  if (auto err = TestCleanup()) Log().Errorf("cleanup failed with error {}", err.Text());
}

errors::Error TestExecution::BootStrapInputs() {
  auto client = deps_.NewClient();
  if (!client) {
    Log().Errorf("Failed to create client: {}\n", client.error().Text());
    return client.error();
  }
  ctx_.Client = *client;

  {
    auto registry = deps_.NewRegistry();
    // From here on a signal may run TestCleanup on the watcher's thread, so each object that it
    // reads is stored under this lock. The slow calls that make the objects stay outside it.
    std::lock_guard lock(published_mu_);
    ctx_.Registry = std::move(registry);
  }

  const std::string os = ctx_.EnvArgs->DutOs();
  if (os.empty()) {
    Log().Error("DUT operating system has not been provided in device.json");
    return errors::New("Operating System is not provided in device.json");
  }

  auto handle = deps_.GetHandle(os, ctx_.Client);
  if (!handle) {
    Log().Errorf("Failed to start test with error: {}\n", handle.error().Text());
    return handle.error();
  }
  {
    std::lock_guard lock(published_mu_);
    ctx_.CliHandle = *handle;
  }

  auto user_data = userDataLoader_->LoadUserData(*ctx_.Client, **handle);
  if (!user_data) {
    Log().Errorf("Failed to load user data with error: {}\n", user_data.error().Text());
    return user_data.error();
  }
  {
    std::lock_guard lock(published_mu_);
    ctx_.UserDataConfig = *user_data;
  }

  // Filled in before CreateTest, which is handed ctx_.
  ctx_.TestCaseName = ctx_.CliArgs->GetTestCaseName();
  ctx_.TestGroupName = ctx_.CliArgs->GetTestGroupName();
  ctx_.ExecutionLogFolderPath = e2eUtils::logging::LogFolderPath(
      models::envConfig::GetEnv(models::envConfig::kLogFolderPath), ctx_.TestGroupName,
      ctx_.TestCaseName);

  auto test = deps_.CreateTest(ctx_);
  if (!test) {
    Log().Errorf("Invalid testcase: {}\n", ctx_.TestCaseName);
    Log().Errorf("Generating test case handle failed with error : {}\n", test.error().Text());
    return test.error();
  }

  // The comparison ignores case, so "Linux" matches too. The path comes from the device settings,
  // hence its place after LoadUserData.
  if (::internal::asciicase::EqualFold(os, "linux")) {
    ctx_.CliHandle->SetBusyBoxPath(ctx_.UserDataConfig->BusyBoxExePath);
  }

  {
    std::lock_guard lock(published_mu_);
    test_ = *test;
  }

  // Last in bootstrap, so by the time the poller can report a cancellation, everything the
  // clean-up needs has been published.
  poller_ = notificationPoller{.xrbClient = ctx_.Client, .pollFrequency = kPollFrequency};
  StartPoller();
  return {};
}

errors::Error TestExecution::TestSetup() {
  Log().Info("Setting up device for testing");
  if (auto err = ctx_.CliHandle->Setup(ctx_.UserDataConfig->DutTestResourceDirectory)) {
    return err;
  }
  if (auto err = test_->Setup()) {
    Log().Errorf("Setting up device for testing failed with error {}", err.Text());
    return err;
  }
  return {};
}

xrbclient::models::TestResult TestExecution::RunTestAndCreateResult() {
  xrbclient::models::TestResult result;
  if (auto err = test_->Run()) {
    Log().Errorf("Test failed with error: {}", err.Text());
    result.Error = xrbclient::models::ErrorMessage{.Type = kTestErrorType, .Message = err.Text()};
    result.Passed = false;
  } else {
    result.Passed = true;
  }
  return result;
}

errors::Error TestExecution::TestCleanup() {
  // Held for the whole clean-up: a second caller waits for the first one to finish, then finds the
  // flag set and returns without an error.
  std::lock_guard lock(mu_);
  if (cleanUpCompleted_) return {};

  // What bootstrap has made so far; a signal may come before it is all there.
  tests::testUtils::TestPtr test;
  dut::cliOperations::CliActionsPtr handle;
  models::userData::UserDataConfigPtr user_data;
  std::shared_ptr<resourceRegistry::registry::Registry> registry;
  {
    // Copies the pointers and lets go, so that published_mu_ is not held during the slow clean-up
    // calls below.
    std::lock_guard published(published_mu_);
    test = test_;
    handle = ctx_.CliHandle;
    user_data = ctx_.UserDataConfig;
    registry = ctx_.Registry;
  }

  Log().Info("Cleaning up test resources...");
  if (test) {
    if (auto err = test->Cleanup()) {
      Log().Errorf("Cleaning up test case failed with error: {}", err.Text());
      // Leaves before the flag is set, with the device and the registry untouched, so the next
      // call starts again from the test case.
      return err;
    }
  }

  Log().Info("Cleaning up dut resources...");
  // The folder to remove is named by the settings, so both are needed. A failure here is only
  // logged: the registry is still cleaned and the device is not tried again.
  if (handle && user_data) {
    if (auto err = handle->CleanUp(user_data->DutTestResourceDirectory)) {
      Log().Warnf("DUT clean up failed with error: {}", err.Text());
    }
  }

  Log().Info("Cleaning up QEV resources... This may take a while...");
  // The registry reports its own failures.
  if (registry) (void)registry->CleanAllAndLogErrors();

  cleanUpCompleted_ = true;
  return {};
}

void TestExecution::handleSignals() {
  if (!deps_.WatchSignals) return;
  // Every later thread inherits the blocked set, so only the watcher takes these signals.
  BlockWatchedSignals();
  // The watcher handles one signal; later ones stay blocked and pending, i.e. dropped.
  std::thread([this] {
    const sigset_t set = WatchedSet();
    int sig = 0;
    // sigwait returns 0 once it has taken a signal and an error number otherwise, in which case it
    // is called again.
    while (sigwait(&set, &sig) != 0) {
    }
    onSignal();
  }).detach();
}

void TestExecution::onSignal() {
  stopRun();
  if (auto err = TestCleanup()) Log().Warnf("test cleanup failed with error {}", err.Text());
  deps_.EndProcess(0);
  stopDone();
}

void TestExecution::StartPoller() {
  if (!poller_) throw std::logic_error("the cancellation poller has not been made yet");
  // Joins the previous poller before its stop flag is cleared below, or it could miss the request.
  // Assigning to a std::thread that is still joinable would also terminate the process.
  StopPoller();
  {
    std::lock_guard lock(poll_stop_mu_);
    poll_stop_ = false;
  }
  poll_thread_ = std::thread(&TestExecution::pollLoop, this, poller_->xrbClient,
                             poller_->pollFrequency);
}

void TestExecution::SetPollerFrequency(std::chrono::nanoseconds frequency) {
  if (!poller_) throw std::logic_error("the cancellation poller has not been made yet");
  poller_->pollFrequency = frequency;
}

void TestExecution::StopPoller() {
  {
    std::lock_guard lock(poll_stop_mu_);
    poll_stop_ = true;
  }
  poll_stop_cv_.notify_all();
  // A thread cannot join itself, so a call from the poller's own thread just leaves the stop flag
  // set.
  if (poll_thread_.joinable() && poll_thread_.get_id() != std::this_thread::get_id()) {
    poll_thread_.join();
  }
}

void TestExecution::pollLoop(std::shared_ptr<xrbclient::Client> client,
                             std::chrono::nanoseconds period) {
  using Clock = std::chrono::steady_clock;
  PollFailureLog failures;
  auto next = Clock::now() + period;
  while (true) {
    {
      std::unique_lock lock(poll_stop_mu_);
      // True means a stop was requested, which ends the wait at once; false means the period is
      // over and a poll is due.
      if (poll_stop_cv_.wait_until(lock, next, [this] { return poll_stop_; })) return;
    }
    auto response = client->PollForNotifications();
    if (!response) {
      if (failures.ShouldLog(Clock::now())) {
        Log().Debugf("Failed to return response for notification updates: {}",
                     response.error().Text());
      }
    } else if (checkIfCancellationRequested(*response)) {
      return;
    }
    // Ticks that fell during a slow poll collapse into one that fires at once.
    next += period;
    // With a 200 ms period, a poll due at 200 that ends at 700 would leave `next` at 400. It is
    // moved to 700, so one poll fires at once and the following is due at 900.
    if (const auto now = Clock::now(); next < now) next = now;
  }
}

bool TestExecution::checkIfCancellationRequested(
    const xrbclient::models::PollForNotificationsResponse& response) {
  if (!response.CancellationRequested) return false;
  stopRun();
  if (auto err = TestCleanup()) Log().Warnf("test cleanup failed with error {}", err.Text());
  deps_.EndProcess(0);
  stopDone();
  return true;
}

std::shared_ptr<TestExecution> NewExecution(std::span<const std::string> args) {
  auto cli_args = std::make_shared<models::cliArgs::CliArgs>();
  const models::cliArgs::ParseOutcome outcome = cli_args->parseArgs(args);
  if (outcome.status != models::cliArgs::ParseStatus::kParsed) {
    e2eUtils::panicRecover::ExitProcess(outcome.exit_code);
  }
  // Needs the parsed names, and has to run before cli_args is moved into the runner.
  e2eUtils::logging::InitFileLogging(cli_args->GetTestGroupName(), cli_args->GetTestCaseName());
  return std::make_shared<TestExecution>(std::move(cli_args),
                                         std::make_shared<models::envConfig::EnvConfig>(),
                                         ProductionDeps());
}

}  // namespace execution

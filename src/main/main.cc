// The test-case executable: the XRB harness starts it once per test case.
//
//   qmv2-testcase -testGroup <group> -test <test case> -test-artifacts-path <folder>
//
// Exit codes: 0 when the result was delivered (passed or failed) and after an interrupt or a
// cancellation; 1 when start-up or set-up fails, the result cannot be delivered or the main
// flow faults; 2 for a command line that cannot be parsed (0 for a help request).
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "e2eUtils/logging/logging.h"
#include "e2eUtils/panicRecover/panicRecover.h"
#include "execution/execution.h"

int main(int argc, char** argv) {
  // Only the signal watcher takes the watched signals, so block them before any thread runs.
  execution::BlockWatchedSignals();
  e2eUtils::logging::InitLogging();

  auto& log = e2eUtils::logging::StandardLogger();
  // The runner lives until the process ends: it is held outside the try block, so a fault
  // does not unwind it, and every way out below ends the process through ExitProcess, so its
  // destructor, which waits for a poll in progress, never runs. The process thus ends as soon
  // as the run has, whatever the cancellation poller or the signal watcher is doing; the
  // process's exit ends them.
  std::shared_ptr<execution::TestExecution> test_execution;
  try {
    log.Info("Running test case");
    log.Debug("With debug log level enabled");

    const std::vector<std::string> args(argv, argv + argc);
    test_execution = execution::NewExecution(args);
    if (auto err = test_execution->Execute()) {
      e2eUtils::panicRecover::ExitProcess(1);
    }
    log.Info("Finished running test case");
  } catch (...) {
    e2eUtils::panicRecover::Recover();
  }
  e2eUtils::panicRecover::ExitProcess(0);
}

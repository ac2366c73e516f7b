// Fake test cases for the process tests. This file is linked only into the test program
// qmv2-testcase-fakes (the product's sources plus this file); it registers its test cases
// with the test-case table before main runs.
//
// Each fake appends what it is asked to do ("setup", "run", "cleanup") as one line to the file
// named by QMV_FAKE_EVENTS, so that a test can see how often the clean-up ran. When
// QMV_FAKE_GO names a file, each fake's set-up waits until that file exists, so that a test
// can choose what the harness is doing while the rest of the run goes by (a poll held back).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2eUtils/sleep/sleep.h"
#include "tests/factory/factory.h"
#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace {

using types::testExecutionContext::TestCaseExecutionContext;

void Note(const char* what) {
  const char* path = std::getenv("QMV_FAKE_EVENTS");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

// AwaitGo: waits (at most a minute) until the file named by QMV_FAKE_GO exists.
void AwaitGo() {
  const char* path = std::getenv("QMV_FAKE_GO");
  if (path == nullptr || *path == '\0') return;
  using namespace std::chrono_literals;
  (void)e2eUtils::sleep::TimeoutSleep().PollWithTimeout(
      0s, 5ms, 60s, [path]() -> e2eUtils::sleep::CallbackResult {
        if (std::filesystem::exists(path)) return {.value = true, .err = {}};
        return {};
      });
}

enum class Behaviour { kPass, kFail, kSetupError, kFault, kSlow };

class FakeTest : public tests::testUtils::Test {
 public:
  FakeTest(TestCaseExecutionContext& ctx, Behaviour behaviour) : ctx_(ctx), behaviour_(behaviour) {}

  errors::Error Cleanup() override {
    Note("cleanup");
    return {};
  }
  errors::Error Setup() override {
    Note("setup");
    AwaitGo();
    if (behaviour_ == Behaviour::kSetupError) return errors::New("fake set-up could not prepare");
    return {};
  }
  errors::Error Run() override {
    Note("run");
    switch (behaviour_) {
      case Behaviour::kFail:
        return errors::New("fake check found <nothing> & failed");
      case Behaviour::kFault:
        // A device operation the device's system does not support faults.
        return ctx_.CliHandle->CheckDocker();
      case Behaviour::kSlow:
        // Long enough for a signal or a cancellation to arrive first; it waits as the suite's
        // test cases wait, so that a stopping run wakes it.
        e2eUtils::sleep::TimeoutSleep().Sleep(std::chrono::seconds(60));
        return {};
      default:
        return {};
    }
  }

 private:
  TestCaseExecutionContext& ctx_;
  Behaviour behaviour_;
};

bool Register(const char* name, Behaviour behaviour) {
  tests::factory::RegisterTestCase(
      name, [behaviour](TestCaseExecutionContext& ctx) -> errors::Result<tests::testUtils::TestPtr> {
        return std::make_shared<FakeTest>(ctx, behaviour);
      });
  return true;
}

[[maybe_unused]] const bool kRegistered = Register("fakePassed", Behaviour::kPass) &&
                                          Register("fakeFailed", Behaviour::kFail) &&
                                          Register("fakeSetupError", Behaviour::kSetupError) &&
                                          Register("fakeFault", Behaviour::kFault) &&
                                          Register("fakeSlow", Behaviour::kSlow);

}  // namespace

// Recording fakes of the runtime product (the core-process object and the product actions)
// and a sleeper that only notes its waits, for tests of the code that drives them. They note
// their calls in a shared `CallLog` (fakes/cloud_helpers.h), so a test sees device-side and
// cloud steps in one order:
//
//   auto log = std::make_shared<testing_fakes::CallLog>();
//   auto product = std::make_shared<testing_fakes::FakeProduct>(log);
//   product->componentLog = "... received event ...";
//   log->FailNext("ReadComponentLog");
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2eUtils/sleep/sleep.h"
#include "fakes/cloud_helpers.h"
#include "product/corvane/corvane.h"
#include "product/productActions/productActions.h"

namespace testing_fakes {

// FakeCorvane: QmCorvaneI; the archive's version is `version`, the installed one
// `preInstalledVersion`.
class FakeCorvane : public product::corvane::QmCorvaneI {
 public:
  explicit FakeCorvane(CallLogPtr log) : log(std::move(log)) {}
  errors::Result<std::string> GetCorvaneVersionVersion() override {
    return Outcome(log->Record("GetCorvaneVersionVersion", "GetCorvaneVersionVersion"), version);
  }
  errors::Result<std::string> GetPreInstalledCorvaneVersionVersion(const std::string& os) override {
    return Outcome(log->Record("GetPreInstalledCorvaneVersionVersion",
                               "GetPreInstalledCorvaneVersionVersion " + os),
                   preInstalledVersion);
  }
  errors::Error Install() override { return log->Record("Install", "Corvane Install"); }
  void SetKernelProvisioning(bool) override {}
  errors::Error Start() override { return log->Record("Start", "Corvane Start"); }
  errors::Error Stop() override { return log->Record("Stop", "Corvane Stop"); }
  errors::Error UnInstall() override { return log->Record("UnInstall", "Corvane UnInstall"); }

  CallLogPtr log;
  std::string version = "2.5.0";
  std::string preInstalledVersion = "2.4.0";
};

// FakeProduct: ProductActionsI with a FakeCorvane as its `Corvane`; the component log reads
// `componentLog`, the effective configuration `effectiveConfig`.
class FakeProduct : public product::productActions::ProductActionsI {
 public:
  explicit FakeProduct(CallLogPtr log) : log(log) {
    corvane = std::make_shared<FakeCorvane>(log);
    Corvane = corvane;
  }
  errors::Error Install(bool provisioning) override {
    return log->Record("ProductInstall",
                       std::string("ProductInstall ") + (provisioning ? "true" : "false"));
  }
  std::pair<errors::Error, std::string> PullComponentLogs(const std::string& name) override {
    return {log->Record("PullComponentLogs", "PullComponentLogs " + name),
            "/logs/" + name + ".log"};
  }
  errors::Error PullLogs() override { return log->Record("PullLogs", "PullLogs"); }
  errors::Result<product::productActions::Bytes> ReadComponentLog(
      const std::string& name) override {
    return Outcome(log->Record("ReadComponentLog", "ReadComponentLog " + name), componentLog);
  }
  errors::Result<product::productActions::Bytes> ReadEffectiveConfig() override {
    return Outcome(log->Record("ReadEffectiveConfig", "ReadEffectiveConfig"), effectiveConfig);
  }
  errors::Error UnInstall() override { return log->Record("ProductUnInstall", "ProductUnInstall"); }

  CallLogPtr log;
  std::shared_ptr<FakeCorvane> corvane;
  std::string componentLog;
  std::string effectiveConfig;
};

// NotingSleep: TimeoutSleepI that never waits. Sleep notes "Sleep <ms>"; PollWithTimeout notes
// "Poll <initial ms> <interval ms> <limit ms>" and asks the callback up to `maxCalls` times,
// ending as the real poller does on a value or an error and with "timed out" after that.
class NotingSleep : public e2eUtils::sleep::TimeoutSleepI {
 public:
  explicit NotingSleep(CallLogPtr log) : log(std::move(log)) {}
  e2eUtils::sleep::PollResult PollWithTimeout(
      e2eUtils::sleep::Duration initial, e2eUtils::sleep::Duration interval,
      e2eUtils::sleep::Duration limit, const e2eUtils::sleep::PollingCallbackFunc& cb) override {
    log->calls.push_back("Poll " + std::to_string(Ms(initial)) + " " +
                         std::to_string(Ms(interval)) + " " + std::to_string(Ms(limit)));
    e2eUtils::sleep::PollResult result;
    for (int attempt = 1; attempt <= maxCalls; ++attempt) {
      auto answer = cb();
      result.attempt = attempt;
      if (answer.err) {
        result.err = answer.err;
        return result;
      }
      if (answer.value.has_value()) {
        result.value = answer.value;
        return result;
      }
    }
    result.attempt = maxCalls + 1;
    result.err = errors::New(e2eUtils::sleep::kTimedOut);
    return result;
  }
  void Sleep(e2eUtils::sleep::Duration d) override {
    log->calls.push_back("Sleep " + std::to_string(Ms(d)));
  }
  static long long Ms(e2eUtils::sleep::Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }

  CallLogPtr log;
  int maxCalls = 3;
};

}  // namespace testing_fakes

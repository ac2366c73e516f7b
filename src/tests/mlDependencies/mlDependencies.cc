/*
 * Asks the device handle for Python 3 and pip 3 and joins what fails into one error.
 */
#include "tests/mlDependencies/mlDependencies.h"

#include <string>

#include <fmt/format.h>

#include "e2eUtils/logging/logging.h"

namespace tests::mlDependencies {

errors::Error checkDependency(types::testExecutionContext::TestCaseExecutionContext& ctx,
                              std::string_view label) {
  auto& log = e2eUtils::logging::StandardLogger();
  log.Infof("Executing ML {} dependency check", label);
  std::string reasons;
  bool failed = false;
  // The braced list is complete before the first pass, so pip is checked even when Python has
  // failed; its elements are evaluated left to right, Python first.
  for (const errors::Error& err : {ctx.CliHandle->CheckPython("3"), ctx.CliHandle->CheckPip("3")}) {
    if (!err) continue;
    failed = true;
    reasons += " \n " + err.Text();
  }
  if (!failed) {
    log.Infof("ML {} dependency check passed", label);
    return {};
  }
  return errors::Errorf("ML {} dependency check failed with following reasons: {}", label, reasons);
}

}  // namespace tests::mlDependencies

#include "tests/dockerDependency/dockerDependency.h"

#include "e2eUtils/logging/logging.h"

namespace tests::dockerDependency {

errors::Error DockerDependencyCheck::Run() {
  auto& log = e2eUtils::logging::StandardLogger();
  log.Info("Executing docker dependency check");
  if (auto err = ctx.CliHandle->CheckDocker()) return err;
  log.Info("Docker dependency check passed");
  return {};
}

}  // namespace tests::dockerDependency

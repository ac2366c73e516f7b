// Package testExecutionContext: the record that every test case receives.
//
// The runner owns one context for the whole run: it fills the command-line and environment
// accessors when it is made and everything else during bootstrap; afterwards the context is
// only read. A test case keeps a reference to it for its whole life:
//
//   class JavaVersionTest : public tests::testUtils::Test {
//    public:
//     explicit JavaVersionTest(types::testExecutionContext::TestCaseExecutionContext& ctx)
//         : ctx_(ctx) {}
//     errors::Error Run() override { auto v = ctx_.CliHandle->GetJavaVersion(); ... }
//     ...
//    private:
//     types::testExecutionContext::TestCaseExecutionContext& ctx_;
//   };
#pragma once

#include <memory>
#include <string>

#include "dut/cliOperations/cliActions.h"
#include "models/cliArgs/cliArgs.h"
#include "models/envConfig/envConfig.h"
#include "models/userData/userData.h"
#include "resourceRegistry/registry/registry.h"
#include "xrbclient/client.h"

namespace types::testExecutionContext {

// TestCaseExecutionContext: what a test case may use of the run.
struct TestCaseExecutionContext {
  // CliArgs: the parsed command line.
  std::shared_ptr<const models::cliArgs::CliArgsI> CliArgs;
  // EnvArgs: the environment accessors.
  std::shared_ptr<const models::envConfig::EnvConfigI> EnvArgs;
  // UserDataConfig: the device settings, read-only after loading.
  models::userData::UserDataConfigPtr UserDataConfig;
  // Client: the harness client.
  std::shared_ptr<xrbclient::Client> Client;
  // CliHandle: the device handle.
  dut::cliOperations::CliActionsPtr CliHandle;
  // Registry: the cloud-resource registry.
  std::shared_ptr<resourceRegistry::registry::Registry> Registry;
  // ExecutionLogFolderPath: the test case's log folder on the host.
  std::string ExecutionLogFolderPath;
  // TestCaseName: the value of the option "test".
  std::string TestCaseName;
  // TestGroupName: the value of the option "testGroup".
  std::string TestGroupName;
};

}  // namespace types::testExecutionContext

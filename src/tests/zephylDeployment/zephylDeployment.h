// Package zephylDeployment (tests): the test case "zephylDeploymentTest", which proves on a
// Linux device that the runtime works end to end with the cloud. Unless the runtime is
// already installed, Setup creates its system user and group, installs it, provisions the
// cloud resources, writes its configuration and credentials to the device and starts it; Run
// creates and publishes a Zephyl function, makes a component of it listening on a topic,
// deploys it with the runtime core, publishes a message and waits until the component's log
// shows it; Cleanup pulls the logs and removes what the test made.
//
//   auto test = tests::zephylDeployment::NewZephylDeploymentTest(ctx);   // refuses Windows
//   if (!test) return test.error();
//   if (auto err = (*test)->Setup()) ...;
//   errors::Error failed = (*test)->Run();
//   (void)(*test)->Cleanup();                                         // never fails
#pragma once

#include <memory>

#include "e2eUtils/sleep/sleep.h"
#include "errors/error.h"
#include "models/userData/userData.h"
#include "product/components/deployment.h"
#include "product/corvane/corvane.h"
#include "product/productActions/productActions.h"
#include "product/provisioning/provisioning.h"
#include "product/zephylDeployment/zephylDeployment.h"
#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace tests::zephylDeployment {

// DeploymentTest: the test case over its parts.
class DeploymentTest : public testUtils::Test {
 public:
  struct Parts {
    product::productActions::ProductActionsPtr productHandle;
    std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleepHandle;
    std::shared_ptr<product::components::DeploymentI> deploymentHandle;
    product::provisioning::ProvisioningHelperPtr provisioningHelper;
    product::zephylDeployment::ZephylDeploymentPtr zephylHandle;
    models::userData::UserDataConfig userDataConfig;
  };
  DeploymentTest(types::testExecutionContext::TestCaseExecutionContext& ctx, Parts parts);

  // Cleanup: every step tried, each failure a warning; always no error.
  errors::Error Cleanup() override;
  errors::Error Run() override;
  errors::Error Setup() override;

 private:
  bool preInstalled() const { return userDataConfig.PreInstalled == "yes"; }
  errors::Error provisionAndStartQuillmarsh();
  void cleanupProvisionedQuillmarsh();

  types::testExecutionContext::TestCaseExecutionContext& ctx;
  product::productActions::ProductActionsPtr productHandle;
  product::corvane::QmCorvanePtr corvaneHandle;
  std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleepHandle;
  std::shared_ptr<product::components::DeploymentI> deploymentHandle;
  product::provisioning::ProvisioningHelperPtr provisioningHelper;
  product::zephylDeployment::ZephylDeploymentPtr zephylHandle;
  models::userData::UserDataConfig userDataConfig;
};

// NewZephylDeploymentTest: the test case with its product actions, provisioning helper,
// local deployment object and function deployment helper; a Windows device is refused
// ("zephyl deployment test is not supported for windows device under test").
errors::Result<testUtils::TestPtr> NewZephylDeploymentTest(
    types::testExecutionContext::TestCaseExecutionContext& ctx);

}  // namespace tests::zephylDeployment

// Local deployments of the test component through the runtime's own command-line tool on the
// device, without the cloud: write the component, create a deployment that merges it, poll the
// tool until the component runs in the expected version, upgrade it to "2.0.0", restart and
// stop it, and remove the log files its script writes.
//
//   auto deployment = product::components::NewLocalDeployment(userData, cliHandle);
//   if (auto err = deployment->InitDeployment()) return err;
//   if (auto err = deployment->CreateLocalDeployment()) return err;
//   if (auto err = deployment->VerifyDeployment()) return err;
//   (void)deployment->StopLocalDeployment();
//   (void)deployment->CleanDeploymentLogs();
#pragma once

#include <memory>
#include <string>

#include "dut/cliOperations/cliActions.h"
#include "e2eUtils/sleep/sleep.h"
#include "errors/error.h"
#include "models/userData/userData.h"
#include "product/components/component.h"

namespace product::components {

// kUpgradeVersion: the version UpgradeComponent moves the component to.
inline constexpr const char* kUpgradeVersion = "2.0.0";
// kRunningState: the component state a deployment waits for.
inline constexpr const char* kRunningState = "RUNNING";
// kDeploymentLogPrefix: the file names the component's script writes below the device's
// temporary folder begin with this.
inline constexpr const char* kDeploymentLogPrefix = "xrb-quillmarsh-";

// DeploymentI: a local deployment; operations in slot order.
class DeploymentI {
 public:
  virtual ~DeploymentI() = default;
  // CleanDeploymentLogs: removes every "/tmp/xrb-quillmarsh-*" file on the device.
  virtual errors::Error CleanDeploymentLogs() = 0;
  // CreateLocalDeployment: writes the component and creates a deployment that merges it.
  virtual errors::Error CreateLocalDeployment() = 0;
  // InitDeployment: CleanDeploymentLogs, then the component's LoadResources.
  virtual errors::Error InitDeployment() = 0;
  // StopLocalDeployment: stops the component when a deployment runs.
  virtual errors::Error StopLocalDeployment() = 0;
  // UpgradeComponent: moves the component to kUpgradeVersion, deploys, waits and restarts it.
  virtual errors::Error UpgradeComponent() = 0;
  // VerifyDeployment: waits until the component runs in its recipe's version.
  virtual errors::Error VerifyDeployment() = 0;
};

using DeploymentPtr = std::shared_ptr<DeploymentI>;

// LocalDeployment: DeploymentI through the runtime's command-line tool. It has no lock.
class LocalDeployment : public DeploymentI {
 public:
  LocalDeployment(ComponentPtr component, const models::userData::UserDataConfig& userdata,
                  dut::cliOperations::CliActionsPtr cliHandle,
                  std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleepHandle);

  errors::Error CleanDeploymentLogs() override;
  errors::Error CreateLocalDeployment() override;
  errors::Error InitDeployment() override;
  errors::Error StopLocalDeployment() override;
  errors::Error UpgradeComponent() override;
  errors::Error VerifyDeployment() override;

  const ComponentPtr& GetComponent() const { return component_; }
  const std::string& QmCliExecutable() const { return qmCliExecutable_; }
  const std::string& DeploymentId() const { return deploymentId_; }
  bool DeploymentRunning() const { return deploymentRunning_; }

 private:
  errors::Error restartLocalDeployment();
  // statusCallback: the poll's callback: done once the component details name `version`
  // and the state `expectedState`.
  e2eUtils::sleep::PollingCallbackFunc statusCallback(const std::string& name,
                                                      const std::string& version,
                                                      const std::string& expectedState);
  // pollUntilRunning: the poll of VerifyDeployment and UpgradeComponent.
  e2eUtils::sleep::PollResult pollUntilRunning(const std::string& name, const std::string& version);
  // run: `command` on the device behind "sudo".
  errors::Result<dut::cliOperations::ExecuteResponse> run(const std::string& command);

  ComponentPtr component_;
  std::string componentsDutRootPath_;
  std::string productInstallRootPath_;
  std::string qmCliExecutable_;
  dut::cliOperations::CliActionsPtr cliHandle_;
  std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleepHandle_;
  bool deploymentRunning_ = false;
  std::string deploymentId_;
};

// NewLocalDeployment: a deployment of a new component (NewComponent), the tool path from the
// handle, the real polling helper.
DeploymentPtr NewLocalDeployment(models::userData::UserDataConfigPtr userdata,
                                 dut::cliOperations::CliActionsPtr cliHandle);

}  // namespace product::components

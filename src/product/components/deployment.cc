#include "product/components/deployment.h"

#include <fmt/format.h>

#include "dut/cliOperations/handle/common/shellQuote.h"
#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/stringUtils/stringUtils.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"

namespace product::components {
namespace {

using dut::cliOperations::handle::common::PosixShellQuote;
using e2eUtils::timeoutcalculator::GetTimeoutDuration;
using e2eUtils::timeoutcalculator::TimeoutType;

e2eUtils::logging::Logger& Log() { return e2eUtils::logging::StandardLogger(); }

constexpr const char* kDeploymentIdPattern = "Deployment Id: (.*)";

}  // namespace

LocalDeployment::LocalDeployment(ComponentPtr component,
                                 const models::userData::UserDataConfig& userdata,
                                 dut::cliOperations::CliActionsPtr cliHandle,
                                 std::shared_ptr<e2eUtils::sleep::TimeoutSleepI> sleepHandle)
    : component_(std::move(component)),
      componentsDutRootPath_(userdata.DutTestResourceDirectory),
      productInstallRootPath_(userdata.ProductInstallRootPath),
      qmCliExecutable_(cliHandle->GetQmCliExecutable(userdata.ProductInstallRootPath)),
      cliHandle_(std::move(cliHandle)),
      sleepHandle_(std::move(sleepHandle)) {}

DeploymentPtr NewLocalDeployment(models::userData::UserDataConfigPtr userdata,
                                 dut::cliOperations::CliActionsPtr cliHandle) {
  auto component = NewComponent(userdata, cliHandle);
  return std::make_shared<LocalDeployment>(std::move(component), *userdata, std::move(cliHandle),
                                           std::make_shared<e2eUtils::sleep::TimeoutSleep>());
}

errors::Result<dut::cliOperations::ExecuteResponse> LocalDeployment::run(const std::string& command) {
  dut::cliOperations::CliCommand cmd;
  cmd.Command = command;
  cmd.CommandPrefix = "sudo";
  return cliHandle_->Execute(cmd);
}

errors::Error LocalDeployment::CleanDeploymentLogs() {
  Log().Debug("Cleaning DUT deployment logs");
  const std::string separator = cliHandle_->OsPathSeparator();
  const std::string prefix = fmt::format("{}tmp{}{}", separator, separator, kDeploymentLogPrefix);
  // The Linux handle quotes every path as one word, which would keep the "*" from expanding;
  // its pattern removal quotes only the fixed prefix.
  if (auto* linuxHandle = dynamic_cast<dut::cliOperations::handle::linux::LinuxHandle*>(cliHandle_.get())) {
    return linuxHandle->DeleteMatching(prefix);
  }
  return cliHandle_->Delete(prefix + "*");
}

errors::Error LocalDeployment::InitDeployment() {
  if (auto err = CleanDeploymentLogs()) {
    Log().Errorf("Failed to clean deployment logs {}", err.Text());
    return err;
  }
  if (auto err = component_->LoadResources()) {
    Log().Errorf("Failed to load resources {}", err.Text());
    return err;
  }
  return {};
}

errors::Error LocalDeployment::CreateLocalDeployment() {
  Log().Debug("Creating deployment");
  if (auto err = component_->WriteComponentConfigToDut()) {
    Log().Errorf("Failed to Write Component Config to DUT {}", err.Text());
    return err;
  }
  auto name = component_->GetComponentName();
  auto version = name ? component_->GetComponentVersion() : name;
  if (!version) {
    Log().Errorf("Failed to Get Component Merge String {}", version.error().Text());
    return version.error();
  }
  const std::string separator = cliHandle_->OsPathSeparator();
  const std::string recipeDir =
      fmt::format("{}{}component{}recipes", componentsDutRootPath_, separator, separator);
  const std::string artifactDir =
      fmt::format("{}{}component{}artifacts", componentsDutRootPath_, separator, separator);
  // Name and version are quoted on their own: the "=" between them needs no quotes.
  const std::string command = fmt::format(
      "{} --qmcRootPath {} deployment create --recipeDir {} --artifactDir {} --merge {}={}",
      PosixShellQuote(qmCliExecutable_), PosixShellQuote(productInstallRootPath_),
      PosixShellQuote(recipeDir), PosixShellQuote(artifactDir), PosixShellQuote(*name),
      PosixShellQuote(*version));
  auto response = run(command);
  if (!response) {
    Log().Errorf("Failed to Create Deployment {}", response.error().Text());
    return response.error();
  }
  deploymentId_ = e2eUtils::stringUtils::GetFirstRegexMatch(response->StdOut, kDeploymentIdPattern);
  Log().Debugf("Created deployment with ID {}", deploymentId_);
  deploymentRunning_ = true;
  return {};
}

e2eUtils::sleep::PollingCallbackFunc LocalDeployment::statusCallback(
    const std::string& name, const std::string& version, const std::string& expectedState) {
  const std::string command = fmt::format("{} component details --name {}",
                                          PosixShellQuote(qmCliExecutable_), PosixShellQuote(name));
  return [this, name, version, expectedState, command]() -> e2eUtils::sleep::CallbackResult {
    Log().Debugf("Verifying Component {}:{} Deployment status", name, version);
    auto response = run(command);
    auto& fileLog = e2eUtils::logging::LogFileOnly();
    if (!response) {
      fileLog.Infof("Failed to run {}. {}", command, response.error().Text());
      return {};
    }
    const std::string& output = response->StdOut;
    if (output.find(version) == std::string::npos) {
      fileLog.Infof("Failed component version verification. expected {} not found in {}", version,
                    output);
      return {};
    }
    const std::string state = fmt::format("State: {}", expectedState);
    if (output.find(state) == std::string::npos) {
      fileLog.Infof("Failed component status verification. expected '{}' not found in {}", state,
                    output);
      return {};
    }
    Log().Debugf("Verified Component status {}:{} {}", name, version, expectedState);
    return {.value = true, .err = {}};
  };
}

e2eUtils::sleep::PollResult LocalDeployment::pollUntilRunning(const std::string& name,
                                                              const std::string& version) {
  return sleepHandle_->PollWithTimeout(GetTimeoutDuration(TimeoutType::DeploymentWaitTimeout),
                                       GetTimeoutDuration(TimeoutType::DefaultPollingWaitTimeout),
                                       GetTimeoutDuration(TimeoutType::DeploymentVerificationTimeout),
                                       statusCallback(name, version, kRunningState));
}

errors::Error LocalDeployment::VerifyDeployment() {
  auto name = component_->GetComponentName();
  if (!name) return name.error();
  auto version = component_->GetComponentVersion();
  if (!version) return version.error();
  auto result = pollUntilRunning(*name, *version);
  if (result.err) {
    return errors::WrapText(fmt::format("Encountered error during component deployment, for {}:{} "
                                        "with error {}",
                                        *name, *version, result.err.Text()),
                            result.err);
  }
  return {};
}

errors::Error LocalDeployment::restartLocalDeployment() {
  Log().Debug("Restarting component to use the lastest changes");
  auto name = component_->GetComponentName();
  if (!name) return name.error();
  auto response = run(fmt::format("{} --qmcRootPath {} component restart --names {}",
                                  PosixShellQuote(qmCliExecutable_),
                                  PosixShellQuote(productInstallRootPath_), PosixShellQuote(*name)));
  if (!response) return response.error();
  deploymentRunning_ = true;
  return {};
}

errors::Error LocalDeployment::StopLocalDeployment() {
  Log().Info("Stopping local deployment");
  if (!deploymentRunning_) return {};
  auto name = component_->GetComponentName();
  if (!name) {
    Log().Warnf("Failed to get component name {}", name.error().Text());
    return name.error();
  }
  auto response = run(fmt::format("{} component stop --names {}", PosixShellQuote(qmCliExecutable_),
                                  PosixShellQuote(*name)));
  if (!response) {
    Log().Warnf("Failed to stop component {}, with error {}", *name, response.error().Text());
    return response.error();
  }
  deploymentRunning_ = false;
  return {};
}

errors::Error LocalDeployment::UpgradeComponent() {
  Log().Debug("Starting component upgrade");
  component_->SetTestingTag(kUpgradedDeploymentTag);
  auto name = component_->GetComponentName();
  if (!name) {
    Log().Errorf("Failed to get component name {}", name.error().Text());
    return name.error();
  }
  Log().Debugf("Setting component version to {}", kUpgradeVersion);
  if (auto err = component_->GetRecipe()->SetDataToRecipe(kComponentVersionKey, kUpgradeVersion)) {
    Log().Errorf("Failed to set component version {}", err.Text());
    return err;
  }
  if (auto err = component_->GetArtifact()->StatArtifactMetaData(*component_)) {
    Log().Errorf("Failed to stat artifact meta data {}", err.Text());
    return err;
  }
  if (auto err = component_->GetRecipe()->StatRecipeMetaData(*component_)) {
    Log().Errorf("Failed to stat recipe meta data {}", err.Text());
    return err;
  }
  Log().Debug("Writing new component data to DUT");
  if (auto err = component_->WriteComponentConfigToDut()) {
    Log().Errorf("Failed to Write Component Config to DUT {}", err.Text());
    return err;
  }
  if (auto err = CreateLocalDeployment()) {
    Log().Errorf("Failed to create local deployment {}", err.Text());
    return err;
  }
  Log().Debug("Starting component upgrade");
  Log().Debug("Waiting for CreateDeployment to Finish... This may take a while...");
  auto result = pollUntilRunning(*name, kUpgradeVersion);
  if (result.err) {
    Log().Errorf("Encountered error during component deployment, for {}:{} with error {}", *name,
                 kUpgradeVersion, result.err.Text());
    return result.err;
  }
  Log().Debug("Starting Upgraded component");
  if (auto err = restartLocalDeployment()) {
    Log().Errorf("Failed during restart of local deployment {}", err.Text());
    return err;
  }
  return {};
}

}  // namespace product::components

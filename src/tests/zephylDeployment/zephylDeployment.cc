/*
 * Takes a device through a whole function deployment: Setup installs and provisions the runtime,
 * Run creates, publishes and deploys a function and validates a publish through it, and Cleanup
 * takes things down again. Setup and Run end at the first error, as a rule returned behind a text
 * that names the step. Cleanup instead carries on past failures and logs them as warnings. A
 * pre-installed runtime shortens both ends: Setup just fetches its configuration and Cleanup
 * leaves it in place. The factory at the end builds the handles that these steps use.
 */
#include "tests/zephylDeployment/zephylDeployment.h"

#include <fmt/format.h>

#include <utility>

#include "e2eUtils/logging/logging.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "internal/asciicase/asciicase.h"

namespace tests::zephylDeployment {

using e2eUtils::logging::StandardLogger;
using e2eUtils::timeoutcalculator::GetTimeoutDuration;
using e2eUtils::timeoutcalculator::TimeoutType;

namespace {

// failed: `returned` (its placeholder the error's text) wrapping `err`.
errors::Error failed(fmt::format_string<std::string> returned, const errors::Error& err) {
  // The error's text goes in as an argument, so braces in it are not read as placeholders. With
  // "failed to create zephyl function: {}" and an error "denied" the result reads "failed to
  // create zephyl function: denied".
  return errors::WrapText(fmt::format(returned, err.Text()), err);
}

// logged: `line` (its placeholder the error's text) written at error level, then `returned`.
errors::Error logged(fmt::format_string<std::string> line, fmt::format_string<std::string> returned,
                     const errors::Error& err) {
  StandardLogger().Error(fmt::format(line, err.Text()));
  return failed(returned, err);
}

// warnOnFailure: a clean-up step's failure written at warning level.
void warnOnFailure(const errors::Error& err, fmt::format_string<std::string> line) {
  // No error means no record, which lets Cleanup pass the result of each step straight in.
  if (err) StandardLogger().Warn(fmt::format(line, err.Text()));
}

}  // namespace

// corvaneHandle is read from the member productHandle, since parts.productHandle has been moved
// from; the class must therefore declare productHandle first. A missing sleepHandle is replaced by
// a TimeoutSleep, so the polls and the clean-up can use it without a null test.
DeploymentTest::DeploymentTest(types::testExecutionContext::TestCaseExecutionContext& ctx,
                               Parts parts)
    : ctx(ctx),
      productHandle(std::move(parts.productHandle)),
      corvaneHandle(productHandle ? productHandle->Corvane : nullptr),
      sleepHandle(parts.sleepHandle ? std::move(parts.sleepHandle)
                                    : std::make_shared<e2eUtils::sleep::TimeoutSleep>()),
      deploymentHandle(std::move(parts.deploymentHandle)),
      provisioningHelper(std::move(parts.provisioningHelper)),
      zephylHandle(std::move(parts.zephylHandle)),
      userDataConfig(std::move(parts.userDataConfig)) {}

errors::Error DeploymentTest::Setup() {
  StandardLogger().Info("Executing zephyl deployment test setup");
  if (preInstalled()) {
    StandardLogger().Info("Fetching installed Quillmarsh provisioning configuration");
    return provisioningHelper->FetchPreProvisionedConfig();
  }
  return provisionAndStartQuillmarsh();
}

// The order matters: user and group, installation, cloud resources, device configuration and only
// then the start, so that Corvane starts with its configuration in place. A failure returns at
// once and undoes nothing here; that is left to Cleanup.
errors::Error DeploymentTest::provisionAndStartQuillmarsh() {
  (void)ctx.CliHandle->DeleteSystemUserNameAndGroup(true);
  // The result of the delete above is discarded, so its failure doesn't end the set-up, whereas a
  // failed create does.
  if (auto err = ctx.CliHandle->CreateSystemUserAndGroup()) {
    return logged("create system user and group error  {}",
                  "encountered error creating system user and group: {}", err);
  }
  StandardLogger().Info("Installing Quillmarsh Corvane");
  if (auto err = productHandle->Install(false)) {
    return failed("encountered error installing Quilmarsh corvaen: {}", err);
  }
  StandardLogger().Info("Installed Quillmarsh Corvane");
  // A run that is stopping makes nothing more; the clean-up removes what is there.
  if (e2eUtils::sleep::StopRequested()) return errors::New(e2eUtils::sleep::kStopping);
  StandardLogger().Info("Provisioning QEV resources");
  if (auto err = provisioningHelper->ProvisionTestResources()) {
    return logged("provisioning test resources error  {}",
                  "encountered error provisioning QEV resources: {}", err);
  }
  StandardLogger().Info("Provisioned QEV resources");
  // Asked again after each long step, because a stop may have come in the meantime; resources made
  // by then are left to the clean-up.
  if (e2eUtils::sleep::StopRequested()) return errors::New(e2eUtils::sleep::kStopping);
  StandardLogger().Info("Configuring DUT with Provisioned resources");
  if (auto err = provisioningHelper->ConfigureProvisioningInDUT()) {
    return logged("configuring DUT with Provisioned resources error  {}",
                  "encountered error configuring DUT with Provisioned resources: {}", err);
  }
  StandardLogger().Info("Configured DUT with Provisioned resources");
  if (e2eUtils::sleep::StopRequested()) return errors::New(e2eUtils::sleep::kStopping);
  StandardLogger().Info("Starting Corvane after provisioning");
  if (auto err = corvaneHandle->Start()) {
    return logged("corvane start after provisioning error {}",
                  "encountered error starting Corvane after provisioning: {}", err);
  }
  return {};
}

errors::Error DeploymentTest::Run() {
  auto& log = StandardLogger();
  // Turns the three timeout kinds into durations and keeps only the error of the poll. They are
  // the first wait, the pause between attempts and the overall limit; all have the same type, so
  // swapped arguments would still compile.
  auto poll = [this](TimeoutType initial, TimeoutType interval, TimeoutType limit,
                     const e2eUtils::sleep::PollingCallbackFunc& callback) {
    return sleepHandle
        ->PollWithTimeout(GetTimeoutDuration(initial), GetTimeoutDuration(interval),
                          GetTimeoutDuration(limit), callback)
        .err;
  };

  log.Info("Executing zephyl deployment test");
  log.Info("Creating zephyl function");
  if (auto err = zephylHandle->CreateZephylFunction()) {
    return failed("failed to create zephyl function: {}", err);
  }
  log.Info("Created zephyl function");
  log.Info("Checking zephyl function status");
  // The function must be reported ready before it is published, so this poll sits between the two
  // calls.
  if (auto err = poll(TimeoutType::DefaultTimeout, TimeoutType::DefaultTimeout,
                      TimeoutType::FunctionVerificationWaitTimeout,
                      zephylHandle->VerifyZephylFunctionStatusCallback())) {
    return failed("failed to verify zephyl function status: {}", err);
  }
  log.Info("Verified zephyl function status is ready for publish");
  log.Info("Publishing zephyl function");
  if (auto err = zephylHandle->PublishZephylFunction()) {
    return failed("failed to publish zephyl function: {}", err);
  }
  log.Info("Published zephyl function");
  log.Info("Creating zephyl qualification component...");
  // made is the error of the call, despite its name; component is used only after made has been
  // tested.
  auto [componentQrn, component, made] = zephylHandle->CreateZephylComponent();
  if (made) return failed("failed to create zephyl component: {}", made);
  log.Info("Created zephyl qualification component");
  log.Info("Verifying zephyl qualification component creation status...");
  // The deployment waits until the creation of the component is confirmed. The poll for the
  // deployment itself uses the same three limits.
  if (auto err = poll(TimeoutType::DeploymentWaitTimeout, TimeoutType::DefaultPollingWaitTimeout,
                      TimeoutType::DeploymentVerificationTimeout,
                      zephylHandle->VerifyComponentCreationStatusCallback())) {
    return failed("failed to verify zephyl qualification component creation status: {}", err);
  }
  log.Info("Verified zephyl qualification component creation status is ready for deployment");
  log.Info("Creating zephyl qualification component deployment");
  if (auto err = zephylHandle->CreateComponentDeployment(component)) {
    return failed("failed to create zephyl qualification component deployment: {}", err);
  }
  log.Info("Created zephyl qualification component deployment");
  log.Info("Verifying zephyl qualification component deployment...");
  if (auto err = poll(TimeoutType::DeploymentWaitTimeout, TimeoutType::DefaultPollingWaitTimeout,
                      TimeoutType::DeploymentVerificationTimeout,
                      zephylHandle->VerifyZephylDeploymentStatusCallback())) {
    return failed("failed to verify zephyl qualification component deployment: {}", err);
  }
  log.Info("Verified zephyl qualification component deployment");
  log.Info("Publishing to zephyl topic");
  // One publish on its own comes first, so that an error in publishing is told apart from a
  // validation that fails in the poll below.
  if (auto err = zephylHandle->PublishToTopic()) {
    return failed("failed to publish to zephyl topic: {}", err);
  }
  log.Info("Published to zephyl topic");
  log.Info("Validating zephyl publish");
  if (auto err =
          poll(TimeoutType::VerifyPublishInitialTimeout, TimeoutType::VerifyPublishPollingTimeout,
               TimeoutType::PublishVerificationWaitTimeout,
               zephylHandle->PublishToTopicAndVerifyCallback())) {
    return failed("failed to validate zephyl publish: {}", err);
  }
  log.Info("Validated zephyl publish successfully");
  log.Info("Zephyl feature verification succeeded");
  return {};
}

// Each path returns no error, so a failed step shows only in the log. Each step is tried whatever
// became of the one before, which also suits a Setup or Run that ended half-way.
errors::Error DeploymentTest::Cleanup() {
  StandardLogger().Info("Executing zephyl deployment test cleanup");
  // The logs are copied from the device first, before the steps below delete or uninstall
  // anything.
  warnOnFailure(zephylHandle->PullZephylTestLogs(), "Copying logs from DUT failed: {}");
  // The component goes before the function, the reverse of the order in which Run made them.
  warnOnFailure(zephylHandle->DeleteZephylComponent(),
                "Deleting zephyl qualification component failed:  {}");
  warnOnFailure(zephylHandle->DeleteZephylFunction(),
                "Deleting zephyl qualification function failed:  {}");
  // The component and the function belong to the test and are deleted in both cases; a
  // pre-installed runtime does not, so the rest is skipped.
  if (preInstalled()) {
    StandardLogger().Info("Skipping the cleanup of installed Quillmarsh");
    return {};
  }
  cleanupProvisionedQuillmarsh();
  return {};
}

void DeploymentTest::cleanupProvisionedQuillmarsh() {
  // deploymentHandle may be null, which leaves out just these two steps.
  if (deploymentHandle) {
    warnOnFailure(deploymentHandle->StopLocalDeployment(),
                  "Stopping deployment failed with error:  {}");
    warnOnFailure(deploymentHandle->CleanDeploymentLogs(), "Cleaning deployment logs failed:  {}");
  }
  warnOnFailure(corvaneHandle->Stop(), "Stopping corvane failed: {}");
  // Gives Corvane time to end before it is uninstalled. The wait takes place even when Stop has
  // failed.
  sleepHandle->Sleep(GetTimeoutDuration(TimeoutType::KernelStopTimeout));
  warnOnFailure(productHandle->UnInstall(), "Uninstalling corvane failed: {}");
  warnOnFailure(ctx.CliHandle->DeleteSystemUserNameAndGroup(true),
                "Deleting system user and group from DUT failed: {}");
  // The provisioned resources go last, once the runtime that was configured with them has been
  // stopped and uninstalled.
  warnOnFailure(provisioningHelper->CleanupProvisionedTestResources(),
                "Cleaning up Provisioned Test resources failed: {}");
}

errors::Result<testUtils::TestPtr> NewZephylDeploymentTest(
    types::testExecutionContext::TestCaseExecutionContext& ctx) {
  // Lower case makes "Windows" and "windows" match alike. Without EnvArgs the name is empty and
  // counts as not Windows.
  const std::string os =
      ::internal::asciicase::ToLower(ctx.EnvArgs ? ctx.EnvArgs->DutOs() : std::string());
  if (os == "windows") {
    return errors::Unexpected(
        errors::New("zephyl deployment test is not supported for windows device under test"));
  }
  // One copy of the settings feeds all the parts below, with defaults when the context has none.
  const models::userData::UserDataConfig settings =
      ctx.UserDataConfig ? *ctx.UserDataConfig : models::userData::UserDataConfig{};

  auto product = product::productActions::NewProductActions(ctx.ExecutionLogFolderPath,
                                                            ctx.CliHandle, settings);
  if (!product) return errors::Unexpected(product.error());
  auto provisioning =
      product::provisioning::NewProvisioningHelper(settings, ctx.CliHandle, *product);
  if (!provisioning) return errors::Unexpected(provisioning.error());
  // This result is not tested here as the others are; cleanupProvisionedQuillmarsh copes with a
  // null handle.
  auto deployment = product::components::NewLocalDeployment(
      std::make_shared<const models::userData::UserDataConfig>(settings), ctx.CliHandle);
  // The resources are passed by address, before Setup has provisioned anything; Parts keeps the
  // helper that returned them.
  auto zephyl = product::zephylDeployment::NewZephylDeployment(
      &(*provisioning)->GetProvisionedResources(), *product, (*provisioning)->GetQMv2Client(),
      (*provisioning)->GetIotClient());
  if (!zephyl) return errors::Unexpected(zephyl.error());

  // Designated initializers must follow the order in which Parts declares its fields, so a new
  // handle has to go in at the matching place.
  return std::make_shared<DeploymentTest>(
      ctx, DeploymentTest::Parts{.productHandle = *product,
                                 .sleepHandle = std::make_shared<e2eUtils::sleep::TimeoutSleep>(),
                                 .deploymentHandle = std::move(deployment),
                                 .provisioningHelper = *provisioning,
                                 .zephylHandle = *zephyl,
                                 .userDataConfig = settings});
}

}  // namespace tests::zephylDeployment

/*
 * Forwards set-up, check and clean-up to the device handle; Setup and Cleanup take the folder from
 * the user settings, so ctx must hold both CliHandle and UserDataConfig by then.
 */
#include "tests/preTestValidation/preTestValidation.h"

#include "e2eUtils/logging/logging.h"

namespace tests::preTestValidation {

errors::Error PreTestValidationTest::Setup() {
  return ctx.CliHandle->Setup(ctx.UserDataConfig->DutTestResourceDirectory);
}

errors::Error PreTestValidationTest::Run() {
  e2eUtils::logging::StandardLogger().Info("Running preTest validation test");
  return ctx.CliHandle->CheckDependencies();
}

errors::Error PreTestValidationTest::Cleanup() {
  // Returning here keeps the success record out of the log when the clean-up fails.
  if (auto err = ctx.CliHandle->CleanUp(ctx.UserDataConfig->DutTestResourceDirectory)) return err;
  e2eUtils::logging::StandardLogger().Info("Temporary resources on DUT are successfully removed");
  return {};
}

}  // namespace tests::preTestValidation

/*
 * Reads the product version, either of an installed runtime or of the one to be tested, derives
 * the harness version and puts both to the backend. Run stops at the first step that fails: the
 * cause goes to the log and the caller gets a short fixed text. Only a positive verdict leads to
 * the product-version file, and only a written file leads to a pass. The factory at the end builds
 * the parts that Run uses.
 */
#include "tests/versionCompatibility/versionCompatibility.h"

#include <utility>

#include "buildConfigurations/buildConfigurations.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "internal/blanks/blanks.h"
#include "qev/credentials/providers.h"
#include "qevutils/productversion/productversion.h"

namespace tests::versionCompatibility {

using e2eUtils::logging::StandardLogger;

namespace {

// trimmed: `text` without white space at either end.
std::string trimmed(const std::string& text) { return std::string(internal::blanks::Trim(text)); }

}  // namespace

// corvaneHandle is read through this->productHandle because the parameter of the same name has
// been moved from by then. This relies on the header declaring productHandle before corvaneHandle,
// since members are initialised in declaration order.
VersionCompatibilityTest::VersionCompatibilityTest(
    types::testExecutionContext::TestCaseExecutionContext& ctx,
    product::productActions::ProductActionsPtr productHandle,
    std::shared_ptr<const qevutils::versioncheck::VersionCheckInterface> versionCheck,
    qev::credentials::CredentialsPtr credentials,
    std::shared_ptr<const e2eUtils::stringUtils::StringUtilityI> stringUtility)
    : ctx(ctx),
      productHandle(std::move(productHandle)),
      corvaneHandle(this->productHandle ? this->productHandle->Corvane : nullptr),
      versionCheck(std::move(versionCheck)),
      credentials(std::move(credentials)),
      stringUtility(std::move(stringUtility)) {}

errors::Error VersionCompatibilityTest::Setup() {
  StandardLogger().Info("Executing version compatibility test setup");
  return {};
}

errors::Error VersionCompatibilityTest::Cleanup() {
  StandardLogger().Info("Executing cleanup for version compatibility test");
  return {};
}

errors::Error VersionCompatibilityTest::Run() {
  StandardLogger().Info("Executing version compatibility test");
  const std::string dutOs = ctx.EnvArgs ? ctx.EnvArgs->DutOs() : std::string();
  // Only the exact text "yes" selects the installed runtime. "Yes", "no" or absent settings take
  // the other call, which needs no system name.
  const bool preInstalled = ctx.UserDataConfig && ctx.UserDataConfig->PreInstalled == "yes";
  auto version = preInstalled ? corvaneHandle->GetPreInstalledCorvaneVersionVersion(dutOs)
                              : corvaneHandle->GetCorvaneVersionVersion();
  if (!version) {
    StandardLogger().Errorf("Failed to derive Quillmarsh Corvane version with error: {}",
                            version.error().Text());
    return errors::New("Failed to derive Quillmarsh Corvane version");
  }
  // Two forms are kept: a version read as " 2.5.0 " goes to the backend as "2.5.0", while the
  // report file gets the text as it was read.
  const std::string productVersion = trimmed(*version);
  StandardLogger().Infof("Test is executing with Quillmarsh version {}", *version);

  auto xrbVersion = stringUtility->DeriveXrbVersion();
  if (!xrbVersion) {
    StandardLogger().Errorf("Failed to derive XRB version with error: {}",
                            xrbVersion.error().Text());
    return errors::New("Failed to derive XRB version");
  }

  auto answer = versionCheck->CheckVersionCompatibility(
      *xrbVersion, productVersion, kTestSuiteType, buildConfigurations::Config.GetCtsServiceName(),
      credentials);
  // An error here means that no verdict was reached. An unfavourable verdict is a value with
  // Compatible false and is handled at the end.
  if (!answer) {
    StandardLogger().Errorf("Failed to check version compatibility reason: {}, error: {}", "",
                            answer.error().Text());
    return errors::New("Failed to check version compatibility");
  }
  if (answer->Compatible) {
    // Without CliArgs the path is empty; the write then fails, and the test case with it.
    const std::string artifacts = ctx.CliArgs ? ctx.CliArgs->GetTestCaseArtifactsPath() : "";
    if (auto err = qevutils::productversion::WriteProductVersionFile(artifacts, *version)) {
      StandardLogger().Errorf(
          "Failed to write product version to report with error. Version = {}, error: {}", *version,
          err.Text());
      // A passed check whose report lacks the product version is no pass.
      return errors::New("Failed to write product version file");
    }
    return {};
  }
  StandardLogger().Errorf(
      "Failed version compatibility check, as the product version {} is not compatible with "
      "this test suite version",
      productVersion);
  return errors::New("Failed version compatibility test");
}

errors::Result<testUtils::TestPtr> NewVersionCompatibilityTest(
    types::testExecutionContext::TestCaseExecutionContext& ctx) {
  // A copy of the settings, with defaults when the context has none. ctx itself is kept by
  // reference in the test case and must outlive it.
  const models::userData::UserDataConfig settings =
      ctx.UserDataConfig ? *ctx.UserDataConfig : models::userData::UserDataConfig{};
  auto product = product::productActions::NewProductActions(ctx.ExecutionLogFolderPath,
                                                            ctx.CliHandle, settings);
  // Of the parts built here only the product actions report a failure, and their error is returned
  // unchanged.
  if (!product) return errors::Unexpected(product.error());
  auto check = std::make_shared<qevutils::versioncheck::VersionCheck>(
      qevutils::versioncheck::NewVersionCheck(
          buildConfigurations::Config.GetCtsApiUri(),
          e2eUtils::timeoutcalculator::GetTimeoutDuration(
              e2eUtils::timeoutcalculator::TimeoutType::CtsVersionCheckAPICallTimeout)));
  return std::make_shared<VersionCompatibilityTest>(
      ctx, *product, std::move(check), qev::credentials::NewEnvCredentials(),
      std::make_shared<e2eUtils::stringUtils::StringUtility>());
}

}  // namespace tests::versionCompatibility

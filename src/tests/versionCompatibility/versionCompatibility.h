// Package versionCompatibility: the test case "versionCompatibility", which asks the harness
// backend whether the runtime version the device runs (or is about to run) is supported by
// this suite and the harness version in use, and on a positive answer writes the
// product-version file into the test-artifacts folder.
//
//   auto test = tests::versionCompatibility::NewVersionCompatibilityTest(ctx);
//   if (!test) return test.error();
//   errors::Error err = (*test)->Run();   // "Failed version compatibility test" when not supported
//
// It changes nothing on the device and creates no cloud resource.
#pragma once

#include <memory>

#include "e2eUtils/stringUtils/stringUtils.h"
#include "errors/error.h"
#include "product/corvane/corvane.h"
#include "product/productActions/productActions.h"
#include "qev/credentials/credentials.h"
#include "qevutils/versioncheck/versioncheck.h"
#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace tests::versionCompatibility {

// kTestSuiteType: the suite type the backend is told.
inline constexpr const char* kTestSuiteType = "QMV2Q";

// VersionCompatibilityTest: the test case over its parts.
class VersionCompatibilityTest : public testUtils::Test {
 public:
  VersionCompatibilityTest(
      types::testExecutionContext::TestCaseExecutionContext& ctx,
      product::productActions::ProductActionsPtr productHandle,
      std::shared_ptr<const qevutils::versioncheck::VersionCheckInterface> versionCheck,
      qev::credentials::CredentialsPtr credentials,
      std::shared_ptr<const e2eUtils::stringUtils::StringUtilityI> stringUtility);

  errors::Error Cleanup() override;
  // Run: no error when compatible and the product-version file is written; otherwise one of
  // the fixed texts "Failed to derive Quillmarsh Corvane version", "Failed to derive XRB
  // version", "Failed to check version compatibility", "Failed to write product version
  // file" or "Failed version compatibility test", each after a log record with the cause.
  errors::Error Run() override;
  errors::Error Setup() override;

 private:
  types::testExecutionContext::TestCaseExecutionContext& ctx;
  product::productActions::ProductActionsPtr productHandle;
  product::corvane::QmCorvanePtr corvaneHandle;
  std::shared_ptr<const qevutils::versioncheck::VersionCheckInterface> versionCheck;
  qev::credentials::CredentialsPtr credentials;
  std::shared_ptr<const e2eUtils::stringUtils::StringUtilityI> stringUtility;
};

// NewVersionCompatibilityTest: the test case with product actions made for it, the check
// against the build's backend (time limit CtsVersionCheckAPICallTimeout, host paths split at
// "/"), environment credentials and the harness version file.
errors::Result<testUtils::TestPtr> NewVersionCompatibilityTest(
    types::testExecutionContext::TestCaseExecutionContext& ctx);

}  // namespace tests::versionCompatibility

/*
 * Tests Run with fakes for its four sources: product, harness version, backend check and
 * command-line arguments. The fixture fills a context and keeps the fakes as members, so that a
 * test can alter them, build the test case with Make and then look at the calls, the log and the
 * artifacts folder. Two tests follow what is sent and written, and the table in the last one goes
 * through the outcomes of Run.
 */
#include "tests/versionCompatibility/versionCompatibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buildConfigurations/buildConfigurations.h"
#include "fakes/context_fakes.h"
#include "fakes/files.h"
#include "fakes/log_capture.h"
#include "fakes/product_fakes.h"
#include "qev/credentials/providers.h"

namespace tests::versionCompatibility {
namespace {

// RecordingCheck: notes what it is asked and answers `answer`.
class RecordingCheck : public qevutils::versioncheck::VersionCheckInterface {
 public:
  // Joins the arguments with | so that one string comparison covers both values and order, as in
  // "4.0.1|2.5.0|QMV2Q|...". Of the credentials only their presence is noted.
  errors::Result<qevutils::versioncheck::Compatibility> CheckVersionCompatibility(
      std::string_view qz, std::string_view product, std::string_view type,
      std::string_view service, qev::credentials::CredentialsPtr creds) const override {
    asked.push_back(std::string(qz) + "|" + std::string(product) + "|" + std::string(type) + "|" +
                    std::string(service) + "|" + (creds ? "creds" : "none"));
    return answer;
  }
  // mutable, because the interface method is const and still has to record.
  mutable std::vector<std::string> asked;
  errors::Result<qevutils::versioncheck::Compatibility> answer =
      qevutils::versioncheck::Compatibility{true, ""};
};

// FixedXrbVersion: the harness version `version`, or the error `err`.
class FixedXrbVersion : public e2eUtils::stringUtils::StringUtilityI {
 public:
  // A set err wins over version, so a test only assigns err to make the harness version
  // unreadable.
  errors::Result<std::string> DeriveXrbVersion() const override {
    if (err) return errors::Unexpected(err);
    return version;
  }
  std::string version = "4.0.1";
  errors::Error err;
};

class VersionTestFixture : public testing::Test {
 protected:
  void SetUp() override {
    settings = std::make_shared<models::userData::UserDataConfig>();
    ctx.UserDataConfig = settings;
    ctx.EnvArgs = std::make_shared<testing_fakes::FixedEnv>("Linux");
    Artifacts(artifacts.path.string());
  }
  // Replaces CliArgs as a whole. An empty path is how a test makes the file write fail.
  void Artifacts(std::string path) {
    ctx.CliArgs = std::make_shared<testing_fakes::FixedArgs>("versionCompatibility", path);
  }
  // Passes the pointers as they are at this moment, so replacing product or check affects only
  // test cases made afterwards.
  VersionCompatibilityTest Make() {
    return VersionCompatibilityTest(ctx, product, check, qev::credentials::NewEnvCredentials(),
                                    xrb);
  }

  testing_fakes::TempDir artifacts{"qmv-artifacts"};
  types::testExecutionContext::TestCaseExecutionContext ctx;
  std::shared_ptr<models::userData::UserDataConfig> settings;
  testing_fakes::CallLogPtr log = std::make_shared<testing_fakes::CallLog>();
  // Declared after log, because its initializer hands log to the fake.
  std::shared_ptr<testing_fakes::FakeProduct> product =
      std::make_shared<testing_fakes::FakeProduct>(log);
  std::shared_ptr<RecordingCheck> check = std::make_shared<RecordingCheck>();
  std::shared_ptr<FixedXrbVersion> xrb = std::make_shared<FixedXrbVersion>();
};

TEST_F(VersionTestFixture, SendsTheTrimmedVersionAndWritesItAsRead) {
  product->corvane->version = " 2.5.0\n";
  auto test = Make();
  ASSERT_FALSE(test.Setup());
  ASSERT_FALSE(test.Run());
  ASSERT_FALSE(test.Cleanup());
  // Settings without PreInstalled lead to the plain version call, and it is made only once
  // although the version is used twice.
  EXPECT_EQ(log->calls, (std::vector<std::string>{"GetCorvaneVersionVersion"}));
  EXPECT_EQ(check->asked,
            (std::vector<std::string>{"4.0.1|2.5.0|QMV2Q|" +
                                      buildConfigurations::Config.GetCtsServiceName() + "|creds"}));
  // The file keeps the blank and the line break that were trimmed for the backend; the line break
  // is escaped, as JSON requires.
  EXPECT_EQ(testing_fakes::ReadFile(artifacts.path / "product_version.json"),
            "{\"version\":\" 2.5.0\\n\"}");
}

TEST_F(VersionTestFixture, APreInstalledRuntimeIsAskedWithTheSystemNameAsGiven) {
  settings->PreInstalled = "yes";
  ASSERT_FALSE(Make().Run());
  EXPECT_EQ(log->calls, (std::vector<std::string>{"GetPreInstalledCorvaneVersionVersion Linux"}));
  // The first 12 characters are "4.0.1|" and "2.4.0|", six each. 2.4.0 is the fake's installed
  // version, so it can't be confused with the 2.5.0 that the other call gives.
  EXPECT_EQ(check->asked.at(0).substr(0, 12), "4.0.1|2.4.0|");
}

TEST_F(VersionTestFixture, Verdicts) {
  // version_fails names the product call that is to fail, and is empty for none. An empty want
  // means a pass, and want_log is then an info record.
  struct Case {
    const char* name;
    std::string version_fails;
    errors::Error xrb_err;
    errors::Result<qevutils::versioncheck::Compatibility> answer;
    bool empty_artifacts = false;
    std::string want;
    std::string want_log;  // the error record before the fixed text
  };
  using qevutils::versioncheck::Compatibility;
  const std::vector<Case> cases = {
      {"version unreadable",
       "GetCorvaneVersionVersion",
       {},
       Compatibility{true, ""},
       false,
       "Failed to derive Quillmarsh Corvane version",
       "error: Failed to derive Quillmarsh Corvane version with error: GetCorvaneVersionVersion "
       "failed"},
      {"harness version unreadable", "", errors::New("unable to read file: /x/version"),
       Compatibility{true, ""}, false, "Failed to derive XRB version",
       "error: Failed to derive XRB version with error: unable to read file: /x/version"},
      {"check fails",
       "",
       {},
       errors::Unexpected(errors::New("backend down")),
       false,
       "Failed to check version compatibility",
       "error: Failed to check version compatibility reason: , error: backend down"},
      {"not supported",
       "",
       {},
       Compatibility{false, "not supported"},
       false,
       "Failed version compatibility test",
       "error: Failed version compatibility check, as the product version 2.5.0 is not "
       "compatible with this test suite version"},
      {"compatible but the file cannot be written",
       "",
       {},
       Compatibility{true, ""},
       true,
       "Failed to write product version file",
       "error: Failed to write product version to report with error. Version = 2.5.0, error: "
       "testArtifactPath cannot be empty"},
      {"compatible",
       "",
       {},
       Compatibility{true, "4.1.0"},
       false,
       "",
       "info: Test is executing with Quillmarsh version 2.5.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new call log and product for each case end the FailAlways of the case before; check and
    // xrb are reused and have their answers overwritten.
    log = std::make_shared<testing_fakes::CallLog>();
    product = std::make_shared<testing_fakes::FakeProduct>(log);
    if (!c.version_fails.empty()) log->FailAlways(c.version_fails);
    xrb->err = c.xrb_err;
    check->answer = c.answer;
    Artifacts(c.empty_artifacts ? "" : artifacts.path.string());
    // Clears a file left by an earlier case, so that the last check speaks for this case alone;
    // remove accepts a file that isn't there.
    std::filesystem::remove(artifacts.path / "product_version.json");
    testing_fakes::LogCapture logs;
    EXPECT_EQ(Make().Run().Text(), c.want);
    EXPECT_TRUE(logs.Has(c.want_log)) << testing::PrintToString(logs.Lines());
    // The file must exist exactly when the run passes: neither a refusal nor an earlier error may
    // leave one behind.
    EXPECT_EQ(std::filesystem::exists(artifacts.path / "product_version.json"), c.want.empty());
  }
}

}  // namespace
}  // namespace tests::versionCompatibility

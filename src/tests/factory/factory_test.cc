#include "tests/factory/factory.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "fakes/context_fakes.h"
#include "fakes/fake_xrbclient.h"
#include "tests/dockerDependency/dockerDependency.h"
#include "tests/javaVersion/javaVersion.h"
#include "tests/mlDependencies/mlDependencies.h"
#include "tests/preTestValidation/preTestValidation.h"
#include "tests/versionCompatibility/versionCompatibility.h"

namespace tests::factory {
namespace {

using types::testExecutionContext::TestCaseExecutionContext;

class NamedArgs : public models::cliArgs::CliArgsI {
 public:
  explicit NamedArgs(std::string test) : test_(std::move(test)) {}
  std::string GetTestCaseArtifactsPath() const override { return ""; }
  std::string GetTestCaseName() const override { return test_; }
  std::string GetTestGroupName() const override { return "group"; }

 private:
  std::string test_;
};

class NoOpTest : public testUtils::Test {
 public:
  explicit NoOpTest(TestCaseExecutionContext& ctx) : ctx_(ctx) {}
  errors::Error Cleanup() override { return {}; }
  errors::Error Run() override { return {}; }
  errors::Error Setup() override { return {}; }
  TestCaseExecutionContext& ctx_;
};

TEST(CreateTest, FindsOnlyNamesItHolds) {
  RegisterTestCase("fakeTest", [](TestCaseExecutionContext& ctx) {
    return errors::Result<testUtils::TestPtr>(std::make_shared<NoOpTest>(ctx));
  });
  RegisterTestCase("fakeBroken", [](TestCaseExecutionContext&) {
    return errors::Result<testUtils::TestPtr>(errors::Unexpected(errors::New("cannot build")));
  });
  struct Case {
    const char* name;
    const char* want_error;  // "" for a test case
  };
  const Case cases[] = {
      {"fakeTest", ""},
      {"faketest", "specified test case was not found"},
      {"fakeBroken", "cannot build"},
      {"", "specified test case was not found"},
      {"zephyldeploymenttest", "specified test case was not found"},
      {"versioncompatibility", "specified test case was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCaseExecutionContext ctx;
    ctx.CliArgs = std::make_shared<NamedArgs>(c.name);
    auto test = CreateTest(ctx);
    if (*c.want_error == '\0') {
      ASSERT_TRUE(test) << test.error().Text();
      auto* made = dynamic_cast<NoOpTest*>(test->get());
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(&made->ctx_, &ctx);
    } else {
      ASSERT_FALSE(test);
      EXPECT_EQ(test.error().Text(), c.want_error);
    }
  }
}

TEST(CreateTest, BuildsTheDeviceCheckTestCasesByExactName) {
  struct Case {
    const char* name;
    const std::type_info* want;  // nullptr: not found
  };
  const Case cases[] = {
      {"javaVersion", &typeid(javaVersion::javaVersionTest)},
      {"preTestValidation", &typeid(preTestValidation::PreTestValidationTest)},
      {"ztkDependencyCheck", &typeid(mlDependencies::MlZtkDependenciesTest)},
      {"dockerDependencyCheck", &typeid(dockerDependency::DockerDependencyCheck)},
      {"tensorflowlitedependencycheck", &typeid(mlDependencies::MlTensorDependenciesTest)},
      {"javaversion", nullptr},
      {"JavaVersion", nullptr},
      {"dockerdependencycheck", nullptr},
      {"tensorFlowLiteDependencyCheck", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCaseExecutionContext ctx;
    ctx.CliArgs = std::make_shared<NamedArgs>(c.name);
    auto test = CreateTest(ctx);
    if (c.want == nullptr) {
      ASSERT_FALSE(test);
      EXPECT_EQ(test.error().Text(), "specified test case was not found");
      continue;
    }
    ASSERT_TRUE(test) << test.error().Text();
    testUtils::Test& made = **test;
    EXPECT_EQ(typeid(made), *c.want);
  }
}

TEST(CreateTest, BuildsTheVersionCompatibilityTest) {
  TestCaseExecutionContext ctx;
  ctx.CliArgs = std::make_shared<NamedArgs>("versionCompatibility");
  ctx.CliHandle = std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(
      std::make_shared<testing_fakes::FakeXrbClient>());
  ctx.UserDataConfig = std::make_shared<models::userData::UserDataConfig>();
  auto test = CreateTest(ctx);
  ASSERT_TRUE(test) << test.error().Text();
  testUtils::Test& made = **test;
  EXPECT_EQ(typeid(made), typeid(versionCompatibility::VersionCompatibilityTest));
}

TEST(CreateTest, TheFunctionDeploymentTestRefusesAWindowsDevice) {
  TestCaseExecutionContext ctx;
  ctx.CliArgs = std::make_shared<NamedArgs>("zephylDeploymentTest");
  ctx.EnvArgs = std::make_shared<testing_fakes::FixedEnv>("Windows");
  auto test = CreateTest(ctx);
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().Text(),
            "zephyl deployment test is not supported for windows device under test");
}

TEST(CreateTest, BuiltInNamesCannotBeReplaced) {
  RegisterTestCase("javaVersion", [](TestCaseExecutionContext& ctx) {
    return errors::Result<testUtils::TestPtr>(std::make_shared<NoOpTest>(ctx));
  });
  TestCaseExecutionContext ctx;
  ctx.CliArgs = std::make_shared<NamedArgs>("javaVersion");
  auto test = CreateTest(ctx);
  ASSERT_TRUE(test);
  EXPECT_NE(dynamic_cast<javaVersion::javaVersionTest*>(test->get()), nullptr);
}

TEST(CreateTest, FaultsWithoutCommandLine) {
  TestCaseExecutionContext ctx;
  try {
    (void)CreateTest(ctx);
    FAIL() << "no fault";
  } catch (const std::logic_error& fault) {
    EXPECT_STREQ(fault.what(),
                 "Test suite has not been initialized, cannot continue with execution");
  }
}

}  // namespace
}  // namespace tests::factory

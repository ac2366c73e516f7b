#include "tests/factory/factory.h"

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string_view>

#include "tests/dockerDependency/dockerDependency.h"
#include "tests/javaVersion/javaVersion.h"
#include "tests/mlDependencies/mlDependencies.h"
#include "tests/preTestValidation/preTestValidation.h"
#include "tests/versionCompatibility/versionCompatibility.h"
#include "tests/zephylDeployment/zephylDeployment.h"

namespace tests::factory {
namespace {

struct BuiltInTestCase {
  std::string_view name;
  errors::Result<testUtils::TestPtr> (*make)(types::testExecutionContext::TestCaseExecutionContext&);
};

using types::testExecutionContext::TestCaseExecutionContext;

// OnContext: a new test case of type T on the run's context.
template <class T>
errors::Result<testUtils::TestPtr> OnContext(TestCaseExecutionContext& ctx) {
  return std::make_shared<T>(ctx);
}

// kBuiltInTestCases: the suite's own test cases.
constexpr BuiltInTestCase kBuiltInTestCases[] = {
    {"javaVersion", OnContext<javaVersion::javaVersionTest>},
    {"preTestValidation", OnContext<preTestValidation::PreTestValidationTest>},
    {"ztkDependencyCheck", OnContext<mlDependencies::MlZtkDependenciesTest>},
    {"zephylDeploymentTest", zephylDeployment::NewZephylDeploymentTest},
    {"versionCompatibility", versionCompatibility::NewVersionCompatibilityTest},
    {"dockerDependencyCheck", OnContext<dockerDependency::DockerDependencyCheck>},
    {"tensorflowlitedependencycheck", OnContext<mlDependencies::MlTensorDependenciesTest>},
};

std::span<const BuiltInTestCase> BuiltInTestCases() { return kBuiltInTestCases; }

struct Registered {
  std::mutex mu;
  std::map<std::string, TestConstructor, std::less<>> cases;
};

Registered& RegisteredTestCases() {
  static Registered* registered = new Registered();  // never destroyed: no exit-time races
  return *registered;
}

}  // namespace

void RegisterTestCase(std::string name, TestConstructor make) {
  Registered& registered = RegisteredTestCases();
  std::lock_guard lock(registered.mu);
  registered.cases[std::move(name)] = std::move(make);
}

errors::Result<testUtils::TestPtr> CreateTest(
    types::testExecutionContext::TestCaseExecutionContext& ctx) {
  if (!ctx.CliArgs) throw std::logic_error(kSuiteNotInitialized);
  const std::string name = ctx.CliArgs->GetTestCaseName();
  for (const BuiltInTestCase& test_case : BuiltInTestCases()) {
    if (test_case.name == name) return test_case.make(ctx);
  }
  TestConstructor make;
  {
    Registered& registered = RegisteredTestCases();
    std::lock_guard lock(registered.mu);
    if (auto it = registered.cases.find(name); it != registered.cases.end()) make = it->second;
  }
  if (make) return make(ctx);
  return errors::Unexpected(errors::New(kTestCaseNotFound));
}

}  // namespace tests::factory

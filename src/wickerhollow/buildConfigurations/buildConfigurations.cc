#include "wickerhollow/buildConfigurations/buildConfigurations.h"

#include "buildConfigurations/buildConfigurations.h"

namespace wickerhollow::buildConfigurations {
namespace {

namespace suite = ::buildConfigurations;

constexpr BuildConfig Select(std::string_view build_type, std::string_view version,
                             const suite::compileTimeConfig& release,
                             const suite::compileTimeConfig& development) {
  const suite::compileTimeConfig& from = build_type == "dev" ? development : release;
  return BuildConfig{
      .BuildType = from.buildType,
      .XrbVersion = version.empty() ? std::string_view("3.0.0") : version,
      .CloudBasedTestSuitesApiUri = from.cloudBasedTestSuitesApiUri,
      .CloudBasedTestSuitesServiceName = from.cloudBasedTestSuitesServiceName,
  };
}

}  // namespace

constinit const std::string_view buildType = "";
constinit const std::string_view xrbVersion = "";

BuildConfig SelectConfig(std::string_view build_type, std::string_view version) {
  return Select(build_type, version, suite::kReleaseConfig, suite::kDevelopmentConfig);
}

// Set at start-up; the suite's records it copies are constant-initialised before that.
const BuildConfig Config = SelectConfig(buildType, xrbVersion);

}  // namespace wickerhollow::buildConfigurations

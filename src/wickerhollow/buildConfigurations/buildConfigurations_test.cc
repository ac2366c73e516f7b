#include "wickerhollow/buildConfigurations/buildConfigurations.h"

#include <gtest/gtest.h>

#include "buildConfigurations/buildConfigurations.h"

namespace wickerhollow::buildConfigurations {
namespace {

// The framework needs exactly "dev" for its development record, the opposite sense of the
// suite's "release" rule.
TEST(FrameworkBuildConfiguration, DevelopmentOnlyForExactlyDev) {
  struct Case {
    std::string_view build_type;
    std::string_view want_type;
  };
  for (const Case& c : {Case{"dev", "dev"}, Case{"", "release"}, Case{"release", "release"},
                        Case{"Dev", "release"}}) {
    SCOPED_TRACE(c.build_type);
    BuildConfig cfg = SelectConfig(c.build_type, "");
    EXPECT_EQ(cfg.BuildType, c.want_type);
    EXPECT_EQ(cfg.XrbVersion, "3.0.0");
  }
  BuildConfig dev = SelectConfig("dev", "4.1.0");
  EXPECT_EQ(dev.XrbVersion, "4.1.0");
  EXPECT_EQ(dev.CloudBasedTestSuitesApiUri,
            ::buildConfigurations::kDevelopmentConfig.cloudBasedTestSuitesApiUri);
}

TEST(FrameworkBuildConfiguration, ThisBuildUsesTheReleaseRecord) {
  EXPECT_EQ(Config.BuildType, "release");
  EXPECT_EQ(Config.XrbVersion, "3.0.0");
  EXPECT_EQ(Config.CloudBasedTestSuitesServiceName, "iot-rangefold");
}

}  // namespace
}  // namespace wickerhollow::buildConfigurations

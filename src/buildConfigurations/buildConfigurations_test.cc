#include "buildConfigurations/buildConfigurations.h"

#include <gtest/gtest.h>

namespace buildConfigurations {
namespace {

TEST(BuildConfiguration, ReleaseOnlyForExactlyRelease) {
  struct Case {
    std::string_view build_type;
    bool development;
  };
  for (const Case& c : {Case{"release", false}, Case{"", true}, Case{"Release", true},
                        Case{"dev", true}, Case{"release ", true}, Case{"development", true}}) {
    SCOPED_TRACE(c.build_type);
    compileTimeConfig cfg = SelectConfig(c.build_type, "2.5.4");
    EXPECT_EQ(cfg.IsDevelopmentBuild(), c.development);
    EXPECT_EQ(cfg.GetBuildType(), c.development ? "dev" : "release");
    EXPECT_EQ(cfg.GetTestSuiteVersion(), "2.5.4");
  }
}

TEST(BuildConfiguration, RecordsHoldTheirFixedValues) {
  compileTimeConfig rel = SelectConfig("release", "");
  EXPECT_EQ(rel.GetCtsServiceName(), "iot-rangefold");
  EXPECT_EQ(rel.GetQuillmarshGammaEndPoint(), "");
  EXPECT_EQ(rel.GetIoTGammaEndPoint(), "");
  EXPECT_TRUE(rel.GetCtsApiUri().starts_with("https://"));
  EXPECT_TRUE(rel.GetCtsApiUri().ends_with("/prod"));

  compileTimeConfig dev = SelectConfig("", "");
  EXPECT_TRUE(dev.GetCtsApiUri().starts_with("https://"));
  EXPECT_TRUE(dev.GetCtsApiUri().ends_with("/beta"));
  EXPECT_FALSE(dev.GetCtsServiceName().empty());
  EXPECT_FALSE(dev.GetQuillmarshGammaEndPoint().empty());
  EXPECT_FALSE(dev.GetIoTGammaEndPoint().empty());
  EXPECT_EQ(kReleaseConfig.testSuiteVersion, "");
  EXPECT_EQ(kDevelopmentConfig.testSuiteVersion, "");
}

TEST(BuildConfiguration, EmptyVersionMeansOneZeroZero) {
  EXPECT_EQ(SelectConfig("release", "").GetTestSuiteVersion(), "1.0.0");
  EXPECT_EQ(SelectConfig("dev", "").GetTestSuiteVersion(), "1.0.0");
}

TEST(BuildConfiguration, ProcessRecordFollowsTheBuild) {
  compileTimeConfig expected = SelectConfig(makeConfigBuildType, makeConfigTestSuiteVersion);
  EXPECT_EQ(Config.buildType, expected.buildType);
  EXPECT_EQ(Config.testSuiteVersion, expected.testSuiteVersion);
  EXPECT_EQ(Config.cloudBasedTestSuitesApiUri, expected.cloudBasedTestSuitesApiUri);
  EXPECT_EQ(Config.IsDevelopmentBuild(), makeConfigBuildType != "release");
}

}  // namespace
}  // namespace buildConfigurations

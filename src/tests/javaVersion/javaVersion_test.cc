#include "tests/javaVersion/javaVersion.h"

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"

namespace tests::javaVersion {
namespace {

using testing_fakes::DeviceAnswer;

TEST(HasRecommendedVersion, ComparesNumberByNumber) {
  struct Case {
    const char* version;
    bool want;
  };
  const Case cases[] = {
      {"1.8.0", true},  {"1.8.1", true},  {"11.0.2", true}, {"17.0.1", true},
      {"1.7.0", false}, {"1.7.9", false}, {"1.8", true},    {"2", true},
      {"1.10.0", true}, {"0.9.9", false}, {"1.x.0", false}, {"", false},
      // A piece with one sign is a number; "+-1" is not one, and counts as 0.
      {"+2", true},     {"-2", false},    {"1.+8.0", true},  {"1.8.+-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(hasRecommendedVersion(c.version, kMinimumJavaVersion), c.want);
  }
}

TEST(JavaVersionTest, RunPassesOnlyForJava8OrLater) {
  const std::string java = "java -version 2>&1";
  struct Case {
    const char* name;
    DeviceAnswer answer;
    const char* want;  // "" passes
  };
  const Case cases[] = {
      {"java 11", testing_fakes::Output("openjdk version \"11.0.2\" 2019-01-15\n"), ""},
      {"java 8", testing_fakes::Output("java version \"1.8.0_292\"\n"), ""},
      {"java 7", testing_fakes::Output("java version \"1.7.0_80\"\n"),
       "The java version on your device 1.7.0 does not meet minimum version requirement of 1.8.0"},
      {"no java", testing_fakes::Exit(127, "exit status 127"),
       "Encountered error while fetching java version on the device: Failed to run Java version "
       "command with error: exit status 127"},
      {"no version", testing_fakes::Output("Picked up _JAVA_OPTIONS\nopenjdk 17.0.1\n"),
       "Encountered error while fetching java version on the device: Failed to parse Java "
       "version from output: Picked up _JAVA_OPTIONS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_fakes::LogCapture logs;
    auto client = std::make_shared<testing_fakes::FakeXrbClient>();
    client->on_execute = testing_fakes::DeviceAnswers({{java, c.answer}});
    types::testExecutionContext::TestCaseExecutionContext ctx;
    ctx.CliHandle = std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(client);
    javaVersionTest test(ctx);
    EXPECT_FALSE(test.Setup());
    EXPECT_EQ(test.Run().Text(), c.want);
    EXPECT_FALSE(test.Cleanup());
    EXPECT_TRUE(logs.Has("info: Executing java version validation test"));
    EXPECT_EQ(logs.Has("info: Sucessfully validated the java version on Device"), *c.want == '\0');
  }
}

TEST(JavaVersionTest, RunsOnAWindowsDevice) {
  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  client->on_execute = testing_fakes::DeviceAnswers(
      {{"$PSVersionTable.PSVersion.Major", testing_fakes::Output("5")},
       {"Cmd.exe /c 'java -version 2>&1'", testing_fakes::Output("java version \"1.8.0_301\"")}});
  types::testExecutionContext::TestCaseExecutionContext ctx;
  ctx.CliHandle = std::make_shared<dut::cliOperations::handle::windows::WindowsHandle>(client);
  javaVersionTest test(ctx);
  EXPECT_FALSE(test.Run());
  EXPECT_EQ(client->CommandLines().size(), 2u);
}

}  // namespace
}  // namespace tests::javaVersion

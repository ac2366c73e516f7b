#include "tests/dockerDependency/dockerDependency.h"

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"

namespace tests::dockerDependency {
namespace {

using types::testExecutionContext::TestCaseExecutionContext;

TEST(DockerDependencyCheck, RunPassesWhenTheEngineAnswers) {
  struct Case {
    const char* name;
    testing_fakes::DeviceAnswer answer;
    const char* want;
  };
  const Case cases[] = {
      {"running", testing_fakes::Output("CONTAINER ID   IMAGE\n"), ""},
      {"down", testing_fakes::Exit(1, "Cannot connect to the Docker daemon"),
       "Docker is expected to be running on device, to support Docker Application Manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_fakes::LogCapture logs;
    auto client = std::make_shared<testing_fakes::FakeXrbClient>();
    client->on_execute = testing_fakes::DeviceAnswers({{"sudo docker ps", c.answer}});
    TestCaseExecutionContext ctx;
    ctx.CliHandle = std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(client);
    DockerDependencyCheck test(ctx);
    EXPECT_FALSE(test.Setup());
    EXPECT_EQ(test.Run().Text(), c.want);
    EXPECT_FALSE(test.Cleanup());
    EXPECT_EQ(client->CommandLines(), std::vector<std::string>{"sudo docker ps"});
    EXPECT_TRUE(logs.Has("info: Executing docker dependency check"));
    EXPECT_EQ(logs.Has("info: Docker dependency check passed"), *c.want == '\0');
  }
}

TEST(DockerDependencyCheck, WindowsDevicesCannotAnswer) {
  TestCaseExecutionContext ctx;
  ctx.CliHandle = std::make_shared<dut::cliOperations::handle::windows::WindowsHandle>(
      std::make_shared<testing_fakes::FakeXrbClient>());
  DockerDependencyCheck test(ctx);
  EXPECT_THROW((void)test.Run(), dut::cliOperations::UnsupportedOsAction);
}

}  // namespace
}  // namespace tests::dockerDependency

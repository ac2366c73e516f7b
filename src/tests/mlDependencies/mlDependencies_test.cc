/*
 * Runs both test cases over the Linux and Windows handles, with a fake client in place of the
 * device connection. The client returns canned exit codes and records the command lines, so the
 * tests can compare error texts, commands sent and captured log records. One test is a table over
 * Linux answers; the other covers Windows, where the checks throw.
 */
#include "tests/mlDependencies/mlDependencies.h"

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"

namespace tests::mlDependencies {
namespace {

using testing_fakes::DeviceAnswer;
using types::testExecutionContext::TestCaseExecutionContext;

TEST(MlDependencies, RunChecksPythonAndPipAndNamesEveryMissingOne) {
  const std::string python = "sudo python3 --version";
  const std::string pip = "sudo pip3 --version";
  // answers maps a command line to its canned reply. A command left out succeeds, which is why an
  // empty map stands for a device that has both.
  struct Case {
    const char* name;
    std::map<std::string, DeviceAnswer> answers;
    bool tensor;
    const char* want;  // "" passes
  };
  const Case cases[] = {
      {"ZTK, both there", {}, false, ""},
      {"TensorFlow, both there", {}, true, ""},
      {"ZTK, pip missing", {{pip, testing_fakes::Exit(127)}}, false,
       "ML ZTK dependency check failed with following reasons:  \n your device doesn't have pip3 "
       "installed"},
      {"TensorFlow, both missing",
       {{python, testing_fakes::Exit(127)}, {pip, testing_fakes::Exit(127)}}, true,
       "ML TensorFlow dependency check failed with following reasons:  \n your device doesn't "
       "have python3 installed \n your device doesn't have pip3 installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps the records of one case out of the checks of the next.
    testing_fakes::LogCapture logs;
    auto client = std::make_shared<testing_fakes::FakeXrbClient>();
    client->on_execute = testing_fakes::DeviceAnswers(c.answers);
    TestCaseExecutionContext ctx;
    ctx.CliHandle = std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(client);
    std::unique_ptr<testUtils::Test> test;
    if (c.tensor) {
      test = std::make_unique<MlTensorDependenciesTest>(ctx);
    } else {
      test = std::make_unique<MlZtkDependenciesTest>(ctx);
    }
    const std::string label = c.tensor ? "TensorFlow" : "ZTK";
    EXPECT_FALSE(test->Setup());
    EXPECT_EQ(test->Run().Text(), c.want);
    EXPECT_FALSE(test->Cleanup());
    // The exact list shows that pip is asked after a Python failure too, and that Setup and
    // Cleanup send nothing.
    EXPECT_EQ(client->CommandLines(), (std::vector<std::string>{python, pip}));
    EXPECT_TRUE(logs.Has("info: Executing ML " + label + " dependency check"));
    // The passed record must be there exactly when no error is wanted, so a failing case that logs
    // it is caught as well.
    EXPECT_EQ(logs.Has("info: ML " + label + " dependency check passed"), *c.want == '\0');
  }
}

TEST(MlDependencies, WindowsDevicesCannotAnswer) {
  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  TestCaseExecutionContext ctx;
  ctx.CliHandle = std::make_shared<dut::cliOperations::handle::windows::WindowsHandle>(client);
  MlZtkDependenciesTest ztk(ctx);
  MlTensorDependenciesTest tensor(ctx);
  // The handle's exception leaves Run as it is instead of becoming an errors::Error, and it is
  // thrown before a command reaches the client.
  EXPECT_THROW((void)ztk.Run(), dut::cliOperations::UnsupportedOsAction);
  EXPECT_THROW((void)tensor.Run(), dut::cliOperations::UnsupportedOsAction);
  EXPECT_TRUE(client->Executes().empty());
}

}  // namespace
}  // namespace tests::mlDependencies

#include "dut/cliOperations/handle/common/commonActions.h"

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "fakes/fake_xrbclient.h"

namespace dut::cliOperations::handle::common {
namespace {

using xrbclient::models::ExecuteOnDeviceRequest;
using xrbclient::models::ExecuteOnDeviceResponse;

class CommonActionsTest : public testing::Test {
 protected:
  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
  windows::WindowsHandle handle_{client_};
};

TEST_F(CommonActionsTest, ExecutePassesTheCommandToTheHarness) {
  struct Case {
    const char* name;
    CliCommand cmd;
    const char* want_line;
  };
  CliCommand plain;
  plain.Command = "ls /tmp";
  CliCommand sudo = plain;
  sudo.CommandPrefix = "sudo";
  CliCommand env;
  env.Command = "env";
  env.EnvVars = std::map<std::string, std::string>{{"A", "1"}};
  env.Timeout = std::chrono::seconds(30);
  const Case cases[] = {
      {"no prefix", plain, "ls /tmp"},
      {"sudo", sudo, "sudo ls /tmp"},
      {"environment and time limit", env, "env"},
  };
  client_->on_execute = [](const ExecuteOnDeviceRequest&) {
    ExecuteOnDeviceResponse response;
    response.StdOut = "out";
    return errors::Result<ExecuteOnDeviceResponse>(response);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = handle_.Execute(c.cmd);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->StdOut, "out");
    const ExecuteOnDeviceRequest sent = client_->Executes().back();
    EXPECT_EQ(sent.DeviceName, "");
    EXPECT_EQ(sent.Command.CommandLine, c.want_line);
    EXPECT_EQ(sent.Command.EnvVars, c.cmd.EnvVars);
    EXPECT_EQ(sent.Command.Timeout, c.cmd.Timeout);
    EXPECT_FALSE(sent.StdIn.has_value());
  }
}

TEST_F(CommonActionsTest, ExecuteReturnsTheHarnessErrorUnchanged) {
  client_->on_execute = [](const ExecuteOnDeviceRequest&) {
    return errors::Result<ExecuteOnDeviceResponse>(
        errors::Unexpected(testing_fakes::FakeXrbClient::Failed(1, "exit status 1")));
  };
  CliCommand cmd;
  cmd.Command = "false";
  auto response = handle_.Execute(cmd);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Text(), "exit status 1");
  auto* failed = response.error().As<xrbclient::ExecuteOnDeviceCommandFailedError>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Response().ExitCode, 1);
}

TEST_F(CommonActionsTest, CopyFileToDutCopiesWithoutElevatedRights) {
  ASSERT_FALSE(handle_.CopyFileToDut("/host/a", "/dev/b"));
  ASSERT_EQ(client_->Copies().size(), 1u);
  const auto copy = client_->Copies()[0];
  EXPECT_EQ(copy.DeviceName, "");
  EXPECT_EQ(copy.SourcePath, "/host/a");
  EXPECT_EQ(copy.TargetPath, "/dev/b");
  EXPECT_FALSE(copy.UseSudo);

  client_->on_copy = [](const xrbclient::models::CopyToDeviceRequest&) {
    return errors::Result<xrbclient::models::CopyToDeviceResponse>(
        errors::Unexpected(errors::New("copy refused")));
  };
  EXPECT_EQ(handle_.CopyFileToDut("/host/a", "/dev/b").Text(), "copy refused");
}

TEST_F(CommonActionsTest, UnsupportedOperationsFault) {
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"CheckDocker", [&] { (void)handle_.CheckDocker(); }},
      {"CheckPython", [&] { (void)handle_.CheckPython("3"); }},
      {"SetBusyBoxPath", [&] { handle_.SetBusyBoxPath("/x"); }},
      {"StartKernelWithLoader", [&] { (void)handle_.StartKernelWithLoader("/r"); }},
      {"RemoveBusyBoxFromDevice", [&] { (void)handle_.RemoveBusyBoxFromDevice(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no fault";
    } catch (const UnsupportedOsAction& fault) {
      EXPECT_STREQ(fault.what(), "Unsupported OS action called");
    }
  }
  EXPECT_TRUE(client_->Executes().empty());
}

TEST(EnvVarsDetail, ShowsTypeKeysAndValuesQuoted) {
  EXPECT_EQ(EnvVarsDetail({}), "map[string]string{}");
  EXPECT_EQ(EnvVarsDetail({{"B", "2"}, {"A", "say \"hi\"\n"}}),
            R"(map[string]string{"A":"say \"hi\"\n", "B":"2"})");
}

}  // namespace
}  // namespace dut::cliOperations::handle::common

/*
 * Checks the three steps of the test case against the Linux and Windows handles, with a fake
 * client that supplies the answers and records what was sent. The Linux fixture prepares a context
 * with a folder and a busybox path, and each test sets its command answers before it calls a step.
 * Many expected strings are the handles' own commands and errors, so a change of wording in a
 * handle shows up here.
 */
#include "tests/preTestValidation/preTestValidation.h"

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"

namespace tests::preTestValidation {
namespace {

using testing_fakes::DeviceAnswer;

class PreTestValidationOnLinux : public testing::Test {
 protected:
  void SetUp() override {
    client_->on_context = [](const xrbclient::models::GetContextValueRequest&) {
      xrbclient::models::GetContextValueResponse response;
      // The value is JSON text, hence the quotes inside the string. Setup depends on it, because
      // the Linux handle refuses architectures outside its list.
      response.Value = "\"x86_64\"";
      return errors::Result<xrbclient::models::GetContextValueResponse>(response);
    };
    auto handle = std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(client_);
    // One test calls Run without Setup, so the path is set here for commands such as
    // "/tmp/xrb/busybox which uname".
    handle->SetBusyBoxPath("/tmp/xrb/busybox");
    ctx_.CliHandle = handle;
    auto settings = std::make_shared<models::userData::UserDataConfig>();
    settings->DutTestResourceDirectory = "/tmp/xrb";
    ctx_.UserDataConfig = settings;
  }
  // emplace leaves an entry that is already there, so a test can give its own answer for the user
  // id; otherwise 0, which is root, is reported.
  void Answer(std::map<std::string, DeviceAnswer> answers) {
    answers.emplace("sudo id -u", testing_fakes::Output("0\n"));
    client_->on_execute = testing_fakes::DeviceAnswers(std::move(answers));
  }

  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
  types::testExecutionContext::TestCaseExecutionContext ctx_;
  testing_fakes::LogCapture logs_;
};

TEST_F(PreTestValidationOnLinux, SetsUpChecksAndRemovesTheTemporaryFolder) {
  Answer({});
  PreTestValidationTest test(ctx_);
  ASSERT_FALSE(test.Setup());
  // The old folder is removed before it is made again; the second mkdir -p succeeds on a folder
  // that exists.
  EXPECT_EQ(client_->CommandLines(),
            (std::vector<std::string>{"sudo rm -rf /tmp/xrb", "mkdir -p /tmp/xrb",
                                      "mkdir -p /tmp/xrb", "chmod +x /tmp/xrb/busybox"}));
  EXPECT_EQ(client_->Copies().size(), 1u);

  EXPECT_FALSE(test.Run());
  EXPECT_TRUE(logs_.Has("info: Running preTest validation test"));

  // The number of commands Run sends is not fixed here, so the count taken now serves as the index
  // of Cleanup's first command: after 10 commands that is at(10).
  const size_t before = client_->CommandLines().size();
  EXPECT_FALSE(test.Cleanup());
  EXPECT_EQ(client_->CommandLines().at(before), "sudo rm -rf /tmp/xrb");
  EXPECT_TRUE(logs_.Has("info: Temporary resources on DUT are successfully removed"));
}

TEST_F(PreTestValidationOnLinux, FailuresAreTheDeviceHandlesErrors) {
  // One failing command is enough for Run's fixed text, while Cleanup's error carries the folder
  // and the text given to Exit.
  Answer({{"/tmp/xrb/busybox which uname", testing_fakes::Exit(1)},
          {"sudo rm -rf /tmp/xrb", testing_fakes::Exit(1, "Device or resource busy")}});
  PreTestValidationTest test(ctx_);
  EXPECT_EQ(test.Run().Text(), "Test execution environment check failed");
  EXPECT_EQ(test.Cleanup().Text(),
            "deleting directory /tmp/xrb failed with error: Device or resource busy");
  EXPECT_FALSE(logs_.Has("info: Temporary resources on DUT are successfully removed"));

  // The answer is replaced only now, so the unsupported processor is met by Setup and not by the
  // two checks above.
  client_->on_context = [](const xrbclient::models::GetContextValueRequest&) {
    xrbclient::models::GetContextValueResponse response;
    response.Value = "\"riscv64\"";
    return errors::Result<xrbclient::models::GetContextValueResponse>(response);
  };
  EXPECT_EQ(test.Setup().Text(),
            "only the following CPU architectures are supported : x86_64, armv6l, armv7l, aarch64");
}

TEST(PreTestValidationOnWindows, ChecksWithoutTouchingAFolder) {
  testing_fakes::LogCapture logs;
  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  client->on_execute = testing_fakes::DeviceAnswers(
      {{std::string(dut::cliOperations::handle::windows::kDotnetCheck),
        testing_fakes::Output("True\r\n")},
       {"$(Get-WmiObject -Class Win32_Product).Caption",
        testing_fakes::Output("Microsoft Visual C++ 2019 X64 Minimum Runtime\r\n")}});
  types::testExecutionContext::TestCaseExecutionContext ctx;
  ctx.CliHandle = std::make_shared<dut::cliOperations::handle::windows::WindowsHandle>(client);
  auto settings = std::make_shared<models::userData::UserDataConfig>();
  settings->DutTestResourceDirectory = "C:\\xrb";
  ctx.UserDataConfig = settings;
  PreTestValidationTest test(ctx);
  EXPECT_FALSE(test.Setup());
  EXPECT_FALSE(test.Run());
  EXPECT_FALSE(test.Cleanup());
  // Four commands over all three steps, each belonging to one of Run's checks, mean that Setup and
  // Cleanup sent none. Cleanup still logs its success, because the handle returned no error.
  EXPECT_EQ(client->CommandLines().size(), 4u);  // .NET, probe, products, PsExec
  EXPECT_TRUE(logs.Has("info: Temporary resources on DUT are successfully removed"));
}

}  // namespace
}  // namespace tests::preTestValidation

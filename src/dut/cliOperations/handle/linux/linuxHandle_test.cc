#include "dut/cliOperations/handle/linux/linuxHandle.h"

#include <gtest/gtest.h>

#include "fakes/fake_xrbclient.h"

namespace dut::cliOperations::handle::linux {
namespace {

using xrbclient::models::ExecuteOnDeviceRequest;
using xrbclient::models::ExecuteOnDeviceResponse;
using xrbclient::models::GetContextValueRequest;
using xrbclient::models::GetContextValueResponse;

class LinuxHandleTest : public testing::Test {
 protected:
  void SetUp() override {
    handle_.SetBusyBoxPath("/tmp/xrb/busybox");
    Arch("\"x86_64\"");
  }
  // Arch: the JSON text the harness gives for the device's architecture.
  void Arch(std::string value) {
    client_->on_context = [value](const GetContextValueRequest&) {
      GetContextValueResponse response;
      response.Value = value;
      return errors::Result<GetContextValueResponse>(response);
    };
  }
  // FailCommand: the device command `line` exits with 1 and the text `message`.
  void FailCommand(std::string line, std::string message) {
    client_->on_execute = [line, message](const ExecuteOnDeviceRequest& req) {
      if (req.Command.CommandLine == line) {
        return errors::Result<ExecuteOnDeviceResponse>(
            errors::Unexpected(testing_fakes::FakeXrbClient::Failed(1, message)));
      }
      return errors::Result<ExecuteOnDeviceResponse>(ExecuteOnDeviceResponse{});
    };
  }

  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
  LinuxHandle handle_{client_};
};

TEST_F(LinuxHandleTest, SetupRemakesTheFolderAndPlacesBusyBox) {
  Arch("\"X86_64\"");
  ASSERT_FALSE(handle_.Setup("/tmp/xrb"));
  EXPECT_EQ(client_->CommandLines(),
            (std::vector<std::string>{"sudo rm -rf /tmp/xrb", "mkdir -p /tmp/xrb",
                                      "mkdir -p /tmp/xrb", "chmod +x /tmp/xrb/busybox"}));
  ASSERT_EQ(client_->Contexts().size(), 1u);
  EXPECT_EQ(client_->Contexts()[0].JsonPath, "devicePool.features[?(@.name == 'arch')][0].value");
  ASSERT_EQ(client_->Copies().size(), 1u);
  const auto copy = client_->Copies()[0];
  // The host file keeps the architecture's letter case as the harness wrote it.
  EXPECT_TRUE(copy.SourcePath.ends_with("/suite/resources/busybox/busybox-X86_64"))
      << copy.SourcePath;
  EXPECT_EQ(copy.TargetPath, "/tmp/xrb/busybox");
  EXPECT_FALSE(copy.UseSudo);
}

TEST_F(LinuxHandleTest, SetupIgnoresTheFolderCommandsButNotTheCopy) {
  client_->on_execute = [](const ExecuteOnDeviceRequest& req) {
    if (req.Command.CommandLine.starts_with("chmod")) {
      return errors::Result<ExecuteOnDeviceResponse>(ExecuteOnDeviceResponse{});
    }
    return errors::Result<ExecuteOnDeviceResponse>(
        errors::Unexpected(testing_fakes::FakeXrbClient::Failed(1, "denied")));
  };
  // The first two failures are ignored; the busybox folder's mkdir failure is returned.
  EXPECT_EQ(handle_.Setup("/tmp/xrb").Text(), "denied");
  EXPECT_EQ(client_->CommandLines().size(), 3u);
  EXPECT_TRUE(client_->Copies().empty());
}

TEST_F(LinuxHandleTest, CopyBusyBoxToDeviceFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* want;
    size_t want_copies;
  };
  const Case cases[] = {
      {"unsupported architecture", [&] { Arch("\"mips\""); },
       "only the following CPU architectures are supported : x86_64, armv6l, armv7l, aarch64", 0},
      {"context query fails",
       [&] {
         client_->on_context = [](const GetContextValueRequest&) {
           return errors::Result<GetContextValueResponse>(
               errors::Unexpected(errors::New("no such path")));
         };
       },
       "no such path", 0},
      {"chmod fails", [&] { FailCommand("chmod +x /tmp/xrb/busybox", "read-only"); },
       "error setting busybox to run as executable", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = std::make_shared<testing_fakes::FakeXrbClient>();
    handle_ = LinuxHandle(client_);
    handle_.SetBusyBoxPath("/tmp/xrb/busybox");
    Arch("\"aarch64\"");
    c.arrange();
    EXPECT_EQ(handle_.CopyBusyBoxToDevice().Text(), c.want);
    EXPECT_EQ(client_->Copies().size(), c.want_copies);
  }
}

TEST_F(LinuxHandleTest, CleanUpRemovesTheFolderAndNamesAFailure) {
  ASSERT_FALSE(handle_.CleanUp("/tmp/xrb"));
  EXPECT_EQ(client_->CommandLines(), std::vector<std::string>{"sudo rm -rf /tmp/xrb"});

  FailCommand("sudo rm -rf /tmp/xrb", "busy");
  EXPECT_EQ(handle_.CleanUp("/tmp/xrb").Text(),
            "deleting directory /tmp/xrb failed with error: busy");
}

TEST_F(LinuxHandleTest, OperationsNotBuiltYetFault) {
  EXPECT_THROW((void)handle_.CheckDependencies(), UnsupportedOsAction);
  EXPECT_THROW((void)handle_.Delete("/x"), UnsupportedOsAction);
  EXPECT_EQ(handle_.OsPathSeparator(), "/");
}

}  // namespace
}  // namespace dut::cliOperations::handle::linux

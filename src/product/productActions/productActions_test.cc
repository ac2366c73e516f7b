#include "product/productActions/productActions.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/files.h"
#include "fakes/linux_device.h"
#include "fakes/log_capture.h"

namespace product::productActions {
namespace {

using ::testing::HasSubstr;
using testing_fakes::Exit;
using testing_fakes::Output;
using Lines = std::vector<std::string>;

constexpr const char* kStopAll = "sudo /tmp/xrb/busybox ps -ef | grep -i quillmarsh.jar";
constexpr const char* kRemoveRoot = "sudo /tmp/xrb/busybox rm -rf /opt/qm";

class ProductActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(archive_) << "zip";
    user_.HaCorvaneZipPath = archive_;
  }
  ProductActionsPtr Make() {
    auto made = NewProductActions(logs_.path.string(), device_.handle, user_);
    EXPECT_TRUE(made) << made.error().Text();
    return *made;
  }

  testing_fakes::TempDir host_{"qmv-product-host"};
  testing_fakes::TempDir logs_{"qmv-product-logs"};
  std::string archive_ = (host_.path / "qm.zip").string();
  testing_fakes::LinuxDevice device_;
  std::shared_ptr<testing_fakes::FakeXrbClient> client_ = device_.client;
  models::userData::UserDataConfig user_ = testing_fakes::DeviceSettings();
};

TEST_F(ProductActionsTest, InstallRemovesTheOldRuntimeThenInstalls) {
  testing_fakes::LogCapture logs;
  auto product = Make();
  ASSERT_FALSE(product->Install(true));
  const Lines lines = client_->CommandLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{kStopAll, kRemoveRoot, kStopAll, "/tmp/xrb/busybox mkdir -p /tmp/xrb/corvane"}));
  ASSERT_EQ(client_->Copies().size(), 1u);
  EXPECT_EQ(client_->Copies()[0].TargetPath, "/tmp/xrb/corvane/qm.zip");
  EXPECT_TRUE(logs.Has("info: Starting to provision DUT"));
}

TEST_F(ProductActionsTest, InstallWithoutTheArchiveLeavesTheDeviceAlone) {
  struct Case {
    const char* name;
    std::string path;
    const char* wantError;
  };
  const Case cases[] = {
      {"a folder", host_.path.string(), "path is not a file"},
      {"nothing there", (host_.path / "missing.zip").string(), "missing.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user_.HaCorvaneZipPath = c.path;
    auto err = Make()->Install(false);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr(c.wantError));
    EXPECT_TRUE(client_->CommandLines().empty());
    EXPECT_TRUE(client_->Copies().empty());
  }
}

TEST_F(ProductActionsTest, InstallGoesOnWhenTheOldRuntimeCannotBeRemoved) {
  device_.Answer({{kRemoveRoot, Exit(1, "rm: busy")}});
  ASSERT_FALSE(Make()->Install(false));
  EXPECT_EQ(client_->Copies().size(), 1u);
}

TEST_F(ProductActionsTest, LogsAreCopiedToTheLogFolder) {
  testing_fakes::LogCapture logs;
  device_.Answer({
      {"sudo /tmp/xrb/busybox cat /opt/qm/logs/quillmarsh.log", Output("runtime log\n")},
      {"sudo /tmp/xrb/busybox cat /opt/qm/logs/com.example.Hello.log", Output("component log\n")},
      {"sudo /tmp/xrb/busybox cat /opt/qm/logs/com.example.Gone.log", Exit(1, "cat: no such file")},
  });
  auto product = Make();
  const auto runtimeLog = logs_.path / "quillmarsh.log";
  std::ofstream(runtimeLog) << "an older and longer log of an earlier run\n";
  ASSERT_FALSE(product->PullLogs());
  EXPECT_EQ(testing_fakes::ReadFile(runtimeLog), "runtime log\n");

  auto [err, path] = product->PullComponentLogs("com.example.Hello");
  ASSERT_FALSE(err);
  EXPECT_EQ(path, (logs_.path / "com.example.Hello.log").string());
  EXPECT_EQ(testing_fakes::ReadFile(path), "component log\n");

  // A missing device log: the copy's error, the path it would have written, the log line all
  // the same.
  auto [gone, gonePath] = product->PullComponentLogs("com.example.Gone");
  EXPECT_EQ(gone.Text(), "cat: no such file");
  EXPECT_EQ(gonePath, (logs_.path / "com.example.Gone.log").string());
  EXPECT_FALSE(std::filesystem::exists(gonePath));
  EXPECT_TRUE(logs.Has("info: Pulled component logs to " + gonePath));
}

TEST_F(ProductActionsTest, ReadsFilesBelowTheInstallRoot) {
  device_.Answer({
      {"sudo /tmp/xrb/busybox cat /opt/qm/logs/main.txt", Output("log text")},
      {"sudo /tmp/xrb/busybox cat /opt/qm/config/effectiveConfig.yaml", Output("services: {}\n")},
  });
  auto product = Make();
  EXPECT_EQ(product->ReadComponentLog("main.txt"), "log text");
  EXPECT_EQ(product->ReadEffectiveConfig(), "services: {}\n");
  device_.Answer({}, Exit(1, "cat: denied"));
  EXPECT_EQ(product->ReadComponentLog("main.txt").error().Text(), "cat: denied");
}

TEST_F(ProductActionsTest, UnInstallIsTheCoreProcessObjects) {
  ASSERT_FALSE(Make()->UnInstall());
  EXPECT_EQ(client_->CommandLines(), (Lines{kStopAll, kRemoveRoot}));
}

}  // namespace
}  // namespace product::productActions

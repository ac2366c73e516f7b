#include "product/corvane/corvane.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "e2eUtils/timeoutcalculator/timeoutcalculator.h"
#include "fakes/device_answers.h"
#include "fakes/fake_clock.h"
#include "fakes/linux_device.h"
#include "fakes/log_capture.h"

namespace product::corvane {
namespace {

using testing_fakes::Exit;
using testing_fakes::Output;
using Lines = std::vector<std::string>;

constexpr const char* kStopAll = "sudo /tmp/xrb/busybox ps -ef | grep -i quillmarsh.jar";
constexpr const char* kMkZipDir = "/tmp/xrb/busybox mkdir -p /tmp/xrb/corvane";
constexpr const char* kMkTarget = "sudo /tmp/xrb/busybox mkdir -p /opt/qm/first-install";
constexpr const char* kUnzip =
    "sudo /tmp/xrb/busybox unzip /tmp/xrb/corvane/qm-2.5.zip -d /opt/qm/first-install";
constexpr const char* kInstaller =
    "sudo java -Droot=/opt/qm -Dlog.store=FILE -jar  -Dlog.level=DEBUG "
    "/opt/qm/first-install/lib/Quillmarsh.jar --qev-region eu-test-1 -u "
    "xrb_qmc_user:xrb_qmc_group --start false";
constexpr const char* kLoaderStart =
    "sudo echo 'sudo chmod +x /opt/qm/alts/current/distro/bin/loader && sudo "
    "/opt/qm/alts/current/distro/bin/loader &' > runLoader.sh && sudo chmod +x ./runLoader.sh && "
    "sudo ./runLoader.sh </dev/null >/dev/null 2>&1 &";
constexpr const char* kLoaderList = "sudo /tmp/xrb/busybox ps -ef | grep -i bin/loader";
constexpr const char* kListing =
    "  4200 root      0:00 sh -c /tmp/xrb/busybox ps -ef | grep -i bin/loader\n"
    "  4242 root      0:01 /bin/sh /opt/qm/alts/current/distro/bin/loader "
    "/opt/qm/alts/current/distro/lib/Quillmarsh.jar\n"
    "  4243 root      0:00 grep -i bin/loader\n";
constexpr const char* kInterrupt = "sudo /tmp/xrb/busybox kill -SIGTERM 4242";
constexpr const char* kStillThere = "sudo /tmp/xrb/busybox kill -0 4242";
// Gone: busybox's answer that the process no longer exists.
testing_fakes::DeviceAnswer Gone() {
  return Exit(1, "command failed", "kill: can't kill pid 4242: No such process\n");
}

class CorvaneTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* region = std::getenv("QEV_REGION")) oldRegion_ = region;
    ::setenv("QEV_REGION", "eu-test-1", 1);
    user_.HaCorvaneZipPath = "/host/archives/qm-2.5.zip";
  }
  void TearDown() override {
    if (oldRegion_) {
      ::setenv("QEV_REGION", oldRegion_->c_str(), 1);
    } else {
      ::unsetenv("QEV_REGION");
    }
  }
  // Make: the object over the scripted handle; Stop's check runs on the fake clock.
  std::shared_ptr<QmCorvane> Make() {
    auto made = NewQmCorvane(device_->handle, user_);
    EXPECT_TRUE(made) << made.error().Text();
    auto& core = dynamic_cast<QmCorvane&>(**made);
    return std::make_shared<QmCorvane>(device_->handle, user_, core.CorvaneZipFileName(),
                                       std::make_shared<e2eUtils::sleep::TimeoutSleep>(clock_));
  }
  void Answer(std::map<std::string, testing_fakes::DeviceAnswer> answers) {
    device_->Answer(std::move(answers));
  }
  // FreshDevice: a device with no commands run yet.
  void FreshDevice() { device_ = std::make_unique<testing_fakes::LinuxDevice>(); }
  testing_fakes::FakeXrbClient& client() { return *device_->client; }

  std::unique_ptr<testing_fakes::LinuxDevice> device_ = std::make_unique<testing_fakes::LinuxDevice>();
  std::shared_ptr<testing_fakes::FakeClock> clock_ = std::make_shared<testing_fakes::FakeClock>();
  models::userData::UserDataConfig user_ = testing_fakes::DeviceSettings();
  std::optional<std::string> oldRegion_;
};

TEST_F(CorvaneTest, DevicePathsFollowTheSettings) {
  auto core = Make();
  EXPECT_EQ(core->CorvaneZipFileName(), "qm-2.5.zip");
  EXPECT_EQ(core->CorvaneDutZipDirPath(), "/tmp/xrb/corvane");
  EXPECT_EQ(core->CorvaneDutZipFilePath(), "/tmp/xrb/corvane/qm-2.5.zip");
  EXPECT_EQ(core->InstalledCorvaneAbsFilePath(), "/opt/qm/first-install/lib/Quillmarsh.jar");
  EXPECT_EQ(core->Pid(), 0);
  EXPECT_FALSE(core->Running());

  // A host path without the host's separator is the archive's file name as a whole.
  user_.HaCorvaneZipPath = R"(C:\archives\qm.zip)";
  core = Make();
  EXPECT_EQ(core->CorvaneDutZipFilePath(), R"(/tmp/xrb/corvane/C:\archives\qm.zip)");
}

TEST_F(CorvaneTest, HostPathSplitsAtTheHostsSeparatorOnAWindowsDevice) {
  auto windows = std::make_shared<dut::cliOperations::handle::windows::WindowsHandle>(
      std::make_shared<testing_fakes::FakeXrbClient>());
  user_.DutTestResourceDirectory = R"(C:\xrb)";
  user_.ProductInstallRootPath = R"(C:\qm)";
  auto made = NewQmCorvane(windows, user_);
  ASSERT_TRUE(made) << made.error().Text();
  auto& core = dynamic_cast<QmCorvane&>(**made);
  EXPECT_EQ(core.CorvaneZipFileName(), "qm-2.5.zip");
  EXPECT_EQ(core.CorvaneDutZipFilePath(), R"(C:\xrb\corvane\qm-2.5.zip)");
  EXPECT_EQ(core.InstalledCorvaneAbsFilePath(), R"(C:\qm\first-install\lib\Quillmarsh.jar)");
}

TEST_F(CorvaneTest, InstallCopiesUnpacksAndRunsTheInstaller) {
  testing_fakes::LogCapture logs;
  auto core = Make();
  ASSERT_FALSE(core->Install());
  EXPECT_EQ(client().CommandLines(), (Lines{kStopAll, kMkZipDir, kMkTarget, kUnzip, kInstaller}));
  ASSERT_EQ(client().Copies().size(), 1u);
  EXPECT_EQ(client().Copies()[0].SourcePath, "/host/archives/qm-2.5.zip");
  EXPECT_EQ(client().Copies()[0].TargetPath, "/tmp/xrb/corvane/qm-2.5.zip");
  EXPECT_EQ(client().Executes().at(3).Command.Timeout,
            e2eUtils::timeoutcalculator::GetTimeoutDuration(
                e2eUtils::timeoutcalculator::TimeoutType::CorvaneUnZipTimeout));
  EXPECT_TRUE(logs.Has("info: Copying Corvane zip to DUT"));
  EXPECT_FALSE(core->Running());
}

TEST_F(CorvaneTest, InstallEndsAtTheFirstFailure) {
  struct Case {
    const char* name;
    const char* failing;  // the command line that fails; nullptr: the copy fails
    Lines want;
    size_t wantCopies;
  };
  const Case cases[] = {
      {"listing the runtime processes", kStopAll, {kStopAll}, 0},
      {"making the archive folder", kMkZipDir, {kStopAll, kMkZipDir}, 0},
      {"copying the archive", nullptr, {kStopAll, kMkZipDir}, 1},
      {"unpacking", kUnzip, {kStopAll, kMkZipDir, kMkTarget, kUnzip}, 1},
      {"the installer", kInstaller, {kStopAll, kMkZipDir, kMkTarget, kUnzip, kInstaller}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDevice();
    if (c.failing) {
      Answer({{c.failing, Exit(1, "step failed")}});
    } else {
      client().on_copy = [](const xrbclient::models::CopyToDeviceRequest&) {
        return errors::Result<xrbclient::models::CopyToDeviceResponse>(
            errors::Unexpected(errors::New("step failed")));
      };
    }
    EXPECT_EQ(Make()->Install().Text(), "step failed");
    EXPECT_EQ(client().CommandLines(), c.want);
    EXPECT_EQ(client().Copies().size(), c.wantCopies);
  }
}

TEST_F(CorvaneTest, StartAndStopFollowTheState) {
  testing_fakes::LogCapture logs;
  Answer({{kLoaderList, Output(kListing)}, {kStillThere, Gone()}});
  auto core = Make();

  // Stop of a new object: nothing to interrupt.
  ASSERT_FALSE(core->Stop());
  EXPECT_TRUE(client().CommandLines().empty());
  EXPECT_TRUE(logs.Has("debug: Corvane has already been stopped in dut"));

  ASSERT_FALSE(core->Start());
  ASSERT_FALSE(core->Start());
  EXPECT_EQ(client().CommandLines(), (Lines{kLoaderStart, kLoaderList}));
  EXPECT_TRUE(logs.Has("info: Quillmarsh Corvane is already running in dut with PID 4242"));
  EXPECT_TRUE(core->Running());
  EXPECT_EQ(core->Pid(), 4242);

  ASSERT_FALSE(core->Stop());
  ASSERT_FALSE(core->Stop());
  EXPECT_EQ(client().CommandLines(), (Lines{kLoaderStart, kLoaderList, kInterrupt, kStillThere}));
  EXPECT_FALSE(core->Running());
  EXPECT_EQ(core->Pid(), 4242);  // kept after the stop
}

TEST_F(CorvaneTest, FailedStartOrStopLeavesTheStateForAnotherTry) {
  // The loader cannot be found in the listing: the object stays stopped and starts again.
  Answer({{kLoaderList, Output("  17 root 0:00 grep -i bin/loader\n")}});
  auto core = Make();
  EXPECT_EQ(core->Start().Text(), "unable to find process Id from   17 root 0:00 grep -i bin/loader\n");
  EXPECT_FALSE(core->Running());
  Answer({{kLoaderList, Output(kListing)}, {kInterrupt, Exit(2, "kill: bad signal")}});
  ASSERT_FALSE(core->Start());
  EXPECT_EQ(core->Pid(), 4242);

  // An interrupt that fails is returned, the object stays running and a second Stop
  // interrupts again.
  EXPECT_EQ(core->Stop().Text(), "kill: bad signal");
  EXPECT_TRUE(core->Running());
  Answer({{kStillThere, Gone()}});
  ASSERT_FALSE(core->Stop());
  EXPECT_FALSE(core->Running());
  Lines interrupts;
  for (const auto& line : client().CommandLines()) {
    if (line == kInterrupt) interrupts.push_back(line);
  }
  EXPECT_EQ(interrupts, (Lines{kInterrupt, kInterrupt}));
}

TEST_F(CorvaneTest, StopReportsAProcessThatOutlivesTheInterrupt) {
  // The device keeps answering that the process exists.
  Answer({{kLoaderList, Output(kListing)}});
  auto core = Make();
  ASSERT_FALSE(core->Start());
  EXPECT_EQ(core->Stop().Text(), "Corvane process 4242 is still running in dut after the interrupt");
  EXPECT_TRUE(core->Running());
  // The watch is bounded: it ends at the check's limit.
  EXPECT_GE(clock_->Elapsed(), StopCheck{}.limit);
  EXPECT_LE(clock_->Elapsed(), StopCheck{}.limit + StopCheck{}.interval);

  // Once the process is gone, Stop succeeds.
  Answer({{kStillThere, Gone()}});
  ASSERT_FALSE(core->Stop());
  EXPECT_FALSE(core->Running());
}

TEST_F(CorvaneTest, StopCountsOnlyTheAnswerThatTheProcessIsGone) {
  // A check that cannot run, or that fails for another reason, says nothing about the process;
  // busybox's answer that it is gone counts wherever it stands, with exit code 1 only.
  struct Case {
    const char* name;
    std::vector<testing_fakes::DeviceAnswer> checks;  // successive checks, the last repeated
    std::string cause;  // the warning's cause; empty: no check failed
    std::string want;   // Stop's error; empty: the process is gone
  };
  const std::string cannot = "Cannot check whether Corvane process 4242 has stopped in dut: ";
  const testing_fakes::DeviceAnswer notPermitted =
      Exit(1, "not permitted", "kill: can't kill pid 4242: Operation not permitted");
  const Case cases[] = {
      {"sudo finds no busybox",
       {Exit(1, "sudo: /tmp/xrb/busybox: command not found",
             "sudo: /tmp/xrb/busybox: command not found")},
       "sudo: /tmp/xrb/busybox: command not found",
       cannot + "sudo: /tmp/xrb/busybox: command not found"},
      {"not allowed to signal", {notPermitted}, "not permitted", cannot + "not permitted"},
      {"another exit code", {Exit(127, "not found")}, "not found", cannot + "not found"},
      {"timed out", {testing_fakes::TimedOut("timed out")}, "timed out", cannot + "timed out"},
      {"gone, said on standard output",
       {{.stdout_text = "kill: can't kill pid 4242: No such process\n",
         .exit_code = 1,
         .message = "command failed"}},
       "",
       ""},
      {"gone's words with another exit code",
       {Exit(2, "exit 2", "kill: can't kill pid 4242: No such process\n")},
       "exit 2",
       cannot + "exit 2"},
      {"a failed check, then the process still there",
       {notPermitted, Output("")},
       "not permitted",
       "Corvane process 4242 is still running in dut after the interrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDevice();
    clock_ = std::make_shared<testing_fakes::FakeClock>();
    testing_fakes::LogCapture logs;
    Answer({{kLoaderList, Output(kListing)}});
    auto listing = client().on_execute;
    size_t checked = 0;
    client().on_execute = [&](const xrbclient::models::ExecuteOnDeviceRequest& req) {
      if (req.Command.CommandLine != kStillThere) return listing(req);
      const auto& answer = c.checks[std::min(checked++, c.checks.size() - 1)];
      return testing_fakes::DeviceAnswers({}, answer)(req);
    };
    auto core = Make();
    ASSERT_FALSE(core->Start());
    const errors::Error err = core->Stop();
    const Lines lines = client().CommandLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], kInterrupt);
    EXPECT_EQ(lines[3], kStillThere);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_FALSE(core->Running());
      continue;
    }
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_TRUE(core->Running());
    EXPECT_GE(clock_->Elapsed(), StopCheck{}.limit);
    EXPECT_TRUE(logs.Has("warning: Cannot check whether process 4242 has stopped: " + c.cause));
  }
}

// The stop check runs the busybox of the device handle, the one the interrupt ran, whatever
// the object's copy of the settings says.
TEST_F(CorvaneTest, StopChecksWithTheHandlesBusyBox) {
  user_.BusyBoxExePath = "/elsewhere/busybox";
  Answer({{kLoaderList, Output(kListing)}, {kStillThere, Gone()}});
  auto core = Make();
  ASSERT_FALSE(core->Start());
  ASSERT_FALSE(core->Stop());
  EXPECT_EQ(client().CommandLines(), (Lines{kLoaderStart, kLoaderList, kInterrupt, kStillThere}));
}

TEST_F(CorvaneTest, UnInstallStopsTheRuntimeThenDeletesTheRoot) {
  auto core = Make();
  ASSERT_FALSE(core->UnInstall());
  EXPECT_EQ(client().CommandLines(), (Lines{kStopAll, "sudo /tmp/xrb/busybox rm -rf /opt/qm"}));

  FreshDevice();
  Answer({{kStopAll, Exit(2, "ps: not found")}});
  EXPECT_EQ(Make()->UnInstall().Text(), "ps: not found");
  EXPECT_EQ(client().CommandLines(), (Lines{kStopAll}));
}

TEST_F(CorvaneTest, VersionQueriesUseTheSettings) {
  Answer({{"sudo cat /opt/qm/config/effectiveConfig.yaml",
           Output("services:\n  qev.quillmarsh.Corvane:\n    version: 2.9.0\n")}});
  auto core = Make();
  EXPECT_EQ(core->GetPreInstalledCorvaneVersionVersion("Linux"), "2.9.0");
  // The host archive does not exist.
  EXPECT_FALSE(core->GetCorvaneVersionVersion());
}

}  // namespace
}  // namespace product::corvane

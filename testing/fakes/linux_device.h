// LinuxDevice: a Linux device handle over the fake harness client, for tests of the code above
// the handle; busybox at "/tmp/xrb/busybox" and an STS helper that must not be asked. A test
// that includes this links dut_cliOperations_handle_linux.
//
//   testing_fakes::LinuxDevice device;
//   device.Answer({{"sudo /tmp/xrb/busybox cat /opt/qm/x", testing_fakes::Output("text")}});
//   auto product = NewProductActions("/logs", device.handle, user);
//   EXPECT_EQ(device.client->CommandLines(), ...);
#pragma once

#include <map>
#include <memory>
#include <string>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/no_call_sts.h"
#include "models/userData/userData.h"

namespace testing_fakes {

inline constexpr const char* kTestBusyBox = "/tmp/xrb/busybox";

// DeviceSettings: device settings with the temporary folder "/tmp/xrb" and the install root
// "/opt/qm".
inline models::userData::UserDataConfig DeviceSettings() {
  models::userData::UserDataConfig settings;
  settings.DutTestResourceDirectory = "/tmp/xrb";
  settings.ProductInstallRootPath = "/opt/qm";
  settings.BusyBoxExePath = kTestBusyBox;
  return settings;
}

struct LinuxDevice {
  LinuxDevice() {
    handle->SetBusyBoxPath(kTestBusyBox);
    // A listing without the loader is final at once.
    handle->SetLoaderListingWait({.interval = {}, .limit = {}});
  }
  // Answer: the device answers command lines from `answers`, every other one with `fallback`.
  void Answer(std::map<std::string, DeviceAnswer> answers, DeviceAnswer fallback = DeviceAnswer{}) {
    client->on_execute = DeviceAnswers(std::move(answers), std::move(fallback));
  }

  std::shared_ptr<FakeXrbClient> client = std::make_shared<FakeXrbClient>();
  std::shared_ptr<dut::cliOperations::handle::linux::LinuxHandle> handle =
      std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(
          client, std::make_shared<NoCallStsHelper>());
};

}  // namespace testing_fakes

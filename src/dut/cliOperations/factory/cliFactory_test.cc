#include "dut/cliOperations/factory/cliFactory.h"

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "fakes/fake_xrbclient.h"

namespace dut::cliOperations {
namespace {

TEST(CliFactory, PicksTheHandleByOperatingSystem) {
  enum Kind { kLinux, kWindows, kNone };
  struct Case {
    const char* os;
    Kind want;
    const char* error;
  };
  const Case cases[] = {
      {"linux", kLinux, ""},
      {"Linux", kLinux, ""},
      {"LINUX", kLinux, ""},
      {"windows", kWindows, ""},
      {"WINDOWS", kWindows, ""},
      {"macos", kNone, "provided operating system \"macos\" is not supported by tool"},
      {"MacOS", kNone, "provided operating system \"macos\" is not supported by tool"},
      {"", kNone, "provided operating system \"\" is not supported by tool"},
  };
  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os);
    auto handle = CliFactory().GetHandle(c.os, client);
    if (c.want == kNone) {
      ASSERT_FALSE(handle);
      EXPECT_EQ(handle.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(handle) << handle.error().Text();
    if (c.want == kLinux) {
      EXPECT_NE(dynamic_cast<handle::linux::LinuxHandle*>(handle->get()), nullptr);
      EXPECT_EQ((*handle)->OsPathSeparator(), "/");
    } else {
      EXPECT_NE(dynamic_cast<handle::windows::WindowsHandle*>(handle->get()), nullptr);
      EXPECT_EQ((*handle)->OsPathSeparator(), "\\");
    }
  }
}

}  // namespace
}  // namespace dut::cliOperations

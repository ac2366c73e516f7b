// CliFactory: picks the device handle for the device's operating system.
//
//   dut::cliOperations::CliFactory factory;
//   auto handle = factory.GetHandle("Linux", client);   // the Linux handle
//   auto other = factory.GetHandle("macos", client);
//   // other.error().Text() == "provided operating system \"macos\" is not supported by tool"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dut/cliOperations/cliActions.h"
#include "xrbclient/client.h"

namespace dut::cliOperations {

// kSupportedOs: the device systems the suite supports (lower case).
inline constexpr std::string_view kSupportedOs[] = {"linux", "windows"};

// IsOsSupported: whether `os` (lower case) is one of kSupportedOs.
bool IsOsSupported(std::string_view os);

// CliFactory: makes device handles; holds nothing.
class CliFactory {
 public:
  // GetHandle: the handle for `os` (any letter case) over `client`: "linux" gives the Linux
  // handle, "windows" the Windows handle; any other name gives
  // "provided operating system \"<lower-cased name>\" is not supported by tool".
  errors::Result<CliActionsPtr> GetHandle(std::string_view os,
                                          std::shared_ptr<xrbclient::Client> client) const;
};

}  // namespace dut::cliOperations

#include "dut/cliOperations/factory/cliFactory.h"

#include <algorithm>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "internal/asciicase/asciicase.h"

namespace dut::cliOperations {

bool IsOsSupported(std::string_view os) {
  return std::find(std::begin(kSupportedOs), std::end(kSupportedOs), os) != std::end(kSupportedOs);
}

errors::Result<CliActionsPtr> CliFactory::GetHandle(
    std::string_view os, std::shared_ptr<xrbclient::Client> client) const {
  const std::string name = ::internal::asciicase::ToLower(os);
  if (!IsOsSupported(name)) {
    return errors::Unexpected(
        errors::Errorf("provided operating system \"{}\" is not supported by tool", name));
  }
  if (name == "linux") return handle::linux::NewLinuxHandle(std::move(client));
  return std::make_shared<handle::windows::WindowsHandle>(std::move(client));
}

}  // namespace dut::cliOperations

// Process helpers for tests: whether a process of this machine is running, by its command line.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "fakes/files.h"

namespace testing_fakes {

// ProcessWithMarker: whether any process on this machine has `marker` in its command line.
inline bool ProcessWithMarker(const std::string& marker) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testing_fakes

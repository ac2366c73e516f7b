// Path helpers for the URL paths the SDK builds itself (the instance-metadata paths).
//
//   internal::sdkuri::PathJoin({"/latest/meta-data", "iam/security-credentials/"});
//   // "/latest/meta-data/iam/security-credentials/"
//
// Paths use "/" whatever the platform; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace internal::sdkuri {

// PathJoin: the non-empty pieces joined with "/" and cleaned (repeated slashes collapse, "."
// pieces go, ".." pieces take back the piece before them, a trailing slash is dropped); then,
// when the last piece ended in "/" and the result is not "/" itself, a final "/" is added.
// No pieces, or only empty ones, give "".
std::string PathJoin(const std::vector<std::string_view>& elems);

}  // namespace internal::sdkuri

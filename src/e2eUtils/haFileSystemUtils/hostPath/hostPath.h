// Host path helpers: lexical cleaning and joining of "/"-separated paths on the tester's
// host, without touching the file system.
//
//   namespace hp = e2eUtils::haFileSystemUtils;
//   hp::JoinPath({"/logs/", "group", "", "test"});   // "/logs/group/test"
//   hp::CleanPath("a//b/../c/.");                   // "a/c"
//   hp::DirPath("/logs/t/t.log");                   // "/logs/t"
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/cleanpath/cleanpath.h"

namespace e2eUtils::haFileSystemUtils {

// CleanPath: the shortest lexical equivalent of `path`: repeated separators become one, "."
// elements go, ".." removes the element before it (and is dropped right after the root);
// "." for an empty result.
std::string CleanPath(std::string_view path);
// JoinPath: the non-empty pieces joined with "/" and cleaned; "" when every piece is empty.
std::string JoinPath(std::initializer_list<std::string_view> pieces);
// DirPath: `path` without its last element, cleaned ("." when it holds no separator).
std::string DirPath(std::string_view path);

// ---------------------------------------------------------------------------------------
// Inline definitions.

inline std::string CleanPath(std::string_view path) { return ::internal::cleanpath::Clean(path); }

inline std::string JoinPath(std::initializer_list<std::string_view> pieces) {
  return ::internal::cleanpath::Join({pieces.begin(), pieces.size()},
                                     ::internal::cleanpath::FinalSlash::kDrop);
}

inline std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace e2eUtils::haFileSystemUtils

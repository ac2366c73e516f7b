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
#include <vector>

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

inline std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

inline std::string JoinPath(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (std::string_view p : pieces) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

inline std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace e2eUtils::haFileSystemUtils

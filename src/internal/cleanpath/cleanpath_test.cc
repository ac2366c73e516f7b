#include "internal/cleanpath/cleanpath.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace cp = internal::cleanpath;

TEST(CleanPath, Clean) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      // An empty result is ".".
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/..", "."},
      {"./.", "."},
      // Runs of slashes become one; a final slash goes unless the path is "/".
      {"/", "/"},
      {"//", "/"},
      {"//a//b/", "/a/b"},
      {"a//b", "a/b"},
      {"a/b/", "a/b"},
      {"/a//b/", "/a/b"},
      {"/a/b", "/a/b"},
      // "." segments go, ".." takes back the segment before it.
      {"/a/./b", "/a/b"},
      {"./a/", "a"},
      {"/a/../b", "/b"},
      {"/a/b/..", "/a"},
      {"a/b/../c", "a/c"},
      {"a//b/../c/.", "a/c"},
      // ".." at the start of a rooted path goes; at the start of a relative path it stays.
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"../a", "../a"},
      {"../..", "../.."},
      {"a/../..", ".."},
      {"a/b/../../..", ".."},
      {"../a/..", ".."},
      {"../a/../..", "../.."},
      // Dots inside a segment are plain characters, and so is an escaped slash.
      {"/a.b/..c/c..", "/a.b/..c/c.."},
      {"/a.b/..c/c../...", "/a.b/..c/c../..."},
      {"/a%2F../b", "/a%2F../b"},
      {"/a%2F..%2Fb/..", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(cp::Clean(c.in), c.want);
  }
}

// Every path of up to eight bytes of "a", "." and "/": IsClean says whether Clean keeps it,
// and Clean's result is clean itself.
TEST(CleanPath, IsCleanAgreesWithClean) {
  std::vector<std::string> paths{""};
  for (size_t len = 0; len < 8; ++len) {
    std::vector<std::string> longer;
    for (const std::string& p : paths) {
      if (p.size() != len) continue;
      for (const char c : {'a', '.', '/'}) longer.push_back(p + c);
    }
    paths.insert(paths.end(), longer.begin(), longer.end());
  }
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    const std::string cleaned = cp::Clean(p);
    EXPECT_EQ(cp::IsClean(p), cleaned == p);
    EXPECT_TRUE(cp::IsClean(cleaned));
  }
}

// The two rules for the last piece's final slash side by side: the instance-metadata paths
// keep it, host paths drop it.
TEST(CleanPath, JoinWithEachFinalSlashRule) {
  struct Case {
    std::vector<std::string_view> pieces;
    std::string_view keep, drop;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{""}, "", ""},
      {{"", "", ""}, "", ""},
      {{"/"}, "/", "/"},
      {{"/", "/"}, "/", "/"},
      {{"/latest/dynamic", "instance-identity/document"},
       "/latest/dynamic/instance-identity/document", "/latest/dynamic/instance-identity/document"},
      {{"/latest/meta-data", "iam/security-credentials/"},
       "/latest/meta-data/iam/security-credentials/", "/latest/meta-data/iam/security-credentials"},
      {{"/latest/meta-data", ""}, "/latest/meta-data", "/latest/meta-data"},
      // Only the last piece's slash counts, even when that piece is empty.
      {{"/latest/meta-data/", ""}, "/latest/meta-data", "/latest/meta-data"},
      {{"/latest/meta-data", "iam/security-credentials/", ""},
       "/latest/meta-data/iam/security-credentials", "/latest/meta-data/iam/security-credentials"},
      {{"/latest/meta-data/", "/instance-id"}, "/latest/meta-data/instance-id",
       "/latest/meta-data/instance-id"},
      {{"/latest", "./a/./b//c/"}, "/latest/a/b/c/", "/latest/a/b/c"},
      {{"/latest", "../../.."}, "/", "/"},
      {{"/latest", "../../../"}, "/", "/"},
      {{"a", "../"}, "./", "."},
      {{"a", "../../b"}, "../b", "../b"},
      {{"/logs/", "group", "", "test"}, "/logs/group/test", "/logs/group/test"},
      {{"", ".log"}, ".log", ".log"},
      {{"/opt/bin", "..", "..", "version"}, "/version", "/version"},
      {{"bin", "..", "..", "version"}, "../version", "../version"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (std::string_view p : c.pieces) label += "[" + std::string(p) + "]";
    SCOPED_TRACE(label);
    EXPECT_EQ(cp::Join(c.pieces, cp::FinalSlash::kKeep), c.keep);
    EXPECT_EQ(cp::Join(c.pieces, cp::FinalSlash::kDrop), c.drop);
  }
}

}  // namespace

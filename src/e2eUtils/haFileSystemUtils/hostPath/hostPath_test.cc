/*
 * Checks the three path helpers on plain strings, CleanPath from a table and the two helpers that
 * end in the same cleaning by single calls.
 */
#include "e2eUtils/haFileSystemUtils/hostPath/hostPath.h"

#include <gtest/gtest.h>

namespace e2eUtils::haFileSystemUtils {
namespace {

TEST(CleanPath, Paths) {
  struct Case {
    const char* in;
    const char* want;
  };
  // In "a/b/../../.." two ".." remove b and a; the third finds nothing left and stays, giving
  // "..". After a root it is dropped instead, so "/../a" gives "/a".
  const Case cases[] = {
      {"", "."},          {"/", "/"},          {"a//b", "a/b"},     {"a/./b/", "a/b"},
      {"a/b/../c", "a/c"}, {"../a", "../a"},   {"a/../..", ".."},   {"/../a", "/a"},
      {"./", "."},        {"//x//", "/x"},     {"a/b/../../..", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(JoinPath, SkipsEmptyPiecesAndCleans) {
  EXPECT_EQ(JoinPath({"/logs/", "group", "", "test"}), "/logs/group/test");
  EXPECT_EQ(JoinPath({"", "", ""}), "");
  EXPECT_EQ(JoinPath({"", ".log"}), ".log");
  EXPECT_EQ(JoinPath({"/opt/bin", "..", "..", "version"}), "/version");
  EXPECT_EQ(JoinPath({"bin", "..", "..", "version"}), "../version");
}

TEST(DirPath, DropsTheLastElement) {
  EXPECT_EQ(DirPath("/logs/t/t.log"), "/logs/t");
  EXPECT_EQ(DirPath(".log"), ".");
  EXPECT_EQ(DirPath("/t.log"), "/");
  EXPECT_EQ(DirPath("a//b/"), "a/b");
}

}  // namespace
}  // namespace e2eUtils::haFileSystemUtils

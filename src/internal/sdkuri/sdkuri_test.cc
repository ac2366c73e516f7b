/*
 * Runs PathJoin over a table of element lists and compares each result with the exact path
 * expected.
 */
#include "internal/sdkuri/sdkuri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using internal::sdkuri::PathJoin;

TEST(PathJoin, JoinsCleansAndKeepsAFinalSlash) {
  struct Case {
    std::vector<std::string_view> elems;
    std::string want;
  };
  // The last element alone decides the final slash, even when it is empty: adding "" after
  // "iam/security-credentials/" loses it. Steps above the root stop at "/", while a relative path
  // keeps them, as in "../b".
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"/"}, "/"},
      {{"/latest/dynamic", "instance-identity/document"},
       "/latest/dynamic/instance-identity/document"},
      {{"/latest/meta-data", "iam/security-credentials/"},
       "/latest/meta-data/iam/security-credentials/"},
      {{"/latest/meta-data", ""}, "/latest/meta-data"},
      {{"/latest/meta-data/", "/instance-id"}, "/latest/meta-data/instance-id"},
      {{"/latest/meta-data", "iam/security-credentials/", ""},
       "/latest/meta-data/iam/security-credentials"},
      {{"/latest/meta-data", "../user-data"}, "/latest/user-data"},
      {{"/latest", "../../.."}, "/"},
      {{"/latest", "./a/./b//c/"}, "/latest/a/b/c/"},
      {{"/", "/"}, "/"},
      {{"a", "../../b"}, "../b"},
  };
  for (const Case& c : cases) {
    std::string label;
    // Brackets keep empty elements visible in a failure: two empty strings give "[][]".
    for (auto e : c.elems) label += "[" + std::string(e) + "]";
    SCOPED_TRACE(label);
    EXPECT_EQ(PathJoin(c.elems), c.want);
  }
}

}  // namespace

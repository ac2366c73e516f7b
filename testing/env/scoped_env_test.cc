#include "env/scoped_env.h"

#include <gtest/gtest.h>

namespace {

using testing_env::ScopedEnv;

// A variable comes back as it was before its first change, whether it was set or unset, and
// however often the scope changed it.
TEST(ScopedEnv, RestoresTheValueBeforeTheFirstChange) {
  struct Case {
    const char* name;
    ScopedEnv::Value before;
    std::vector<ScopedEnv::Value> changes;
  };
  const Case cases[] = {
      {"QMV_ENV_TEST_A", std::nullopt, {"x"}},
      {"QMV_ENV_TEST_B", "old", {"new"}},
      {"QMV_ENV_TEST_C", "old", {std::nullopt}},
      {"QMV_ENV_TEST_D", "old", {"1", std::nullopt, "2"}},
      {"QMV_ENV_TEST_E", "", {"set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv outer(c.name, c.before);
    {
      ScopedEnv env;
      for (const auto& v : c.changes) {
        env.Set(c.name, v);
        EXPECT_EQ(ScopedEnv::Lookup(c.name), v);
      }
    }
    EXPECT_EQ(ScopedEnv::Lookup(c.name), c.before);
  }
  EXPECT_EQ(ScopedEnv::Lookup("QMV_ENV_TEST_A"), std::nullopt);
}

TEST(ScopedEnv, SeveralVariablesAtOnce) {
  ScopedEnv outer({{"QMV_ENV_TEST_F", "f"}, {"QMV_ENV_TEST_G", std::nullopt}});
  {
    ScopedEnv env({{"QMV_ENV_TEST_F", std::nullopt}, {"QMV_ENV_TEST_G", "g"}, {"QMV_ENV_TEST_F", "2"}});
    EXPECT_EQ(ScopedEnv::Lookup("QMV_ENV_TEST_F"), "2");
    EXPECT_EQ(ScopedEnv::Lookup("QMV_ENV_TEST_G"), "g");
  }
  EXPECT_EQ(ScopedEnv::Lookup("QMV_ENV_TEST_F"), "f");
  EXPECT_EQ(ScopedEnv::Lookup("QMV_ENV_TEST_G"), std::nullopt);
}

}  // namespace

/*
 * Checks the home folder look-up and the two file paths built on it, passing fake environments so
 * that the process's own HOME has no influence.
 */
#include "internal/shareddefaults/shareddefaults.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>

namespace internal::shareddefaults {
namespace {

// The closure owns its map, so the look-up stays valid after this function returns.
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SharedDefaults, PathsFollowHome) {
  struct Case {
    std::string home, creds, config;
  } cases[] = {
      {"/tmp/fake-home", "/tmp/fake-home/.qev/credentials", "/tmp/fake-home/.qev/config"},
      {"/tmp/fake-home/", "/tmp/fake-home/.qev/credentials", "/tmp/fake-home/.qev/config"},
      {"/tmp//a/../b", "/tmp/b/.qev/credentials", "/tmp/b/.qev/config"},
      {"rel", "rel/.qev/credentials", "rel/.qev/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    auto env = FakeEnv({{"HOME", c.home}});
    // The home folder comes back exactly as set; only the file paths are cleaned, so
    // "/tmp//a/../b" stays here but becomes "/tmp/b" below.
    EXPECT_EQ(UserHomeDir(env), c.home);
    EXPECT_EQ(SharedCredentialsFilename(env), c.creds);
    EXPECT_EQ(SharedConfigFilename(env), c.config);
  }
}

TEST(SharedDefaults, EmptyHomeFallsBackToUserDatabase) {
  // Stays empty when the account has no entry, which matches the last fallback of UserHomeDir.
  std::string expected;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    expected = pw->pw_dir;
  }
  // The other platform's variable is not read on this one.
  for (auto env : {FakeEnv({}), FakeEnv({{"HOME", ""}}), FakeEnv({{"USERPROFILE", "/nowhere"}})}) {
    EXPECT_EQ(UserHomeDir(env), expected);
  }
}

}  // namespace
}  // namespace internal::shareddefaults

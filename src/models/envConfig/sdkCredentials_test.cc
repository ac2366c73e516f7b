#include "models/envConfig/envConfig.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "env/scoped_env.h"

namespace models::envConfig {
namespace {

using testing_env::ScopedEnv;

TEST(GetQevSdkCredentials, ReadsTheEnvironmentOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> id, secret;
    const qev::credentials::Value want;
    errors::Error want_err;
  };
  const Case cases[] = {
      {"both keys", "AKID", "SECRET", {"AKID", "SECRET", "", "EnvProvider"}, {}},
      {"no key id", std::nullopt, "SECRET", {"", "", "", "EnvProvider"},
       qev::credentials::ErrAccessKeyIDNotFound},
      {"no secret key", "AKID", std::nullopt, {"", "", "", "EnvProvider"},
       qev::credentials::ErrSecretAccessKeyNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv id("QEV_ACCESS_KEY_ID", c.id), alt_id("QEV_ACCESS_KEY", std::nullopt);
    ScopedEnv secret("QEV_SECRET_ACCESS_KEY", c.secret), alt_secret("QEV_SECRET_KEY", std::nullopt);
    ScopedEnv token("QEV_SESSION_TOKEN", std::nullopt);
    const qev::credentials::ValueResult got = EnvConfig().GetQevSdkCredentials();
    EXPECT_EQ(got.value, c.want);
    if (c.want_err) {
      EXPECT_TRUE(got.err.Is(c.want_err)) << got.err.Text();
    } else {
      EXPECT_FALSE(got.err) << got.err.Text();
    }
  }
}

}  // namespace
}  // namespace models::envConfig

#include "models/envConfig/envConfig.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "env/scoped_env.h"

namespace models::envConfig {
namespace {

using testing_env::ScopedEnv;

TEST(XrbServerPort, PortRules) {
  struct Case {
    std::optional<std::string> value;
    std::string want;  // "" means an error is expected
    bool missing = false;
  };
  const Case cases[] = {
      {"8080", "8080"},
      {"1", "1"},
      {"65535", "65535"},
      {"00443", "443"},
      {"000080", "80"},
      {std::nullopt, "", true},
      {"", "", true},
      {"0", ""},
      {"65536", ""},
      {"99999999999999999999", ""},
      {"-1", ""},
      {"+80", ""},
      {" 80", ""},
      {"80 ", ""},
      {"80a", ""},
      {"0x50", ""},
      {"http", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnv env(kXrbServerPort, c.value);
    auto port = XrbServerPort();
    if (!c.want.empty()) {
      ASSERT_TRUE(port.has_value()) << port.error().Text();
      EXPECT_EQ(*port, c.want);
      continue;
    }
    ASSERT_FALSE(port.has_value());
    if (c.missing) {
      ASSERT_NE(port.error().As<MissingVariableError>(), nullptr);
      EXPECT_EQ(port.error().Text(),
                "XRB_SERVER_PORT isn't set in the environment or is empty. Make sure that "
                "you're running this test using XRB");
    } else {
      const auto* bad = port.error().As<InvalidPortError>();
      ASSERT_NE(bad, nullptr);
      EXPECT_EQ(bad->value(), *c.value);
      EXPECT_EQ(port.error().Text(), "XRB_SERVER_PORT must be a port number from 1 to 65535, got \"" +
                                         *c.value + "\"");
    }
  }
}

// The value is shown in the quoted-text form of internal/quote: control characters and bytes
// that are not UTF-8 cannot reach a log line as such; printable characters stay.
TEST(XrbServerPort, ControlCharactersInTheValueAreEscapedInTheText) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"80\n\"x", R"("80\n\"x")"},
      {"80\t", R"("80\t")"},
      {"\x7f" "80", R"("\x7f80")"},
      {"80\xff", R"("80\xff")"},
      {"8\xC3\xA9", "\"8\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    auto port = ParseXrbServerPort(std::string_view(c.value));
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().Text(), "XRB_SERVER_PORT must be a port number from 1 to 65535, got " +
                                       c.shown);
  }
}

TEST(EnvConfig, ReadsTheEnvironmentAtEachCall) {
  ScopedEnv os(kDutOperatingSystem, "Linux");
  ScopedEnv folder(kLogFolderPath, std::nullopt);
  ScopedEnv mult(kTimeoutMultiplier, " 2");
  ScopedEnv id(kQevAccessKeyId, "AKID");
  ScopedEnv secret(kQevSecretAccessKey, "sekrit");
  ScopedEnv region(kQevRegion, std::nullopt);
  ScopedEnv xsecret(kXrbSecret, std::nullopt);
  ScopedEnv xid(kXrbUniqueId, "u-1");

  EnvConfig env;
  const EnvConfigI& view = env;
  EXPECT_EQ(view.DutOs(), "Linux");
  EXPECT_EQ(view.LogFolderPath(), "");
  EXPECT_EQ(view.TimeOutMultiplier(), " 2");
  types::qevConfig::QevConfig cfg = view.GetQevEnvCredentials();
  EXPECT_EQ(cfg.AccessKeyId, "AKID");
  EXPECT_EQ(cfg.SecretAccessKey, "sekrit");
  EXPECT_EQ(cfg.QEVRegion, "");
  EXPECT_EQ(XrbSecret(), "");
  EXPECT_EQ(XrbUniqueId(), "u-1");

  ::setenv(kDutOperatingSystem, "WINDOWS", 1);
  ::setenv(kQevRegion, "eu-west-1", 1);
  EXPECT_EQ(view.DutOs(), "WINDOWS");
  EXPECT_EQ(view.GetQevEnvCredentials().QEVRegion, "eu-west-1");
}

}  // namespace
}  // namespace models::envConfig

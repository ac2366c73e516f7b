#include "models/userData/userData.h"

#include <gtest/gtest.h>

#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "fakes/fake_xrbclient.h"
#include "xrbclient/errors.h"

namespace models::userData {
namespace {

TEST(ParseUserData, ReadsAndCompletesTheSettings) {
  struct Case {
    const char* name;
    const char* json;
    const char* separator;
    UserDataConfig want;
  };
  const Case cases[] = {
      {"every key, Linux",
       R"({"TempResourcesDirOnDevice":"/tmp/xrb//","InstallationDirRootOnDevice":"/qm/",
           "PreInstalled":"YES","QuillmarshCorvaneZip":"/host/qm.zip",
           "QuillmarshCliVersion":"2.1.0","QuillmarshV2TokenExchangeRole":"role",
           "Unknown":{"a":1}})",
       "/",
       {"/tmp/xrb", "/qm", "yes", "/host/qm.zip", "2.1.0", "role", "/tmp/xrb/test_results",
        "/tmp/xrb/busybox"}},
      {"Windows separator",
       R"({"TempResourcesDirOnDevice":"C:\\xrb\\","PreInstalled":"No"})",
       "\\",
       {"C:\\xrb", "", "no", "", "", "", "C:\\xrb\\test_results", "C:\\xrb\\busybox"}},
      {"keys in any letter case, derived values replaced",
       R"({"tempresourcesdironDEVICE":"/t","busyboxexepath":"/elsewhere/busybox"})",
       "/",
       {"/t", "", "", "", "", "", "/t/test_results", "/t/busybox"}},
      {"only separators, nulls and an empty object",
       R"({"TempResourcesDirOnDevice":"///","InstallationDirRootOnDevice":null})",
       "/",
       {"", "", "", "", "", "", "/test_results", "/busybox"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseUserData(c.json, c.separator);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->DutTestResourceDirectory, c.want.DutTestResourceDirectory);
    EXPECT_EQ(got->ProductInstallRootPath, c.want.ProductInstallRootPath);
    EXPECT_EQ(got->PreInstalled, c.want.PreInstalled);
    EXPECT_EQ(got->HaCorvaneZipPath, c.want.HaCorvaneZipPath);
    EXPECT_EQ(got->QuillmarshCliVersion, c.want.QuillmarshCliVersion);
    EXPECT_EQ(got->QuillmarshV2TokenExchangeRole, c.want.QuillmarshV2TokenExchangeRole);
    EXPECT_EQ(got->TestResultDirectory, c.want.TestResultDirectory);
    EXPECT_EQ(got->BusyBoxExePath, c.want.BusyBoxExePath);
  }
}

TEST(ParseUserData, RejectsSettingsItCannotRead) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {"a JSON string", R"("settings")",
       "loading userdata configs failed with error: the settings are a string, not an object"},
      {"a number for a text",
       R"({"PreInstalled":true})",
       "loading userdata configs failed with error: the value of \"PreInstalled\" is a boolean, "
       "not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseUserData(c.json, "/");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  auto broken = ParseUserData("{\"a\":", "/");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("loading userdata configs failed with error: "));
}

TEST(LoadUserData, QueriesTheHarnessWithTheDeviceSeparator) {
  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  client->on_context = [](const xrbclient::models::GetContextValueRequest&) {
    xrbclient::models::GetContextValueResponse response;
    response.Value = R"({"TempResourcesDirOnDevice":"C:\\t\\"})";
    return errors::Result<xrbclient::models::GetContextValueResponse>(response);
  };
  dut::cliOperations::handle::windows::WindowsHandle handle(client);
  auto got = LoadUserDataConfig().LoadUserData(*client, handle);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ((*got)->DutTestResourceDirectory, "C:\\t");
  EXPECT_EQ((*got)->BusyBoxExePath, "C:\\t\\busybox");
  ASSERT_EQ(client->Contexts().size(), 1u);
  EXPECT_EQ(client->Contexts()[0].JsonPath, "userData");
  EXPECT_FALSE(client->Contexts()[0].ExtraDefs.has_value());
}

TEST(LoadUserData, PassesTheHarnessErrorOnUnchanged) {
  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  client->on_context = [](const xrbclient::models::GetContextValueRequest&) {
    xrbclient::models::GetContextValueResponse response;
    response.UnresolvedJsonPaths = {"userData"};
    return errors::Result<xrbclient::models::GetContextValueResponse>(errors::Unexpected(
        errors::Error::Make<xrbclient::GetContextValueUnresolvedJsonPathsError>(response,
                                                                                "unresolved")));
  };
  dut::cliOperations::handle::windows::WindowsHandle handle(client);
  auto got = LoadUserDataConfig().LoadUserData(*client, handle);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().As<xrbclient::GetContextValueUnresolvedJsonPathsError>(), nullptr);
  EXPECT_EQ(got.error().Text(), "unresolved");
}

}  // namespace
}  // namespace models::userData

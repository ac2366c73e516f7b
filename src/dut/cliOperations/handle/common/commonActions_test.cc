#include "dut/cliOperations/handle/common/commonActions.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/fake_xrbclient.h"

namespace dut::cliOperations::handle::common {
namespace {

using xrbclient::models::ExecuteOnDeviceRequest;
using xrbclient::models::ExecuteOnDeviceResponse;

// BareHandle: the common base with nothing of its own but the two operations every handle
// must supply.
class BareHandle : public CommonActions {
 public:
  using CommonActions::CommonActions;
  errors::Error CheckDependencies() override { return {}; }
  std::string OsPathSeparator() override { return "/"; }
};

class CommonActionsTest : public testing::Test {
 protected:
  std::shared_ptr<testing_fakes::FakeXrbClient> client_ =
      std::make_shared<testing_fakes::FakeXrbClient>();
  BareHandle handle_{client_};
};

TEST_F(CommonActionsTest, ExecutePassesTheCommandToTheHarness) {
  struct Case {
    const char* name;
    CliCommand cmd;
    const char* want_line;
  };
  CliCommand plain;
  plain.Command = "ls /tmp";
  CliCommand sudo = plain;
  sudo.CommandPrefix = "sudo";
  CliCommand env;
  env.Command = "env";
  env.EnvVars = std::map<std::string, std::string>{{"A", "1"}};
  env.Timeout = std::chrono::seconds(30);
  const Case cases[] = {
      {"no prefix", plain, "ls /tmp"},
      {"sudo", sudo, "sudo ls /tmp"},
      {"environment and time limit", env, "env"},
  };
  client_->on_execute = [](const ExecuteOnDeviceRequest&) {
    ExecuteOnDeviceResponse response;
    response.StdOut = "out";
    return errors::Result<ExecuteOnDeviceResponse>(response);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = handle_.Execute(c.cmd);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->StdOut, "out");
    const ExecuteOnDeviceRequest sent = client_->Executes().back();
    EXPECT_EQ(sent.DeviceName, "");
    EXPECT_EQ(sent.Command.CommandLine, c.want_line);
    EXPECT_EQ(sent.Command.EnvVars, c.cmd.EnvVars);
    EXPECT_EQ(sent.Command.Timeout, c.cmd.Timeout);
    EXPECT_FALSE(sent.StdIn.has_value());
  }
}

TEST_F(CommonActionsTest, ExecuteReturnsTheHarnessErrorUnchanged) {
  client_->on_execute = [](const ExecuteOnDeviceRequest&) {
    return errors::Result<ExecuteOnDeviceResponse>(
        errors::Unexpected(testing_fakes::FakeXrbClient::Failed(1, "exit status 1")));
  };
  CliCommand cmd;
  cmd.Command = "false";
  auto response = handle_.Execute(cmd);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Text(), "exit status 1");
  auto* failed = response.error().As<xrbclient::ExecuteOnDeviceCommandFailedError>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Response().ExitCode, 1);
}

TEST_F(CommonActionsTest, CopyFileToDutCopiesWithoutElevatedRights) {
  ASSERT_FALSE(handle_.CopyFileToDut("/host/a", "/dev/b"));
  ASSERT_EQ(client_->Copies().size(), 1u);
  const auto copy = client_->Copies()[0];
  EXPECT_EQ(copy.DeviceName, "");
  EXPECT_EQ(copy.SourcePath, "/host/a");
  EXPECT_EQ(copy.TargetPath, "/dev/b");
  EXPECT_FALSE(copy.UseSudo);

  client_->on_copy = [](const xrbclient::models::CopyToDeviceRequest&) {
    return errors::Result<xrbclient::models::CopyToDeviceResponse>(
        errors::Unexpected(errors::New("copy refused")));
  };
  EXPECT_EQ(handle_.CopyFileToDut("/host/a", "/dev/b").Text(), "copy refused");
}

TEST_F(CommonActionsTest, UnsupportedOperationsFault) {
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"CheckDocker", [&] { (void)handle_.CheckDocker(); }},
      {"CheckPython", [&] { (void)handle_.CheckPython("3"); }},
      {"SetBusyBoxPath", [&] { handle_.SetBusyBoxPath("/x"); }},
      {"StartKernelWithLoader", [&] { (void)handle_.StartKernelWithLoader("/r"); }},
      {"RemoveBusyBoxFromDevice", [&] { (void)handle_.RemoveBusyBoxFromDevice(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no fault";
    } catch (const UnsupportedOsAction& fault) {
      EXPECT_STREQ(fault.what(), "Unsupported OS action called");
    }
  }
  EXPECT_TRUE(client_->Executes().empty());
}

TEST_F(CommonActionsTest, ParseVersionFindsTheVersionInTheFirstLine) {
  struct Case {
    const char* name;
    const char* output;
    const char* want;  // "" for a failure
  };
  const Case cases[] = {
      {"three parts and a date",
       "openjdk version \"11.0.2\" 2019-01-15\nOpenJDK Runtime Environment\n", "11.0.2"},
      {"update suffix", "java version \"1.8.0_292\"\n", "1.8.0"},
      {"two parts", "10.2", "10.2"},
      {"four parts", "1.2.3.4", "1.2.3"},
      {"leftmost wins", "v 2.5 then 1.2.3", "2.5"},
      {"blank lines first", "\n\n  java 17.0.1\n", "17.0.1"},
      {"carriage return kept", "openjdk 21.0.1\r\nmore", "21.0.1"},
      {"version only on the second line", "no version here\n1.8.0\n", ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto version = handle_.ParseVersion(c.output);
    if (*c.want == '\0') {
      ASSERT_FALSE(version);
      const std::string first_line = std::string(c.output).substr(0, std::string(c.output).find('\n'));
      EXPECT_EQ(version.error().Text(), "Failed to parse Java version from output: " + first_line);
    } else {
      ASSERT_TRUE(version) << version.error().Text();
      EXPECT_EQ(*version, c.want);
    }
  }
}

// WriteFileToDutTest: points TMPDIR at a fresh host folder for the temporary files.
class WriteFileToDutTest : public CommonActionsTest {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "qmv-write-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder_ = templ;
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(folder_);
  }
  bool FolderEmpty() const { return std::filesystem::is_empty(folder_); }

  std::filesystem::path folder_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(WriteFileToDutTest, CopiesTheBytesThroughATemporaryFileAndRemovesIt) {
  for (const std::string& bytes : {std::string("recipe: yes\n\0binary", 20), std::string()}) {
    SCOPED_TRACE(bytes.size());
    std::string seen;
    client_->on_copy = [&](const xrbclient::models::CopyToDeviceRequest& req) {
      std::ifstream in(req.SourcePath, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      seen = ss.str();
      return errors::Result<xrbclient::models::CopyToDeviceResponse>(
          xrbclient::models::CopyToDeviceResponse{});
    };
    ASSERT_FALSE(handle_.WriteFileToDut(bytes, "/opt/qm/config.yaml"));
    const auto copy = client_->Copies().back();
    EXPECT_EQ(std::filesystem::path(copy.SourcePath).parent_path(), folder_);
    EXPECT_TRUE(std::filesystem::path(copy.SourcePath).filename().string().starts_with(
        "xrb-component"));
    EXPECT_EQ(copy.TargetPath, "/opt/qm/config.yaml");
    EXPECT_FALSE(copy.UseSudo);
    EXPECT_EQ(seen, bytes);
    EXPECT_TRUE(FolderEmpty());
  }
}

TEST_F(WriteFileToDutTest, ReturnsTheCopyErrorAndStillRemovesTheFile) {
  client_->on_copy = [](const xrbclient::models::CopyToDeviceRequest&) {
    return errors::Result<xrbclient::models::CopyToDeviceResponse>(
        errors::Unexpected(errors::New("copy refused")));
  };
  EXPECT_EQ(handle_.WriteFileToDut("x", "/d").Text(), "copy refused");
  EXPECT_TRUE(FolderEmpty());
}

TEST_F(WriteFileToDutTest, FailsWhenNoTemporaryFileCanBeMade) {
  ::setenv("TMPDIR", (folder_ / "missing").c_str(), 1);
  const errors::Error err = handle_.WriteFileToDut("x", "/d");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().find("xrb-component") != std::string::npos) << err.Text();
  EXPECT_TRUE(client_->Copies().empty());
}

TEST(EnvVarsDetail, ShowsTypeKeysAndValuesQuoted) {
  EXPECT_EQ(EnvVarsDetail({}), "map[string]string{}");
  EXPECT_EQ(EnvVarsDetail({{"B", "2"}, {"A", "say \"hi\"\n"}}),
            R"(map[string]string{"A":"say \"hi\"\n", "B":"2"})");
}

}  // namespace
}  // namespace dut::cliOperations::handle::common

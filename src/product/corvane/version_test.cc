#include "product/corvane/version.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "fakes/device_answers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/files.h"
#include "fakes/zip_files.h"

namespace product::corvane {
namespace {

using ::testing::HasSubstr;

TEST(PropertiesVersion, ValueOfTheLastKeyToTheEndOfItsLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;       // the version when wantError is empty
    std::string wantError;
  };
  const Case cases[] = {
      {"bare value", "corvane.version=2.5.1", "2.5.1", ""},
      {"value among other lines", "build.date=2026\ncorvane.version= 2.5.1 \r\nbuild.id=77\n",
       "2.5.1", ""},
      {"key twice", "corvane.version=1.0.0\ncorvane.version=2.0.0\n", "2.0.0", ""},
      {"key followed by a line feed only", "corvane.version=\n", "", ""},
      {"key ends the text", "a=b\ncorvane.version=", "", kNoContentAfterKey},
      {"no key", "corvane.build=7\n", "", kKeyNotFound},
      {"empty text", "", "", kKeyNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = readCorvaneFromPropertiesFile(c.text);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.wantError);
    }
  }
}

TEST(ArchiveVersion, PropertiesFirstThenTheRecipe) {
  testing_fakes::TempDir dir;
  const std::string properties = "conf/corvane-build.properties";
  const std::string recipe = "conf/recipe.yaml";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string want;
    std::string wantError;  // a part of the error text
  };
  const Case cases[] = {
      {"both entries", {{recipe, "ComponentVersion: '9.9.9'\n"}, {properties, "corvane.version=2.5.1\n"}},
       "2.5.1", ""},
      {"properties without the key", {{properties, "x=1\n"}, {recipe, "ComponentVersion: '1.0'\n"}},
       "", kKeyNotFound},
      {"recipe only", {{recipe, "---\nComponentName: core\nComponentVersion: 2.6.0\n"}}, "2.6.0", ""},
      {"recipe with a number", {{recipe, "ComponentVersion: 2.6\n"}}, "", "ComponentVersion"},
      {"recipe without the version", {{recipe, "ComponentName: core\n"}}, "", "ComponentVersion"},
      {"recipe that does not decode", {{recipe, "ComponentVersion: [1,\n"}}, "", "conf/recipe.yaml"},
      {"neither entry", {{"bin/other", "x"}}, "",
       "conf/recipe.yaml file does not exist in"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = (dir.path / ("qm" + std::to_string(n++) + ".zip")).string();
    testing_fakes::WriteZip(zip, c.entries);
    auto got = ParseCorvaneVersion(zip);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().Text(), HasSubstr(c.wantError));
    }
  }
  EXPECT_FALSE(ParseCorvaneVersion((dir.path / "missing.zip").string()));
  EXPECT_THAT(ParseCorvaneVersion(dir.path.string()).error().Text(), HasSubstr("path is not a file"));
}

TEST(EffectiveConfigVersion, ReadsTheCoreSection) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;
    bool wantError;
  };
  const Case cases[] = {
      {"version present",
       "system:\n  rootpath: /opt/qm\nservices:\n  qev.quillmarsh.Corvane:\n    version: 2.5.1\n"
       "  other:\n    version: 1.0\n",
       "2.5.1", false},
      {"no core section", "services:\n  other:\n    version: 1.0\n", "", false},
      {"no services", "system: {}\n", "", false},
      {"core section without version", "services:\n  qev.quillmarsh.Corvane:\n    configuration: {}\n",
       "", false},
      {"empty text", "", "", false},
      {"does not decode", "services: [a,\n", "", true},
      {"services of the wrong kind", "services: [a, b]\n", "", true},
      {"version of the wrong kind",
       "services:\n  qev.quillmarsh.Corvane:\n    version: [2, 5]\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = getVersion(c.yaml);
    ASSERT_EQ(got.has_value(), !c.wantError);
    if (got) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(PreInstalledVersion, CommandPerSystemName) {
  struct Case {
    const char* os;
    std::string root;
    std::string want;  // the device command line; "" when refused
  };
  const Case cases[] = {
      {"linux", "/opt/qm", "sudo cat /opt/qm/config/effectiveConfig.yaml"},
      {"Linux", "/opt/my qm", "sudo cat '/opt/my qm/config/effectiveConfig.yaml'"},
      {"LINUX", "/opt/q'm", R"(sudo cat '/opt/q'\''m/config/effectiveConfig.yaml')"},
      {"windows", R"(C:\qm)", R"(type C:\qm\config\effectiveConfig.yaml)"},
      {"Windows", R"(C:\my qm & x)", R"(type "C:\my qm & x\config\effectiveConfig.yaml")"},
      {"windows", R"(C:\"qm)", ""},
      {"windows", R"(C:\q%PATH%m)", ""},
      {"darwin", "/opt/qm", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + c.root);
    auto client = std::make_shared<testing_fakes::FakeXrbClient>();
    client->on_execute = testing_fakes::DeviceAnswers(
        {}, testing_fakes::Output("services:\n  qev.quillmarsh.Corvane:\n    version: 3.1.0\n"));
    dut::cliOperations::handle::linux::LinuxHandle handle(client);
    auto got = ParsePreInstalledCorvaneVersionConnected(c.root, c.os, handle);
    if (c.want.empty()) {
      EXPECT_FALSE(got);
      EXPECT_TRUE(client->CommandLines().empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, "3.1.0");
    ASSERT_EQ(client->Executes().size(), 1u);
    const auto sent = client->Executes()[0].Command;
    EXPECT_EQ(sent.CommandLine, c.want);
    EXPECT_FALSE(sent.EnvVars.has_value());
    EXPECT_EQ(sent.Timeout.count(), 0);
  }
  EXPECT_EQ(parsePreInstalledCommand("/opt/qm", "Linux").error().Text(), kInvalidDutOs);

  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  client->on_execute = testing_fakes::DeviceAnswers({}, testing_fakes::Exit(1, "cat: no such file"));
  dut::cliOperations::handle::linux::LinuxHandle handle(client);
  EXPECT_EQ(ParsePreInstalledCorvaneVersionConnected("/opt/qm", "linux", handle).error().Text(),
            "cat: no such file");
}

}  // namespace
}  // namespace product::corvane

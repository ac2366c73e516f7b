#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <set>
#include <sstream>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "fakes/cloud_helpers.h"
#include "fakes/fake_xrbclient.h"
#include "fakes/log_capture.h"
#include "fakes/product_fakes.h"
#include "product/provisioning/provisioning.h"

namespace product::provisioning {
namespace {

using xrbclient::models::CopyToDeviceRequest;
using xrbclient::models::CopyToDeviceResponse;
using xrbclient::models::ExecuteOnDeviceRequest;
using xrbclient::models::ExecuteOnDeviceResponse;

constexpr const char* kRootCa = "-----BEGIN CERTIFICATE-----\nroot\n-----END CERTIFICATE-----\n";

TEST(RenderConfigYaml, KeepsTheTemplateLayoutWithQuotedValues) {
  auto text = RenderConfigYaml({.root_path = "/opt/runtime",
                                .thing_name = "thing\"1\nsystem: evil",
                                .private_key_path = "/opt/runtime/privKey.key",
                                .root_ca_path = "/opt/runtime/rootCA.pem",
                                .thing_cert_path = "/opt/runtime/thingCert.crt",
                                .qev_region = "region-1",
                                .env_stage = "prod",
                                .iot_data_endpoint = "data.example",
                                .iot_cred_endpoint = "cred.example",
                                .role_alias = "alias\\x",
                                .posixUser = "xrb_qmc_user:xrb_qmc_group"});
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  EXPECT_EQ(*text,
            "---\n"
            "system:\n"
            "  rootpath: \"/opt/runtime\"\n"
            "  thingName: \"thing\\\"1\\nsystem: evil\"\n"
            "  privateKeyPath: \"/opt/runtime/privKey.key\"\n"
            "  rootCaPath: \"/opt/runtime/rootCA.pem\"\n"
            "  certificateFilePath: \"/opt/runtime/thingCert.crt\"\n"
            "services:\n"
            "  main:\n"
            "    lifecycle: {}\n"
            "  qev.quillmarsh.Corvane:\n"
            "    configuration:\n"
            "      qevRegion: \"region-1\"\n"
            "      envStage: \"prod\"\n"
            "      iotCredEndpoint: \"cred.example\"\n"
            "      iotDataEndpoint: \"data.example\"\n"
            "      iotRoleAlias: \"alias\\\\x\"\n"
            "      deploymentPollingFrequencySeconds: 1\n"
            "      jvmOptions: \"\"\n"
            "      runWithDefault:\n"
            "        posixUser: \"xrb_qmc_user:xrb_qmc_group\"");
  const YAML::Node doc = YAML::Load(*text);
  EXPECT_EQ(doc["system"]["thingName"].as<std::string>(), "thing\"1\nsystem: evil");
  EXPECT_EQ(doc["system"].size(), 5u);
}

// ConfigureFixture: a provisioned helper over a Linux handle whose harness records every
// copy (with the file's content at that moment) and every command line in one list; a line
// in `failingLines` fails with an error naming it.
class ConfigureFixture : public testing::Test {
 protected:
  void SetUp() override {
    client->on_copy = [this](const CopyToDeviceRequest& req) {
      std::ifstream in(req.SourcePath, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      events.push_back("copy " + req.TargetPath + " <<" + content.str() + ">>");
      return errors::Result<CopyToDeviceResponse>(CopyToDeviceResponse{});
    };
    client->on_execute = [this](const ExecuteOnDeviceRequest& req) {
      events.push_back("exec " + req.Command.CommandLine);
      if (failingLines.contains(req.Command.CommandLine)) {
        return errors::Result<ExecuteOnDeviceResponse>(
            errors::Unexpected(FailureOf(req.Command.CommandLine)));
      }
      return errors::Result<ExecuteOnDeviceResponse>(ExecuteOnDeviceResponse{});
    };
    handle->SetBusyBoxPath("/tmp/xrb/busybox");
  }

  static errors::Error FailureOf(const std::string& line) {
    return testing_fakes::FakeXrbClient::Failed(1, "refused: " + line);
  }

  std::shared_ptr<ProvisioningHelper> Make() {
    ProvisioningHelper::Parts parts;
    parts.qmv2Client = std::make_shared<testing_fakes::FakeQmv2>(log);
    parts.iamClient = std::make_shared<testing_fakes::FakeIam>(log);
    parts.iotClient = iot;
    parts.userData.DutTestResourceDirectory = "/tmp/xrb";
    parts.userData.ProductInstallRootPath = "/opt/runtime";
    parts.cliHandle = handle;
    parts.apiCfg = {"gamma", "cred.principal", "region-1"};
    parts.corvaneHandle = product->corvane;
    parts.productHandle = product;
    parts.sleeper = std::make_shared<testing_fakes::NotingSleep>(log);
    parts.fetchRootCa = [this](const std::string& url, std::chrono::nanoseconds limit) {
      fetched.push_back(url);
      EXPECT_GT(limit.count(), 0);
      return rootCaAnswer;
    };
    auto helper = std::make_shared<ProvisioningHelper>(std::move(parts));
    helper->DrawResourceSuffix("xrb-3");
    EXPECT_FALSE(helper->ProvisionTestResources());
    return helper;
  }

  testing_fakes::CallLogPtr log = std::make_shared<testing_fakes::CallLog>();
  std::shared_ptr<testing_fakes::FakeIot> iot = std::make_shared<testing_fakes::FakeIot>(log);
  std::shared_ptr<testing_fakes::FakeProduct> product =
      std::make_shared<testing_fakes::FakeProduct>(log);
  std::shared_ptr<testing_fakes::FakeXrbClient> client =
      std::make_shared<testing_fakes::FakeXrbClient>();
  std::shared_ptr<dut::cliOperations::handle::linux::LinuxHandle> handle =
      std::make_shared<dut::cliOperations::handle::linux::LinuxHandle>(client);
  errors::Result<e2eUtils::stringUtils::URLAnswer> rootCaAnswer =
      e2eUtils::stringUtils::URLAnswer{200, kRootCa};
  std::vector<std::string> fetched;
  std::vector<std::string> events;
  std::set<std::string> failingLines;
};

TEST_F(ConfigureFixture, WritesEveryFileThenCopiesItIntoPlace) {
  auto helper = Make();
  testing_fakes::LogCapture logs;
  ASSERT_FALSE(helper->ConfigureProvisioningInDUT());
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"https://trust.qev.example/repository/QevRootCA1.pem"}));
  auto config = RenderConfigYaml({.root_path = "/opt/runtime",
                                  .thing_name = "xrb-qmv2-test-thing-xrb-3",
                                  .private_key_path = "/opt/runtime/privKey.key",
                                  .root_ca_path = "/opt/runtime/rootCA.pem",
                                  .thing_cert_path = "/opt/runtime/thingCert.crt",
                                  .qev_region = "region-1",
                                  .env_stage = "gamma",
                                  .iot_data_endpoint = "iot:Data-VXQ.endpoint",
                                  .iot_cred_endpoint = "iot:CredentialProvider.endpoint",
                                  .role_alias = "xrb-qmv2-test-role-alias-xrb-3",
                                  .posixUser = "xrb_qmc_user:xrb_qmc_group"});
  ASSERT_TRUE(config.has_value());
  // The key's target is made owner-only before the key is copied into it; its temporary copy
  // goes at once.
  EXPECT_EQ(events, (std::vector<std::string>{
                        std::string("copy /tmp/xrb/rootCA.pem <<") + kRootCa + ">>",
                        "exec sudo cp /tmp/xrb/rootCA.pem /opt/runtime/rootCA.pem",
                        "copy /tmp/xrb/privKey.key <<" + iot->keyPem + ">>",
                        "exec sudo touch /opt/runtime/privKey.key",
                        "exec sudo chmod 600 /opt/runtime/privKey.key",
                        "exec sudo cp /tmp/xrb/privKey.key /opt/runtime/privKey.key",
                        "exec sudo /tmp/xrb/busybox rm -rf /tmp/xrb/privKey.key",
                        "copy /tmp/xrb/thingCert.crt <<" + iot->certPem + ">>",
                        "exec sudo cp /tmp/xrb/thingCert.crt /opt/runtime/thingCert.crt",
                        "copy /tmp/xrb/config.yaml <<" + *config + ">>",
                        "exec sudo cp /tmp/xrb/config.yaml /opt/runtime/config/config.yaml",
                        "exec sudo /tmp/xrb/busybox rm -rf /opt/runtime/config/config.tlog",
                    }));
  for (const std::string& line : logs.Lines()) {
    EXPECT_THAT(line, testing::Not(testing::HasSubstr("PRIVATE KEY")));
  }
}

TEST_F(ConfigureFixture, TheKeysStepsStopAtTheFirstFailureAndItsTemporaryCopyGoes) {
  // The key's steps on the device: its target made owner-only, the copy, the removal of the
  // temporary copy, which is tried whatever failed before. The first failure comes back as the
  // harness gave it and nothing after the key is written.
  const std::string touch = "sudo touch /opt/runtime/privKey.key";
  const std::string chmod = "sudo chmod 600 /opt/runtime/privKey.key";
  const std::string copy = "sudo cp /tmp/xrb/privKey.key /opt/runtime/privKey.key";
  const std::string removal = "sudo /tmp/xrb/busybox rm -rf /tmp/xrb/privKey.key";
  struct Case {
    const char* name;
    std::set<std::string> failing;
    std::string returned;  // the line whose error comes back
    std::vector<std::string> notSent;
  } cases[] = {
      {"touch fails", {touch}, touch, {chmod, copy}},
      {"chmod fails", {chmod}, chmod, {copy}},
      {"copy fails", {copy}, copy, {}},
      {"removal fails", {removal}, removal, {}},
      {"copy and removal fail", {copy, removal}, copy, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    failingLines = c.failing;
    auto helper = Make();
    const errors::Error err = helper->ConfigureProvisioningInDUT();
    EXPECT_NE(err.As<xrbclient::ExecuteOnDeviceCommandFailedError>(), nullptr);
    EXPECT_EQ(err.Text(), FailureOf(c.returned).Text());
    for (const std::string& line : c.notSent) {
      EXPECT_THAT(events, testing::Not(testing::Contains("exec " + line)));
    }
    EXPECT_EQ(events.back(), "exec " + removal);
  }
}

// Each device step's failure ends the configuration with the device's answer, the removal
// of the old transaction log (which would otherwise replay the old configuration) included.
TEST_F(ConfigureFixture, AFailedDeviceStepEndsTheConfigurationWithItsError) {
  for (const char* line : {"sudo cp /tmp/xrb/rootCA.pem /opt/runtime/rootCA.pem",
                           "sudo cp /tmp/xrb/thingCert.crt /opt/runtime/thingCert.crt",
                           "sudo cp /tmp/xrb/config.yaml /opt/runtime/config/config.yaml",
                           "sudo /tmp/xrb/busybox rm -rf /opt/runtime/config/config.tlog"}) {
    SCOPED_TRACE(line);
    auto helper = Make();
    events.clear();
    failingLines = {line};
    EXPECT_THAT(helper->ConfigureProvisioningInDUT().Text(), testing::HasSubstr("refused"));
    EXPECT_EQ(events.back(), std::string("exec ") + line);
  }
}

TEST_F(ConfigureFixture, FailuresBeforeAnyDeviceWrite) {
  struct Case {
    const char* name;
    errors::Result<e2eUtils::stringUtils::URLAnswer> answer;
    std::string key;
    std::string cert;
    std::string fails;
    std::string want;
  };
  using e2eUtils::stringUtils::URLAnswer;
  const std::string url = "https://trust.qev.example/repository/QevRootCA1.pem";
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----\nk\n";
  const std::vector<Case> cases = {
      {"download fails", errors::Unexpected(errors::New("Get \"u\": timed out")), key, kRootCa, "",
       "Get \"u\": timed out"},
      {"error page", URLAnswer{404, "<html>not found</html>"}, key, kRootCa, "",
       "downloading the root certificate from " + url + " failed with status 404"},
      {"no certificate in the answer", URLAnswer{200, "<html>portal</html>"}, key, kRootCa, "",
       "the answer of " + url + " holds no PEM certificate"},
      {"empty key", URLAnswer{200, kRootCa}, "", kRootCa, "", "the private key is empty"},
      {"empty certificate", URLAnswer{200, kRootCa}, key, "", "", "the certificate is empty"},
      {"endpoint look-up", URLAnswer{200, kRootCa}, key, kRootCa, "GetEndpointAddress",
       "GetEndpointAddress failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    log = std::make_shared<testing_fakes::CallLog>();
    iot = std::make_shared<testing_fakes::FakeIot>(log);
    product = std::make_shared<testing_fakes::FakeProduct>(log);
    iot->keyPem = c.key;
    iot->certPem = c.cert;
    rootCaAnswer = c.answer;
    auto helper = Make();
    if (!c.fails.empty()) log->FailAlways(c.fails);
    EXPECT_EQ(helper->ConfigureProvisioningInDUT().Text(), c.want);
    EXPECT_TRUE(events.empty()) << testing::PrintToString(events);
  }
}

}  // namespace
}  // namespace product::provisioning

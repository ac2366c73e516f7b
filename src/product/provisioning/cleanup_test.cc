#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/cloud_helpers.h"
#include "fakes/log_capture.h"
#include "fakes/product_fakes.h"
#include "product/provisioning/provisioning.h"

namespace product::provisioning {
namespace {

// CleanupFixture: a helper over recording fakes whose provisioning (suffix "xrb-7") succeeded
// unless a test says otherwise.
class CleanupFixture : public testing::Test {
 protected:
  // Make: `provisionFails`, when set, is an operation that fails during provisioning.
  std::shared_ptr<ProvisioningHelper> Make(bool provision = true,
                                           const std::string& provisionFails = "") {
    ProvisioningHelper::Parts parts;
    parts.qmv2Client = std::make_shared<testing_fakes::FakeQmv2>(log);
    auto iam = std::make_shared<testing_fakes::FakeIam>(log);
    if (!rolePrefix.empty()) iam->rolePrefix = rolePrefix;
    parts.iamClient = iam;
    parts.iotClient = std::make_shared<testing_fakes::FakeIot>(log);
    parts.userData = userData;
    parts.corvaneHandle = product->corvane;
    parts.productHandle = product;
    parts.sleeper = std::make_shared<testing_fakes::NotingSleep>(log);
    auto helper = std::make_shared<ProvisioningHelper>(std::move(parts));
    EXPECT_FALSE(helper->LookUpSuppliedRole());
    helper->DrawResourceSuffix("xrb-7");
    if (!provisionFails.empty()) log->FailNext(provisionFails);
    if (provision) {
      EXPECT_EQ(helper->ProvisionTestResources().ok(), provisionFails.empty());
    }
    log->calls.clear();
    return helper;
  }

  testing_fakes::CallLogPtr log = std::make_shared<testing_fakes::CallLog>();
  std::shared_ptr<testing_fakes::FakeProduct> product =
      std::make_shared<testing_fakes::FakeProduct>(log);
  models::userData::UserDataConfig userData;
  std::string rolePrefix;  // what the role's QRN begins with ("": the fake's own)
};

TEST_F(CleanupFixture, RemovesEverythingInOrderAndKeepsTheGroup) {
  auto helper = Make();
  testing_fakes::LogCapture logs;
  ASSERT_FALSE(helper->CleanupProvisionedTestResources());
  const std::string thing = "xrb-qmv2-test-thing-xrb-7";
  const std::string aliasPolicy = "xrb-qmv2-role-policyxrb-qmv2-test-role-alias-xrb-7";
  const std::string thingPolicy = "xrb-qmv2-thing-policy-xrb-7";
  const std::string role = "xrb-qmv2-test-role-xrb-7";
  const std::string rolePolicyQrn = "policy-qrn:xrb-qmv2-role-policyxrb-qmv2-test-role-xrb-7";
  EXPECT_EQ(log->calls, (std::vector<std::string>{
                            "DetachIotPolicy " + aliasPolicy + " cert-qrn",
                            "UpdateCertificate cert-id INACTIVE",
                            "DetachIotPolicy " + thingPolicy + " cert-qrn",
                            "DetachThingPrincipal " + thing + " cert-qrn",
                            "DeleteCertificate cert-id",
                            "RemoveThingFromThingGroup " + thing + " xrb-qmv2-test-group",
                            "DeleteIotPolicy " + thingPolicy,
                            "DeleteThing " + thing,
                            "DeleteCoreDevice " + thing,
                            "DetachRolePolicy " + role + " " + rolePolicyQrn,
                            "DeleteRolePolicy " + rolePolicyQrn,
                            "DeleteRole " + role,
                            "DeleteIotPolicy " + aliasPolicy,
                            "DeleteRoleAlias xrb-qmv2-test-role-alias-xrb-7",
                        }));
  EXPECT_TRUE(logs.Has("info: Cleaning up provisioned QEV IoT resources..."));
  EXPECT_TRUE(logs.Has("info: Successfully cleaned up provisioned QEV IoT resources"));
}

TEST_F(CleanupFixture, VerdictsAndTheirLogLines) {
  struct Case {
    const char* name;
    std::string fails;           // an operation that always fails ("" for none)
    std::string provisionFails;  // an operation that fails during provisioning
    bool supplied_role = false;
    bool want_ok = false;
    std::string want_line;  // an info line the clean-up writes
  };
  const std::vector<Case> cases = {
      {"a failed core-device deletion alone", "DeleteCoreDevice", "", false, true,
       "info: Failed to deleted core device: DeleteCoreDevice failed"},
      {"no provisioned thing", "", "CreateThingAndCert", false, false,
       "info: Failed to find any provisioned Thing"},
      {"a failed thing deletion", "DeleteThing", "", false, false,
       "info: Failed to deleted thing: DeleteThing failed"},
      {"a failed certificate deactivation", "UpdateCertificate", "", false, false,
       "info: Failed to update certificate UpdateCertificate failed"},
      {"a failed alias-policy deletion names the policy", "DeleteIotPolicy", "", false, false,
       "info: Policy failed to deleted role alias policy: DeleteIotPolicy failed, "
       "xrb-qmv2-role-policyxrb-qmv2-test-role-alias-xrb-7"},
      {"a failed role deletion", "DeleteRole", "", false, false,
       "info: Failed to delete role: DeleteRole failed"},
      {"a supplied role is never touched", "DeleteRole", "", true, true,
       "info: Successfully cleaned up provisioned QEV IoT resources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log = std::make_shared<testing_fakes::CallLog>();
    product = std::make_shared<testing_fakes::FakeProduct>(log);
    userData.QuillmarshV2TokenExchangeRole = c.supplied_role ? "my-role" : "";
    auto helper = Make(true, c.provisionFails);
    if (!c.fails.empty()) log->FailAlways(c.fails);
    testing_fakes::LogCapture logs;
    auto err = helper->CleanupProvisionedTestResources();
    if (c.want_ok) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), "Provisioning cleanup failed with at least one error");
      EXPECT_TRUE(logs.Has("info: Provisioning cleanup failed with at least one error"));
    }
    EXPECT_TRUE(logs.Has(c.want_line)) << testing::PrintToString(logs.Lines());
    // The clean-up always goes on to the role alias.
    EXPECT_EQ(log->calls.back(), "DeleteRoleAlias xrb-qmv2-test-role-alias-xrb-7");
    if (c.supplied_role) {
      for (const std::string& call : log->calls) {
        EXPECT_THAT(call, testing::Not(testing::HasSubstr("Role ")));
      }
    }
  }
}

// A policy create whose answer was lost may have made the policy all the same: its name
// carries the run's suffix, so the clean-up removes it by the QRN that its name and the
// account of the role's QRN give. Without a role's QRN there is no account to take.
TEST_F(CleanupFixture, AnAccessPolicyWithoutAnAnswerIsRemovedByItsName) {
  struct Case {
    const char* name;
    std::string rolePrefix;
    std::vector<std::string> provisionFails;
    std::string want_qrn;  // the access policy the clean-up detaches and deletes
  };
  const std::string role = "xrb-qmv2-test-role-xrb-7";
  const std::vector<Case> cases = {
      {"the create's answer was lost", "qrn:qev:iam::123456789012:role/", {"CreatePolicy"},
       "qrn:qev:iam::123456789012:policy/xrb-qmv2-role-policyxrb-qmv2-test-role-xrb-7"},
      {"the role's QRN is no resource name", "", {"CreatePolicy"}, ""},
      {"the role was never made", "qrn:qev:iam::123456789012:role/",
       {"GetIAMRole", "CreateRole"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log = std::make_shared<testing_fakes::CallLog>();
    product = std::make_shared<testing_fakes::FakeProduct>(log);
    rolePrefix = c.rolePrefix;
    for (size_t i = 1; i < c.provisionFails.size(); ++i) log->FailNext(c.provisionFails[i]);
    auto helper = Make(true, c.provisionFails.front());
    EXPECT_TRUE(helper->GetProvisionedResources().TesRolePolicyQrn.empty());
    (void)helper->CleanupProvisionedTestResources();
    EXPECT_THAT(log->calls, testing::IsSupersetOf({"DetachRolePolicy " + role + " " + c.want_qrn,
                                                   "DeleteRolePolicy " + c.want_qrn,
                                                   "DeleteRole " + role}));
  }
}

TEST_F(CleanupFixture, APresentCliDeploymentIsCancelledFirst) {
  auto helper = Make();
  helper->GetProvisionedResources().CliDeploymentId = "cli-1";
  ASSERT_FALSE(helper->CleanupProvisionedTestResources());
  EXPECT_EQ(log->calls.front(), "CancelDeployment cli-1");
}

constexpr const char* kEffectiveConfig =
    "system:\n"
    "  thingName: pre-thing\n"
    "  rootpath: /opt/runtime\n"
    "services:\n"
    "  qev.quillmarsh.Corvane:\n"
    "    version: 2.3.1\n"
    "    configuration:\n"
    "      iotRoleAlias: pre-alias\n"
    "      qevRegion: region-1\n";

TEST_F(CleanupFixture, FetchPreProvisionedConfigReadsTheThingAliasAndVersion) {
  auto helper = Make(false);
  product->effectiveConfig = kEffectiveConfig;
  dynamic_cast<testing_fakes::FakeIot&>(*helper->GetIotClient()).aliasRoleQrn = "role-qrn:pre";
  ASSERT_FALSE(helper->FetchPreProvisionedConfig());
  EXPECT_EQ(log->calls, (std::vector<std::string>{"ReadEffectiveConfig", "GetIoTThing pre-thing",
                                                  "GetRoleAlias pre-alias"}));
  const ProvisionedResources& res = helper->GetProvisionedResources();
  ASSERT_TRUE(res.IotThing);
  EXPECT_EQ(res.IotThing->ThingQrn(), "thing-qrn:pre-thing");
  EXPECT_EQ(res.RoleQrn, "role-qrn:pre");
  EXPECT_EQ(res.CorvaneDeploymentComponent.ComponentName, "qev.quillmarsh.Corvane");
  EXPECT_EQ(res.CorvaneDeploymentComponent.ComponentVersion, "2.3.1");
  EXPECT_EQ(res.ResourceSuffix, "xrb-7");
  EXPECT_TRUE(res.CorvaneVersion.empty());
  EXPECT_TRUE(res.TesRoleAliasName.empty());
}

TEST_F(CleanupFixture, FetchPreProvisionedConfigFailures) {
  struct Case {
    const char* name;
    std::string config;
    std::string fails;
    std::string want;
    std::vector<std::string> want_calls;
  };
  const std::vector<Case> cases = {
      {"no version, no cloud call",
       "system:\n  thingName: t\nservices: {}\n",
       "",
       "Could not find qev.quillmarsh.Corvane component version",
       {"ReadEffectiveConfig"}},
      {"unreadable configuration",
       kEffectiveConfig,
       "ReadEffectiveConfig",
       "ReadEffectiveConfig failed",
       {"ReadEffectiveConfig"}},
      {"thing look-up",
       kEffectiveConfig,
       "GetIoTThing",
       "Encountered error fetching provisioned Thing: GetIoTThing failed",
       {"ReadEffectiveConfig", "GetIoTThing pre-thing"}},
      {"alias look-up",
       kEffectiveConfig,
       "GetRoleAlias",
       "Encountered error fetching provisioned IotRoleAlias: GetRoleAlias failed",
       {"ReadEffectiveConfig", "GetIoTThing pre-thing", "GetRoleAlias pre-alias"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log = std::make_shared<testing_fakes::CallLog>();
    product = std::make_shared<testing_fakes::FakeProduct>(log);
    auto helper = Make(false);
    product->effectiveConfig = c.config;
    if (!c.fails.empty()) log->FailAlways(c.fails);
    testing_fakes::LogCapture logs;
    EXPECT_EQ(helper->FetchPreProvisionedConfig().Text(), c.want);
    EXPECT_EQ(log->calls, c.want_calls);
    if (c.want.starts_with("Encountered")) {
      EXPECT_TRUE(logs.Has("warning: " + c.want));
    }
  }

  auto helper = Make(false);
  product->effectiveConfig = "system: [unclosed";
  EXPECT_TRUE(helper->FetchPreProvisionedConfig());
}

}  // namespace
}  // namespace product::provisioning

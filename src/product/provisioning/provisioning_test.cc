#include "product/provisioning/provisioning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/cloud_helpers.h"
#include "fakes/log_capture.h"
#include "fakes/product_fakes.h"

namespace product::provisioning {
namespace {

using testing::HasSubstr;

constexpr const char* kThing = "xrb-qmv2-test-thing-xrb-1";
constexpr const char* kThingPolicy = "xrb-qmv2-thing-policy-xrb-1";
constexpr const char* kRole = "xrb-qmv2-test-role-xrb-1";
constexpr const char* kRolePolicy = "xrb-qmv2-role-policyxrb-qmv2-test-role-xrb-1";
constexpr const char* kAlias = "xrb-qmv2-test-role-alias-xrb-1";
constexpr const char* kAliasPolicy = "xrb-qmv2-role-policyxrb-qmv2-test-role-alias-xrb-1";

// ProvisioningFixture: a helper over recording fakes, suffix "xrb-1".
class ProvisioningFixture : public testing::Test {
 protected:
  std::shared_ptr<ProvisioningHelper> Make(
      buildConfigurations::compileTimeConfig build = buildConfigurations::kReleaseConfig) {
    ProvisioningHelper::Parts parts;
    parts.qmv2Client = qmv2;
    parts.iamClient = iam;
    parts.iotClient = iot;
    parts.zephylClient = std::make_shared<testing_fakes::FakeZephyl>(log);
    parts.userData = userData;
    parts.apiCfg = {"prod", "credentials.principal", "region-1"};
    parts.corvaneHandle = product->corvane;
    parts.productHandle = product;
    parts.build = build;
    parts.sleeper = sleeper;
    auto helper = std::make_shared<ProvisioningHelper>(std::move(parts));
    EXPECT_FALSE(helper->LookUpSuppliedRole());
    helper->DrawResourceSuffix("xrb-1");
    log->calls.clear();
    return helper;
  }

  // Fresh: new fakes on a new log, then Make().
  std::shared_ptr<ProvisioningHelper> Fresh() {
    log = std::make_shared<testing_fakes::CallLog>();
    iot = std::make_shared<testing_fakes::FakeIot>(log);
    iam = std::make_shared<testing_fakes::FakeIam>(log);
    qmv2 = std::make_shared<testing_fakes::FakeQmv2>(log);
    product = std::make_shared<testing_fakes::FakeProduct>(log);
    sleeper = std::make_shared<testing_fakes::NotingSleep>(log);
    return Make();
  }

  testing_fakes::CallLogPtr log = std::make_shared<testing_fakes::CallLog>();
  std::shared_ptr<testing_fakes::FakeIot> iot = std::make_shared<testing_fakes::FakeIot>(log);
  std::shared_ptr<testing_fakes::FakeIam> iam = std::make_shared<testing_fakes::FakeIam>(log);
  std::shared_ptr<testing_fakes::FakeQmv2> qmv2 = std::make_shared<testing_fakes::FakeQmv2>(log);
  std::shared_ptr<testing_fakes::FakeProduct> product =
      std::make_shared<testing_fakes::FakeProduct>(log);
  std::shared_ptr<testing_fakes::NotingSleep> sleeper =
      std::make_shared<testing_fakes::NotingSleep>(log);
  models::userData::UserDataConfig userData;
};

TEST_F(ProvisioningFixture, CreatesEveryMissingResourceInOrderAndRecordsThem) {
  auto helper = Make();
  log->FailNext("CheckIfIotPolicyExist", 2);  // neither IoT policy exists yet
  log->FailNext("GetIAMRole");                // nor the role, which shows at the first look
  log->FailNext("GetRoleAlias");
  ASSERT_FALSE(helper->ProvisionTestResources());
  EXPECT_EQ(log->calls,
            (std::vector<std::string>{
                std::string("CreateThingAndCert ") + kThing,
                std::string("CheckIfIotPolicyExist ") + kThingPolicy,
                std::string("CreateIotPolicy ") + kThingPolicy,
                std::string("AttachIotPolicyToCert ") + kThingPolicy + " cert-qrn",
                "CheckIfThingGroupExist xrb-qmv2-test-group",
                "CreateThingGroup xrb-qmv2-test-group",
                std::string("AddThingToGroup xrb-qmv2-test-group ") + kThing,
                std::string("GetIAMRole ") + kRole,
                std::string("CreateRole ") + kRole,
                "Sleep 10000",
                std::string("GetIAMRole ") + kRole,
                std::string("CreatePolicy ") + kRolePolicy,
                std::string("AttachPolicyToRole ") + kRole + " policy-qrn:" + kRolePolicy,
                std::string("GetRoleAlias ") + kAlias,
                std::string("CreateRoleAlias role-qrn:") + kRole + " " + kAlias,
                std::string("CheckIfIotPolicyExist ") + kAliasPolicy,
                std::string("CreateIotPolicy ") + kAliasPolicy,
                std::string("AttachIotPolicyToCert ") + kAliasPolicy + " cert-qrn",
                "GetCorvaneVersionVersion",
            }));
  const ProvisionedResources& res = helper->GetProvisionedResources();
  ASSERT_TRUE(res.IotThing);
  EXPECT_EQ(res.IotThing->ThingName(), kThing);
  EXPECT_EQ(res.TesIotPolicyName, kThingPolicy);
  EXPECT_EQ(res.TesRoleName, kRole);
  EXPECT_EQ(res.TesRolePolicyName, kRolePolicy);
  EXPECT_EQ(res.TesRoleAliasName, kAlias);
  EXPECT_EQ(res.TesRoleAliasPolicyName, kAliasPolicy);
  EXPECT_EQ(res.RoleQrn, std::string("role-qrn:") + kRole);
  EXPECT_EQ(res.TesRolePolicyQrn, std::string("policy-qrn:") + kRolePolicy);
  EXPECT_EQ(res.CorvaneVersion, "2.5.0");
  EXPECT_EQ(res.CliVersion, "2.5.0");
  EXPECT_EQ(res.CorvaneDeploymentComponent.ComponentName, "qev.quillmarsh.Corvane");
  EXPECT_EQ(res.CorvaneDeploymentComponent.ComponentVersion, "2.5.0");
  EXPECT_FALSE(res.CorvaneDeploymentComponent.ComponentQrn.has_value());
  EXPECT_TRUE(res.ThingPolicyName.empty());
  EXPECT_TRUE(res.TesRoleQrn.empty());
  EXPECT_TRUE(res.TesRoleAliasQrn.empty());
  EXPECT_FALSE(res.CliDeploymentId.has_value());

  // The documents: the thing's policy, the trust policy with the function service's principal
  // first, the access policy, and the alias policy naming the new alias.
  EXPECT_EQ(iot->policyDocs[kThingPolicy], ThingIotPolicyDocument());
  EXPECT_EQ(iam->trustPolicy, TrustPolicyDocument("zephyl.qev.example", "credentials.principal"));
  EXPECT_EQ(iam->description,
            "Role for QuillmarshV2 IoT things to interact with QEV services using token exchange "
            "service");
  EXPECT_EQ(iam->policyDocs[kRolePolicy], RoleAccessPolicyDocument());
  EXPECT_EQ(iot->policyDocs[kAliasPolicy],
            "{\n\t\"Version\": \"2012-10-17\",\n\t\"Statement\": {\n\t\t\"Effect\": \"Allow\",\n"
            "\t\t\"Action\": \"iot:AssumeRoleWithCertificate\",\n"
            "\t\t\"Resource\": \"alias-qrn:xrb-qmv2-test-role-alias-xrb-1\"\n\t}\n}");
}

TEST(PolicyDocuments, TrustPolicyNamesBothPrincipalsInOrder) {
  EXPECT_EQ(TrustPolicyDocument("fn.principal", "cred.principal"),
            "{\n\t\"Version\": \"2012-10-17\",\n\t\"Statement\": [\n\t\t{\n"
            "\t\t\t\"Effect\": \"Allow\",\n\t\t\t\"Principal\": {\n\t\t\t\t\"Service\": [\n"
            "\t\t\t\t\t\"fn.principal\",\n\t\t\t\t\t\"cred.principal\"\n\t\t\t\t]\n\t\t\t},\n"
            "\t\t\t\"Action\": \"sts:AssumeRole\"\n\t\t}\n\t]\n}");
  EXPECT_THAT(RoleAliasPolicyDocument("a\"b"), HasSubstr("\"Resource\": \"a\\\"b\""));
}

TEST_F(ProvisioningFixture, ExistingResourcesAreReusedAndOnlyAttached) {
  iot->groupExists = true;
  auto helper = Make();
  ASSERT_FALSE(helper->ProvisionTestResources());
  EXPECT_EQ(log->calls,
            (std::vector<std::string>{
                std::string("CreateThingAndCert ") + kThing,
                std::string("CheckIfIotPolicyExist ") + kThingPolicy,
                std::string("AttachIotPolicyToCert ") + kThingPolicy + " cert-qrn",
                "CheckIfThingGroupExist xrb-qmv2-test-group",
                std::string("AddThingToGroup xrb-qmv2-test-group ") + kThing,
                std::string("GetIAMRole ") + kRole,
                std::string("CreatePolicy ") + kRolePolicy,
                std::string("AttachPolicyToRole ") + kRole + " policy-qrn:" + kRolePolicy,
                std::string("GetRoleAlias ") + kAlias,
                std::string("CheckIfIotPolicyExist ") + kAliasPolicy,
                std::string("AttachIotPolicyToCert ") + kAliasPolicy + " cert-qrn",
                "GetCorvaneVersionVersion",
            }));
}

TEST_F(ProvisioningFixture, AFailedGroupLookUpIsTreatedAsAbsence) {
  iot->groupExists = true;
  log->FailNext("CheckIfThingGroupExist");
  auto helper = Make();
  ASSERT_FALSE(helper->ProvisionTestResources());
  EXPECT_THAT(log->calls, testing::Contains("CreateThingGroup xrb-qmv2-test-group"));
}

TEST_F(ProvisioningFixture, ASuppliedRoleIsUsedAndNothingIsMadeForIt) {
  userData.QuillmarshV2TokenExchangeRole = "my-role";
  ProvisioningHelper::Parts parts;
  parts.iamClient = iam;
  parts.iotClient = iot;
  parts.corvaneHandle = product->corvane;
  parts.userData = userData;
  parts.sleeper = sleeper;
  ProvisioningHelper helper(std::move(parts));
  ASSERT_FALSE(helper.LookUpSuppliedRole());
  EXPECT_EQ(helper.GetProvisionedResources().RoleQrn, "role-qrn:my-role");
  helper.DrawResourceSuffix("xrb-1");
  log->calls.clear();
  log->FailNext("GetRoleAlias");
  ASSERT_FALSE(helper.ProvisionTestResources());
  for (const std::string& call : log->calls) {
    EXPECT_THAT(call, testing::Not(testing::AnyOf(HasSubstr("Role "), HasSubstr("CreatePolicy"),
                                                  HasSubstr("AttachPolicyToRole"))));
  }
  EXPECT_THAT(log->calls,
              testing::Contains(std::string("CreateRoleAlias role-qrn:my-role ") + kAlias));
  EXPECT_TRUE(helper.GetProvisionedResources().TesRolePolicyQrn.empty());
}

TEST_F(ProvisioningFixture, ASuppliedRoleThatCannotBeFoundFailsConstruction) {
  userData.QuillmarshV2TokenExchangeRole = "my-role";
  log->FailNext("GetIAMRole");
  testing_fakes::LogCapture logs;
  ProvisioningHelper::Parts parts;
  parts.iamClient = iam;
  parts.userData = userData;
  ProvisioningHelper helper(std::move(parts));
  auto err = helper.LookUpSuppliedRole();
  EXPECT_EQ(err.Text(),
            "encountered error getting supplied QuillmarshV2TokenExchangeRole my-role: GetIAMRole "
            "failed");
  EXPECT_TRUE(
      logs.Has("warning: Encountered error getting supplied QuillmarshV2TokenExchangeRole my-role: "
               "GetIAMRole failed"));
}

TEST_F(ProvisioningFixture, ANewRoleIsAwaitedUpToThreeTimes) {
  struct Case {
    const char* name;
    int misses;  // look-ups after the creation that do not find the role
    int waits;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"found at the first look", 0, 1, ""},
      {"found at the second look", 1, 2, ""},
      {"never found", 3, 3,
       "encountered error setting up IoT role for Tes with err encountered error checking role "
       "creation with with err GetIAMRole failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto helper = Fresh();
    log->FailNext("GetIAMRole", 1 + c.misses);
    auto err = helper->ProvisionTestResources();
    EXPECT_EQ(err.Text(), c.want_err);
    EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), "Sleep 10000"), c.waits);
    EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), std::string("GetIAMRole ") + kRole),
              1 + c.waits);
    EXPECT_EQ(helper->GetProvisionedResources().RoleQrn,
              c.want_err.empty() ? std::string("role-qrn:") + kRole : std::string());
  }
}

TEST_F(ProvisioningFixture, EachFailingStepStopsWithItsOwnText) {
  struct Case {
    std::string fails;
    std::string want;
    bool thing_kept;
  };
  const std::vector<Case> cases = {
      {"CreateThingAndCert", "Encountered error attaching Thing to Cert: CreateThingAndCert failed",
       false},
      {"CreateIotPolicy",
       "encountered error while creating Tes Iot Policy with err CreateIotPolicy failed", true},
      {"AttachIotPolicyToCert",
       "encountered error attaching policy to Cert: AttachIotPolicyToCert failed", true},
      {"CreateThingGroup",
       "encountered error creating thing group with err CreateThingGroup failed", true},
      {"AddThingToGroup",
       "encountered error adding thing to thing group with err AddThingToGroup failed", true},
      {"CreateRole", "encountered error setting up IoT role for Tes with err CreateRole failed",
       true},
      {"CreatePolicy",
       "encountered error setting up IoT role for Tes with err encountered error creating TES "
       "role policy CreatePolicy failed",
       true},
      {"AttachPolicyToRole",
       "encountered error setting up IoT role for Tes with err encountered error attaching Tes "
       "role to policy with err AttachPolicyToRole failed",
       true},
      {"CreateRoleAlias",
       "encountered error setting up IoT role for Tes with err CreateRoleAlias failed", true},
      // An unreadable runtime version stops provisioning rather than deploying no version.
      {"GetCorvaneVersionVersion",
       "encountered error reading Quillmarsh Corvane version: GetCorvaneVersionVersion failed",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    auto helper = Fresh();
    log->FailAlways("CheckIfIotPolicyExist");
    log->FailNext("GetIAMRole");
    log->FailNext("GetRoleAlias");
    log->FailAlways(c.fails);
    auto err = helper->ProvisionTestResources();
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(log->calls.back().substr(0, c.fails.size()), c.fails);
    const ProvisionedResources& res = helper->GetProvisionedResources();
    EXPECT_EQ(res.IotThing != nullptr, c.thing_kept);
    EXPECT_EQ(res.TesRoleAliasName, kAlias);  // every name is set before the first call
    EXPECT_TRUE(res.CorvaneVersion.empty());
  }
}

TEST_F(ProvisioningFixture, CliVersionFollowsTheBuild) {
  struct Case {
    const char* name;
    buildConfigurations::compileTimeConfig build;
    std::string cli_setting;
    std::string want_cli;
  };
  const std::vector<Case> cases = {
      {"release ignores the setting", buildConfigurations::kReleaseConfig, "9.9.9", "2.5.0"},
      {"development takes the setting", buildConfigurations::kDevelopmentConfig, "9.9.9", "9.9.9"},
      {"development without one", buildConfigurations::kDevelopmentConfig, "", "2.5.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    userData.QuillmarshCliVersion = c.cli_setting;
    auto helper = Make(c.build);
    ASSERT_FALSE(helper->ProvisionTestResources());
    EXPECT_EQ(helper->GetProvisionedResources().CliVersion, c.want_cli);
    EXPECT_EQ(helper->GetProvisionedResources().CorvaneDeploymentComponent.ComponentVersion,
              "2.5.0");
  }
}

}  // namespace
}  // namespace product::provisioning

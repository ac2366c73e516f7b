// The edge-runtime v2 helper against the loopback HTTPS stand-in: every operation's request
// and debug lines, the deployment's component map, the deletion of one exact component
// version over every page, the two polling callbacks' verdict for each state, answers without
// a member the helper needs, the missing-client checks and both builds' construction.
#include "e2eUtils/qevUtils/quillmarshv2/quillmarshv2.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "e2eUtils/qevUtils/common/testutil.h"
#include "fakes/log_capture.h"
#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session.h"
#include "qev/session/session_test_util.h"
#include "service/quillmarshv2/api.h"

namespace {

namespace lb = ::testing::loopback;
using e2eUtils::qevUtils::quillmarshv2::QMV2DeploymentComponent;
using e2eUtils::qevUtils::quillmarshv2::QMv2UtilsClient;
using e2eUtils::qevUtils::testutil::Call;
using e2eUtils::qevUtils::testutil::FirstLine;
using e2eUtils::qevUtils::testutil::Texts;
using e2eUtils::qevUtils::testutil::Verdict;
using e2eUtils::qevUtils::testutil::VerdictCase;
using lb::Reply;

constexpr char kThingQrn[] = "qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing";
constexpr char kCompQrn[] = "qrn:qev:quillmarsh:us-test-1:123456789012:components:xrb.fn";

Reply NotFound() {
  return {.status = 404,
          .body = R"({"message":"gone"})",
          .headers = {{"X-Prvo-Errortype", "ResourceNotFoundException"}}};
}

class Qmv2Helper : public ::testing::Test {
 protected:
  // Calls: the requests since the last call, each signature checked.
  Texts Calls() { return e2eUtils::qevUtils::testutil::Calls(svc_, seen_); }
  std::string LastBody() const { return svc_.received().back().body; }

  testing_fakes::LogCapture logs_;
  lb::LoopbackService svc_{"quillmarsh"};
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<QMv2UtilsClient> helper_ =
      std::make_shared<QMv2UtilsClient>(quillmarshv2::New(provider_));
  size_t seen_ = 0;
};

TEST_F(Qmv2Helper, ComponentVersions) {
  // From a recipe: the recipe bytes only; the input, the output and the names logged.
  svc_.Push({.body = std::string(R"({"qrn":")") + kCompQrn +
                     R"(:versions:1.0.0","componentName":"xrb.fn","componentVersion":"1.0.0"})"});
  auto made = helper_->CreateComponent("RecipeFormatVersion: '2020-01-25'\n");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->ComponentName, "xrb.fn");
  EXPECT_EQ(made->ComponentVersion, "1.0.0");
  EXPECT_EQ(made->ComponentQrn, std::string(kCompQrn) + ":versions:1.0.0");
  EXPECT_EQ(Calls(), Texts{"POST /quillmarsh/v2/createComponentVersion"});
  EXPECT_NE(LastBody().find(R"("inlineRecipe":"UmVjaXBlRm9ybWF0VmVyc2lvbjogJzIwMjAtMDEtMjUnCg==")"),
            std::string::npos)
      << LastBody();
  EXPECT_EQ(LastBody().find("zephylFunction"), std::string::npos);
  const auto lines = logs_.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("debug: Component creation input {")) << lines[0];
  EXPECT_NE(lines[0].find("InlineRecipe: <binary> len 34"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("debug: Component create output {")) << lines[1];
  EXPECT_EQ(lines[2], "debug: Created component version with name xrb.fn and version 1.0.0");

  // From a published function: its parameters; the name comes back; nothing is logged.
  logs_.Clear();
  svc_.Push({.body = std::string(R"({"qrn":")") + kCompQrn +
                     R"(:versions:3.0.0","componentName":"xrb.fn","componentVersion":"3.0.0"})"});
  auto fn = helper_->CreateComponentFromZephyl("qrn:fn:3", "3.0.0", "xrb/topic");
  ASSERT_TRUE(fn) << fn.error().Text();
  EXPECT_EQ(fn->ComponentQrn, std::string(kCompQrn) + ":versions:3.0.0");
  EXPECT_EQ(fn->Component.ComponentName, "xrb.fn");
  EXPECT_EQ(fn->Component.ComponentVersion, "3.0.0");
  EXPECT_EQ(fn->Component.ComponentQrn, std::nullopt);
  EXPECT_EQ(Calls(), Texts{"POST /quillmarsh/v2/createComponentVersion"});
  EXPECT_NE(LastBody().find(
                R"("zephylFunction":{"componentZephylParameters":)"
                R"({"eventSources":[{"topic":"xrb/topic","type":"IOT_CORE"}],)"
                R"("linuxProcessParams":{"isolationMode":"NoContainer"},"maxIdleTimeInSeconds":60,)"
                R"("pinned":false,"timeoutInSeconds":60},"componentVersion":"3.0.0",)"
                R"("zephylQrn":"qrn:fn:3"})"),
            std::string::npos)
      << LastBody();
  EXPECT_EQ(LastBody().find("inlineRecipe"), std::string::npos);
  EXPECT_EQ(logs_.Lines(), Texts{});
}

TEST_F(Qmv2Helper, DeploymentsMapComponentsByName) {
  const Reply created = {.body = R"({"deploymentId":"dep-1","iotJobId":"job-1"})"};
  struct Case {
    std::string name;
    std::function<errors::Result<std::string>(QMv2UtilsClient&)> run;
    std::string components;  // the body's components object
  };
  const std::vector<QMV2DeploymentComponent> twice = {
      {.ComponentName = "a", .ComponentVersion = "1.0.0", .ComponentQrn = "qrn:a:1"},
      {.ComponentName = "b", .ComponentVersion = "2.0.0"},
      {.ComponentName = "a", .ComponentVersion = "1.1.0"}};
  const Case cases[] = {
      {"a later entry of one name wins; QRNs are not sent",
       [&](auto& h) { return h.CreateMultiDeployment(twice, kThingQrn); },
       R"({"a":{"componentVersion":"1.1.0"},"b":{"componentVersion":"2.0.0"}})"},
      {"the command-line form is the same",
       [&](auto& h) { return h.CreateCliDeployment(twice, kThingQrn); },
       R"({"a":{"componentVersion":"1.1.0"},"b":{"componentVersion":"2.0.0"}})"},
      {"no root components: only the named one (version before name)",
       [&](auto& h) { return h.CreateDeployment({}, "5.0.0", "xrb.fn", kThingQrn); },
       R"({"xrb.fn":{"componentVersion":"5.0.0"}})"},
      {"root components and the named one",
       [&](auto& h) {
         return h.CreateDeployment({{.ComponentName = "core", .ComponentVersion = "2.9.0"}},
                                   "5.0.0", "xrb.fn", kThingQrn);
       },
       R"({"core":{"componentVersion":"2.9.0"},"xrb.fn":{"componentVersion":"5.0.0"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    svc_.Push(created);
    auto id = c.run(*helper_);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, "dep-1");
    EXPECT_EQ(Calls(), Texts{"POST /quillmarsh/v2/deployments"});
    EXPECT_NE(LastBody().find(std::string(R"("components":)") + c.components + ","),
              std::string::npos)
        << LastBody();
    EXPECT_NE(LastBody().find(std::string(R"("targetQrn":")") + kThingQrn + "\""),
              std::string::npos);
    for (const char* absent :
         {"deploymentName", "deploymentPolicies", "iotJobConfiguration", "tags"}) {
      EXPECT_EQ(LastBody().find(absent), std::string::npos) << absent;
    }
    const auto lines = logs_.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("debug: Component multi deployment input {"));
    EXPECT_EQ(lines[1],
              "debug: Component multi deployment output {\n  DeploymentId: \"dep-1\",\n  "
              "IotJobId: \"job-1\"\n}");
    EXPECT_EQ(lines[2], "debug: Created deployment with deploymentId: dep-1");
  }
  // An entry without a name has no place in the map: no call.
  auto id = helper_->CreateMultiDeployment({{.ComponentVersion = "1.0.0"}}, kThingQrn);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Text(), "deployment component has no ComponentName");
  EXPECT_EQ(Calls(), Texts{});
}

TEST_F(Qmv2Helper, CancelDeleteAndStatusReads) {
  struct Case {
    std::string name;
    std::function<std::string(QMv2UtilsClient&)> run;
    Reply reply;
    std::string call;
    std::string result;
    Texts lines;
  };
  auto ok = [](const errors::Error& e) { return e ? "error: " + e.Text() : std::string("ok"); };
  auto text = [](const auto& r) { return r ? *r : "error: " + r.error().Text(); };
  const Case cases[] = {
      {"CancelDeployment",
       [&](auto& h) { return ok(h.CancelDeployment("dep-1")); },
       {.body = R"({"message":"cancelled"})"},
       "POST /quillmarsh/v2/deployments/dep-1/cancel",
       "ok",
       {"debug: Cancel deployment output {\n  Message: \"cancelled\"\n}",
        "debug: Cancelled deployment with ID dep-1"}},
      {"DeleteComponentByQrn",
       [&](auto& h) { return ok(h.DeleteComponentByQrn("qrn:c:1")); },
       {.body = ""},
       "DELETE /quillmarsh/v2/components/qrn%3Ac%3A1",
       "ok",
       {"debug: Deleted component with Qrn qrn:c:1"}},
      {"DeleteCoreDevice",
       [&](auto& h) { return ok(h.DeleteCoreDevice("xrb-thing")); },
       {.body = ""},
       "DELETE /quillmarsh/v2/coreDevices/xrb-thing",
       "ok",
       {"debug: Delete core device output: {\n\n}"}},
      {"CheckComponentStatus",
       [&](auto& h) { return text(h.CheckComponentStatus("qrn:c:1")); },
       {.body = R"({"status":{"componentState":"DEPLOYABLE"}})"},
       "GET /quillmarsh/v2/components/qrn%3Ac%3A1/metadata",
       "DEPLOYABLE",
       {}},
      {"CheckDeploymentStatus",
       [&](auto& h) { return text(h.CheckDeploymentStatus("dep-1")); },
       {.body = R"({"deploymentStatus":"ACTIVE"})"},
       "GET /quillmarsh/v2/deployments/dep-1",
       "ACTIVE",
       {}},
      {"a cloud error is not logged",
       [&](auto& h) { return ok(h.DeleteCoreDevice("xrb-thing")); },
       NotFound(),
       "DELETE /quillmarsh/v2/coreDevices/xrb-thing",
       "error: ResourceNotFoundException: gone",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    svc_.Push(c.reply);
    EXPECT_EQ(FirstLine(c.run(*helper_)), c.result);
    EXPECT_EQ(Calls(), Texts{c.call});
    EXPECT_EQ(logs_.Lines(), c.lines);
  }
}

TEST_F(Qmv2Helper, DeletesOneExactComponentVersionOverEveryPage) {
  const std::string list_1 =
      R"({"components":[{"qrn":"qrn:other","componentName":"other"}],"nextToken":"t1"})";
  const std::string list_2 =
      R"({"components":[{"qrn":"qrn:fn","componentName":"xrb.fn",)"
      R"("latestVersion":{"qrn":"qrn:fn:versions:2.0.0","componentVersion":"2.0.0"}}]})";
  const std::string versions_1 =
      R"({"componentVersions":[{"qrn":"qrn:fn:versions:2.0.0","componentVersion":"2.0.0"}],"nextToken":"v1"})";
  const std::string versions_2 =
      R"({"componentVersions":[{"qrn":"qrn:fn:versions:1.0.0","componentVersion":"1.0.0"}]})";
  struct Case {
    std::string name;
    std::string version;
    std::vector<Reply> replies;
    Texts calls;
    std::string result;
  };
  const Texts listing = {"GET /quillmarsh/v2/components",
                         "GET /quillmarsh/v2/components?nextToken=t1",
                         "GET /quillmarsh/v2/components/qrn%3Afn/versions",
                         "GET /quillmarsh/v2/components/qrn%3Afn/versions?nextToken=v1"};
  auto plus = [](Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"an older version on a later page: that version, not the latest",
       "1.0.0",
       {{.body = list_1},
        {.body = list_2},
        {.body = versions_1},
        {.body = versions_2},
        {.body = ""}},
       plus(listing, {"DELETE /quillmarsh/v2/components/qrn%3Afn%3Aversions%3A1.0.0"}),
       "ok"},
      {"a version not listed: nothing is deleted",
       "9.9.9",
       {{.body = list_1}, {.body = list_2}, {.body = versions_1}, {.body = versions_2}},
       listing,
       "ok"},
      {"a name not listed: nothing more is asked",
       "1.0.0",
       {{.body = list_1}, {.body = R"({"components":[]})"}},
       {listing[0], listing[1]},
       "ok"},
      {"a failed deletion is returned",
       "2.0.0",
       {{.body = list_1}, {.body = list_2}, {.body = versions_1}, {.body = versions_2}, NotFound()},
       plus(listing, {"DELETE /quillmarsh/v2/components/qrn%3Afn%3Aversions%3A2.0.0"}),
       "ResourceNotFoundException"},
      {"a failed listing is returned",
       "2.0.0",
       {{.body = list_1}, NotFound()},
       {listing[0], listing[1]},
       "ResourceNotFoundException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& r : c.replies) svc_.Push(r);
    logs_.Clear();
    auto err = helper_->DeleteComponentsByNameAndVersion("xrb.fn", c.version);
    EXPECT_EQ(err ? testing_fakes::Code(err) : "ok", c.result);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(logs_.Count("debug: List component  {"),
              c.result == "ok" || c.calls.size() > 2 ? 2u : 1u);
    EXPECT_EQ(logs_.Count("debug: Delete component output {"),
              c.result == "ok" && c.calls.size() == 5 ? 1u : 0u);
  }
}

TEST_F(Qmv2Helper, ComponentCallbackVerdicts) {
  const std::string verifying = "debug: Verifying Component qrn:c:1 status";
  const std::vector<VerdictCase> cases = {
      {{.body = R"({"status":{"componentState":"DEPLOYABLE"}})"},
       "success",
       {verifying, "debug: Component is deployable"}},
      {{.body = R"({"status":{"componentState":"FAILED"}})"},
       "failure: failed to create component",
       {verifying, "debug: Failed to create component"}},
      {{.body = R"({"status":{"componentState":"DEPRECATED"}})"},
       "failure: component is deprecated",
       {verifying, "debug: Component is deprecated"}},
      {{.body = R"({"status":{"componentState":"REQUESTED"}})"}, "keep polling", {verifying}},
      {{.body = R"({"status":{"componentState":"INITIATED"}})"}, "keep polling", {verifying}},
      {{.body = R"({"status":{"componentState":"deployable"}})"}, "keep polling", {verifying}},
      {NotFound(),
       "failure: ResourceNotFoundException: gone",
       {verifying,
        "debug: Verify component creation status failed with err "
        "ResourceNotFoundException: gone"}},
      {{.body = R"({"status":{}})"},
       "failure: DescribeComponent answer has no Status.ComponentState",
       {verifying,
        "debug: Verify component creation status failed with err DescribeComponent "
        "answer has no Status.ComponentState"}},
  };
  e2eUtils::qevUtils::testutil::ExpectVerdicts(
      svc_, seen_, logs_, helper_->VerifyComponentCreationStatusCallback("qrn:c:1"),
      "GET /quillmarsh/v2/components/qrn%3Ac%3A1/metadata", cases);
}

TEST_F(Qmv2Helper, DeploymentCallbackVerdicts) {
  const std::string verifying = "debug: Verifying deployment dep-1 status";
  const std::vector<VerdictCase> cases = {
      {{.body = R"({"deploymentStatus":"COMPLETED"})"},
       "success",
       {verifying, "debug: Deployment is COMPLETED"}},
      {{.body = R"({"deploymentStatus":"FAILED"})"},
       "failure: component deployment is in failed state",
       {verifying, "warning: Component Deployment is in failed state"}},
      {{.body = R"({"deploymentStatus":"CANCELED"})"},
       "failure: component deployment is in canceled state",
       {verifying, "warning: Component Deployment is in canceled state"}},
      {{.body = R"({"deploymentStatus":"ACTIVE"})"}, "keep polling", {verifying}},
      {{.body = R"({"deploymentStatus":"INACTIVE"})"}, "keep polling", {verifying}},
      {{.body = R"({"deploymentStatus":"Completed"})"}, "keep polling", {verifying}},
      {NotFound(),
       "failure: ResourceNotFoundException: gone",
       {verifying,
        "debug: Verify XRB Test component deploy status failed with err "
        "ResourceNotFoundException: gone"}},
  };
  e2eUtils::qevUtils::testutil::ExpectVerdicts(svc_, seen_, logs_,
                                               helper_->VerifyDeploymentStatusCallback("dep-1"),
                                               "GET /quillmarsh/v2/deployments/dep-1", cases);

  // No id: the failure comes before any line or call.
  logs_.Clear();
  EXPECT_EQ(Verdict(helper_->VerifyDeploymentStatusCallback(std::nullopt)()),
            "failure: failed to get deploymentId");
  EXPECT_EQ(logs_.Lines(), Texts{});
  EXPECT_EQ(Calls(), Texts{});
}

TEST_F(Qmv2Helper, CallbacksOfAHelperWithoutClientOrOwner) {
  // A helper without a client fails in its status read, with the operations' label.
  auto empty = std::make_shared<QMv2UtilsClient>(nullptr);
  EXPECT_EQ(Verdict(empty->VerifyComponentCreationStatusCallback("qrn:c:1")()),
            "failure: QMv2 service client has not been initialized");
  EXPECT_EQ(Verdict(empty->VerifyDeploymentStatusCallback("dep-1")()),
            "failure: QMv2 service client has not been initialized");
  // A helper that no shared pointer owns is absent for its callbacks.
  QMv2UtilsClient unowned(quillmarshv2::New(provider_));
  EXPECT_EQ(Verdict(unowned.VerifyComponentCreationStatusCallback("qrn:c:1")()),
            "failure: QMV2 service service client has not been initialized");
  EXPECT_EQ(Verdict(unowned.VerifyDeploymentStatusCallback("dep-1")()),
            "failure: QMV2 service service client has not been initialized");
  EXPECT_EQ(Calls(), Texts{});
  // The callback keeps its helper alive.
  auto callback = helper_->VerifyDeploymentStatusCallback("dep-1");
  helper_.reset();
  svc_.Push({.body = R"({"deploymentStatus":"COMPLETED"})"});
  EXPECT_EQ(Verdict(callback()), "success");
}

TEST_F(Qmv2Helper, AnswersWithoutTheMemberTheHelperNeeds) {
  struct Case {
    std::string reply;
    std::function<errors::Error(QMv2UtilsClient&)> run;
    std::string error;
  };
  auto err_of = [](const auto& r) { return r ? errors::Error() : r.error(); };
  const Case cases[] = {
      {R"({"componentName":"n","componentVersion":"1"})",
       [&](auto& h) { return err_of(h.CreateComponent("r")); },
       "CreateComponentVersion answer has no Qrn"},
      {R"({"qrn":"q","componentVersion":"1"})",
       [&](auto& h) { return err_of(h.CreateComponentFromZephyl("f", "1", "t")); },
       "CreateComponentVersion answer has no ComponentName"},
      {R"({"iotJobId":"j"})",
       [&](auto& h) {
         return err_of(h.CreateMultiDeployment({{.ComponentName = "a"}}, kThingQrn));
       },
       "CreateDeployment answer has no DeploymentId"},
      {"{}", [&](auto& h) { return err_of(h.CheckDeploymentStatus("d")); },
       "GetDeployment answer has no DeploymentStatus"},
      {R"({"components":[{"componentName":"xrb.fn"}]})",
       [&](auto& h) { return h.DeleteComponentsByNameAndVersion("xrb.fn", "1.0.0"); },
       "ListComponents answer has no Components.Qrn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    svc_.Push({.body = c.reply});
    EXPECT_EQ(c.run(*helper_).Text(), c.error);
  }
}

TEST(Qmv2HelperNoClient, EveryOperationFailsWithoutACall) {
  QMv2UtilsClient h(nullptr);
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  const Texts got = {h.CancelDeployment("d").Text(),
                     text(h.CheckComponentStatus("q")),
                     text(h.CheckDeploymentStatus("d")),
                     text(h.CreateCliDeployment({}, "t")),
                     text(h.CreateComponent("r")),
                     text(h.CreateComponentFromZephyl("f", "1", "t")),
                     text(h.CreateDeployment({}, "1", "n", "t")),
                     text(h.CreateMultiDeployment({}, "t")),
                     h.DeleteComponentByQrn("q").Text(),
                     h.DeleteComponentsByNameAndVersion("n", "1").Text(),
                     h.DeleteCoreDevice("t").Text()};
  EXPECT_EQ(got, Texts(11, "QMv2 service client has not been initialized"));
}

TEST(Qmv2HelperConstruction, EachBuildSignsForItsRegion) {
  struct Case {
    std::string build_type;
    std::string want_scope;  // the credential scope's region and signing name
    Texts lines;
  };
  lb::LoopbackService svc;  // no signature check: the region differs between the cases
  const std::string url = svc.url();
  const Case cases[] = {
      {"dev", "/qz-pre-1/quillmarsh/", {"debug: Using QuillmarshV2 gamma endpoint: " + svc.url()}},
      {"release", "/qz-env-1/quillmarsh/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build_type);
    qev::session::testutil::ScopedEnv env;
    env.Set("QEV_ACCESS_KEY_ID", lb::kAccessKeyID);
    env.Set("QEV_SECRET_ACCESS_KEY", lb::kSecretKey);
    env.Set("QEV_REGION", "qz-env-1");
    e2eUtils::qevUtils::common::Build build;
    build.config = buildConfigurations::SelectConfig(c.build_type, "");
    build.config.qevQmv2SericeGammaEndpoint = url;
    build.prerelease_region = "qz-pre-1";
    build.extra.WithHTTPClient(svc.HTTPClient());
    if (c.build_type == "release") build.extra.WithEndpoint(svc.url());
    testing_fakes::LogCapture logs;
    auto helper = e2eUtils::qevUtils::quillmarshv2::NewQuillmarshV2Client(build);
    ASSERT_TRUE(helper) << helper.error().Text();
    EXPECT_EQ(logs.Lines(), c.lines);
    svc.Push({.body = R"({"deploymentStatus":"ACTIVE"})"});
    EXPECT_EQ((*helper)->CheckDeploymentStatus("dep-1").value_or(""), "ACTIVE");
    const auto last = svc.received().back();
    EXPECT_EQ(Call(last), "GET /quillmarsh/v2/deployments/dep-1");
    EXPECT_NE(last.Header("Authorization").find(std::string(lb::kAccessKeyID) + "/"),
              std::string::npos);
    EXPECT_NE(last.Header("Authorization").find(c.want_scope), std::string::npos)
        << last.Header("Authorization");
  }

  // A session that cannot be made: its error, no helper; the development build still names
  // its endpoint.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build_type);
    qev::session::testutil::ScopedEnv env;
    env.Set("QEV_CA_BUNDLE", env.home() + "/no-such-bundle.pem");
    e2eUtils::qevUtils::common::Build build;
    build.config = buildConfigurations::SelectConfig(c.build_type, "");
    build.config.qevQmv2SericeGammaEndpoint = url;
    auto want = qev::session::NewSession({});
    ASSERT_FALSE(want);
    testing_fakes::LogCapture logs;
    auto helper = e2eUtils::qevUtils::quillmarshv2::NewQuillmarshV2Client(build);
    ASSERT_FALSE(helper);
    EXPECT_EQ(helper.error().Text(), want.error().Text());
    EXPECT_EQ(logs.Lines(), c.lines);
  }

  // The pre-release resolver answers its endpoint whatever it is asked.
  auto resolver =
      e2eUtils::qevUtils::quillmarshv2::PreReleaseResolver("https://gamma.example", "qz-pre-1");
  auto e = resolver->EndpointFor("any", "qz-other-2");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->URL, "https://gamma.example");
  EXPECT_EQ(e->PartitionID, "qev");
  EXPECT_EQ(e->SigningRegion, "qz-pre-1");
  EXPECT_EQ(e->SigningName, "quillmarsh");
  EXPECT_FALSE(e->SigningNameDerived);
  EXPECT_EQ(e->SigningMethod, "");
}

}  // namespace

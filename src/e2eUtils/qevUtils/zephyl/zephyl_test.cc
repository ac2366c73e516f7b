// The function-service helper against the loopback HTTPS stand-in: every operation's request,
// result and lines, the version text, the status callback's verdict for each status, answers
// without a member the helper needs, the missing-client checks, and the helper's own session:
// the region each build signs for and status 400 retried up to the policy's 5 retries.
#include "e2eUtils/qevUtils/zephyl/zephyl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2eUtils/qevUtils/common/testutil.h"
#include "fakes/log_capture.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session_test_util.h"
#include "service/zephyl/api.h"

namespace {

namespace lb = ::testing::loopback;
using e2eUtils::qevUtils::testutil::Texts;
using e2eUtils::qevUtils::testutil::Verdict;
using e2eUtils::qevUtils::testutil::VerdictCase;
using e2eUtils::qevUtils::zephyl::ZephylUtilsClient;
using lb::Reply;

constexpr char kSigningName[] = "zephyl";
constexpr char kFunctions[] = "/2015-03-31/functions";

Reply NotFound() {
  return {.status = 404,
          .body = R"({"message":"gone"})",
          .headers = {{"X-Prvo-Errortype", "ResourceNotFoundException"}}};
}

std::string Status(const std::string& status) {
  return R"({"Configuration":{"FunctionName":"xrb-fn","LastUpdateStatus":")" + status + R"("}})";
}

class ZephylHelper : public ::testing::Test {
 protected:
  Texts Calls() { return e2eUtils::qevUtils::testutil::Calls(svc_, seen_); }

  testing_fakes::LogCapture logs_;
  lb::LoopbackService svc_{kSigningName};
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<ZephylUtilsClient> helper_ =
      std::make_shared<ZephylUtilsClient>(zephyl::New(provider_));
  size_t seen_ = 0;
};

TEST_F(ZephylHelper, CreatePublishDeleteAndStatus) {
  // Create: the archive, name, role, handler and runtime, published at once; nothing logged.
  svc_.Push({.status = 201, .body = R"({"FunctionName":"xrb-fn","Version":"$LATEST"})"});
  auto made = helper_->CreateZephylFunction("PK\x03\x04zip", "xrb-fn", "qrn:role", "main.handler",
                                            "python3.9");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ((*made)->FunctionName(), "xrb-fn");
  EXPECT_EQ((*made)->FunctionQrn(), "");
  EXPECT_EQ((*made)->Version(), "");
  EXPECT_EQ(Calls(), Texts{std::string("POST ") + kFunctions});
  const std::string body = svc_.received().back().body;
  for (const std::string part :
       {R"("ZipFile":"UEsDBHppcA==")", R"("FunctionName":"xrb-fn")", R"("Role":"qrn:role")",
        R"("Handler":"main.handler")", R"("Runtime":"python3.9")", R"("Publish":true)"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
  }
  EXPECT_EQ(logs_.Lines(), Texts{});

  // Publish: the service's version number 12 becomes "12.0.0".
  svc_.Push(
      {.status = 201,
       .body = R"({"FunctionName":"xrb-fn","FunctionQrn":"qrn:fn:xrb-fn:12","Version":"12"})"});
  auto published = helper_->PublishZephylVersion("xrb-fn");
  ASSERT_TRUE(published) << published.error().Text();
  EXPECT_EQ((*published)->FunctionName(), "xrb-fn");
  EXPECT_EQ((*published)->FunctionQrn(), "qrn:fn:xrb-fn:12");
  EXPECT_EQ((*published)->Version(), "12.0.0");
  EXPECT_EQ(Calls(), Texts{std::string("POST ") + kFunctions + "/xrb-fn/versions"});

  svc_.Push({.body = Status("InProgress")});
  EXPECT_EQ(helper_->GetFunctionStatus("xrb-fn").value_or("?"), "InProgress");
  EXPECT_EQ(Calls(), Texts{std::string("GET ") + kFunctions + "/xrb-fn"});

  svc_.Push({.status = 204});
  EXPECT_FALSE(helper_->DeleteFunction("xrb-fn"));
  EXPECT_EQ(Calls(), Texts{std::string("DELETE ") + kFunctions + "/xrb-fn"});
  EXPECT_EQ(logs_.Lines(), (Texts{"debug: Zephyl function status is InProgress",
                                  "debug: Zephyl function deleted"}));

  // Errors come back unchanged and unlogged.
  logs_.Clear();
  svc_.Push(NotFound());
  auto missing = helper_->PublishZephylVersion("nope");
  ASSERT_FALSE(missing);
  const auto* e = missing.error().As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "ResourceNotFoundException");
  EXPECT_EQ(logs_.Lines(), Texts{});
}

TEST_F(ZephylHelper, StatusCallbackVerdicts) {
  const std::string status_line = "debug: Zephyl function status is ";
  const std::vector<VerdictCase> cases = {
      {{.body = Status("Successful")},
       "success",
       {status_line + "Successful", status_line + "Successful"}},  // the read's and the callback's
      {{.body = Status("Failed")},
       "failure: zephyl function status is in failed state",
       {status_line + "Failed", "warning: Zephyl function status is in failed stat"}},
      {{.body = Status("InProgress")}, "keep polling", {status_line + "InProgress"}},
      {{.body = Status("successful")}, "keep polling", {status_line + "successful"}},
      {{.body = R"({"Configuration":{"FunctionName":"xrb-fn"}})"}, "keep polling", {status_line}},
      {NotFound(),
       "failure: ResourceNotFoundException: gone",
       {"debug: Verify Zephyl function status failed with err ResourceNotFoundException: gone"}},
      {{.body = "{}"},
       "failure: GetFunction answer has no Configuration",
       {"debug: Verify Zephyl function status failed with err GetFunction answer has no "
        "Configuration"}},
  };
  e2eUtils::qevUtils::testutil::ExpectVerdicts(
      svc_, seen_, logs_, helper_->VerifyZephylFunctionStatusCallback("xrb-fn"),
      std::string("GET ") + kFunctions + "/xrb-fn", cases);
}

TEST_F(ZephylHelper, AnswersWithoutTheMemberTheHelperNeeds) {
  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {R"({"FunctionQrn":"q","Version":"1"})", "PublishVersion answer has no FunctionName"},
      {R"({"FunctionName":"f","Version":"1"})", "PublishVersion answer has no FunctionQrn"},
      {R"({"FunctionName":"f","FunctionQrn":"q"})", "PublishVersion answer has no Version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    svc_.Push({.status = 201, .body = c.reply});
    auto r = helper_->PublishZephylVersion("f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(ZephylHelperNoClient, EveryOperationFailsWithoutACall) {
  auto h = std::make_shared<ZephylUtilsClient>(nullptr);
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  const std::string want = "Zephyl service client has not been initialized";
  const Texts got = {text(h->CreateZephylFunction("z", "f", "r", "h", "rt")),
                     h->DeleteFunction("f").Text(), text(h->GetFunctionStatus("f")),
                     text(h->PublishZephylVersion("f")),
                     Verdict(h->VerifyZephylFunctionStatusCallback("f")()).substr(9)};
  EXPECT_EQ(got, Texts(5, want));
  // A helper that no shared pointer owns is absent for its callback.
  lb::LoopbackService svc;
  lb::LoopbackProvider provider(svc);
  ZephylUtilsClient unowned(zephyl::New(provider));
  EXPECT_EQ(Verdict(unowned.VerifyZephylFunctionStatusCallback("f")()), "failure: " + want);
  EXPECT_TRUE(svc.received().empty());
}

TEST(ZephylHelperConstruction, OwnSessionSignsForTheBuildsRegionAndRetriesStatus400) {
  struct Case {
    std::string build_type;
    std::string want_scope;
  };
  const Case cases[] = {{"dev", "/qz-pre-1/"}, {"release", "/qz-env-1/"}};
  lb::LoopbackService svc;  // the region differs between the cases: no signature check
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build_type);
    qev::session::testutil::ScopedEnv env;
    env.Set("QEV_ACCESS_KEY_ID", lb::kAccessKeyID);
    env.Set("QEV_SECRET_ACCESS_KEY", lb::kSecretKey);
    env.Set("QEV_REGION", "qz-env-1");
    std::vector<std::chrono::nanoseconds> waits;
    e2eUtils::qevUtils::common::Build build;
    build.config = buildConfigurations::SelectConfig(c.build_type, "");
    build.prerelease_region = "qz-pre-1";
    build.extra.WithHTTPClient(svc.HTTPClient())
        .WithEndpoint(svc.url())
        .WithSleepDelay([&](std::chrono::nanoseconds d) { waits.push_back(d); });
    auto helper = e2eUtils::qevUtils::zephyl::NewZephylClient(build);
    ASSERT_TRUE(helper) << helper.error().Text();
    const size_t before = svc.received().size();
    for (int i = 0; i < 6; ++i) {
      svc.Push({.status = 400,
                .body = R"({"message":"bad"})",
                .headers = {{"X-Prvo-Errortype", "InvalidParameterValueException"}}});
    }
    auto made = (*helper)->CreateZephylFunction("z", "f", "r", "h", "rt");
    ASSERT_FALSE(made);
    EXPECT_EQ(svc.received().size() - before, 6u) << "the first attempt and 5 retries";
    EXPECT_EQ(waits.size(), 5u);
    const auto last = svc.received().back();
    EXPECT_NE(last.Header("Authorization").find(c.want_scope + kSigningName + "/"),
              std::string::npos)
        << last.Header("Authorization");
  }
}

}  // namespace

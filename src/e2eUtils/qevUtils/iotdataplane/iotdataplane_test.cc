// The IoT data-plane helper against the loopback HTTPS stand-in: the publish request (topic,
// QoS 1, the message as the body, nothing else), the address it is sent to and the region
// each build signs for, the empty address, a session that cannot be made, errors passed on
// unchanged and the missing-client check.
#include "e2eUtils/qevUtils/iotdataplane/iotdataplane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2eUtils/qevUtils/common/testutil.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session.h"
#include "qev/session/session_test_util.h"

namespace {

namespace lb = ::testing::loopback;
using e2eUtils::qevUtils::common::Build;
using e2eUtils::qevUtils::iotdataplane::IoTDataPlaneClient;
using e2eUtils::qevUtils::iotdataplane::NewIoTDataPlaneClient;
using e2eUtils::qevUtils::testutil::Texts;

class DataPlaneHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("QEV_ACCESS_KEY_ID", lb::kAccessKeyID);
    env_.Set("QEV_SECRET_ACCESS_KEY", lb::kSecretKey);
  }

  // BuildOf: a build of `type` whose helpers reach the stand-in and never wait.
  Build BuildOf(const std::string& type, const std::string& prerelease_region) const {
    Build b;
    b.config = buildConfigurations::SelectConfig(type, "");
    b.prerelease_region = prerelease_region;
    b.extra.WithHTTPClient(svc_.HTTPClient()).WithSleepDelay([](std::chrono::nanoseconds) {});
    return b;
  }
  // Host: the stand-in's address as the endpoint look-up answers it: no scheme.
  std::string Host() const { return svc_.url().substr(std::string("https://").size()); }

  qev::session::testutil::ScopedEnv env_;
  lb::LoopbackService svc_{"iotdata"};
  size_t seen_ = 0;
};

TEST_F(DataPlaneHelper, PublishesWithQos1ToTheGivenAddressSignedForTheBuildsRegion) {
  struct Case {
    std::string build_type;
    std::string prerelease_region;
    std::string qev_region;
  };
  const Case cases[] = {
      {"dev", lb::kRegion, "qz-elsewhere-9"},  // the pre-release region, whatever QEV_REGION says
      {"release", "qz-elsewhere-9", lb::kRegion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build_type);
    env_.Set("QEV_REGION", c.qev_region);
    auto helper = NewIoTDataPlaneClient(Host(), BuildOf(c.build_type, c.prerelease_region));
    ASSERT_TRUE(helper) << helper.error().Text();
    svc_.Push({.body = ""});
    EXPECT_FALSE((*helper)->PublishToTopic("xrb/topic-1", R"({"message":"hello"})"));
    const auto got = e2eUtils::qevUtils::testutil::Since(svc_, seen_);  // signatures checked
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/topics/xrb%2Ftopic-1?qos=1");
    EXPECT_EQ(got[0].body, R"({"message":"hello"})");
    EXPECT_NE(got[0].Header("Authorization").find("/us-test-1/iotdata/"), std::string::npos);
    for (const char* h : {"x-prv-mqtt5-correlation-data", "x-prv-mqtt5-payload-format-indicator",
                          "x-prv-mqtt5-user-properties"}) {
      EXPECT_FALSE(got[0].HasHeader(h)) << h;
    }
  }
}

TEST_F(DataPlaneHelper, ConstructionFailures) {
  // An empty address fails before any session: a broken CA bundle is never read.
  env_.Set("QEV_CA_BUNDLE", env_.home() + "/no-such-bundle.pem");
  auto empty = NewIoTDataPlaneClient("", BuildOf("release", ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "endPoint is empty");

  auto want = qev::session::NewSession({});
  ASSERT_FALSE(want);
  auto broken = NewIoTDataPlaneClient(Host(), BuildOf("release", ""));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), want.error().Text());
}

TEST_F(DataPlaneHelper, ErrorsComeBackUnchangedAndAMissingClientMakesNoCall) {
  env_.Set("QEV_REGION", lb::kRegion);
  auto helper = NewIoTDataPlaneClient(Host(), BuildOf("release", ""));
  ASSERT_TRUE(helper) << helper.error().Text();
  svc_.Push({.status = 403,
             .body = R"({"message":"not allowed"})",
             .headers = {{"X-Prvo-Errortype", "ForbiddenException"}}});
  auto err = (*helper)->PublishToTopic("t", "m");
  const auto* e = err.As<qev::qeverr::Error>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->Code(), "ForbiddenException");

  IoTDataPlaneClient none(nullptr);
  EXPECT_EQ(none.PublishToTopic("t", "m").Text(),
            "IoTDataPlane service client has not been initialized");
  EXPECT_EQ(e2eUtils::qevUtils::testutil::Calls(svc_, seen_), Texts{"POST /topics/t?qos=1"});
}

}  // namespace

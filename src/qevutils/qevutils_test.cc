// The cloud session, the service-client manager and resource names. The environment is
// cleared of every SDK variable for each test; nothing is sent.
#include "qevutils/qevutils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qev/session/session_test_util.h"
#include "qevutils/retry/retry.h"
#include "service/duskharrowlogs/api.h"
#include "service/iam/api.h"
#include "service/iot/api.h"
#include "service/iotmoorvale/api.h"
#include "service/iotmoorvale/customizations.h"
#include "service/kjt/api.h"
#include "service/quillmarsh/api.h"
#include "service/quillmarshv2/api.h"
#include "service/signer/api.h"
#include "service/sso/api.h"
#include "service/ssooidc/api.h"
#include "service/sts/api.h"
#include "service/yrd/api.h"
#include "service/z5/api.h"
#include "service/zephyl/api.h"

namespace {

class QevSession : public ::testing::Test {
 protected:
  QevSession() {
    env_.Set("QEV_ACCESS_KEY_ID", "AKIDQEVUTILSTEST");
    env_.Set("QEV_SECRET_ACCESS_KEY", "sekrit");
  }
  qev::session::testutil::ScopedEnv env_;
};

TEST_F(QevSession, RegionFromTheEnvironmentAndTheSharedRetryPolicy) {
  struct Case {
    const char* region;  // nullptr = unset
    std::string want;
  };
  for (const Case& c : {Case{"qz-north-1", "qz-north-1"}, Case{nullptr, ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.region ? c.region : "<unset>");
    if (c.region) {
      env_.Set("QEV_REGION", c.region);
    } else {
      env_.Unset("QEV_REGION");
    }
    EXPECT_EQ(qevutils::GetCurrentRegion(), c.want);
    auto sess = qevutils::NewQevSession();
    ASSERT_TRUE(sess) << sess.error().Text();
    ASSERT_TRUE((*sess)->Config->Region.has_value());  // set even when empty
    EXPECT_EQ(*(*sess)->Config->Region, c.want);
    EXPECT_NE(dynamic_cast<const qevutils::retry::customRetryer*>((*sess)->Config->Retryer.get()),
              nullptr);
  }
}

TEST_F(QevSession, FailureIsReturnedAndNoManagerIsMade) {
  env_.Set("QEV_REGION", "qz-north-1");
  env_.Set("QEV_CA_BUNDLE", env_.home() + "/no-such-bundle.pem");
  auto sess = qevutils::NewQevSession();
  ASSERT_FALSE(sess);
  auto manager = qevutils::NewQevClientManager();
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().Text(), sess.error().Text());
}

TEST_F(QevSession, ManagerConstructorsShareTheSessionAndThePolicy) {
  env_.Set("QEV_REGION", "qz-north-1");
  auto made = qevutils::NewQevClientManager();
  ASSERT_TRUE(made) << made.error().Text();
  auto* manager = dynamic_cast<qevutils::clientManager*>(made->get());
  ASSERT_NE(manager, nullptr);
  const auto& creds = manager->Session()->Config->Credentials;
  ASSERT_NE(creds, nullptr);

  auto sts1 = std::dynamic_pointer_cast<sts::STS>(manager->NewSTSClient());
  auto sts2 = std::dynamic_pointer_cast<sts::STS>(manager->NewSTSClient());
  auto sso = std::dynamic_pointer_cast<sso::SSO>(manager->NewSSOClient());
  auto oidc = std::dynamic_pointer_cast<ssooidc::SSOOIDC>(manager->NewSSOOIDCClient());
  auto qm = std::dynamic_pointer_cast<quillmarshv2::QuillmarshV2>(manager->NewQuillmarshV2Client());
  auto qm1 = std::dynamic_pointer_cast<quillmarsh::Quillmarsh>(manager->NewQuillmarshClient());
  auto iam = std::dynamic_pointer_cast<iam::IAM>(manager->NewIAMClient());
  auto iot = std::dynamic_pointer_cast<iot::IoT>(manager->NewIotClient());
  auto moorvale = std::dynamic_pointer_cast<iotmoorvale::IoTMoorvale>(manager->NewIotMoorvaleClient());
  auto zephyl = std::dynamic_pointer_cast<zephyl::Zephyl>(manager->NewZephylClient());
  auto z5 = std::dynamic_pointer_cast<z5::Z5>(manager->NewZ5Client());
  auto downloader = manager->NewZ5Downloader();
  auto yrd = std::dynamic_pointer_cast<yrd::YRD>(manager->NewYRDClient());
  auto kjt = std::dynamic_pointer_cast<kjt::KJT>(manager->NewKJTClient());
  auto signer = std::dynamic_pointer_cast<signer::Signer>(manager->NewSignerClient());
  auto logs = std::dynamic_pointer_cast<duskharrowlogs::DuskharrowLogs>(
      manager->NewDuskharrowLogClient());
  ASSERT_TRUE(sts1 && sts2 && sso && oidc && qm && qm1 && iam && iot && moorvale && zephyl && z5 &&
              downloader && yrd && kjt && signer && logs);
  auto downloader_z5 = std::dynamic_pointer_cast<z5::Z5>(downloader->Z5);
  ASSERT_NE(downloader_z5, nullptr);
  EXPECT_EQ(downloader->PartSize, 5 * 1024 * 1024);
  EXPECT_EQ(downloader->Concurrency, 5);
  EXPECT_NE(downloader->BufferProvider, nullptr);
  // The layer's 10 stays in the configuration, but the session's policy keeps its limit of 5:
  // a request that keeps failing is sent at most 6 times.
  EXPECT_EQ(z5->Config.MaxRetries, 10);
  EXPECT_EQ(z5->MaxRetries(), 5);
  EXPECT_NE(sts1, sts2);  // nothing is cached

  const qev::client::Client* clients[] = {sts1.get(), sts2.get(), sso.get(), oidc.get(),
                                          qm.get(),   qm1.get(),  iam.get(), iot.get(),
                                          moorvale.get(), zephyl.get(), z5.get(),
                                          downloader_z5.get(), yrd.get(), kjt.get(),
                                          signer.get(), logs.get()};
  const char* services[] = {"sts", "sts", "SSO", "SSO OIDC", "QuillmarshV2", "quillmarsh", "iam",
                            "iot", "IotMoorvale", "zephyl", "z5", "z5", "yrd", "kjt", "signer",
                            "logs"};
  for (size_t i = 0; i < std::size(clients); ++i) {
    SCOPED_TRACE(services[i]);
    EXPECT_EQ(clients[i]->ClientInfo.ServiceName, services[i]);
    EXPECT_EQ(clients[i]->Config.Credentials, creds);
    EXPECT_EQ(qev::StringValue(clients[i]->Config.Region), "qz-north-1");
    ASSERT_NE(clients[i]->Retryer, nullptr);
    EXPECT_NE(dynamic_cast<const qevutils::retry::customRetryer*>(clients[i]->Retryer.get()),
              nullptr);
    EXPECT_EQ(clients[i]->Retryer->MaxRetries(), 5);
  }

  // The edge-runtime v1 client builds its requests signed for its own name.
  auto [req, out] = qm1->ListGroupsRequest();
  EXPECT_EQ(req->Operation.Name, "ListGroups");
  EXPECT_EQ(req->ClientInfo.SigningName, "quillmarsh");
  EXPECT_EQ(req->HTTPRequest->method, "GET");
  EXPECT_TRUE(req->HTTPRequest->url.path.ends_with("/quillmarsh/groups")) << req->HTTPRequest->url.path;
  EXPECT_EQ(yrd->ClientInfo.ServiceID, "YRD");
  EXPECT_EQ(yrd->ClientInfo.SigningName, "yrd");

  auto other = qevutils::NewQevClientManager();
  ASSERT_TRUE(other);
  auto* other_manager = dynamic_cast<qevutils::clientManager*>(other->get());
  EXPECT_NE(other_manager->Session(), manager->Session());
}

TEST_F(QevSession, MoorvaleRequestsGetTheIntegrationHeaderAfterSigning) {
  env_.Set("QEV_REGION", "qz-north-1");
  auto made = qevutils::NewQevClientManager();
  ASSERT_TRUE(made) << made.error().Text();
  auto plain = iotmoorvale::New(*dynamic_cast<qevutils::clientManager&>(**made).Session());
  auto client = std::dynamic_pointer_cast<iotmoorvale::IoTMoorvale>((*made)->NewIotMoorvaleClient());
  ASSERT_NE(client, nullptr);
  std::vector<std::string> names = plain->Handlers.Send.Names();
  names.insert(names.begin(), "__anonymous");
  EXPECT_EQ(client->Handlers.Send.Names(), names);
  EXPECT_EQ(client->Handlers.Sign.Names(), plain->Handlers.Sign.Names());

  // The first Send step alone, on a request that already holds the header in another case.
  auto [req, out] = client->ListTagsForResourceRequest();
  for (const std::string& name : req->Handlers.Send.Names()) {
    if (name != "__anonymous") req->Handlers.Send.RemoveByName(name);
  }
  ASSERT_EQ(req->Handlers.Send.Len(), 1u);
  req->HTTPRequest->header.Set("qev-moorvale-integration", "old");
  req->Handlers.Send.Run(*req);
  EXPECT_EQ(req->HTTPRequest->header.values.at("Qev-Moorvale-Integration"),
            std::vector<std::string>{"XRB"});
}

TEST_F(QevSession, ClientsAreMadeWithAnEmptyRegion) {
  auto made = qevutils::NewQevClientManager();
  ASSERT_TRUE(made) << made.error().Text();
  auto client = std::dynamic_pointer_cast<sts::STS>((*made)->NewSTSClient());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(qev::StringValue(client->Config.Region), "");
}

TEST(NewResourceName, PrefixAndDecimalDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = qevutils::NewResourceName();
    SCOPED_TRACE(name);
    ASSERT_TRUE(name.starts_with("xrb-"));
    const std::string digits = name.substr(4);
    ASSERT_GE(digits.size(), 1u);
    ASSERT_LE(digits.size(), 19u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(digits == "0" || digits[0] != '0');
    seen.insert(name);
  }
  EXPECT_GT(seen.size(), 190u);  // independent draws, not one repeated value
}

}  // namespace

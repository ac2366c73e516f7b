// The cloud session, the service-client manager and resource names. The environment is
// cleared of every SDK variable for each test; what is sent goes through a loopback proxy.
#include "qevutils/qevutils.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "loopback/proxy_service.h"
#include "loopback/sigv4_check.h"
#include "qev/session/session_test_util.h"
#include "qevutils/retry/retry.h"
#include "service/duskharrowlogs/api.h"
#include "service/iam/api.h"
#include "service/iot/api.h"
#include "service/iotmoorvale/api.h"
#include "service/iotmoorvale/customizations.h"
#include "service/kjt/api.h"
#include "service/quillmarsh/api.h"
#include "service/signer/api.h"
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

// Made: one client of a manager seen as the generic client, and one cheap call of it.
struct Made {
  std::shared_ptr<const qev::client::Client> client;
  std::function<errors::Error()> call;
};

template <class API, class Call>
Made MakeCall(std::shared_ptr<API> api, Call call) {
  return {std::dynamic_pointer_cast<const qev::client::Client>(api),
          [api, call] { return call(*api).second; }};
}

// Slot: one constructor of the manager, the service its client must speak to, and the call
// that shows it: the host the request must reach, the region and name it must be signed for,
// its method and path, and a minimal answer of the service's protocol.
struct Slot {
  const char* constructor;
  std::string service_id;
  std::string signing_name;
  std::string host;
  std::string signing_region;
  std::string request;  // method and path
  testing::loopback::Reply answer;
  std::function<Made(qevutils::QevClientManager&)> make;
};

testing::loopback::Reply QueryAnswer(const std::string& op) {
  return {.body = "<" + op + "Response><" + op + "Result></" + op + "Result><ResponseMetadata>"
                  "<RequestId>r1</RequestId></ResponseMetadata></" + op + "Response>",
          .content_type = "text/xml"};
}

constexpr const char* kManagerRegion = "kr-west-2";

// Every constructor, in the manager's order. IAM and (in this region) the token service are
// global: their endpoint is the partition's, signed for its region.
std::vector<Slot> Slots() {
  using M = qevutils::QevClientManager;
  const testing::loopback::Reply json{.body = "{}"};
  return {
      {"NewKJTClient", "KJT", "kjt", "kjt.kr-west-2.qevcloud.com", kManagerRegion, "POST /", json,
       [](M& m) { return MakeCall(m.NewKJTClient(), [](auto& c) { return c.ListCertificates(); }); }},
      {"NewDuskharrowLogClient", "Duskharrow Logs", "logs", "logs.kr-west-2.qevcloud.com",
       kManagerRegion, "POST /", json,
       [](M& m) {
         return MakeCall(m.NewDuskharrowLogClient(), [](auto& c) { return c.DescribeLogGroups(); });
       }},
      {"NewQuillmarshClient", "Quillmarsh", "quillmarsh", "quillmarsh.kr-west-2.qevcloud.com",
       kManagerRegion, "GET /quillmarsh/groups", json,
       [](M& m) { return MakeCall(m.NewQuillmarshClient(), [](auto& c) { return c.ListGroups(); }); }},
      {"NewIAMClient", "IAM", "iam", "iam.qevcloud.com", "kr-east-1", "POST /", QueryAnswer("ListRoles"),
       [](M& m) { return MakeCall(m.NewIAMClient(), [](auto& c) { return c.ListRoles(); }); }},
      {"NewIotClient", "IoT", "iot", "iot.kr-west-2.qevcloud.com", kManagerRegion, "GET /things", json,
       [](M& m) { return MakeCall(m.NewIotClient(), [](auto& c) { return c.ListThings(); }); }},
      {"NewIotMoorvaleClient", "IotMoorvale", "iotmoorvale", "api.iotmoorvale.kr-west-2.qevcloud.com",
       kManagerRegion, "GET /suiteDefinitions", json,
       [](M& m) {
         return MakeCall(m.NewIotMoorvaleClient(), [](auto& c) { return c.ListSuiteDefinitions(); });
       }},
      {"NewZephylClient", "Zephyl", "zephyl", "zephyl.kr-west-2.qevcloud.com", kManagerRegion, "GET /2015-03-31/functions/", json,
       [](M& m) { return MakeCall(m.NewZephylClient(), [](auto& c) { return c.ListFunctions(); }); }},
      {"NewZ5Client", "Z5", "z5", "z5.kr-west-2.qevcloud.com", kManagerRegion, "GET /",
       {.body = "<ListAllMyBucketsResult></ListAllMyBucketsResult>", .content_type = "application/xml"},
       [](M& m) { return MakeCall(m.NewZ5Client(), [](auto& c) { return c.ListBuckets(); }); }},
      {"NewZ5Downloader", "Z5", "z5", "z5.kr-west-2.qevcloud.com", kManagerRegion, "GET /",
       {.body = "<ListAllMyBucketsResult></ListAllMyBucketsResult>", .content_type = "application/xml"},
       [](M& m) { return MakeCall(m.NewZ5Downloader()->Z5, [](auto& c) { return c.ListBuckets(); }); }},
      {"NewYRDClient", "YRD", "yrd", "yrd.kr-west-2.qevcloud.com", kManagerRegion, "POST /", json,
       [](M& m) {
         return MakeCall(m.NewYRDClient(), [](auto& c) { return c.DescribeInstanceInformation(); });
       }},
      {"NewSTSClient", "STS", "sts", "sts.qevcloud.com", "kr-east-1", "POST /", QueryAnswer("GetCallerIdentity"),
       [](M& m) { return MakeCall(m.NewSTSClient(), [](auto& c) { return c.GetCallerIdentity(); }); }},
      {"NewSignerClient", "signer", "signer", "signer.kr-west-2.qevcloud.com", kManagerRegion, "GET /signing-profiles", json,
       [](M& m) {
         return MakeCall(m.NewSignerClient(), [](auto& c) { return c.ListSigningProfiles(); });
       }},
  };
}

// Every constructor makes a new client of its service from the manager's one session, and the
// client works: requests to the real endpoints reach a stand-in through the environment's
// proxy, and each arrives at its service's host signed for the service's name.
TEST_F(QevSession, EveryConstructorMakesAWorkingClientOfItsService) {
  testing::loopback::ProxyService svc;
  env_.Set("QEV_REGION", kManagerRegion);
  env_.Set("HTTPS_PROXY", svc.proxy().url());
  env_.Set("QEV_CA_BUNDLE", env_.WriteFile("ca.pem", svc.ca().cert_pem()));
  auto made = qevutils::NewQevClientManager();
  ASSERT_TRUE(made) << made.error().Text();
  auto* manager = dynamic_cast<qevutils::clientManager*>(made->get());
  ASSERT_NE(manager, nullptr);
  const auto& creds = manager->Session()->Config->Credentials;
  ASSERT_NE(creds, nullptr);

  for (const Slot& slot : Slots()) {
    SCOPED_TRACE(slot.constructor);
    const Made one = slot.make(*manager);
    const Made two = slot.make(*manager);
    ASSERT_NE(one.client, nullptr);
    EXPECT_NE(one.client, two.client);  // nothing is cached
    const qev::client::Client& c = *one.client;
    EXPECT_EQ(c.ClientInfo.ServiceID, slot.service_id);
    EXPECT_EQ(c.ClientInfo.SigningName, slot.signing_name);
    EXPECT_EQ(c.Config.Credentials, creds);
    EXPECT_EQ(qev::StringValue(c.Config.Region), kManagerRegion);
    EXPECT_NE(dynamic_cast<const qevutils::retry::customRetryer*>(c.Retryer.get()), nullptr);
    EXPECT_EQ(c.MaxRetries(), 5);

    const size_t before = svc.seen().size();
    svc.Push(slot.answer);
    const errors::Error err = one.call();
    EXPECT_FALSE(err) << err.Text();
    const auto seen = svc.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const httplib::Request& req = seen.back();
    EXPECT_EQ(req.get_header_value("Host"), slot.host);
    EXPECT_EQ(req.method + " " + req.path, slot.request);
    EXPECT_EQ(testing::loopback::VerifySignature(
                  req, {"AKIDQEVUTILSTEST", "sekrit", slot.signing_region, slot.signing_name}),
              "");
    // Only the Moorvale client adds its integration header, exactly once.
    const bool moorvale = slot.service_id == "IotMoorvale";
    EXPECT_EQ(req.get_header_value_count("Qev-Moorvale-Integration"), moorvale ? 1u : 0u);
    if (moorvale) {
      EXPECT_EQ(req.get_header_value("Qev-Moorvale-Integration"), "XRB");
    }
  }

  // The object-storage client keeps the layer's 10 in its configuration, but the session's
  // policy keeps its limit of 5: a request that keeps failing is sent at most 6 times.
  auto z5 = std::dynamic_pointer_cast<z5::Z5>(manager->NewZ5Client());
  ASSERT_NE(z5, nullptr);
  EXPECT_EQ(z5->Config.MaxRetries, 10);
  EXPECT_EQ(z5->MaxRetries(), 5);
  auto downloader = manager->NewZ5Downloader();
  EXPECT_EQ(downloader->PartSize, 5 * 1024 * 1024);
  EXPECT_EQ(downloader->Concurrency, 5);
  EXPECT_NE(downloader->BufferProvider, nullptr);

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

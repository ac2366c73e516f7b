// The IoT helper against the loopback HTTPS stand-in: every operation's request and debug
// line, CreateThingAndCert's three calls and the removal of its certificate when a later step
// fails, answers that lack a member the helper hands back, the missing-client check and the
// pre-release construction.
#include "e2eUtils/qevUtils/iot/iot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2eUtils/qevUtils/common/testutil.h"
#include "fakes/log_capture.h"
#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session_test_util.h"
#include "service/iot/api.h"

namespace {

namespace lb = ::testing::loopback;
using e2eUtils::qevUtils::iot::IotUtilsClient;
using e2eUtils::qevUtils::iot::ThingI;
using e2eUtils::qevUtils::testutil::Call;
using lb::Reply;

constexpr char kCertId[] = "4f3c2b1a09e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2";
const std::string kCertQrn = std::string("qrn:qev:iot:us-test-1:123456789012:cert/") + kCertId;
constexpr char kThingQrn[] = "qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing-7";

Reply NotFound() {
  return {.status = 404,
          .body = R"({"message":"gone"})",
          .headers = {{"X-Prvo-Errortype", "ResourceNotFoundException"}}};
}

std::string ReadAll(const std::shared_ptr<qev::http::Reader>& r) {
  std::string out;
  char buf[64];
  while (true) {
    auto n = r->Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

std::string CertReply(bool with_key = true) {
  std::string body = R"({"certificateQrn":")" + kCertQrn + R"(","certificateId":")" + kCertId +
                     R"(","certificatePem":"-----BEGIN CERTIFICATE-----\nMIIB\n")";
  if (with_key)
    body += R"(,"keyPair":{"PrivateKey":"-----BEGIN RSA PRIVATE KEY-----\nk\n","PublicKey":"p"})";
  return body + "}";
}

class IotHelper : public ::testing::Test {
 protected:
  std::vector<std::string> Calls() { return e2eUtils::qevUtils::testutil::Calls(svc_, seen_); }

  testing_fakes::LogCapture logs_;
  lb::LoopbackService svc_{"iot"};
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  IotUtilsClient helper_{iot::New(provider_)};
  size_t seen_ = 0;
};

TEST_F(IotHelper, SingleCallOperations) {
  struct Case {
    std::string name;
    std::function<std::string(IotUtilsClient&)> run;  // the result as text, or "error: ..."
    std::string reply;
    std::string call;
    std::string body;       // "" = not checked
    std::string principal;  // the principal header, "" = none
    std::vector<std::string> lines;
  };
  auto err_text = [](const errors::Error& e) {
    return e ? "error: " + e.Text() : std::string("ok");
  };
  auto result = [](const auto& r) { return r ? std::string(*r) : "error: " + r.error().Text(); };
  const Case cases[] = {
      {"AddThingToGroup",
       [&](auto& h) { return err_text(h.AddThingToGroup("grp", "thing")); },
       "{}",
       "PUT /thing-groups/addThingToThingGroup",
       R"({"thingGroupName":"grp","thingName":"thing"})",
       "",
       {"debug: Adding thing into a Thing Group...",
        "debug: Add thing to group with response {\n\n}"}},
      {"AttachIotPolicyToCert",
       [&](auto& h) { return err_text(h.AttachIotPolicyToCert("pol", kCertQrn)); },
       "{}",
       "PUT /target-policies/pol",
       R"({"target":")" + kCertQrn + R"("})",
       "",
       {"debug: Attached policy to certificate"}},
      {"CheckIfIotPolicyExist",
       [&](auto& h) { return err_text(h.CheckIfIotPolicyExist("pol")); },
       R"({"policyName":"pol"})",
       "GET /policies/pol",
       "",
       "",
       {"debug: Found IoT policy pol"}},
      {"CheckIfThingGroupExist",
       [&](auto& h) {
         auto r = h.CheckIfThingGroupExist("grp");
         return r ? std::string(*r ? "yes" : "no") : "error: " + r.error().Text();
       },
       R"({"thingGroupName":"grp"})",
       "GET /thing-groups/grp",
       "",
       "",
       {"debug: IoT Thing Group grp already existed"}},
      {"CreateIotPolicy",
       [&](auto& h) { return err_text(h.CreateIotPolicy("pol", R"({"Version":"2012-10-17"})")); },
       "{}",
       "POST /policies/pol",
       R"({"policyDocument":"{\"Version\":\"2012-10-17\"}"})",
       "",
       {"debug: Created new IoT policy pol"}},
      {"CreateRoleAlias",
       [&](auto& h) {
         return result(h.CreateRoleAlias("qrn:qev:iam::123456789012:role/tes", "alias"));
       },
       R"({"roleAlias":"alias","roleAliasQrn":"qrn:alias"})",
       "POST /role-aliases/alias",
       R"({"roleQrn":"qrn:qev:iam::123456789012:role/tes"})",
       "",
       {"debug: Create role alias with response {\n  RoleAlias: \"alias\",\n  RoleAliasQrn: "
        "\"qrn:alias\"\n}"}},
      {"CreateThingGroup",
       [&](auto& h) { return err_text(h.CreateThingGroup("grp")); },
       R"({"thingGroupName":"grp","thingGroupId":"id-1"})",
       "POST /thing-groups/grp",
       "{}",
       "",
       {"debug: Created Iot Thing Group {\n  ThingGroupId: \"id-1\",\n  ThingGroupName: "
        "\"grp\"\n}"}},
      {"DeleteCertificate",
       [&](auto& h) { return err_text(h.DeleteCertificate(kCertId)); },
       "",
       std::string("DELETE /certificates/") + kCertId,
       "",
       "",
       {"debug: Deleted certificate"}},
      {"DeleteIotPolicy",
       [&](auto& h) { return err_text(h.DeleteIotPolicy("pol")); },
       "",
       "DELETE /policies/pol",
       "",
       "",
       {"debug: Deleted iot policy"}},
      {"DeleteRoleAlias",
       [&](auto& h) { return err_text(h.DeleteRoleAlias("alias")); },
       "",
       "DELETE /role-aliases/alias",
       "",
       "",
       {"debug: Deleted roleAlias"}},
      {"DeleteThing",
       [&](auto& h) { return err_text(h.DeleteThing("thing")); },
       "",
       "DELETE /things/thing",
       "",
       "",
       {"debug: Deleted thing"}},
      {"DeleteThingGroup",
       [&](auto& h) { return err_text(h.DeleteThingGroup("grp")); },
       "",
       "DELETE /thing-groups/grp",
       "",
       "",
       {"debug: Deleted thingGroup"}},
      {"DetachIotPolicy",
       [&](auto& h) { return err_text(h.DetachIotPolicy("pol", kCertQrn)); },
       "",
       "POST /target-policies/pol",
       R"({"target":")" + kCertQrn + R"("})",
       "",
       {}},
      {"DetachThingPrincipal",
       [&](auto& h) { return err_text(h.DetachThingPrincipal("thing", kCertQrn)); },
       "",
       "DELETE /things/thing/principals",
       "",
       kCertQrn,
       {}},
      {"GetEndpointAddress",
       [&](auto& h) { return result(h.GetEndpointAddress("iot:Data-VXQ")); },
       R"({"endpointAddress":"abc-vxq.iot.us-test-1.qev.example"})",
       "GET /endpoint?endpointType=iot%3AData-VXQ",
       "",
       "",
       {"debug: Get endpointAddress"}},
      {"GetRoleAlias",
       [&](auto& h) {
         auto r = h.GetRoleAlias("alias");
         return r ? r->RoleAliasQrn + " " + r->RoleQrn : "error: " + r.error().Text();
       },
       R"({"roleAliasDescription":{"roleAliasQrn":"qrn:alias","roleQrn":"qrn:role"}})",
       "GET /role-aliases/alias",
       "",
       "",
       {"debug: Got roleAlias Qrn"}},
      {"GetThingQrn",
       [&](auto& h) { return result(h.GetThingQrn("thing")); },
       std::string(R"({"thingQrn":")") + kThingQrn + R"("})",
       "GET /things/thing",
       "",
       "",
       {std::string("debug: Querying thing QRN with response {\n  ThingQrn: \"") + kThingQrn +
        "\"\n}"}},
      {"RemoveThingFromThingGroup",
       [&](auto& h) { return err_text(h.RemoveThingFromThingGroup("thing", "grp")); },
       "{}",
       "PUT /thing-groups/removeThingFromThingGroup",
       R"({"thingGroupName":"grp","thingName":"thing"})",
       "",
       {}},
      {"UpdateCertificate",
       [&](auto& h) { return err_text(h.UpdateCertificate(kCertId, "INACTIVE")); },
       "",
       std::string("PUT /certificates/") + kCertId + "?newStatus=INACTIVE",
       "",
       "",
       {"debug: Updated certificate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = svc_.received().size();
    logs_.Clear();
    svc_.Push({.body = c.reply});
    const std::string got = c.run(helper_);
    EXPECT_EQ(got.rfind("error: ", 0), std::string::npos) << got;
    const auto received = svc_.received();
    ASSERT_EQ(received.size(), before + 1);
    const auto& r = received.back();
    EXPECT_EQ(Call(r), c.call);
    EXPECT_EQ(r.signature_problem, "");
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.Header("x-prvo-principal"), c.principal);
    EXPECT_EQ(logs_.Lines(), c.lines);
  }
}

TEST_F(IotHelper, ResultsOfTheLookUps) {
  svc_.Push({.body = R"({"roleAlias":"alias","roleAliasQrn":"qrn:alias"})"});
  EXPECT_EQ(helper_.CreateRoleAlias("qrn:qev:iam::123456789012:role/tes", "alias").value_or(""),
            "qrn:alias");
  svc_.Push({.body = R"({"endpointAddress":"abc-vxq.iot.us-test-1.qev.example"})"});
  EXPECT_EQ(helper_.GetEndpointAddress("iot:Data-VXQ").value_or(""),
            "abc-vxq.iot.us-test-1.qev.example");
  svc_.Push(
      {.body = R"({"roleAliasDescription":{"roleAliasQrn":"qrn:alias","roleQrn":"qrn:role"}})"});
  auto alias = helper_.GetRoleAlias("alias");
  ASSERT_TRUE(alias) << alias.error().Text();
  EXPECT_EQ(alias->RoleAliasQrn, "qrn:alias");
  EXPECT_EQ(alias->RoleQrn, "qrn:role");

  // GetIoTThing: the QRN the service answers, the name asked for, no certificate.
  svc_.Push({.body = std::string(R"({"thingQrn":")") + kThingQrn + R"(","thingName":"other"})"});
  auto thing = helper_.GetIoTThing("thing");
  ASSERT_TRUE(thing) << thing.error().Text();
  EXPECT_EQ((*thing)->ThingQrn(), kThingQrn);
  EXPECT_EQ((*thing)->ThingName(), "thing");
  EXPECT_EQ((*thing)->CertQrn(), "");
  EXPECT_EQ((*thing)->CertId(), "");
  EXPECT_EQ((*thing)->CertContent(), nullptr);
  EXPECT_EQ((*thing)->PrivateKeyContent(), nullptr);
  EXPECT_EQ(Calls().back(), "GET /things/thing");
}

TEST_F(IotHelper, CloudErrorsComeBackUnchangedAndUnlogged) {
  svc_.Push(NotFound());
  EXPECT_EQ(testing_fakes::Code(helper_.CheckIfIotPolicyExist("pol")), "ResourceNotFoundException");
  svc_.Push(NotFound());
  auto group = helper_.CheckIfThingGroupExist("grp");
  ASSERT_FALSE(group);
  EXPECT_EQ(testing_fakes::Code(group.error()), "ResourceNotFoundException");
  svc_.Push(NotFound());
  auto thing = helper_.GetIoTThing("thing");
  ASSERT_FALSE(thing);
  EXPECT_EQ(testing_fakes::Code(thing.error()), "ResourceNotFoundException");
  EXPECT_EQ(logs_.Lines(), std::vector<std::string>{});
}

TEST_F(IotHelper, CreateThingAndCertMakesTheKeysTheThingAndTheAttachment) {
  svc_.Push({.body = CertReply()});
  svc_.Push({.body = std::string(R"({"thingQrn":")") + kThingQrn + R"(","thingName":"thing"})"});
  svc_.Push({.body = "{}"});
  auto thing = helper_.CreateThingAndCert("thing");
  ASSERT_TRUE(thing) << thing.error().Text();
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /keys-and-certificate?setAsActive=true",
                                      "POST /things/thing", "PUT /things/thing/principals"}));
  EXPECT_EQ(svc_.received()[2].Header("x-prvo-principal"), kCertQrn);
  const ThingI& t = **thing;
  EXPECT_EQ(t.ThingQrn(), kThingQrn);
  EXPECT_EQ(t.ThingName(), "thing");
  EXPECT_EQ(t.CertQrn(), kCertQrn);
  EXPECT_EQ(t.CertId(), kCertId);
  EXPECT_EQ(ReadAll(t.CertContent()), "-----BEGIN CERTIFICATE-----\nMIIB\n");
  EXPECT_EQ(ReadAll(t.PrivateKeyContent()), "-----BEGIN RSA PRIVATE KEY-----\nk\n");
  EXPECT_EQ(ReadAll(t.PrivateKeyContent()), "") << "a stream is read once";
  EXPECT_EQ(logs_.Lines(), (std::vector<std::string>{"debug: Creating keys and certificate...",
                                                     "debug: Creating IoT Thing thing",
                                                     "debug: Attach certificate to IoT thing..."}));
}

TEST_F(IotHelper, CreateThingAndCertRemovesItsCertificateWhenALaterStepFails) {
  const std::string thing_reply = std::string(R"({"thingQrn":")") + kThingQrn + R"("})";
  const std::string deactivate =
      std::string("PUT /certificates/") + kCertId + "?newStatus=INACTIVE";
  const std::string remove = std::string("DELETE /certificates/") + kCertId;
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::vector<std::string> calls;
    std::string error;  // a service error code, or the helper's own text
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"CreateThing fails",
       {{.body = CertReply()}, NotFound(), {.body = ""}, {.body = ""}},
       {"POST /keys-and-certificate?setAsActive=true", "POST /things/thing", deactivate, remove},
       "ResourceNotFoundException",
       {}},
      {"AttachThingPrincipal fails",
       {{.body = CertReply()}, {.body = thing_reply}, NotFound(), {.body = ""}, {.body = ""}},
       {"POST /keys-and-certificate?setAsActive=true", "POST /things/thing",
        "PUT /things/thing/principals", deactivate, remove},
       "ResourceNotFoundException",
       {}},
      {"the thing has no QRN",
       {{.body = CertReply()}, {.body = "{}"}, {.body = ""}, {.body = ""}},
       {"POST /keys-and-certificate?setAsActive=true", "POST /things/thing", deactivate, remove},
       "CreateThing answer has no ThingQrn",
       {}},
      {"the key pair is missing",
       {{.body = CertReply(false)}, {.body = ""}, {.body = ""}},
       {"POST /keys-and-certificate?setAsActive=true", deactivate, remove},
       "CreateKeysAndCertificate answer has no KeyPair",
       {}},
      {"no certificate id: nothing to remove",
       {{.body = R"({"certificateQrn":"q"})"}},
       {"POST /keys-and-certificate?setAsActive=true"},
       "CreateKeysAndCertificate answer has no CertificateId",
       {}},
      {"the removal fails too: the first error comes back",
       {{.body = CertReply()}, NotFound(), NotFound(), NotFound()},
       {"POST /keys-and-certificate?setAsActive=true", "POST /things/thing", deactivate, remove},
       "ResourceNotFoundException",
       {std::string("warning: Could not deactivate certificate ") + kCertId +
            ": ResourceNotFoundException: gone",
        std::string("warning: Could not delete certificate ") + kCertId +
            ": ResourceNotFoundException: gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lb::LoopbackService svc("iot");
    lb::LoopbackProvider provider(svc, qev::Config().WithMaxRetries(0));
    IotUtilsClient helper(iot::New(provider));
    for (const auto& r : c.replies) svc.Push(r);
    logs_.Clear();
    auto thing = helper.CreateThingAndCert("thing");
    ASSERT_FALSE(thing);
    if (c.error.find(' ') == std::string::npos) {
      EXPECT_EQ(testing_fakes::Code(thing.error()), c.error);
    } else {
      EXPECT_EQ(thing.error().Text(), c.error);
    }
    std::vector<std::string> calls;
    for (const auto& r : svc.received()) calls.push_back(Call(r));
    EXPECT_EQ(calls, c.calls);
    std::vector<std::string> warnings;
    for (const auto& l : logs_.Lines()) {
      if (l.starts_with("warning: ")) warnings.push_back(l);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST_F(IotHelper, AnswersWithoutTheMemberTheHelperHandsBack) {
  struct Case {
    std::function<errors::Error(IotUtilsClient&)> run;
    std::string reply;
    std::string error;
  };
  auto err_of = [](const auto& r) { return r ? errors::Error() : r.error(); };
  const Case cases[] = {
      {[&](auto& h) {
         return err_of(h.CreateRoleAlias("qrn:qev:iam::123456789012:role/tes", "a"));
       },
       R"({"roleAlias":"a"})", "CreateRoleAlias answer has no RoleAliasQrn"},
      {[&](auto& h) { return err_of(h.GetEndpointAddress("iot:Data-VXQ")); }, "{}",
       "DescribeEndpoint answer has no EndpointAddress"},
      {[&](auto& h) { return err_of(h.GetRoleAlias("a")); }, "{}",
       "DescribeRoleAlias answer has no RoleAliasDescription"},
      {[&](auto& h) { return err_of(h.GetRoleAlias("a")); },
       R"({"roleAliasDescription":{"roleAliasQrn":"qrn:alias"}})",
       "DescribeRoleAlias answer has no RoleAliasDescription.RoleQrn"},
      {[&](auto& h) { return err_of(h.GetThingQrn("t")); }, "{}",
       "DescribeThing answer has no ThingQrn"},
      {[&](auto& h) { return err_of(h.GetIoTThing("t")); }, "{}",
       "DescribeThing answer has no ThingQrn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    svc_.Push({.body = c.reply});
    EXPECT_EQ(c.run(helper_).Text(), c.error);
  }
}

TEST(IotHelperDataPlane, MadeForTheAccountsDataEndpoint) {
  qev::session::testutil::ScopedEnv env;
  env.Set("QEV_ACCESS_KEY_ID", lb::kAccessKeyID);
  env.Set("QEV_SECRET_ACCESS_KEY", lb::kSecretKey);
  env.Set("QEV_REGION", lb::kRegion);
  lb::LoopbackService svc("iot");
  lb::LoopbackService data("iotdata");
  lb::LoopbackProvider provider(svc, qev::Config().WithMaxRetries(0));
  e2eUtils::qevUtils::common::Build build;
  build.config = buildConfigurations::SelectConfig("release", "");
  build.extra.WithHTTPClient(data.HTTPClient());
  IotUtilsClient helper(iot::New(provider), build);
  size_t seen = 0, data_seen = 0;

  // The data endpoint's bare host name: the publish goes there.
  const std::string host = data.url().substr(std::string("https://").size());
  svc.Push({.body = R"({"endpointAddress":")" + host + R"("})"});
  auto plane = helper.GetIotDataPlaneClient();
  ASSERT_TRUE(plane) << plane.error().Text();
  EXPECT_EQ(e2eUtils::qevUtils::testutil::Calls(svc, seen),
            std::vector<std::string>{"GET /endpoint?endpointType=iot%3AData-VXQ"});
  data.Push({.body = ""});
  EXPECT_FALSE((*plane)->PublishToTopic("t", "m"));
  EXPECT_EQ(e2eUtils::qevUtils::testutil::Calls(data, data_seen),
            std::vector<std::string>{"POST /topics/t?qos=1"});

  // An empty address: the data-plane helper refuses it; a failed look-up comes back as is.
  svc.Push({.body = R"({"endpointAddress":""})"});
  auto empty = helper.GetIotDataPlaneClient();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "endPoint is empty");
  svc.Push(NotFound());
  auto failed = helper.GetIotDataPlaneClient();
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing_fakes::Code(failed.error()), "ResourceNotFoundException");
}

TEST(IotHelperNoClient, EveryOperationFailsWithoutACall) {
  lb::LoopbackService svc;
  IotUtilsClient h(nullptr);
  const std::string want = "IOT service client has not been initialized";
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  const std::vector<std::string> got = {h.AddThingToGroup("g", "t").Text(),
                                        h.AttachIotPolicyToCert("p", "c").Text(),
                                        h.CheckIfIotPolicyExist("p").Text(),
                                        text(h.CheckIfThingGroupExist("g")),
                                        h.CreateIotPolicy("p", "{}").Text(),
                                        text(h.CreateRoleAlias("r", "a")),
                                        text(h.CreateThingAndCert("t")),
                                        h.CreateThingGroup("g").Text(),
                                        h.DeleteCertificate("c").Text(),
                                        h.DeleteIotPolicy("p").Text(),
                                        h.DeleteRoleAlias("a").Text(),
                                        h.DeleteThing("t").Text(),
                                        h.DeleteThingGroup("g").Text(),
                                        h.DetachIotPolicy("p", "t").Text(),
                                        h.DetachThingPrincipal("t", "p").Text(),
                                        text(h.GetEndpointAddress("e")),
                                        text(h.GetIoTThing("t")),
                                        text(h.GetIotDataPlaneClient()),
                                        text(h.GetRoleAlias("a")),
                                        text(h.GetThingQrn("t")),
                                        h.RemoveThingFromThingGroup("t", "g").Text(),
                                        h.UpdateCertificate("c", "INACTIVE").Text()};
  EXPECT_EQ(got, std::vector<std::string>(22, want));
  EXPECT_TRUE(svc.received().empty());
}

TEST(IotHelperConstruction, PreReleaseClientSendsToItsAddressAndSignsForItsRegion) {
  qev::session::testutil::ScopedEnv env;
  env.Set("QEV_ACCESS_KEY_ID", lb::kAccessKeyID);
  env.Set("QEV_SECRET_ACCESS_KEY", lb::kSecretKey);
  env.Set("QEV_REGION", "qz-elsewhere-9");
  lb::LoopbackService svc("iot");
  auto helper = e2eUtils::qevUtils::iot::NewIotGammaClient(
      lb::kRegion, svc.url(), qev::Config().WithHTTPClient(svc.HTTPClient()));
  ASSERT_TRUE(helper) << helper.error().Text();
  svc.Push({.body = std::string(R"({"thingQrn":")") + kThingQrn + R"("})"});
  EXPECT_EQ((*helper)->GetThingQrn("thing").value_or(""), kThingQrn);
  const auto received = svc.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].signature_problem, "");
  EXPECT_NE(received[0].Header("Authorization").find("/us-test-1/iot/qev4_request"),
            std::string::npos)
      << received[0].Header("Authorization");

  // The resolver answers the same endpoint for any key and the region it is asked for.
  auto resolver = e2eUtils::qevUtils::iot::GammaResolver("https://gamma.example");
  auto e = resolver->EndpointFor("anything", "qz-west-2");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->URL, "https://gamma.example");
  EXPECT_EQ(e->SigningRegion, "qz-west-2");
  EXPECT_EQ(e->PartitionID, "qev");
  EXPECT_EQ(e->SigningName, "");
}

TEST(IotHelperConstruction, ManagerClientUsesTheSharedSession) {
  qev::session::testutil::ScopedEnv env;
  lb::LoopbackService svc("iot");
  qev::Config cfg;
  cfg.WithRegion(lb::kRegion)
      .WithEndpoint(svc.url())
      .WithHTTPClient(svc.HTTPClient())
      .WithCredentials(
          qev::credentials::NewStaticCredentials(lb::kAccessKeyID, lb::kSecretKey, ""));
  auto sess = qev::session::NewSession({cfg});
  ASSERT_TRUE(sess) << sess.error().Text();
  qevutils::clientManager manager(*sess);
  auto helper = e2eUtils::qevUtils::iot::NewIotClient(manager);
  svc.Push({.body = "{}"});
  EXPECT_FALSE(helper->DeleteThing("thing"));
  ASSERT_EQ(svc.received().size(), 1u);
  EXPECT_EQ(svc.received()[0].signature_problem, "");
}

}  // namespace

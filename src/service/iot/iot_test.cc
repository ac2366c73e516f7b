// The IoT control-plane client against the loopback HTTPS stand-in: its construction and
// handler lists, the calls the suite makes (method, path, query, headers, JSON body, a valid
// signature, the decoded output), the three paginator shapes and how a walk ends, the notes of
// the deprecated operations, every typed service error, the checks of nested inputs and the
// text form of the key pair.
#include "service/iot/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes/sdk_errors.h"
#include "fakes/sdk_logger.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/invalid_params.h"
#include "service/iot/iotiface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using Names = std::vector<std::string>;
using Texts = std::vector<std::string>;

constexpr char kCertId[] = "4f3c2b1a09e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2";
constexpr char kCertQrn[] =
    "qrn:qev:iot:us-test-1:123456789012:cert/"
    "4f3c2b1a09e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2";
constexpr char kThing[] = "xrb-thing-7";
constexpr char kGroup[] = "xrb-thing-group";
constexpr char kPolicy[] = "xrb-thing-policy";
constexpr char kAlias[] = "xrb-role-alias";
constexpr char kRoleQrn[] = "qrn:qev:iam::123456789012:role/xrb-token-exchange";

// TweakedProvider: the stand-in's provider with its client configuration changed the way a
// session's might differ (another signing name, a resolved region, no logger).
class TweakedProvider : public qev::client::ConfigProvider {
 public:
  TweakedProvider(const lb::LoopbackService& svc, std::function<void(qev::client::Config&)> tweak,
                  qev::Config over = qev::Config().WithMaxRetries(0))
      : inner_(svc, std::move(over)), tweak_(std::move(tweak)) {}

  qev::client::Config ClientConfig(std::string_view key,
                                   const std::vector<qev::Config>& cfgs) override {
    qev::client::Config cc = inner_.ClientConfig(key, cfgs);
    tweak_(cc);
    return cc;
  }

  std::vector<std::string>& asked_for() { return inner_.asked_for; }

 private:
  lb::LoopbackProvider inner_;
  std::function<void(qev::client::Config&)> tweak_;
};

// Plus: `base` with `more` appended.
Names Plus(Names base, const Names& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

class IoTClient : public ::testing::Test {
 protected:
  // api: the client as the suite holds it.
  const iotiface::IoTAPI& api() const { return *client_; }

  // ExpectAllSigned: every request so far carried a valid signature under "iot".
  void ExpectAllSigned() const {
    for (const auto& r : svc_.received()) {
      EXPECT_EQ(r.signature_problem, "") << r.method << " " << r.target;
    }
  }

  // NewQueries: the raw queries of the requests that arrived since the last call.
  Texts NewQueries() {
    const auto got = svc_.received();
    Texts out;
    for (size_t i = seen_; i < got.size(); ++i) out.push_back(got[i].query);
    seen_ = got.size();
    return out;
  }

  lb::LoopbackService svc_{"iot"};
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<iot::IoT> client_ = iot::New(provider_);
  size_t seen_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Construction.

TEST(IoTNew, AsksForTheIotKeyAndKeepsAnExplicitSigningNameOnly) {
  lb::LoopbackService svc;
  // The provider's signing name, whether it was derived, and the client's.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"", false, "iot"},
      {"", true, "iot"},
      {"iot-derived", true, "iot"},
      {"iot-fips", false, "iot-fips"}};
  for (const auto& [given, derived, want] : cases) {
    SCOPED_TRACE(given + (derived ? " (derived)" : ""));
    TweakedProvider provider(svc, [&](qev::client::Config& cc) {
      cc.SigningName = given;
      cc.SigningNameDerived = derived;
    });
    EXPECT_EQ(iot::New(provider)->ClientInfo.SigningName, want);
    EXPECT_EQ(provider.asked_for(), Names{"iot"});
  }
}

TEST(IoTNew, FillsTheClientInformationFromTheServiceAndTheProvider) {
  lb::LoopbackService svc;
  TweakedProvider provider(svc, [](qev::client::Config& cc) {
    cc.PartitionID = "qev-test";
    cc.SigningRegion = "us-test-2";
    cc.ResolvedRegion = "us-test-3";
  });
  auto client = iot::New(provider, {qev::Config().WithMaxRetries(2)});
  EXPECT_EQ(client->MaxRetries(), 2);

  const auto& info = client->ClientInfo;
  EXPECT_EQ(info.ServiceName, "iot");
  EXPECT_EQ(info.ServiceID, "IoT");
  EXPECT_EQ(info.APIVersion, "2015-05-28");
  EXPECT_EQ(info.PartitionID, "qev-test");
  EXPECT_EQ(info.Endpoint, svc.url());
  EXPECT_EQ(info.SigningName, "iot");
  EXPECT_EQ(info.SigningRegion, "us-test-2");
  EXPECT_EQ(info.JSONVersion, "");
  EXPECT_EQ(info.TargetPrefix, "");
  EXPECT_EQ(info.ResolvedRegion, "us-test-3");

  // A request carries the same information.
  auto req = client->DescribeEndpointRequest().first;
  EXPECT_EQ(req->ClientInfo.ServiceID, "IoT");
  EXPECT_EQ(req->ClientInfo.SigningName, "iot");
}

TEST(IoTNew, AppendsTheSigningAndRestJsonStepsBehindTheProvidersLists) {
  lb::LoopbackService svc;
  lb::LoopbackProvider provider(svc);
  auto client = iot::New(provider);
  const qev::request::Handlers base = lb::LoopbackHandlers();
  const auto& h = client->Handlers;
  EXPECT_EQ(h.Validate.Names(), base.Validate.Names());
  EXPECT_EQ(h.Sign.Names(), Plus(base.Sign.Names(), {"v4.SignRequestHandler"}));
  EXPECT_EQ(h.Build.Names(), Plus(base.Build.Names(), {"qevsdk.restjson.Build"}));
  EXPECT_EQ(h.Unmarshal.Names(), Plus(base.Unmarshal.Names(), {"qevsdk.restjson.Unmarshal"}));
  EXPECT_EQ(h.UnmarshalMeta.Names(),
            Plus(base.UnmarshalMeta.Names(), {"qevsdk.restjson.UnmarshalMeta"}));
  EXPECT_EQ(h.UnmarshalError.Names(),
            Plus(base.UnmarshalError.Names(), {"qevsdk.protocol.UnmarshalError"}));

  // An operation whose output has no members discards the body in its own request only.
  const Names discard{"qevsdk.shared.UnmarshalDiscardBody"};
  EXPECT_EQ(client->DeleteThingRequest().first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client->UpdateCertificateRequest().first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client->DescribeThingRequest().first->Handlers.Unmarshal.Names(),
            Names{"qevsdk.restjson.Unmarshal"});
  EXPECT_EQ(h.Unmarshal.Names(), Names{"qevsdk.restjson.Unmarshal"});
}

// ---------------------------------------------------------------------------------------------
// The calls the suite makes.

// Shown: a call's output in its text form, and its error.
template <class Out>
std::pair<std::string, errors::Error> Shown(const std::pair<Out, errors::Error>& r) {
  return {r.first.String(), r.second};
}

TEST_F(IoTClient, SuiteCallsRoundTripSigned) {
  struct Case {
    std::string name;
    std::string request_line;  // method, blank, path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // sent with these values
    std::string body;  // "" for none (and then no content type either)
    // reply: the answer; none for an operation whose output has no members, which is answered
    // with a body that it must read and drop (a decoder would fail on it).
    std::optional<Reply> reply;
    // call: makes the call, checks the decoded output, gives its text form and the error.
    std::function<std::pair<std::string, errors::Error>()> call;
  };
  const std::string principal = kCertQrn;
  const std::string target_body = std::string(R"({"target":")") + kCertQrn + R"("})";
  const std::string membership_body =
      R"({"thingGroupName":"xrb-thing-group","thingName":"xrb-thing-7"})";
  const std::string cert_path = std::string("/certificates/") + kCertId;

  const std::vector<Case> cases = {
      {"CreateKeysAndCertificate",
       "POST /keys-and-certificate?setAsActive=true",
       {},
       "",
       Reply{
           .body =
               std::string(R"({"certificateQrn":")") + kCertQrn + R"(","certificateId":")" +
               kCertId +
               R"(","certificatePem":"-----BEGIN CERTIFICATE-----\nMIIBxrbcert\n)"
               R"(-----END CERTIFICATE-----\n","keyPair":{"PublicKey":)"
               R"("-----BEGIN PUBLIC KEY-----\nMIIBpub\n","PrivateKey":)"
               R"("-----BEGIN RSA PRIVATE KEY-----\nMIIExrbkey\n-----END RSA PRIVATE KEY-----\n"}})"},
       [&] {
         auto r = api().CreateKeysAndCertificate(
             iot::CreateKeysAndCertificateInput().SetSetAsActive(true));
         EXPECT_EQ(r.first.CertificateQrn, kCertQrn);
         EXPECT_EQ(r.first.CertificateId, kCertId);
         EXPECT_EQ(r.first.CertificatePem,
                   "-----BEGIN CERTIFICATE-----\nMIIBxrbcert\n-----END CERTIFICATE-----\n");
         const iot::KeyPair keys = r.first.KeyPair.value_or(iot::KeyPair());
         EXPECT_EQ(keys.PrivateKey,
                   "-----BEGIN RSA PRIVATE KEY-----\nMIIExrbkey\n-----END RSA PRIVATE KEY-----\n");
         EXPECT_EQ(keys.PublicKey, "-----BEGIN PUBLIC KEY-----\nMIIBpub\n");
         return Shown(r);
       }},
      {"CreateThing",
       "POST /things/xrb-thing-7",
       {},
       "{}",
       Reply{.body = R"({"thingQrn":"qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing-7",)"
                     R"("thingId":"0b9c2d4e-thing","thingName":"xrb-thing-7"})"},
       [&] {
         auto r = api().CreateThing(iot::CreateThingInput().SetThingName(kThing));
         EXPECT_EQ(r.first.ThingQrn, "qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing-7");
         EXPECT_EQ(r.first.ThingId, "0b9c2d4e-thing");
         EXPECT_EQ(r.first.ThingName, kThing);
         return Shown(r);
       }},
      {"AttachThingPrincipal",
       "PUT /things/xrb-thing-7/principals",
       {{"x-prvo-principal", principal}},
       "",
       std::nullopt,
       [&] {
         return Shown(api().AttachThingPrincipal(
             iot::AttachThingPrincipalInput().SetPrincipal(principal).SetThingName(kThing)));
       }},
      {"GetPolicy",
       "GET /policies/xrb-thing-policy",
       {},
       "",
       Reply{.body = R"({"policyName":"xrb-thing-policy",)"
                     R"("policyQrn":"qrn:qev:iot:us-test-1:123456789012:policy/xrb-thing-policy",)"
                     R"("policyDocument":"{\"Statement\":[]}","defaultVersionId":"1",)"
                     R"("creationDate":1700000000.25,"generationId":"g-1"})"},
       [&] {
         auto r = api().GetPolicy(iot::GetPolicyInput().SetPolicyName(kPolicy));
         EXPECT_EQ(r.first.PolicyName, kPolicy);
         EXPECT_EQ(r.first.PolicyQrn, "qrn:qev:iot:us-test-1:123456789012:policy/xrb-thing-policy");
         EXPECT_EQ(r.first.PolicyDocument, R"({"Statement":[]})");
         EXPECT_EQ(r.first.DefaultVersionId, "1");
         EXPECT_TRUE(r.first.CreationDate && r.first.CreationDate->SameInstant(
                                                 qev::shape::Time::Unix(1700000000, 250'000'000)));
         return Shown(r);
       }},
      {"CreatePolicy",
       "POST /policies/xrb-thing-policy",
       {},
       R"({"policyDocument":"{\"Statement\":[{\"Effect\":\"Allow\",\"Action\":\"iot:*\"}]}",)"
       R"("tags":[{"Key":"owner","Value":"xrb"},{"Key":"run"}]})",
       Reply{.body = R"({"policyQrn":"qrn:qev:iot:us-test-1:123456789012:policy/xrb-thing-policy",)"
                     R"("policyName":"xrb-thing-policy","policyVersionId":"1"})"},
       [&] {
         auto r = api().CreatePolicy(
             iot::CreatePolicyInput()
                 .SetPolicyName(kPolicy)
                 .SetPolicyDocument(R"({"Statement":[{"Effect":"Allow","Action":"iot:*"}]})")
                 .SetTags({iot::Tag().SetKey("owner").SetValue("xrb"), iot::Tag().SetKey("run")}));
         EXPECT_EQ(r.first.PolicyQrn, "qrn:qev:iot:us-test-1:123456789012:policy/xrb-thing-policy");
         EXPECT_EQ(r.first.PolicyVersionId, "1");
         return Shown(r);
       }},
      {"AttachPolicy",
       "PUT /target-policies/xrb-thing-policy",
       {},
       target_body,
       std::nullopt,
       [&] {
         return Shown(api().AttachPolicy(
             iot::AttachPolicyInput().SetPolicyName(kPolicy).SetTarget(kCertQrn)));
       }},
      {"DescribeThingGroup",
       "GET /thing-groups/xrb-thing-group",
       {},
       "",
       Reply{.body = R"({"thingGroupName":"xrb-thing-group","thingGroupId":"tg-1","version":3,)"
                     R"("thingGroupProperties":{"thingGroupDescription":"the suite's things",)"
                     R"("attributePayload":{"attributes":{"a":"1","b":""},"merge":true}},)"
                     R"("thingGroupMetadata":{"parentGroupName":"xrb-root",)"
                     R"("creationDate":1700000100,"rootToParentThingGroups":)"
                     R"([{"groupName":"xrb-root","groupQrn":"qrn:tg/xrb-root"}]}})"},
       [&] {
         auto r =
             api().DescribeThingGroup(iot::DescribeThingGroupInput().SetThingGroupName(kGroup));
         EXPECT_EQ(r.first.ThingGroupName, kGroup);
         EXPECT_EQ(r.first.ThingGroupId, "tg-1");
         EXPECT_EQ(r.first.Version, 3);
         const auto props = r.first.ThingGroupProperties.value_or(iot::ThingGroupProperties());
         EXPECT_EQ(props.ThingGroupDescription, "the suite's things");
         const auto payload = props.AttributePayload.value_or(iot::AttributePayload());
         EXPECT_EQ(payload.Attributes, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
         EXPECT_EQ(payload.Merge, true);
         const auto meta = r.first.ThingGroupMetadata.value_or(iot::ThingGroupMetadata());
         EXPECT_EQ(meta.ParentGroupName, "xrb-root");
         EXPECT_TRUE(meta.CreationDate &&
                     meta.CreationDate->SameInstant(qev::shape::Time::Unix(1700000100)));
         const auto roots =
             meta.RootToParentThingGroups.value_or(qev::shape::List<iot::GroupNameAndQrn>{});
         EXPECT_EQ(roots.size(), 1u);
         for (const auto& g : roots) {
           EXPECT_EQ(g.GroupName, "xrb-root");
           EXPECT_EQ(g.GroupQrn, "qrn:tg/xrb-root");
         }
         return Shown(r);
       }},
      {"CreateThingGroup",
       "POST /thing-groups/xrb-thing-group",
       {},
       R"({"tags":[{"Key":"owner","Value":"xrb"}],"thingGroupProperties":{"attributePayload":)"
       R"({"attributes":{"a":"1"}},"thingGroupDescription":"the suite's things"}})",
       Reply{.body = R"({"thingGroupQrn":"qrn:tg/xrb-thing-group","thingGroupId":"tg-1",)"
                     R"("thingGroupName":"xrb-thing-group"})"},
       [&] {
         auto r = api().CreateThingGroup(
             iot::CreateThingGroupInput()
                 .SetThingGroupName(kGroup)
                 .SetThingGroupProperties(
                     iot::ThingGroupProperties()
                         .SetThingGroupDescription("the suite's things")
                         .SetAttributePayload(iot::AttributePayload().SetAttributes({{"a", "1"}})))
                 .SetTags({iot::Tag().SetKey("owner").SetValue("xrb")}));
         EXPECT_EQ(r.first.ThingGroupQrn, "qrn:tg/xrb-thing-group");
         EXPECT_EQ(r.first.ThingGroupId, "tg-1");
         EXPECT_EQ(r.first.ThingGroupName, kGroup);
         return Shown(r);
       }},
      {"AddThingToThingGroup",
       "PUT /thing-groups/addThingToThingGroup",
       {},
       membership_body,
       std::nullopt,
       [&] {
         return Shown(api().AddThingToThingGroup(
             iot::AddThingToThingGroupInput().SetThingName(kThing).SetThingGroupName(kGroup)));
       }},
      {"DescribeRoleAlias",
       "GET /role-aliases/xrb-role-alias",
       {},
       "",
       Reply{.body =
                 R"({"roleAliasDescription":{"roleAlias":"xrb-role-alias",)"
                 R"("roleAliasQrn":"qrn:qev:iot:us-test-1:123456789012:rolealias/xrb-role-alias",)"
                 R"("roleQrn":"qrn:qev:iam::123456789012:role/xrb-token-exchange",)"
                 R"("credentialDurationSeconds":3600,"owner":"123456789012",)"
                 R"("lastModifiedDate":1700000200}})"},
       [&] {
         auto r = api().DescribeRoleAlias(iot::DescribeRoleAliasInput().SetRoleAlias(kAlias));
         const auto d = r.first.RoleAliasDescription.value_or(iot::RoleAliasDescription());
         EXPECT_EQ(d.RoleAlias, kAlias);
         EXPECT_EQ(d.RoleAliasQrn, "qrn:qev:iot:us-test-1:123456789012:rolealias/xrb-role-alias");
         EXPECT_EQ(d.RoleQrn, kRoleQrn);
         EXPECT_EQ(d.CredentialDurationSeconds, 3600);
         EXPECT_EQ(d.Owner, "123456789012");
         EXPECT_TRUE(d.LastModifiedDate &&
                     d.LastModifiedDate->SameInstant(qev::shape::Time::Unix(1700000200)));
         return Shown(r);
       }},
      {"CreateRoleAlias",
       "POST /role-aliases/xrb-role-alias",
       {},
       std::string(R"({"roleQrn":")") + kRoleQrn + R"("})",
       Reply{
           .body =
               R"({"roleAlias":"xrb-role-alias",)"
               R"("roleAliasQrn":"qrn:qev:iot:us-test-1:123456789012:rolealias/xrb-role-alias"})"},
       [&] {
         auto r = api().CreateRoleAlias(
             iot::CreateRoleAliasInput().SetRoleAlias(kAlias).SetRoleQrn(kRoleQrn));
         EXPECT_EQ(r.first.RoleAlias, kAlias);
         EXPECT_EQ(r.first.RoleAliasQrn,
                   "qrn:qev:iot:us-test-1:123456789012:rolealias/xrb-role-alias");
         return Shown(r);
       }},
      {"DescribeEndpoint",
       "GET /endpoint?endpointType=iot%3AData-ATS",
       {},
       "",
       Reply{.body = R"({"endpointAddress":"a1b2c3-ats.iot.us-test-1.example"})"},
       [&] {
         auto r =
             api().DescribeEndpoint(iot::DescribeEndpointInput().SetEndpointType("iot:Data-ATS"));
         EXPECT_EQ(r.first.EndpointAddress, "a1b2c3-ats.iot.us-test-1.example");
         return Shown(r);
       }},
      {"DescribeThing",
       "GET /things/xrb-thing-7",
       {},
       "",
       Reply{.body = R"({"thingName":"xrb-thing-7","defaultClientId":"xrb-thing-7",)"
                     R"("thingQrn":"qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing-7",)"
                     R"("attributes":{"k":"v","gone":null},"version":2,"unknownKey":{"x":[1]}})"},
       [&] {
         auto r = api().DescribeThing(iot::DescribeThingInput().SetThingName(kThing));
         EXPECT_EQ(r.first.ThingName, kThing);
         EXPECT_EQ(r.first.ThingQrn, "qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing-7");
         EXPECT_EQ(r.first.DefaultClientId, kThing);
         EXPECT_EQ(r.first.Attributes, (std::map<std::string, std::string>{{"k", "v"}}));
         EXPECT_EQ(r.first.Version, 2);
         EXPECT_FALSE(r.first.ThingTypeName);
         return Shown(r);
       }},
      {"UpdateCertificate",
       "PUT " + cert_path + "?newStatus=INACTIVE",
       {},
       "",
       std::nullopt,
       [&] {
         return Shown(api().UpdateCertificate(
             iot::UpdateCertificateInput().SetCertificateId(kCertId).SetNewStatus("INACTIVE")));
       }},
      {"DetachPolicy",
       "POST /target-policies/xrb-thing-policy",
       {},
       target_body,
       std::nullopt,
       [&] {
         return Shown(api().DetachPolicy(
             iot::DetachPolicyInput().SetPolicyName(kPolicy).SetTarget(kCertQrn)));
       }},
      {"DetachThingPrincipal",
       "DELETE /things/xrb-thing-7/principals",
       {{"x-prvo-principal", principal}},
       "",
       std::nullopt,
       [&] {
         return Shown(api().DetachThingPrincipal(
             iot::DetachThingPrincipalInput().SetThingName(kThing).SetPrincipal(principal)));
       }},
      {"DeleteCertificate",
       "DELETE " + cert_path,
       {},
       "",
       std::nullopt,
       [&] {
         return Shown(
             api().DeleteCertificate(iot::DeleteCertificateInput().SetCertificateId(kCertId)));
       }},
      {"DeletePolicy",
       "DELETE /policies/xrb-thing-policy",
       {},
       "",
       std::nullopt,
       [&] { return Shown(api().DeletePolicy(iot::DeletePolicyInput().SetPolicyName(kPolicy))); }},
      {"DeleteRoleAlias",
       "DELETE /role-aliases/xrb-role-alias",
       {},
       "",
       std::nullopt,
       [&] {
         return Shown(api().DeleteRoleAlias(iot::DeleteRoleAliasInput().SetRoleAlias(kAlias)));
       }},
      {"RemoveThingFromThingGroup",
       "PUT /thing-groups/removeThingFromThingGroup",
       {},
       membership_body,
       std::nullopt,
       [&] {
         return Shown(api().RemoveThingFromThingGroup(
             iot::RemoveThingFromThingGroupInput().SetThingName(kThing).SetThingGroupName(kGroup)));
       }},
      {"DeleteThing",
       "DELETE /things/xrb-thing-7",
       {},
       "",
       std::nullopt,
       [&] { return Shown(api().DeleteThing(iot::DeleteThingInput().SetThingName(kThing))); }},
  };

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    svc_.Push(c.reply.value_or(Reply{.body = "not JSON: read and dropped"}));
    auto [text, err] = c.call();
    EXPECT_FALSE(err) << err.Text();
    if (!c.reply) {
      EXPECT_EQ(text, "{\n\n}");
    }
    const auto got = svc_.received();
    ASSERT_EQ(got.size(), i + 1);
    const lb::Received& r = got.back();
    EXPECT_EQ(r.signature_problem, "");
    EXPECT_EQ(r.method + " " + r.target, c.request_line);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.Header(name), value) << name;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Type"), c.body.empty() ? "" : "application/json");
  }
}

// ---------------------------------------------------------------------------------------------
// Paging.

TEST_F(IoTClient, WalksEachPaginatorShapeAndLeavesTheInputAlone) {
  struct Case {
    std::string name;
    std::vector<Reply> pages;
    // walk: runs the walk, collecting one text per item and "|" after a page flagged last;
    // checks that the caller's input is unchanged.
    std::function<errors::Error(Texts&)> walk;
    Texts want_items;
    Texts want_queries;
  };
  const std::vector<Case> cases = {
      {"nextToken / nextToken / maxResults",
       {{.body = R"({"things":[{"thingName":"a"},{"thingName":"b"}],"nextToken":"t 1"})"},
        {.body = R"({"things":[{"thingName":"c"}],"nextToken":"t2"})"},
        {.body = R"({"things":[{"thingName":"d"}]})"}},
       [&](Texts& items) {
         iot::ListThingsInput in;
         in.SetMaxResults(2).SetThingTypeName("xrb-type");
         const std::string before = in.String();
         errors::Error err = api().ListThingsPages(in, [&](iot::ListThingsOutput* page, bool last) {
           for (const auto& t : page->Things.value_or(qev::shape::List<iot::ThingAttribute>{})) {
             items.push_back(t.ThingName.value_or("?"));
           }
           if (last) items.push_back("|");
           return true;
         });
         EXPECT_EQ(in.String(), before);
         return err;
       },
       {"a", "b", "c", "d", "|"},
       {"maxResults=2&thingTypeName=xrb-type",
        "maxResults=2&nextToken=t%201&thingTypeName=xrb-type",
        "maxResults=2&nextToken=t2&thingTypeName=xrb-type"}},
      {"marker / nextMarker / pageSize",
       {{.body = R"({"policies":[{"policyName":"p1"}],"nextMarker":"m1"})"},
        {.body = R"({"policies":[{"policyName":"p2"},{"policyName":"p3"}],"nextMarker":"m2"})"},
        {.body = R"({"policies":[],"nextMarker":null})"}},
       [&](Texts& items) {
         iot::ListPoliciesInput in;
         in.SetPageSize(2).SetAscendingOrder(true).SetMarker("m0");
         const std::string before = in.String();
         errors::Error err = api().ListPoliciesPagesWithContext(
             qev::Context::Background(), in, [&](iot::ListPoliciesOutput* page, bool last) {
               for (const auto& p : page->Policies.value_or(qev::shape::List<iot::Policy>{})) {
                 items.push_back(p.PolicyName.value_or("?"));
               }
               if (last) items.push_back("|");
               return true;
             });
         EXPECT_EQ(in.String(), before);
         return err;
       },
       {"p1", "p2", "p3", "|"},
       {"isAscendingOrder=true&marker=m0&pageSize=2", "isAscendingOrder=true&marker=m1&pageSize=2",
        "isAscendingOrder=true&marker=m2&pageSize=2"}},
      {"nextToken / nextToken, no limit",
       {{.body = R"({"tags":[{"Key":"a","Value":"1"}],"nextToken":"n1"})"},
        {.body = R"({"tags":[{"Key":"b"}]})"}},
       [&](Texts& items) {
         iot::ListTagsForResourceInput in;
         in.SetResourceQrn("qrn:tg/xrb-thing-group");
         errors::Error err = api().ListTagsForResourcePages(
             in, [&](iot::ListTagsForResourceOutput* page, bool last) {
               for (const auto& t : page->Tags.value_or(qev::shape::List<iot::Tag>{})) {
                 items.push_back(t.Key.value_or("?") + "=" + t.Value.value_or("-"));
               }
               if (last) items.push_back("|");
               return true;
             });
         EXPECT_FALSE(in.NextToken);
         return err;
       },
       {"a=1", "b=-", "|"},
       {"resourceQrn=qrn%3Atg%2Fxrb-thing-group",
        "nextToken=n1&resourceQrn=qrn%3Atg%2Fxrb-thing-group"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : c.pages) svc_.Push(p);
    Texts items;
    errors::Error err = c.walk(items);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(items, c.want_items);
    EXPECT_EQ(NewQueries(), c.want_queries);
  }
  ExpectAllSigned();
}

TEST_F(IoTClient, AWalkEndsOnAnEmptyOrEchoedTokenOnStopOrOnAFailedPage) {
  struct Case {
    std::string name;
    std::vector<Reply> pages;
    bool go_on;              // what the callback answers
    Texts want_calls;        // per page: its first certificate id, "(last)" when flagged last
    Texts want_queries;      // the query of each request
    std::string want_error;  // the error's code, "" for none
    std::string start = {};  // the caller's starting marker, "" for none
  };
  const std::vector<Case> cases = {
      {"empty token",
       {{.body = R"({"certificates":[{"certificateId":"c1"}],"nextMarker":"m1"})"},
        {.body = R"({"certificates":[{"certificateId":"c2"}],"nextMarker":""})"}},
       true,
       {"c1", "c2 (last)"},
       {"", "marker=m1"},
       ""},
      {"a page gives back the token it was sent",
       {{.body = R"({"certificates":[{"certificateId":"c1"}],"nextMarker":"m1"})"},
        {.body = R"({"certificates":[{"certificateId":"c2"}],"nextMarker":"m2"})"},
        {.body = R"({"certificates":[{"certificateId":"c3"}],"nextMarker":"m2"})"}},
       true,
       {"c1", "c2", "c3 (last)"},
       {"", "marker=m1", "marker=m2"},
       ""},
      {"the first page gives back the caller's own marker",
       {{.body = R"({"certificates":[{"certificateId":"c1"}],"nextMarker":"m0"})"}},
       true,
       {"c1 (last)"},
       {"marker=m0"},
       "",
       "m0"},
      {"the callback stops",
       {{.body = R"({"certificates":[{"certificateId":"c1"}],"nextMarker":"m1"})"}},
       false,
       {"c1"},
       {""},
       ""},
      {"a page fails",
       {{.body = R"({"certificates":[{"certificateId":"c1"}],"nextMarker":"m1"})"},
        {.status = 404,
         .body = R"({"message":"gone"})",
         .headers = {{"X-Prvo-Errortype", "ResourceNotFoundException"}}}},
       true,
       {"c1"},
       {"", "marker=m1"},
       "ResourceNotFoundException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : c.pages) svc_.Push(p);
    Texts calls;
    iot::ListCertificatesInput input;
    if (!c.start.empty()) input.SetMarker(c.start);
    errors::Error err =
        api().ListCertificatesPages(input, [&](iot::ListCertificatesOutput* page, bool last) {
          std::string first = "?";
          if (page->Certificates && !page->Certificates->empty()) {
            first = (*page->Certificates)[0].CertificateId.value_or("?");
          }
          calls.push_back(last ? first + " (last)" : first);
          return c.go_on;
        });
    if (c.want_error.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      const auto* f = err.As<qev::qeverr::RequestFailure>();
      EXPECT_TRUE(f != nullptr && f->Code() == c.want_error) << err.Text();
    }
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(NewQueries(), c.want_queries);
  }
  ExpectAllSigned();
}

// ---------------------------------------------------------------------------------------------
// Deprecated operations.

TEST(IoTDeprecated, EveryBuiltRequestLogsTheNoteWhateverTheLogLevel) {
  lb::LoopbackService svc("iot");
  auto lines = std::make_shared<testing_fakes::LinesLogger>();
  lb::LoopbackProvider provider(
      svc, qev::Config().WithMaxRetries(0).WithLogger(lines).WithLogLevel(qev::LogOff));
  auto client = iot::New(provider);
  const iotiface::IoTAPI& api = *client;

  struct Case {
    std::string name;
    std::function<errors::Error()> call;
    std::string method;
    std::string target;
    std::pair<std::string, std::string> header;
    Texts want_lines;
  };
  const std::string principal = kCertQrn;
  const std::vector<Case> cases = {
      {"AttachPrincipalPolicy",
       [&] {
         return api
             .AttachPrincipalPolicy(
                 iot::AttachPrincipalPolicyInput().SetPolicyName(kPolicy).SetPrincipal(principal))
             .second;
       },
       "PUT",
       "/principal-policies/xrb-thing-policy",
       {"x-prvo-iot-principal", principal},
       {"This operation, AttachPrincipalPolicy, has been deprecated"}},
      {"DetachPrincipalPolicy",
       [&] {
         return api
             .DetachPrincipalPolicy(
                 iot::DetachPrincipalPolicyInput().SetPolicyName(kPolicy).SetPrincipal(principal))
             .second;
       },
       "DELETE",
       "/principal-policies/xrb-thing-policy",
       {"x-prvo-iot-principal", principal},
       {"This operation, DetachPrincipalPolicy, has been deprecated"}},
      {"ListPolicyPrincipals",
       [&] {
         return api.ListPolicyPrincipals(iot::ListPolicyPrincipalsInput().SetPolicyName(kPolicy))
             .second;
       },
       "GET",
       "/policy-principals",
       {"x-prvo-iot-policy", kPolicy},
       {"This operation, ListPolicyPrincipals, has been deprecated"}},
      {"ListPrincipalPolicies",
       [&] {
         return api
             .ListPrincipalPoliciesWithContext(
                 qev::Context::Background(),
                 iot::ListPrincipalPoliciesInput().SetPrincipal(principal).SetPageSize(5))
             .second;
       },
       "GET",
       "/principal-policies?pageSize=5",
       {"x-prvo-iot-principal", principal},
       {"This operation, ListPrincipalPolicies, has been deprecated"}},
      {"AttachPolicy (not deprecated)",
       [&] {
         return api.AttachPolicy(iot::AttachPolicyInput().SetPolicyName(kPolicy).SetTarget("t"))
             .second;
       },
       "PUT",
       "/target-policies/xrb-thing-policy",
       {"Content-Type", "application/json"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines->lines.clear();
    svc.Push({.body = "{}"});
    errors::Error err = c.call();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(lines->lines, c.want_lines);
    const auto got = svc.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().method, c.method);
    EXPECT_EQ(got.back().target, c.target);
    EXPECT_EQ(got.back().Header(c.header.first), c.header.second);
    EXPECT_EQ(got.back().signature_problem, "");
  }

  // The request form alone logs, every time it builds.
  lines->lines.clear();
  const size_t sent = svc.received().size();
  (void)client->DetachPrincipalPolicyRequest(iot::DetachPrincipalPolicyInput());
  (void)client->DetachPrincipalPolicyRequest(iot::DetachPrincipalPolicyInput());
  EXPECT_EQ(lines->lines, Texts(2, "This operation, DetachPrincipalPolicy, has been deprecated"));
  EXPECT_EQ(svc.received().size(), sent);

  // A walk logs once per page.
  lines->lines.clear();
  svc.Push({.body = R"({"policies":[],"nextMarker":"m1"})"});
  svc.Push({.body = R"({"policies":[],"nextMarker":"m2"})"});
  svc.Push({.body = R"({"policies":[]})"});
  int pages = 0;
  errors::Error err = api.ListPrincipalPoliciesPages(
      iot::ListPrincipalPoliciesInput().SetPrincipal(principal),
      [&](iot::ListPrincipalPoliciesOutput*, bool) { return ++pages > 0; });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(lines->lines, Texts(3, "This operation, ListPrincipalPolicies, has been deprecated"));
}

TEST(IoTDeprecated, WithoutALoggerNothingIsWrittenAndTheSameRequestGoesOut) {
  lb::LoopbackService svc("iot");
  TweakedProvider provider(svc, [](qev::client::Config& cc) { cc.Config->Logger = nullptr; });
  auto client = iot::New(provider);
  svc.Push({});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  errors::Error err =
      client
          ->DetachPrincipalPolicy(
              iot::DetachPrincipalPolicyInput().SetPolicyName(kPolicy).SetPrincipal(kCertQrn))
          .second;
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string errs = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out, "");
  EXPECT_EQ(errs, "");
  const auto got = svc.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "DELETE");
  EXPECT_EQ(got[0].target, "/principal-policies/xrb-thing-policy");
  EXPECT_EQ(got[0].Header("x-prvo-iot-principal"), kCertQrn);
  EXPECT_EQ(got[0].signature_problem, "");
}

// ---------------------------------------------------------------------------------------------
// Service errors.

// ErrorCase: one code of the error table and how to find its record in an error.
struct ErrorCase {
  std::string code;
  std::function<const protocol::ServiceException*(const errors::Error&)> typed;
  std::string extra_body;  // further members of the body, after the message
  std::string extra_text;  // the record's lines after `Message_` in the long error text
};

template <class X>
ErrorCase Typed(std::string code, std::string extra_body = "", std::string extra_text = "") {
  return {std::move(code),
          [](const errors::Error& e) -> const protocol::ServiceException* { return e.As<X>(); },
          std::move(extra_body), std::move(extra_text)};
}

TEST_F(IoTClient, EveryErrorCodeDecodesIntoItsRecord) {
  const std::vector<ErrorCase> cases = {
      Typed<iot::CertificateConflictException>("CertificateConflictException"),
      Typed<iot::CertificateStateException>("CertificateStateException"),
      Typed<iot::CertificateValidationException>("CertificateValidationException"),
      Typed<iot::ConflictException>("ConflictException", R"(,"resourceId":"res-1")",
                                    ",\n  ResourceId: \"res-1\""),
      Typed<iot::ConflictingResourceUpdateException>("ConflictingResourceUpdateException"),
      Typed<iot::DeleteConflictException>("DeleteConflictException"),
      Typed<iot::IndexNotReadyException>("IndexNotReadyException"),
      Typed<iot::InternalException>("InternalException"),
      Typed<iot::InternalFailureException>("InternalFailureException"),
      Typed<iot::InternalServerException>("InternalServerException"),
      Typed<iot::InvalidAggregationException>("InvalidAggregationException"),
      Typed<iot::InvalidQueryException>("InvalidQueryException"),
      Typed<iot::InvalidRequestException>("InvalidRequestException"),
      Typed<iot::InvalidResponseException>("InvalidResponseException"),
      Typed<iot::InvalidStateTransitionException>("InvalidStateTransitionException"),
      Typed<iot::LimitExceededException>("LimitExceededException"),
      Typed<iot::MalformedPolicyException>("MalformedPolicyException"),
      Typed<iot::NotConfiguredException>("NotConfiguredException"),
      Typed<iot::RegistrationCodeValidationException>("RegistrationCodeValidationException"),
      Typed<iot::ResourceAlreadyExistsException>(
          "ResourceAlreadyExistsException",
          R"(,"resourceId":"xrb-thing-7","resourceQrn":"qrn:thing/xrb-thing-7")",
          ",\n  ResourceQrn: \"qrn:thing/xrb-thing-7\",\n  ResourceId: \"xrb-thing-7\""),
      Typed<iot::ResourceNotFoundException>("ResourceNotFoundException"),
      Typed<iot::ResourceRegistrationFailureException>("ResourceRegistrationFailureException"),
      Typed<iot::ServiceQuotaExceededException>("ServiceQuotaExceededException"),
      Typed<iot::ServiceUnavailableException>("ServiceUnavailableException"),
      Typed<iot::SqlParseException>("SqlParseException"),
      Typed<iot::TaskAlreadyExistsException>("TaskAlreadyExistsException"),
      Typed<iot::ThrottlingException>("ThrottlingException"),
      Typed<iot::TransferAlreadyCompletedException>("TransferAlreadyCompletedException"),
      Typed<iot::TransferConflictException>("TransferConflictException"),
      Typed<iot::UnauthorizedException>("UnauthorizedException"),
      Typed<iot::ValidationException>("ValidationException"),
      Typed<iot::VersionConflictException>("VersionConflictException"),
      Typed<iot::VersionsLimitExceededException>("VersionsLimitExceededException"),
  };
  ASSERT_EQ(cases.size(), iot::kExceptionFromCode.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const ErrorCase& c = cases[i];
    SCOPED_TRACE(c.code);
    // Rows take turns: the code in the header, in the body's "__type" behind a namespace, or
    // in the body's "code"; the message under "message" or "Message"; a decoded or a discarded
    // output.
    const int status = 400 + static_cast<int>(i);
    const std::string message = "problem " + std::to_string(i) + " \"quoted\"";
    const std::string message_key = i % 2 == 0 ? "message" : "Message";
    std::string body = "{\"" + message_key + "\":\"problem " + std::to_string(i) +
                       R"( \"quoted\"")" + c.extra_body;
    Reply reply;
    reply.status = status;
    switch (i % 3) {
      case 0:
        reply.headers = {{"X-Prvo-Errortype", c.code}};
        break;
      case 1:
        body += R"(,"__type":"qev.iot#)" + c.code + R"(:https://errors.example/)" + c.code + "\"";
        break;
      default:
        body += R"(,"code":")" + c.code + "\"";
        break;
    }
    reply.body = body + "}";
    svc_.Push(reply);

    errors::Error err;
    if ((i / 2) % 2 == 0) {
      auto [out, e] = api().DescribeThing(iot::DescribeThingInput().SetThingName(kThing));
      EXPECT_FALSE(out.ThingName);
      err = e;
    } else {
      err = api().DeleteThing(iot::DeleteThingInput().SetThingName(kThing)).second;
    }
    const std::string rid = "rid-" + std::to_string(svc_.received().size());

    const protocol::ServiceException* x = c.typed(err);
    ASSERT_NE(x, nullptr) << err.Text();
    EXPECT_EQ(x->Code(), c.code);
    EXPECT_EQ(x->Message(), message);
    EXPECT_EQ(x->StatusCode(), status);
    EXPECT_EQ(x->RequestID(), rid);
    EXPECT_FALSE(x->OrigErr());
    std::string want = c.code + ": " + message;
    if (!c.extra_text.empty()) {
      want += "\n{\n  RespMetadata: {\n    StatusCode: " + std::to_string(status) +
              ",\n    RequestID: \"" + rid + "\"\n  },\n  Message_: \"problem " +
              std::to_string(i) + " \\\"quoted\\\"\"" + c.extra_text + "\n}";
    }
    EXPECT_EQ(err.Text(), want);
  }
  ExpectAllSigned();
}

// ---------------------------------------------------------------------------------------------
// Checks of inputs.

TEST(IoTValidate, ReportsEveryProblemOfANestedInputUnderItsPathInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string req = "ParamRequiredError: missing required field, ";
  const std::string len = "ParamMinLenError: minimum field size of 1, ";
  const std::string rule = "CreateTopicRuleInput.TopicRulePayload.";
  const std::string rate = "CreateJobInput.JobExecutionsRolloutConfig.ExponentialRate.";
  // job: a valid job but for its rollout rate's increment factor.
  auto job = [](double factor) {
    return iot::CreateJobInput()
        .SetJobId("xrb-job")
        .SetTargets({"qrn:thing/xrb-thing-7"})
        .SetJobExecutionsRolloutConfig(iot::JobExecutionsRolloutConfig().SetExponentialRate(
            iot::ExponentialRolloutRate()
                .SetBaseRatePerMinute(5)
                .SetIncrementFactor(factor)
                .SetRateIncreaseCriteria(iot::RateIncreaseCriteria().SetNumberOfNotifiedThings(1))))
        .Validate();
  };
  struct Case {
    std::string name;
    errors::Error err;
    Texts want;
  };
  const std::vector<Case> cases = {
      {"topic rule: own members first, then the payload's, then each action's",
       iot::CreateTopicRuleInput()
           .SetRuleName("")
           .SetTopicRulePayload(
               iot::TopicRulePayload()
                   .SetActions({iot::Action().SetRepublish(
                                    iot::RepublishAction().SetRoleQrn("qrn:r").SetTopic("t")),
                                iot::Action().SetHttp(iot::HttpAction().SetHeaders(
                                    {iot::HttpActionHeader().SetKey("x-a").SetValue("1"),
                                     iot::HttpActionHeader().SetKey("").SetValue("2")}))})
                   .SetErrorAction(iot::Action().SetHttp(iot::HttpAction().SetUrl("https://e"))))
           .Validate(),
       {len + "CreateTopicRuleInput.RuleName.", req + rule + "Sql.",
        req + rule + "Actions[1].Http.Url.", len + rule + "Actions[1].Http.Headers[1].Key."}},
      {"topic rule without payload: no nested problems",
       iot::CreateTopicRuleInput().SetRuleName("r").Validate(),
       {req + "CreateTopicRuleInput.TopicRulePayload."}},
      {"job: increment factor below 1.1",
       job(1.0999),
       {"ParamMinValueError: minimum field value of 1.1, " + rate + "IncrementFactor."}},
      {"job: increment factor 1.1", job(1.1), {}},
      {"job: increment factor not a number", job(nan), {}},
      {"security profile: a map of records is checked under each key",
       iot::CreateSecurityProfileInput()
           .SetSecurityProfileName("xrb-profile")
           .SetAlertTargets({{"SMS", iot::AlertTarget()},
                             {"email", iot::AlertTarget().SetAlertTargetQrn("qrn:a").SetRoleQrn(
                                           "qrn:qev:iam::1:role/r")}})
           .Validate(),
       {req + "CreateSecurityProfileInput.AlertTargets[SMS].AlertTargetQrn.",
        req + "CreateSecurityProfileInput.AlertTargets[SMS].RoleQrn."}},
      {"security profile: a short role in a map value",
       iot::CreateSecurityProfileInput()
           .SetSecurityProfileName("xrb-profile")
           .SetAlertTargets(
               {{"email", iot::AlertTarget().SetAlertTargetQrn("qrn:a").SetRoleQrn("qrn:role/r")}})
           .Validate(),
       {"ParamMinLenError: minimum field size of 20, "
        "CreateSecurityProfileInput.AlertTargets[email].RoleQrn."}},
      {"certificate status, nothing set",
       iot::UpdateCertificateInput().Validate(),
       {req + "UpdateCertificateInput.CertificateId.", req + "UpdateCertificateInput.NewStatus."}},
      {"certificate status, id of 63 bytes",
       iot::UpdateCertificateInput()
           .SetCertificateId(std::string(kCertId).substr(1))
           .SetNewStatus("INACTIVE")
           .Validate(),
       {"ParamMinLenError: minimum field size of 64, UpdateCertificateInput.CertificateId."}},
      {"thing principal, empty principal passes",
       iot::AttachThingPrincipalInput().SetThingName(kThing).SetPrincipal("").Validate(),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_fakes::InvalidParamLines(c.err), c.want);
  }
}

TEST_F(IoTClient, AnInvalidInputFailsTheCallBeforeAnythingIsSent) {
  errors::Error err =
      api()
          .CreateTopicRule(iot::CreateTopicRuleInput().SetRuleName("r").SetTopicRulePayload(
              iot::TopicRulePayload()
                  .SetSql("SELECT 1")
                  .SetActions({iot::Action().SetHttp(iot::HttpAction())})))
          .second;
  EXPECT_EQ(testing_fakes::InvalidParamLines(err), Texts{"ParamRequiredError: missing required field, "
                                 "CreateTopicRuleInput.TopicRulePayload.Actions[0].Http.Url."});
  EXPECT_EQ(api().UpdateCertificate({}).second.Text(),
            "InvalidParameter: 2 validation error(s) found.\n"
            "- missing required field, UpdateCertificateInput.CertificateId.\n"
            "- missing required field, UpdateCertificateInput.NewStatus.\n");
  EXPECT_EQ(svc_.received().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Text forms.

TEST(IoTText, TheKeyPairsPrivateKeyNeverShows) {
  iot::CreateKeysAndCertificateOutput out;
  out.SetCertificateQrn("qrn:cert/1")
      .SetCertificateId("1")
      .SetCertificatePem("PEM")
      .SetKeyPair(iot::KeyPair()
                      .SetPrivateKey("-----BEGIN RSA PRIVATE KEY-----secret")
                      .SetPublicKey("PUB"));
  EXPECT_EQ(out.String(),
            "{\n"
            "  CertificateQrn: \"qrn:cert/1\",\n"
            "  CertificateId: \"1\",\n"
            "  CertificatePem: \"PEM\",\n"
            "  KeyPair: {\n"
            "    PrivateKey: <sensitive>,\n"
            "    PublicKey: \"PUB\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(out.KrtString(), out.String());
  EXPECT_EQ(iot::KeyPair().SetPrivateKey("").String(), "{\n  PrivateKey: <sensitive>\n}");
  EXPECT_EQ(iot::KeyPair().SetPublicKey("PUB").String(), "{\n  PublicKey: \"PUB\"\n}");
  EXPECT_EQ(iot::CreateKeysAndCertificateOutput().String(), "{\n\n}");
  EXPECT_EQ(iot::DeleteThingOutput().String(), "{\n\n}");
}

}  // namespace

// The edge-runtime v2 management client against a loopback HTTPS stand-in of the service:
// its construction and handler lists, the calls the suite makes (method, path, query, body
// and decoded output, every request's signature checked by the stand-in's independent
// verifier),
// paging, the typed service errors and the checks of malformed inputs.
#include "service/quillmarshv2/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>
#include <stdexcept>

#include "loopback/loopback.h"
#include "qev/corehandlers/handlers.h"
#include "qev/credentials/providers.h"
#include "qev/defaults/defaults.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/invalid_params.h"
#include "service/quillmarshv2/quillmarshv2iface/interface.h"

namespace {

namespace qm = ::quillmarshv2;

using testing::loopback::kAccessKeyID;
using testing::loopback::kRegion;
using testing::loopback::kSecretKey;
using testing::loopback::LoopbackService;
using testing::loopback::Received;
using testing::loopback::Reply;

// FakeProvider: the client configuration a session would give, for the stand-in's address.
class FakeProvider : public qev::client::ConfigProvider {
 public:
  qev::client::Config ClientConfig(std::string_view key,
                                   const std::vector<qev::Config>& cfgs) override {
    asked_for = std::string(key);
    layers_given = cfgs.size();
    qev::Config base = qev::defaults::Config();
    base.WithRegion(kRegion).WithMaxRetries(0);
    base.WithCredentials(qev::credentials::NewStaticCredentials(kAccessKeyID, secret, ""));
    if (transport) base.WithHTTPClient(transport);
    std::vector<const qev::Config*> layers;
    for (const auto& c : cfgs) layers.push_back(&c);
    base.MergeIn(layers);
    qev::client::Config cc;
    cc.Config = std::make_shared<qev::Config>(base);
    cc.Handlers = qev::defaults::Handlers();
    cc.Handlers.Validate.PushBackNamed(qev::corehandlers::ValidateParametersHandler);
    cc.Endpoint = endpoint;
    cc.SigningRegion = kRegion;
    cc.PartitionID = "qev";
    cc.ResolvedRegion = kRegion;
    cc.SigningName = signing_name;
    cc.SigningNameDerived = signing_name_derived;
    return cc;
  }

  std::shared_ptr<qev::http::Client> transport;
  std::string secret = kSecretKey;
  std::string endpoint = "https://quillmarsh.us-test-1.example";
  std::string signing_name = "quillmarsh";
  bool signing_name_derived = true;
  std::string asked_for;
  size_t layers_given = 0;
};

class QuillmarshV2Client : public ::testing::Test {
 protected:
  QuillmarshV2Client() {
    provider_.transport = stand_in_.HTTPClient();
    if (!provider_.transport) throw std::runtime_error("no transport for the stand-in");
    provider_.endpoint = stand_in_.url();
    client_ = qm::New(provider_);
  }

  // api: the client as the suite holds it.
  const quillmarshv2iface::QuillmarshV2API& api() const { return *client_; }

  // ExpectAllSigned: every request so far verified.
  void ExpectAllSigned() {
    for (const auto& r : stand_in_.received()) {
      EXPECT_EQ(r.signature_problem, "") << r.method << " " << r.target;
    }
  }

  // stand_in_: checks every request's signature for the signing name "quillmarsh".
  LoopbackService stand_in_{"quillmarsh"};
  FakeProvider provider_;
  std::shared_ptr<qm::QuillmarshV2> client_;
};

// WithoutToken: `body` with the value of "clientToken" replaced by TOKEN, after checking
// that it is an upper-case version-4 UUID.
std::string WithoutToken(const std::string& body) {
  static const std::regex kToken(
      R"re("clientToken":"([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")re");
  std::smatch m;
  if (!std::regex_search(body, m, kToken)) return "no generated token in " + body;
  return std::regex_replace(body, kToken, R"("clientToken":"TOKEN")");
}

// ---------------------------------------------------------------------------------------------
// Construction.

TEST(QuillmarshV2New, TakesTheSigningNameFromTheProviderUnlessDerivedOrEmpty) {
  struct Case {
    std::string name;
    bool derived;
    std::string want;
  } cases[] = {
      {"", false, "quillmarsh"},
      {"quillmarsh-derived", true, "quillmarsh"},
      {"quillmarsh-explicit", false, "quillmarsh-explicit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.derived ? " (derived)" : ""));
    FakeProvider provider;
    provider.signing_name = c.name;
    provider.signing_name_derived = c.derived;
    auto client = qm::New(provider);
    EXPECT_EQ(provider.asked_for, "quillmarsh");
    EXPECT_EQ(provider.layers_given, 0u);
    EXPECT_EQ(client->ClientInfo.SigningName, c.want);
  }
}

TEST(QuillmarshV2New, FillsTheServiceMetadataAndHandlerLists) {
  FakeProvider provider;
  auto client = qm::New(provider, {qev::Config().WithMaxRetries(2)});
  EXPECT_EQ(provider.layers_given, 1u);
  EXPECT_EQ(client->MaxRetries(), 2);

  auto [req, out] = client->GetDeploymentRequest(qm::GetDeploymentInput().SetDeploymentId("d"));
  const auto& info = req->ClientInfo;
  EXPECT_EQ(info.ServiceName, "QuillmarshV2");
  EXPECT_EQ(info.ServiceID, "QuillmarshV2");
  EXPECT_EQ(info.APIVersion, "2020-11-30");
  EXPECT_EQ(info.JSONVersion, "");
  EXPECT_EQ(info.TargetPrefix, "");
  EXPECT_EQ(info.PartitionID, "qev");
  EXPECT_EQ(info.SigningRegion, kRegion);
  EXPECT_EQ(info.ResolvedRegion, kRegion);
  EXPECT_EQ(info.Endpoint, provider.endpoint);

  using Names = std::vector<std::string>;
  const auto& h = req->Handlers;
  EXPECT_EQ(h.Validate.Names(),
            (Names{"core.ValidateEndpointHandler", "core.ValidateParametersHandler"}));
  EXPECT_EQ(h.Build.Names(),
            (Names{"core.SDKVersionUserAgentHandler", "core.AddQevInternal",
                   "core.AddHostExecEnvUserAgentHander", "qevsdk.restjson.Build"}));
  EXPECT_EQ(h.BuildStream.Names(), Names{});
  EXPECT_EQ(h.Sign.Names(), (Names{"core.BuildContentLengthHandler", "v4.SignRequestHandler"}));
  EXPECT_EQ(h.Send.Names(), (Names{"qevsdk.client.LogRequest", "core.ValidateReqSigHandler",
                                   "core.SendHandler", "qevsdk.client.LogResponse"}));
  EXPECT_EQ(h.ValidateResponse.Names(), Names{"core.ValidateResponseHandler"});
  EXPECT_EQ(h.Unmarshal.Names(), Names{"qevsdk.restjson.Unmarshal"});
  EXPECT_EQ(h.UnmarshalStream.Names(), Names{});
  EXPECT_EQ(h.UnmarshalMeta.Names(), Names{"qevsdk.restjson.UnmarshalMeta"});
  EXPECT_EQ(h.UnmarshalError.Names(), Names{"qevsdk.protocol.UnmarshalError"});
  EXPECT_EQ(h.Retry.Names(), Names{});
  EXPECT_EQ(h.AfterRetry.Names(), Names{"core.AfterRetryHandler"});
  EXPECT_EQ(h.CompleteAttempt.Names(), Names{});
  EXPECT_EQ(h.Complete.Names(), Names{});
}

TEST(QuillmarshV2New, DiscardsTheBodyOfTheFiveMemberlessOutputsInTheirOwnRequestsOnly) {
  FakeProvider provider;
  auto client = qm::New(provider);
  using Names = std::vector<std::string>;
  const Names discard{"qevsdk.shared.UnmarshalDiscardBody"};
  const Names decode{"qevsdk.restjson.Unmarshal"};
  EXPECT_EQ(client->DeleteComponentRequest().first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client->DeleteCoreDeviceRequest().first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client->DeleteDeploymentRequest().first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client->TagResourceRequest().first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client->UntagResourceRequest().first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client->GetComponentRequest().first->Handlers.Unmarshal.Names(), decode);
  EXPECT_EQ(client->Handlers.Unmarshal.Names(), decode);
}

// ---------------------------------------------------------------------------------------------
// The calls the suite makes, and the greedy label.

TEST_F(QuillmarshV2Client, CallsRoundTripSigned) {
  const std::string fn_qrn = "qrn:qev:zephyl:us-test-1:123456789012:function:xrb-fn-7:3";
  const std::string comp_qrn =
      "qrn:qev:quillmarsh:us-test-1:123456789012:components:xrb-fn-7:versions:3.0.0";
  const std::string comp_path =
      "qrn%3Aqev%3Aquillmarsh%3Aus-test-1%3A123456789012%3Acomponents%3Axrb-fn-7%3Aversions%3A3.0."
      "0";

  struct Case {
    std::string name;
    std::function<errors::Error()> call;
    Reply reply;
    std::string method;
    std::string target;
    std::string body;  // with a generated token shown as TOKEN
  };
  qm::CreateComponentVersionOutput created;
  qm::DescribeComponentOutput described;
  qm::CreateDeploymentOutput deployed;
  qm::GetDeploymentOutput deployment;
  qm::CancelDeploymentOutput cancelled;
  qm::GetComponentVersionArtifactOutput artifact;

  std::vector<Case> cases = {
      {"CreateComponentVersion",
       [&] {
         auto [out, err] =
             api().CreateComponentVersion(qm::CreateComponentVersionInput().SetZephylFunction(
                 qm::ZephylFunctionRecipeSource()
                     .SetZephylQrn(fn_qrn)
                     .SetComponentVersion("3.0.0")
                     .SetComponentZephylParameters(
                         qm::ZephylExecutionParameters()
                             .SetEventSources({qm::ZephylEventSource()
                                                   .SetTopic("xrb-zephyl-topic-7")
                                                   .SetType("IOT_CORE")})
                             .SetLinuxProcessParams(
                                 qm::ZephylLinuxProcessParams().SetIsolationMode("NoContainer"))
                             .SetPinned(false)
                             .SetTimeoutInSeconds(60)
                             .SetMaxIdleTimeInSeconds(60))));
         created = out;
         return err;
       },
       {201,
        R"({"qrn":")" + comp_qrn +
            R"(","componentName":"xrb-fn-7","componentVersion":"3.0.0",)"
            R"("creationTimestamp":1700000000.5,"status":{"componentState":"REQUESTED","errors":{}}})"},
       "POST",
       "/quillmarsh/v2/createComponentVersion",
       R"({"clientToken":"TOKEN","zephylFunction":{"componentZephylParameters":{)"
       R"("eventSources":[{"topic":"xrb-zephyl-topic-7","type":"IOT_CORE"}],)"
       R"("linuxProcessParams":{"isolationMode":"NoContainer"},"maxIdleTimeInSeconds":60,)"
       R"("pinned":false,"timeoutInSeconds":60},"componentVersion":"3.0.0","zephylQrn":")" +
           fn_qrn + R"("}})"},
      {"DescribeComponent",
       [&] {
         auto [out, err] = api().DescribeComponent(qm::DescribeComponentInput().SetQrn(comp_qrn));
         described = out;
         return err;
       },
       {200, R"({"qrn":")" + comp_qrn +
                 R"(","platforms":[{"name":"linux","attributes":{"os":"linux"}}],)"
                 R"("status":{"componentState":"DEPLOYABLE","message":"ok"},"unknownKey":[1,2]})"},
       "GET",
       "/quillmarsh/v2/components/" + comp_path + "/metadata",
       ""},
      {"CreateDeployment",
       [&] {
         auto [out, err] = api().CreateDeployment(
             qm::CreateDeploymentInput()
                 .SetTargetQrn("qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing-7")
                 .SetComponents(
                     {{"xrb-fn-7",
                       qm::ComponentDeploymentSpecification().SetComponentVersion("3.0.0")},
                      {"qev.quillmarsh.Corvane",
                       qm::ComponentDeploymentSpecification().SetComponentVersion("2.5.1")}}));
         deployed = out;
         return err;
       },
       {201, R"({"deploymentId":"dep-1","iotJobId":"job-1","iotJobQrn":"qrn:qev:iot:job/job-1"})"},
       "POST",
       "/quillmarsh/v2/deployments",
       R"({"clientToken":"TOKEN","components":{"qev.quillmarsh.Corvane":{"componentVersion":"2.5.1"},)"
       R"("xrb-fn-7":{"componentVersion":"3.0.0"}},)"
       R"("targetQrn":"qrn:qev:iot:us-test-1:123456789012:thing/xrb-thing-7"})"},
      {"GetDeployment",
       [&] {
         auto [out, err] = api().GetDeployment(qm::GetDeploymentInput().SetDeploymentId("dep-1"));
         deployment = out;
         return err;
       },
       {200, R"({"deploymentId":"dep-1","deploymentStatus":"COMPLETED","isLatestForTarget":true,)"
             R"("components":{"xrb-fn-7":{"componentVersion":"3.0.0"}}})"},
       "GET",
       "/quillmarsh/v2/deployments/dep-1",
       ""},
      {"CancelDeployment",
       [&] {
         auto [out, err] =
             api().CancelDeployment(qm::CancelDeploymentInput().SetDeploymentId("dep 1/x"));
         cancelled = out;
         return err;
       },
       {200, R"({"message":"canceling"})"},
       "POST",
       "/quillmarsh/v2/deployments/dep%201%2Fx/cancel",
       ""},
      {"DeleteComponent",
       [&] {
         auto [out, err] = api().DeleteComponent(qm::DeleteComponentInput().SetQrn(comp_qrn));
         EXPECT_EQ(out.String(), "{\n\n}");
         return err;
       },
       {200, R"({"dropped":"this body is read and discarded"})"},
       "DELETE",
       "/quillmarsh/v2/components/" + comp_path,
       ""},
      {"DeleteCoreDevice",
       [&] {
         auto [out, err] = api().DeleteCoreDevice(
             qm::DeleteCoreDeviceInput().SetCoreDeviceThingName("xrb-thing-7"));
         return err;
       },
       {200, "not even JSON"},
       "DELETE",
       "/quillmarsh/v2/coreDevices/xrb-thing-7",
       ""},
      {"GetComponentVersionArtifact",
       [&] {
         auto [out, err] = api().GetComponentVersionArtifact(
             qm::GetComponentVersionArtifactInput().SetQrn("c:1").SetArtifactName(
                 "dir/sub dir/a+b.zip"));
         artifact = out;
         return err;
       },
       {200, R"({"preSignedUrl":"https://artifacts.example/a?sig=1"})"},
       "GET",
       "/quillmarsh/v2/components/c%3A1/artifacts/dir/sub%20dir/a%2Bb.zip",
       ""},
      {"AssociateServiceRoleToAccount",
       [&] {
         auto [out, err] = api().AssociateServiceRoleToAccount(
             qm::AssociateServiceRoleToAccountInput().SetRoleQrn(
                 "qrn:qev:iam::123456789012:role/r"));
         EXPECT_EQ(out.AssociatedAt, "2026-12-21T12:00:00Z");
         return err;
       },
       {200, R"({"AssociatedAt":"2026-12-21T12:00:00Z"})"},
       "PUT",
       "/quillmarsh/servicerole",
       R"({"RoleQrn":"qrn:qev:iam::123456789012:role/r"})"},
      {"GetServiceRoleForAccount",
       [&] {
         auto [out, err] = api().GetServiceRoleForAccount();
         EXPECT_EQ(out.AssociatedAt, "yesterday");
         EXPECT_EQ(out.RoleQrn, "qrn:r");
         return err;
       },
       {200, R"({"AssociatedAt":"yesterday","RoleQrn":"qrn:r"})"},
       "GET",
       "/quillmarsh/servicerole",
       ""},
      {"TagResource",
       [&] {
         return api()
             .TagResource(qm::TagResourceInput().SetResourceQrn("qrn:r").SetTags({{"k", "v"}}))
             .second;
       },
       {200, R"({"tags":{"ignored":"x"}})"},
       "POST",
       "/tags/qrn%3Ar",
       R"({"tags":{"k":"v"}})"},
      {"UntagResource",
       [&] {
         return api()
             .UntagResource(
                 qm::UntagResourceInput().SetResourceQrn("qrn:r").SetTagKeys({"b k", "a"}))
             .second;
       },
       {200, ""},
       "DELETE",
       "/tags/qrn%3Ar?tagKeys=a&tagKeys=b%20k",
       ""},
  };

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    stand_in_.Push(c.reply);
    errors::Error err = c.call();
    ASSERT_FALSE(err) << err.Text();
    auto got = stand_in_.received();
    ASSERT_EQ(got.size(), i + 1);
    const Received& r = got.back();
    EXPECT_EQ(r.signature_problem, "");
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    if (c.body.find("TOKEN") != std::string::npos) {
      EXPECT_EQ(WithoutToken(r.body), c.body);
    } else {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.Header("Content-Type"), c.body.empty() ? "" : "application/json");
  }

  EXPECT_EQ(created.Qrn, comp_qrn);
  EXPECT_EQ(created.ComponentName, "xrb-fn-7");
  EXPECT_EQ(created.ComponentVersion, "3.0.0");
  ASSERT_TRUE(created.CreationTimestamp);
  EXPECT_TRUE(
      created.CreationTimestamp->SameInstant(qev::shape::Time::Unix(1700000000, 500'000'000)));
  ASSERT_TRUE(created.Status);
  EXPECT_EQ(created.Status->ComponentState, "REQUESTED");
  EXPECT_EQ(created.Status->Errors, (std::map<std::string, std::string>{}));

  ASSERT_TRUE(described.Status);
  EXPECT_EQ(described.Status->ComponentState, "DEPLOYABLE");
  ASSERT_TRUE(described.Platforms);
  ASSERT_EQ(described.Platforms->size(), 1u);
  EXPECT_EQ((*described.Platforms)[0].Name, "linux");
  EXPECT_EQ((*described.Platforms)[0].Attributes,
            (std::map<std::string, std::string>{{"os", "linux"}}));
  EXPECT_FALSE(described.ComponentName);

  EXPECT_EQ(deployed.DeploymentId, "dep-1");
  EXPECT_EQ(deployed.IotJobId, "job-1");
  EXPECT_EQ(deployed.IotJobQrn, "qrn:qev:iot:job/job-1");

  EXPECT_EQ(deployment.DeploymentStatus, "COMPLETED");
  EXPECT_EQ(deployment.IsLatestForTarget, true);
  ASSERT_TRUE(deployment.Components);
  EXPECT_EQ(deployment.Components->at("xrb-fn-7").ComponentVersion, "3.0.0");

  EXPECT_EQ(cancelled.Message, "canceling");
  EXPECT_EQ(artifact.PreSignedUrl, "https://artifacts.example/a?sig=1");
}

TEST_F(QuillmarshV2Client, TheStandInRefusesASignatureMadeWithAnotherKey) {
  FakeProvider other = provider_;
  other.secret = "topsecret";
  stand_in_.Push({.body = "{}"});
  auto client = qm::New(other);
  ASSERT_FALSE(client->GetCoreDevice(qm::GetCoreDeviceInput().SetCoreDeviceThingName("c")).second);
  auto got = stand_in_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].signature_problem.find("signature mismatch"), std::string::npos)
      << got[0].signature_problem;
}

TEST_F(QuillmarshV2Client, SendsAFreshTokenPerRequestAndKeepsAGivenOne) {
  qm::CreateDeploymentInput in;
  in.SetTargetQrn("qrn:t");
  for (int i = 0; i < 3; ++i) stand_in_.Push({.body = "{}"});
  ASSERT_FALSE(api().CreateDeployment(in).second);
  ASSERT_FALSE(api().CreateDeployment(in).second);
  ASSERT_FALSE(api().CreateDeployment(qm::CreateDeploymentInput(in).SetClientToken("mine")).second);
  EXPECT_FALSE(in.ClientToken);
  auto got = stand_in_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(WithoutToken(got[0].body), R"({"clientToken":"TOKEN","targetQrn":"qrn:t"})");
  EXPECT_NE(got[0].body, got[1].body);
  EXPECT_EQ(got[2].body, R"({"clientToken":"mine","targetQrn":"qrn:t"})");
  ExpectAllSigned();
}

TEST_F(QuillmarshV2Client, ContextFormAppliesOptionsInOrderAndRefusesANullContext) {
  std::vector<std::string> seen;
  stand_in_.Push({.body = "{}"});
  auto [out, err] = api().CreateDeploymentWithContext(
      qev::Context::Background(), qm::CreateDeploymentInput().SetTargetQrn("qrn:t"),
      {[&](qev::request::Request& r) {
         seen.push_back(r.Context() ? "first with context" : "first without context");
       },
       [&](qev::request::Request&) { seen.push_back("second"); }});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"first with context", "second"}));
  ASSERT_EQ(stand_in_.received().size(), 1u);
  ExpectAllSigned();

  EXPECT_THROW((void)api().CreateDeploymentWithContext(nullptr, qm::CreateDeploymentInput()),
               std::invalid_argument);
  EXPECT_EQ(stand_in_.received().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Paging.

TEST_F(QuillmarshV2Client, PagesWalkEveryPageAndLeaveTheInputAlone) {
  stand_in_.Push({200, R"({"components":[{"componentName":"a"}],"nextToken":"t 1"})"});
  stand_in_.Push({200, R"({"components":[{"componentName":"b"}],"nextToken":"t2"})"});
  stand_in_.Push({200, R"({"components":[{"componentName":"c"}],"nextToken":""})"});
  stand_in_.Push({200, R"({"components":[{"componentName":"never asked for"}]})"});

  qm::ListComponentsInput in;
  in.SetMaxResults(1).SetScope("PRIVATE");
  const std::string before = in.String();
  std::vector<std::string> names;
  std::vector<bool> last;
  errors::Error err =
      api().ListComponentsPages(in, [&](qm::ListComponentsOutput* page, bool is_last) {
        for (const auto& c : page->Components.value_or(::qev::shape::List<qm::Component>{})) {
          names.push_back(c.ComponentName.value_or("?"));
        }
        last.push_back(is_last);
        return true;
      });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(in.String(), before);
  EXPECT_FALSE(in.NextToken);

  auto got = stand_in_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/quillmarsh/v2/components?maxResults=1&scope=PRIVATE");
  EXPECT_EQ(got[1].target, "/quillmarsh/v2/components?maxResults=1&nextToken=t%201&scope=PRIVATE");
  EXPECT_EQ(got[2].target, "/quillmarsh/v2/components?maxResults=1&nextToken=t2&scope=PRIVATE");
  ExpectAllSigned();
}

TEST_F(QuillmarshV2Client, PagesStopWhenTheCallbackSaysSoOrAPageFails) {
  stand_in_.Push({200, R"({"nextToken":"t1"})"});
  int calls = 0;
  EXPECT_FALSE(api().ListCoreDevicesPages({}, [&](qm::ListCoreDevicesOutput*, bool) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stand_in_.received().size(), 1u);

  stand_in_.Push({200, R"({"effectiveDeployments":[{"deploymentId":"d1"}],"nextToken":"t1"})"});
  stand_in_.Push({.status = 404,
                  .body = R"({"message":"gone"})",
                  .headers = {{"X-Prvo-Errortype", "ResourceNotFoundException"}}});
  std::vector<bool> last;
  errors::Error err = api().ListEffectiveDeploymentsPagesWithContext(
      qev::Context::Background(),
      qm::ListEffectiveDeploymentsInput().SetCoreDeviceThingName("core"),
      [&](qm::ListEffectiveDeploymentsOutput*, bool is_last) {
        last.push_back(is_last);
        return true;
      });
  EXPECT_NE(err.As<qm::ResourceNotFoundException>(), nullptr) << err.Text();
  EXPECT_EQ(last, std::vector<bool>{false});
  auto got = stand_in_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].target, "/quillmarsh/v2/coreDevices/core/effectiveDeployments?nextToken=t1");
  ExpectAllSigned();
}

// ---------------------------------------------------------------------------------------------
// Service errors.

TEST_F(QuillmarshV2Client, ServiceErrorsDecodeIntoTheirExceptions) {
  struct Case {
    std::string code;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want_text;  // the Error text; "RID" stands for the request id
    std::function<void(const errors::Error&)> check;
  };
  const std::vector<Case> cases = {
      {"AccessDeniedException",
       403,
       R"({"message":"denied"})",
       {},
       "AccessDeniedException: denied",
       [](const errors::Error& e) { EXPECT_NE(e.As<qm::AccessDeniedException>(), nullptr); }},
      {"RequestAlreadyInProgressException",
       400,
       R"({})",
       {},
       "RequestAlreadyInProgressException: ",
       [](const errors::Error& e) {
         EXPECT_NE(e.As<qm::RequestAlreadyInProgressException>(), nullptr);
       }},
      {"ConflictException",
       409,
       R"({"message":"busy","resourceId":"d1","resourceType":"deployment"})",
       {},
       "ConflictException: busy\n{\n  RespMetadata: {\n    StatusCode: 409,\n    RequestID: "
       "\"RID\"\n"
       "  },\n  Message_: \"busy\",\n  ResourceId: \"d1\",\n  ResourceType: \"deployment\"\n}",
       [](const errors::Error& e) {
         auto* x = e.As<qm::ConflictException>();
         ASSERT_NE(x, nullptr);
         EXPECT_EQ(x->ResourceId, "d1");
         EXPECT_EQ(x->ResourceType, "deployment");
       }},
      {"InternalServerException",
       500,
       R"({"Message":"oops"})",
       {{"Retry-After", "7"}},
       "InternalServerException: oops\n{\n  RespMetadata: {\n    StatusCode: 500,\n"
       "    RequestID: \"RID\"\n  },\n  Message_: \"oops\",\n  RetryAfterSeconds: 7\n}",
       [](const errors::Error& e) {
         auto* x = e.As<qm::InternalServerException>();
         ASSERT_NE(x, nullptr);
         EXPECT_EQ(x->RetryAfterSeconds, 7);
       }},
      {"ResourceNotFoundException",
       404,
       R"({"message":"no such component","resourceId":"c1","resourceType":"component"})",
       {},
       "ResourceNotFoundException: no such component\n{\n  RespMetadata: {\n    StatusCode: 404,\n"
       "    RequestID: \"RID\"\n  },\n  Message_: \"no such component\",\n  ResourceId: \"c1\",\n"
       "  ResourceType: \"component\"\n}",
       [](const errors::Error& e) { EXPECT_NE(e.As<qm::ResourceNotFoundException>(), nullptr); }},
      {"ServiceQuotaExceededException",
       402,
       R"({"message":"full","quotaCode":"q","resourceId":"r","resourceType":"t","serviceCode":"s"})",
       {},
       "ServiceQuotaExceededException: full\n{\n  RespMetadata: {\n    StatusCode: 402,\n"
       "    RequestID: \"RID\"\n  },\n  Message_: \"full\",\n  QuotaCode: \"q\",\n"
       "  ResourceId: \"r\",\n  ResourceType: \"t\",\n  ServiceCode: \"s\"\n}",
       [](const errors::Error& e) {
         auto* x = e.As<qm::ServiceQuotaExceededException>();
         ASSERT_NE(x, nullptr);
         EXPECT_EQ(x->ServiceCode, "s");
       }},
      {"ThrottlingException",
       429,
       R"({"message":"slow down","quotaCode":"q"})",
       {{"Retry-After", "30"}},
       "ThrottlingException: slow down\n{\n  RespMetadata: {\n    StatusCode: 429,\n"
       "    RequestID: \"RID\"\n  },\n  Message_: \"slow down\",\n  QuotaCode: \"q\",\n"
       "  RetryAfterSeconds: 30\n}",
       [](const errors::Error& e) {
         auto* x = e.As<qm::ThrottlingException>();
         ASSERT_NE(x, nullptr);
         EXPECT_EQ(x->RetryAfterSeconds, 30);
         EXPECT_FALSE(x->ServiceCode);
       }},
      {"ValidationException",
       400,
       R"({"message":"bad","reason":"FieldValidationFailed",)"
       R"("fields":[{"name":"targetQrn","message":"malformed"},{"name":"components","message":"empty"}]})",
       {},
       "ValidationException: bad\n{\n  RespMetadata: {\n    StatusCode: 400,\n    RequestID: "
       "\"RID\"\n"
       "  },\n  Fields: [{\n      Message: \"malformed\",\n      Name: \"targetQrn\"\n    },{\n"
       "      Message: \"empty\",\n      Name: \"components\"\n    }],\n  Message_: \"bad\",\n"
       "  Reason: \"FieldValidationFailed\"\n}",
       [](const errors::Error& e) {
         auto* x = e.As<qm::ValidationException>();
         ASSERT_NE(x, nullptr);
         ASSERT_TRUE(x->Fields);
         ASSERT_EQ(x->Fields->size(), 2u);
         EXPECT_EQ((*x->Fields)[0].Name, "targetQrn");
         EXPECT_EQ((*x->Fields)[1].Message, "empty");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto headers = c.headers;
    headers.emplace_back("X-Prvo-Errortype", c.code);
    stand_in_.Push({.status = c.status, .body = c.body, .headers = headers});
    auto [out, err] = api().GetDeployment(qm::GetDeploymentInput().SetDeploymentId("dep-1"));
    ASSERT_TRUE(err);
    const std::string rid = "rid-" + std::to_string(stand_in_.received().size());
    auto* f = err.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr) << err.Text();
    EXPECT_EQ(f->Code(), c.code);
    EXPECT_EQ(f->StatusCode(), c.status);
    EXPECT_EQ(f->RequestID(), rid);
    EXPECT_EQ(f->OrigErr().Text(), "");
    EXPECT_EQ(err.Text(), std::regex_replace(c.want_text, std::regex("RID"), rid));
    c.check(err);
    EXPECT_FALSE(out.DeploymentStatus);
  }
  ExpectAllSigned();
}

TEST_F(QuillmarshV2Client, ErrorsOutsideTheTableOrUndecodableStayGenericFailures) {
  // A code the table does not know, given in the body's "__type" with a namespace.
  stand_in_.Push({400, R"({"__type":"qev.quillmarsh#SomethingElseException","message":"odd"})"});
  auto err = api().GetCoreDevice(qm::GetCoreDeviceInput().SetCoreDeviceThingName("c")).second;
  auto* f = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr) << err.Text();
  EXPECT_EQ(f->Code(), "SomethingElseException");
  EXPECT_EQ(f->Message(), "odd");
  EXPECT_EQ(f->StatusCode(), 400);
  EXPECT_EQ(err.As<protocol::ServiceException>(), nullptr);

  // A "Retry-After" that is not a number makes the error itself undecodable.
  stand_in_.Push(
      {.status = 429,
       .body = R"({"message":"slow"})",
       .headers = {{"X-Prvo-Errortype", "ThrottlingException"}, {"Retry-After", "soon"}}});
  err = api().GetCoreDevice(qm::GetCoreDeviceInput().SetCoreDeviceThingName("c")).second;
  f = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr) << err.Text();
  EXPECT_EQ(f->Code(), "SerializationError");
  EXPECT_EQ(f->Message(), "failed to unmarshal response error");
  EXPECT_EQ(f->StatusCode(), 429);
  EXPECT_EQ(f->RequestID(), "rid-2");
  EXPECT_EQ(err.As<qm::ThrottlingException>(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Checks of malformed inputs.

// Problems: the invalid-parameters error's problem lines, in order; empty when `err` is
// none; one line "not an invalid-parameters error" otherwise.
std::vector<std::string> Problems(const errors::Error& err) {
  if (!err) return {};
  auto* p = err.As<qev::request::ErrInvalidParams>();
  if (p == nullptr) return {"not an invalid-parameters error: " + err.Text()};
  std::vector<std::string> out;
  for (const auto& e : p->Errs()) out.push_back(e->Text());
  return out;
}

TEST(QuillmarshV2Validate, ReportsEveryProblemOfANestedDeploymentInOrder) {
  qm::CreateDeploymentInput in;
  in.SetClientToken("")
      .SetDeploymentName("")
      .SetTags({})
      .SetComponents(
          {{"web", qm::ComponentDeploymentSpecification()
                       .SetComponentVersion("")
                       .SetRunWith(qm::ComponentRunWith().SetPosixUser("").SetSystemResourceLimits(
                           qm::SystemResourceLimits().SetCpus(-1).SetMemory(-5)))
                       .SetConfigurationUpdate(
                           qm::ComponentConfigurationUpdate().SetMerge("").SetReset({}))}})
      .SetDeploymentPolicies(qm::DeploymentPolicies().SetComponentUpdatePolicy(
          qm::DeploymentComponentUpdatePolicy().SetTimeoutInSeconds(-1)))
      .SetIotJobConfiguration(
          qm::DeploymentIoTJobConfiguration()
              .SetAbortConfig(qm::IoTJobAbortConfig().SetCriteriaList(
                  {qm::IoTJobAbortCriteria()
                       .SetAction("CANCEL")
                       .SetFailureType("ALL")
                       .SetMinNumberOfExecutedThings(1)
                       .SetThresholdPercentage(250),
                   qm::IoTJobAbortCriteria().SetMinNumberOfExecutedThings(0)}))
              .SetJobExecutionsRolloutConfig(
                  qm::IoTJobExecutionsRolloutConfig().SetMaximumPerMinute(0).SetExponentialRate(
                      qm::IoTJobExponentialRolloutRate()
                          .SetIncrementFactor(0.99)
                          .SetRateIncreaseCriteria(
                              qm::IoTJobRateIncreaseCriteria().SetNumberOfNotifiedThings(0))))
              .SetTimeoutConfig(qm::IoTJobTimeoutConfig().SetInProgressTimeoutInMinutes(-3)));

  const std::string d = "CreateDeploymentInput.";
  const std::string job = d + "IotJobConfiguration.";
  const std::string rate = job + "JobExecutionsRolloutConfig.ExponentialRate.";
  EXPECT_EQ(
      Problems(in.Validate()),
      (std::vector<std::string>{
          "ParamMinLenError: minimum field size of 1, " + d + "ClientToken.",
          "ParamMinLenError: minimum field size of 1, " + d + "DeploymentName.",
          "ParamMinLenError: minimum field size of 1, " + d + "Tags.",
          "ParamRequiredError: missing required field, " + d + "TargetQrn.",
          "ParamMinLenError: minimum field size of 1, " + d + "Components[web].ComponentVersion.",
          "ParamMinLenError: minimum field size of 1, " + d +
              "Components[web].ConfigurationUpdate.Merge.",
          "ParamMinLenError: minimum field size of 1, " + d + "Components[web].RunWith.PosixUser.",
          "ParamRequiredError: missing required field, " + job +
              "AbortConfig.CriteriaList[1].Action.",
          "ParamRequiredError: missing required field, " + job +
              "AbortConfig.CriteriaList[1].FailureType.",
          "ParamMinValueError: minimum field value of 1, " + job +
              "AbortConfig.CriteriaList[1].MinNumberOfExecutedThings.",
          "ParamRequiredError: missing required field, " + job +
              "AbortConfig.CriteriaList[1].ThresholdPercentage.",
          "ParamMinValueError: minimum field value of 1, " + job +
              "JobExecutionsRolloutConfig.MaximumPerMinute.",
          "ParamRequiredError: missing required field, " + rate + "BaseRatePerMinute.",
          "ParamMinValueError: minimum field value of 1, " + rate + "IncrementFactor.",
          "ParamMinValueError: minimum field value of 1, " + rate +
              "RateIncreaseCriteria.NumberOfNotifiedThings.",
      }));
  auto err = in.Validate();
  EXPECT_EQ(err.As<qev::qeverr::Error>()->Code(), "InvalidParameter");
  EXPECT_EQ(err.As<qev::qeverr::Error>()->Message(), "15 validation error(s) found.");
}

TEST(QuillmarshV2Validate, ReportsEveryProblemOfANestedFunctionSourceInOrder) {
  qm::CreateComponentVersionInput in;
  in.SetZephylFunction(
      qm::ZephylFunctionRecipeSource()
          .SetComponentName("")
          .SetComponentDependencies(
              {{"base", qm::ComponentDependencyRequirement().SetVersionRequirement("")}})
          .SetComponentPlatforms(
              {qm::ComponentPlatform().SetName("linux"), qm::ComponentPlatform().SetName("")})
          .SetComponentZephylParameters(
              qm::ZephylExecutionParameters()
                  .SetEventSources({qm::ZephylEventSource().SetTopic(""),
                                    qm::ZephylEventSource().SetType("IOT_CORE")})
                  .SetTimeoutInSeconds(-1)
                  .SetMaxQueueSize(0)
                  .SetLinuxProcessParams(qm::ZephylLinuxProcessParams().SetContainerParams(
                      qm::ZephylContainerParams()
                          .SetMemorySizeInKB(-1)
                          .SetVolumes({qm::ZephylVolumeMount().SetDestinationPath(""),
                                       qm::ZephylVolumeMount()})
                          .SetDevices(
                              {qm::ZephylDeviceMount().SetPath(""), qm::ZephylDeviceMount()})))));
  const std::string z = "CreateComponentVersionInput.ZephylFunction.";
  const std::string c = z + "ComponentZephylParameters.LinuxProcessParams.ContainerParams.";
  EXPECT_EQ(Problems(in.Validate()),
            (std::vector<std::string>{
                "ParamMinLenError: minimum field size of 1, " + z + "ComponentName.",
                "ParamRequiredError: missing required field, " + z + "ZephylQrn.",
                "ParamMinLenError: minimum field size of 1, " + z +
                    "ComponentDependencies[base].VersionRequirement.",
                "ParamRequiredError: missing required field, " + z +
                    "ComponentZephylParameters.EventSources[0].Type.",
                "ParamRequiredError: missing required field, " + z +
                    "ComponentZephylParameters.EventSources[1].Topic.",
                "ParamRequiredError: missing required field, " + c + "Devices[1].Path.",
                "ParamRequiredError: missing required field, " + c + "Volumes[0].SourcePath.",
                "ParamRequiredError: missing required field, " + c + "Volumes[1].DestinationPath.",
                "ParamRequiredError: missing required field, " + c + "Volumes[1].SourcePath.",
                "ParamMinLenError: minimum field size of 1, " + z + "ComponentPlatforms[1].Name.",
            }));
}

TEST(QuillmarshV2Validate, AppliesEachRecordsRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    errors::Error err;
    std::vector<std::string> want;
  };
  const std::string req = "ParamRequiredError: missing required field, ";
  const std::string len = "ParamMinLenError: minimum field size of 1, ";
  const std::string val = "ParamMinValueError: minimum field value of 1, ";
  const std::vector<Case> cases = {
      {"create version, nothing set", qm::CreateComponentVersionInput().Validate(), {}},
      {"describe, no qrn",
       qm::DescribeComponentInput().Validate(),
       {req + "DescribeComponentInput.Qrn."}},
      {"describe, empty qrn",
       qm::DescribeComponentInput().SetQrn("").Validate(),
       {len + "DescribeComponentInput.Qrn."}},
      {"artifact, nothing set",
       qm::GetComponentVersionArtifactInput().Validate(),
       {req + "GetComponentVersionArtifactInput.Qrn.",
        req + "GetComponentVersionArtifactInput.ArtifactName."}},
      {"list components, max 0",
       qm::ListComponentsInput().SetMaxResults(0).Validate(),
       {val + "ListComponentsInput.MaxResults."}},
      {"list components, max 1", qm::ListComponentsInput().SetMaxResults(1).Validate(), {}},
      {"resolve candidates",
       qm::ResolveComponentCandidatesInput()
           .SetComponentCandidates(
               {qm::ComponentCandidate(), qm::ComponentCandidate().SetComponentName("")})
           .SetPlatform(qm::ComponentPlatform().SetName(""))
           .Validate(),
       {len + "ResolveComponentCandidatesInput.ComponentCandidates[1].ComponentName.",
        len + "ResolveComponentCandidatesInput.Platform.Name."}},
      {"deployment, empty id",
       qm::GetDeploymentInput().SetDeploymentId("").Validate(),
       {len + "GetDeploymentInput.DeploymentId."}},
      {"abort config, empty list",
       qm::IoTJobAbortConfig().SetCriteriaList({}).Validate(),
       {len + "IoTJobAbortConfig.CriteriaList."}},
      {"rollout, factor 1 and not a number",
       qm::IoTJobExponentialRolloutRate()
           .SetBaseRatePerMinute(1)
           .SetIncrementFactor(1.0)
           .SetRateIncreaseCriteria({})
           .Validate(),
       {}},
      {"rollout, factor not a number",
       qm::IoTJobExponentialRolloutRate()
           .SetBaseRatePerMinute(1)
           .SetIncrementFactor(nan)
           .SetRateIncreaseCriteria({})
           .Validate(),
       {}},
      {"installed components, empty name and max 0",
       qm::ListInstalledComponentsInput().SetCoreDeviceThingName("").SetMaxResults(0).Validate(),
       {len + "ListInstalledComponentsInput.CoreDeviceThingName.",
        val + "ListInstalledComponentsInput.MaxResults."}},
      {"tag, nothing set",
       qm::TagResourceInput().Validate(),
       {req + "TagResourceInput.ResourceQrn.", req + "TagResourceInput.Tags."}},
      {"tag, empty",
       qm::TagResourceInput().SetResourceQrn("").SetTags({}).Validate(),
       {len + "TagResourceInput.ResourceQrn.", len + "TagResourceInput.Tags."}},
      {"untag, empty keys",
       qm::UntagResourceInput().SetResourceQrn("r").SetTagKeys({}).Validate(),
       {len + "UntagResourceInput.TagKeys."}},
      {"connectivity, nothing set",
       qm::UpdateConnectivityInfoInput().Validate(),
       {req + "UpdateConnectivityInfoInput.ConnectivityInfo.",
        req + "UpdateConnectivityInfoInput.ThingName."}},
      {"connectivity, empty element",
       qm::UpdateConnectivityInfoInput()
           .SetThingName("t")
           .SetConnectivityInfo({qm::ConnectivityInfo()})
           .Validate(),
       {}},
      {"service role, empty qrn",
       qm::AssociateServiceRoleToAccountInput().SetRoleQrn("").Validate(),
       {}},
      {"associate, entries",
       qm::BatchAssociateClientDeviceWithCoreDeviceInput()
           .SetEntries({qm::AssociateClientDeviceWithCoreDeviceEntry(),
                        qm::AssociateClientDeviceWithCoreDeviceEntry().SetThingName("")})
           .Validate(),
       {req + "BatchAssociateClientDeviceWithCoreDeviceInput.CoreDeviceThingName.",
        req + "BatchAssociateClientDeviceWithCoreDeviceInput.Entries[0].ThingName.",
        len + "BatchAssociateClientDeviceWithCoreDeviceInput.Entries[1].ThingName."}},
      {"disassociate, empty entries",
       qm::BatchDisassociateClientDeviceFromCoreDeviceInput()
           .SetCoreDeviceThingName("c")
           .SetEntries({})
           .Validate(),
       {len + "BatchDisassociateClientDeviceFromCoreDeviceInput.Entries."}},
      {"client devices, max 0",
       qm::ListClientDevicesAssociatedWithCoreDeviceInput()
           .SetCoreDeviceThingName("c")
           .SetMaxResults(0)
           .Validate(),
       {val + "ListClientDevicesAssociatedWithCoreDeviceInput.MaxResults."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Problems(c.err), c.want);
  }
}

TEST_F(QuillmarshV2Client, AnInvalidInputIsNotSent) {
  auto [out, err] = api().CancelDeployment({});
  EXPECT_EQ(err.Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- missing required field, CancelDeploymentInput.DeploymentId.\n");
  EXPECT_TRUE(stand_in_.received().empty());
}

}  // namespace

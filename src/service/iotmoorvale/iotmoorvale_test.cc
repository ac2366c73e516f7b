// The Moorvale client against the loopback HTTPS stand-in: its construction, the operations on
// the wire (method, path, query, JSON body, a valid signature under "iotmoorvale", the decoded
// output), the integration-header step on every attempt, the page walks, the checks of inputs
// and their nested records, and the typed service errors.
#include "service/iotmoorvale/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "service/iotmoorvale/customizations.h"
#include "service/iotmoorvale/iotmoorvaleiface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using Texts = std::vector<std::string>;

constexpr char kSuiteId[] = "suite-def-0001";   // 14 bytes
constexpr char kRunId[] = "suite-run-0001";     // 14 bytes
constexpr char kThingQrn[] = "qrn:qev:iot:us-test-1:123456789012:thing/xrb-dut";
constexpr char kRoleQrn[] = "qrn:qev:iam::123456789012:role/xrb-moorvale";
const std::string kReq = "ParamRequiredError: missing required field, ";

class Moorvale : public ::testing::Test {
 protected:
  const iotmoorvaleiface::IoTMoorvaleAPI& api() const { return *client_; }

  lb::LoopbackService svc_{"iotmoorvale"};
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<iotmoorvale::IoTMoorvale> client_ = iotmoorvale::New(provider_);
};

// ---------------------------------------------------------------------------------------------
// Construction.

TEST(MoorvaleNew, AsksForItsKeyAndSignsAsIotmoorvaleUnlessTheProviderNamesASigner) {
  lb::LoopbackService svc;
  // The provider's signing name (none: marked derived) and the client's.
  const std::vector<std::pair<std::string, std::string>> cases = {{"", "iotmoorvale"},
                                                                  {"moorvale-x", "moorvale-x"}};
  for (const auto& [given, want] : cases) {
    SCOPED_TRACE(given);
    lb::LoopbackProvider provider(svc, {}, given);
    auto client = iotmoorvale::New(provider);
    EXPECT_EQ(provider.asked_for, Texts{"api.iotmoorvale"});
    // The ten texts of the client information, in order.
    const auto& i = client->ClientInfo;
    EXPECT_EQ((Texts{i.ServiceName, i.ServiceID, i.APIVersion, i.PartitionID, i.Endpoint,
                     i.SigningName, i.SigningRegion, i.JSONVersion, i.TargetPrefix,
                     i.ResolvedRegion}),
              (Texts{"IotMoorvale", "IotMoorvale", "2020-09-18", "qev", svc.url(), want,
                     lb::kRegion, "", "", ""}));
  }
}

// ---------------------------------------------------------------------------------------------
// Operations on the wire.

TEST_F(Moorvale, OperationsRoundTripSigned) {
  struct Case {
    std::string name;
    std::string want_request_line;
    std::string want_body;  // "" for none (and then no content type either)
    Reply reply;
    // call: makes the call, checks the decoded output, returns the error.
    std::function<errors::Error()> call;
  };
  const std::vector<Case> cases = {
      {"CreateSuiteDefinition",
       "POST /suiteDefinitions",
       std::string(R"({"suiteDefinitionConfiguration":{"devicePermissionRoleQrn":")") + kRoleQrn +
           R"(","devices":[{"thingQrn":")" + kThingQrn +
           R"("}],"intendedForQualification":false,"rootGroup":"{\"groups\":[]}",)"
           R"("suiteDefinitionName":"xrb suite"},"tags":{"owner":"xrb"}})",
       {.body = std::string(R"({"suiteDefinitionId":")") + kSuiteId +
                R"(","createdAt":1700000000.5,"suiteDefinitionName":"xrb suite"})"},
       [&] {
         auto [out, err] = api().CreateSuiteDefinition(
             iotmoorvale::CreateSuiteDefinitionInput()
                 .SetSuiteDefinitionConfiguration(
                     iotmoorvale::SuiteDefinitionConfiguration()
                         .SetDevicePermissionRoleQrn(kRoleQrn)
                         .SetDevices({iotmoorvale::DeviceUnderTest().SetThingQrn(kThingQrn)})
                         .SetIntendedForQualification(false)
                         .SetRootGroup(R"({"groups":[]})")
                         .SetSuiteDefinitionName("xrb suite"))
                 .SetTags({{"owner", "xrb"}}));
         EXPECT_EQ(out.SuiteDefinitionId, kSuiteId);
         EXPECT_EQ(out.SuiteDefinitionName, "xrb suite");
         EXPECT_TRUE(out.CreatedAt &&
                     out.CreatedAt->SameInstant(qev::shape::Time::Unix(1700000000, 500'000'000)));
         return err;
       }},
      {"GetEndpoint, nothing set: no query",
       "GET /endpoint",
       "",
       {.body = R"({"endpoint":"device-advisor.iot.us-test-1.example"})"},
       [&] {
         auto [out, err] = api().GetEndpoint({});
         EXPECT_EQ(out.Endpoint, "device-advisor.iot.us-test-1.example");
         return err;
       }},
      {"GetSuiteRun",
       std::string("GET /suiteDefinitions/") + kSuiteId + "/suiteRuns/" + kRunId,
       "",
       {.body = R"({"status":"PASS","startTime":"2023-11-14T22:13:20Z","suiteRunConfiguration":)"
                R"({"primaryDevice":{"thingQrn":"t"},"selectedTestList":["a","b"]},)"
                R"("testResult":{"groups":[{"groupName":"g","tests":[{"status":"PASS",)"
                R"("testScenarios":[{"status":"FAIL","failure":"f"}]}]}]}})"},
       [&] {
         auto [out, err] = api().GetSuiteRun(
             iotmoorvale::GetSuiteRunInput().SetSuiteDefinitionId(kSuiteId).SetSuiteRunId(kRunId));
         EXPECT_EQ(out.Status, "PASS");
         EXPECT_TRUE(out.StartTime &&
                     out.StartTime->SameInstant(qev::shape::Time::Unix(1700000000)));
         const auto conf = out.SuiteRunConfiguration.value_or(iotmoorvale::SuiteRunConfiguration());
         EXPECT_EQ(conf.SelectedTestList, (Texts{"a", "b"}));
         const auto groups =
             out.TestResult.value_or(iotmoorvale::TestResult()).Groups.value_or(
                 qev::shape::List<iotmoorvale::GroupResult>{});
         EXPECT_EQ(groups.size(), 1u);
         if (!groups.empty()) {
           const auto tests = groups[0].Tests.value_or(qev::shape::List<iotmoorvale::TestCaseRun>{});
           EXPECT_EQ(tests.size(), 1u);
           if (!tests.empty()) {
             const auto scenarios = tests[0].TestScenarios.value_or(
                 qev::shape::List<iotmoorvale::TestCaseScenario>{});
             EXPECT_EQ(scenarios.size(), 1u);
             if (!scenarios.empty()) {
               EXPECT_EQ(scenarios[0].Failure, "f");
             }
           }
         }
         return err;
       }},
      {"ListSuiteRuns with every query member",
       "GET /suiteRuns?maxResults=1&nextToken=n%2F1&suiteDefinitionId=suite-def-0001&"
       "suiteDefinitionVersion=v1",
       "",
       {.body = R"({"suiteRunsList":[{"suiteRunId":"r","failed":2,"passed":5}]})"},
       [&] {
         auto [out, err] = api().ListSuiteRuns(iotmoorvale::ListSuiteRunsInput()
                                                   .SetMaxResults(1)
                                                   .SetNextToken("n/1")
                                                   .SetSuiteDefinitionId(kSuiteId)
                                                   .SetSuiteDefinitionVersion("v1"));
         const auto runs =
             out.SuiteRunsList.value_or(qev::shape::List<iotmoorvale::SuiteRunInformation>{});
         EXPECT_EQ(runs.size(), 1u);
         if (!runs.empty()) {
           EXPECT_EQ(runs[0].Failed, 2);
           EXPECT_EQ(runs[0].Passed, 5);
         }
         return err;
       }},
      {"StartSuiteRun",
       std::string("POST /suiteDefinitions/") + kSuiteId + "/suiteRuns",
       std::string(R"({"suiteDefinitionVersion":"v2","suiteRunConfiguration":{"parallelRun":true,)"
                   R"("primaryDevice":{"thingQrn":")") +
           kThingQrn + R"("},"selectedTestList":["t1"]}})",
       {.body = R"({"suiteRunId":"suite-run-0002","endpoint":"e"})"},
       [&] {
         auto [out, err] = api().StartSuiteRun(
             iotmoorvale::StartSuiteRunInput()
                 .SetSuiteDefinitionId(kSuiteId)
                 .SetSuiteDefinitionVersion("v2")
                 .SetSuiteRunConfiguration(
                     iotmoorvale::SuiteRunConfiguration()
                         .SetParallelRun(true)
                         .SetPrimaryDevice(iotmoorvale::DeviceUnderTest().SetThingQrn(kThingQrn))
                         .SetSelectedTestList({"t1"})));
         EXPECT_EQ(out.SuiteRunId, "suite-run-0002");
         return err;
       }},
      {"StopSuiteRun reads and drops any body",
       std::string("POST /suiteDefinitions/") + kSuiteId + "/suiteRuns/" + kRunId + "/stop",
       "",
       {.body = "not json {"},
       [&] {
         return api()
             .StopSuiteRun(
                 iotmoorvale::StopSuiteRunInput().SetSuiteDefinitionId(kSuiteId).SetSuiteRunId(kRunId))
             .second;
       }},
      {"TagResource with an empty map",
       std::string("POST /tags/") + "qrn%3Aqev%3Aiotmoorvale%3Asuite%2Fs1",
       R"({"tags":{}})",
       {.body = "{}"},
       [&] {
         return api()
             .TagResource(iotmoorvale::TagResourceInput()
                              .SetResourceQrn("qrn:qev:iotmoorvale:suite/s1")
                              .SetTags(std::map<std::string, std::string>{}))
             .second;
       }},
      {"UntagResource: one query entry per key",
       "DELETE /tags/qrn%3Aqev%3Aiotmoorvale%3Asuite%2Fs1?tagKeys=a&tagKeys=b",
       "",
       {.body = ""},
       [&] {
         return api()
             .UntagResource(iotmoorvale::UntagResourceInput()
                                .SetResourceQrn("qrn:qev:iotmoorvale:suite/s1")
                                .SetTagKeys({"a", "b"}))
             .second;
       }},
      {"UpdateSuiteDefinition",
       std::string("PATCH /suiteDefinitions/") + kSuiteId,
       std::string(R"({"suiteDefinitionConfiguration":{"devicePermissionRoleQrn":")") + kRoleQrn +
           R"(","rootGroup":"","suiteDefinitionName":"n"}})",
       {.body = R"({"suiteDefinitionVersion":"v3","lastUpdatedAt":1700000001})"},
       [&] {
         auto [out, err] = api().UpdateSuiteDefinition(
             iotmoorvale::UpdateSuiteDefinitionInput()
                 .SetSuiteDefinitionId(kSuiteId)
                 .SetSuiteDefinitionConfiguration(iotmoorvale::SuiteDefinitionConfiguration()
                                                      .SetDevicePermissionRoleQrn(kRoleQrn)
                                                      .SetRootGroup("")
                                                      .SetSuiteDefinitionName("n")));
         EXPECT_EQ(out.SuiteDefinitionVersion, "v3");
         return err;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Push(c.reply);
    errors::Error err = c.call();
    ASSERT_FALSE(err) << err.Text();
    const auto r = svc_.received().back();
    EXPECT_EQ(r.method + " " + r.target, c.want_request_line);
    EXPECT_EQ(r.body, c.want_body);
    EXPECT_EQ(r.Header("Content-Type"), c.want_body.empty() ? "" : "application/json");
    EXPECT_EQ(r.signature_problem, "");
    EXPECT_FALSE(r.HasHeader(std::string(iotmoorvale::kIntegrationHeader)));
  }
}

TEST(MoorvaleIntegration, TheStepSetsOneHeaderOnEveryAttemptAndKeepsTheSignatureValid) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
  };
  // A retried attempt goes out on a copy of the first attempt's request, which already holds
  // the header: it must still carry one value.
  const std::vector<Case> cases = {
      {"one attempt", {{.body = "{}"}}},
      {"a retried attempt", {{.status = 500, .body = "{}"}, {.body = "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lb::LoopbackService svc("iotmoorvale");
    lb::LoopbackProvider provider(svc, qev::Config().WithMaxRetries(1));
    auto client = iotmoorvale::New(provider);
    client->Handlers.Send.PushFront(&iotmoorvale::SetIntegrationHeader);
    EXPECT_EQ(client->Handlers.Send.Names().front(), "__anonymous");
    for (const auto& r : c.replies) svc.Push(r);
    auto err = client->ListTagsForResource(
                         iotmoorvale::ListTagsForResourceInput().SetResourceQrn(kRoleQrn))
                   .second;
    ASSERT_FALSE(err) << err.Text();
    const auto got = svc.received();
    ASSERT_EQ(got.size(), c.replies.size());
    for (const auto& r : got) {
      EXPECT_EQ(r.headers.count("Qev-Moorvale-Integration"), 1u);
      EXPECT_EQ(r.Header("QEV-MOORVALE-INTEGRATION"), "XRB");
      EXPECT_EQ(r.signature_problem, "");
    }
  }
}

TEST_F(Moorvale, APageWalkCallsBackPerPageStopsWhenToldAndLeavesTheInputAlone) {
  struct Case {
    std::string name;
    std::string start;  // the caller's token; "" for none
    bool go_on;
    Texts want_calls;
    Texts want_targets;
  };
  const std::vector<Case> cases = {
      {"three pages", "", true, {"a", "b", "c (last)"},
       {"/suiteDefinitions?maxResults=5", "/suiteDefinitions?maxResults=5&nextToken=t1",
        "/suiteDefinitions?maxResults=5&nextToken=t2"}},
      {"from the caller's token", "t0", true, {"a", "b", "c (last)"},
       {"/suiteDefinitions?maxResults=5&nextToken=t0", "/suiteDefinitions?maxResults=5&nextToken=t1",
        "/suiteDefinitions?maxResults=5&nextToken=t2"}},
      {"stopped on the first page", "", false, {"a"}, {"/suiteDefinitions?maxResults=5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lb::LoopbackService svc("iotmoorvale");
    lb::LoopbackProvider provider(svc, qev::Config().WithMaxRetries(0));
    auto client = iotmoorvale::New(provider);
    svc.Push({.body = R"({"suiteDefinitionInformationList":[{"suiteDefinitionName":"a"}],"nextToken":"t1"})"});
    svc.Push({.body = R"({"suiteDefinitionInformationList":[{"suiteDefinitionName":"b"}],"nextToken":"t2"})"});
    svc.Push({.body = R"({"suiteDefinitionInformationList":[{"suiteDefinitionName":"c"}]})"});
    iotmoorvale::ListSuiteDefinitionsInput in;
    in.SetMaxResults(5);
    if (!c.start.empty()) in.SetNextToken(c.start);
    const std::string before = in.String();
    Texts calls;
    errors::Error err = client->ListSuiteDefinitionsPages(
        in, [&](iotmoorvale::ListSuiteDefinitionsOutput* page, bool last) {
          std::string name = "?";
          if (page->SuiteDefinitionInformationList && !page->SuiteDefinitionInformationList->empty()) {
            name = (*page->SuiteDefinitionInformationList)[0].SuiteDefinitionName.value_or("?");
          }
          calls.push_back(last ? name + " (last)" : name);
          return c.go_on;
        });
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(in.String(), before);
    Texts targets;
    for (const auto& r : svc.received()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.want_targets);
  }
}

// ---------------------------------------------------------------------------------------------
// Checks of inputs.

TEST(MoorvaleValidate, ReportsEveryProblemInOrderUnderItsNestedPath) {
  const std::string len = "ParamMinLenError: minimum field size of ";
  const auto device = [](std::string thing) {
    return iotmoorvale::DeviceUnderTest().SetThingQrn(std::move(thing));
  };
  const auto config = [] {
    return iotmoorvale::SuiteDefinitionConfiguration()
        .SetDevicePermissionRoleQrn(kRoleQrn)
        .SetRootGroup("g")
        .SetSuiteDefinitionName("n");
  };
  struct Case {
    std::string name;
    errors::Error err;
    Texts want;
  };
  const std::vector<Case> cases = {
      {"delete: id of 11 bytes", iotmoorvale::DeleteSuiteDefinitionInput().SetSuiteDefinitionId("12345678901").Validate(),
       {len + "12, DeleteSuiteDefinitionInput.SuiteDefinitionId."}},
      {"delete: id of 12 bytes",
       iotmoorvale::DeleteSuiteDefinitionInput().SetSuiteDefinitionId("123456789012").Validate(), {}},
      {"list runs: MaxResults 0",
       iotmoorvale::ListSuiteRunsInput().SetMaxResults(0).Validate(),
       {"ParamMinValueError: minimum field value of 1, ListSuiteRunsInput.MaxResults."}},
      {"list definitions: MaxResults negative",
       iotmoorvale::ListSuiteDefinitionsInput().SetMaxResults(-3).Validate(),
       {"ParamMinValueError: minimum field value of 1, ListSuiteDefinitionsInput.MaxResults."}},
      {"list runs: MaxResults 1", iotmoorvale::ListSuiteRunsInput().SetMaxResults(1).Validate(), {}},
      {"tag: map absent", iotmoorvale::TagResourceInput().SetResourceQrn(kRoleQrn).Validate(),
       {kReq + "TagResourceInput.Tags."}},
      {"untag: keys absent", iotmoorvale::UntagResourceInput().SetResourceQrn(kRoleQrn).Validate(),
       {kReq + "UntagResourceInput.TagKeys."}},
      {"untag: keys empty",
       iotmoorvale::UntagResourceInput().SetResourceQrn(kRoleQrn).SetTagKeys({}).Validate(), {}},
      {"create: the second device's thing QRN of 5 bytes",
       iotmoorvale::CreateSuiteDefinitionInput()
           .SetSuiteDefinitionConfiguration(config().SetDevices({device(kThingQrn), device("qrn:x")}))
           .Validate(),
       {len + "20, CreateSuiteDefinitionInput.SuiteDefinitionConfiguration.Devices[1].ThingQrn."}},
      {"configuration: own members before the devices, an empty name is short only",
       iotmoorvale::UpdateSuiteDefinitionInput()
           .SetSuiteDefinitionId(kSuiteId)
           .SetSuiteDefinitionConfiguration(iotmoorvale::SuiteDefinitionConfiguration()
                                                .SetDevices({device("short")})
                                                .SetDevicePermissionRoleQrn(std::string(19, 'r'))
                                                .SetSuiteDefinitionName(""))
           .Validate(),
       {len + "20, UpdateSuiteDefinitionInput.SuiteDefinitionConfiguration.DevicePermissionRoleQrn.",
        kReq + "UpdateSuiteDefinitionInput.SuiteDefinitionConfiguration.RootGroup.",
        len + "1, UpdateSuiteDefinitionInput.SuiteDefinitionConfiguration.SuiteDefinitionName.",
        len + "20, UpdateSuiteDefinitionInput.SuiteDefinitionConfiguration.Devices[0].ThingQrn."}},
      {"start: nothing set", iotmoorvale::StartSuiteRunInput().Validate(),
       {kReq + "StartSuiteRunInput.SuiteDefinitionId.",
        kReq + "StartSuiteRunInput.SuiteRunConfiguration."}},
      {"start: the primary device's certificate QRN of 3 bytes",
       iotmoorvale::StartSuiteRunInput()
           .SetSuiteDefinitionId(kSuiteId)
           .SetSuiteRunConfiguration(iotmoorvale::SuiteRunConfiguration().SetPrimaryDevice(
               iotmoorvale::DeviceUnderTest().SetCertificateQrn("qrn")))
           .Validate(),
       {len + "20, StartSuiteRunInput.SuiteRunConfiguration.PrimaryDevice.CertificateQrn."}},
      {"start: no primary device",
       iotmoorvale::StartSuiteRunInput()
           .SetSuiteDefinitionId(kSuiteId)
           .SetSuiteRunConfiguration(iotmoorvale::SuiteRunConfiguration())
           .Validate(),
       {kReq + "StartSuiteRunInput.SuiteRunConfiguration.PrimaryDevice."}},
      {"endpoint: nothing set", iotmoorvale::GetEndpointInput().Validate(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_fakes::InvalidParamLines(c.err), c.want);
  }
}

TEST_F(Moorvale, AnInvalidInputFailsTheCallBeforeAnythingIsSent) {
  EXPECT_EQ(api().DeleteSuiteDefinition({}).second.Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- missing required field, DeleteSuiteDefinitionInput.SuiteDefinitionId.\n");
  EXPECT_EQ(svc_.received().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Service errors.

TEST_F(Moorvale, ErrorsDecodeIntoTheirRecordsOrTheGenericFailure) {
  struct Case {
    std::string code;
    std::string body;
    std::function<bool(const errors::Error&)> typed;  // null: the generic failure
    std::string want_text;
  };
  const std::vector<Case> cases = {
      {"ConflictException", R"({"message":"busy"})",
       [](const errors::Error& e) { return e.As<iotmoorvale::ConflictException>() != nullptr; },
       "ConflictException: busy"},
      {"InternalServerException", R"({"Message":"oops"})",
       [](const errors::Error& e) { return e.As<iotmoorvale::InternalServerException>() != nullptr; },
       "InternalServerException: oops"},
      {"ResourceNotFoundException", R"({"message":"no suite"})",
       [](const errors::Error& e) {
         return e.As<iotmoorvale::ResourceNotFoundException>() != nullptr;
       },
       "ResourceNotFoundException: no suite"},
      {"ValidationException", R"({"message":"bad"})",
       [](const errors::Error& e) { return e.As<iotmoorvale::ValidationException>() != nullptr; },
       "ValidationException: bad"},
      {"ValidationException", "{}",
       [](const errors::Error& e) { return e.As<iotmoorvale::ValidationException>() != nullptr; },
       "ValidationException: "},
      {"AccessDeniedException", R"({"message":"no"})", nullptr, ""},
  };
  ASSERT_EQ(iotmoorvale::kExceptionFromCode.size(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.body);
    svc_.Push({.status = 400, .body = c.body, .headers = {{"X-Prvo-Errortype", c.code}}});
    auto err = api().GetSuiteDefinition(
                        iotmoorvale::GetSuiteDefinitionInput().SetSuiteDefinitionId(kSuiteId))
                   .second;
    const auto* f = err.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr) << err.Text();
    EXPECT_EQ(f->Code(), c.code);
    EXPECT_EQ(f->StatusCode(), 400);
    EXPECT_EQ(f->RequestID(), "rid-" + std::to_string(svc_.received().size()));
    if (c.typed) {
      EXPECT_TRUE(c.typed(err)) << err.Text();
      EXPECT_EQ(err.Text(), c.want_text);
    } else {
      EXPECT_EQ(err.As<iotmoorvale::ValidationException>(), nullptr);
      EXPECT_EQ(f->Message(), "no");
    }
  }
}

}  // namespace

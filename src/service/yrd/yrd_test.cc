// The systems-manager client against the loopback HTTPS stand-in: its construction, the
// JSON-RPC requests on the wire (POST "/", the target header, the JSON-version content type,
// the exact body, a valid signature under "yrd"), decoded outputs and discarded bodies, the
// page walk, the error-code table with both message keys, the command-executed waiter and the
// checks of inputs.
#include "service/yrd/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/sdk_errors.h"
#include "loopback/client_info.h"
#include "loopback/loopback.h"
#include "loopback/pages.h"
#include "private/protocol/exception.h"
#include "qev/qeverr/qeverr.h"
#include "service/yrd/yrdiface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using Texts = std::vector<std::string>;

const std::string kCommandId = "c0ffee00-0000-4000-8000-000000000001";  // 36 bytes
const std::string kReq = "ParamRequiredError: missing required field, ";
const std::string kLen = "ParamMinLenError: minimum field size of ";

class YRDClient : public ::testing::Test {
 protected:
  const yrdiface::YRDAPI& api() const { return *client_; }

  // Only(n): the stand-in received exactly n requests, every one a signed JSON-RPC POST.
  std::vector<lb::Received> Only(size_t n) { return lb::JsonRpcRequests(svc_, n, "1.1"); }

  std::vector<std::chrono::nanoseconds> pauses_;
  lb::LoopbackService svc_{"yrd"};
  lb::LoopbackProvider provider_{
      svc_, qev::Config().WithMaxRetries(0).WithSleepDelay(
                [this](std::chrono::nanoseconds d) { pauses_.push_back(d); })};
  std::shared_ptr<yrd::YRD> client_ = yrd::New(provider_);
};

Reply ErrorReply(const std::string& type, const std::string& more = R"("message":"m")") {
  return Reply{.status = 400,
               .body = R"({"__type":"com.example.yrd#)" + type + R"(",)" + more + "}",
               .content_type = "application/x-prv-json-1.1"};
}

TEST(YRDNew, AsksForItsKeyAndSignsAsYrdUnlessTheProviderNamesASigner) {
  lb::ExpectMadeFor([](lb::LoopbackProvider& p) { return yrd::New(p); }, "yrd",
                    {"yrd", "YRD", "2014-11-06", "yrd", "1.1", "PrelvoYRD"});
}

TEST_F(YRDClient, OperationsGoOutAsJsonRpcCallsAndDecodeTheirAnswers) {
  const std::vector<lb::JsonRpcCall> cases = {
      {"SendCommand: a sensitive map of lists, targets and a nested record",
       R"({"DuskharrowOutputConfig":{"DuskharrowLogGroupName":"g","DuskharrowOutputEnabled":true},)"
       R"("DocumentName":"Run","Parameters":{"commands":["ls","pwd"]},)"
       R"("Targets":[{"Key":"tag:env","Values":["prod"]}],"TimeoutSeconds":30})",
       {.body = R"({"Command":{"CommandId":")" + kCommandId +
                R"(","Parameters":{"commands":["ls"]},"TargetCount":2}})"},
       [&] {
         auto [out, err] = api().SendCommand(
             yrd::SendCommandInput()
                 .SetDuskharrowOutputConfig(yrd::DuskharrowOutputConfig()
                                                .SetDuskharrowLogGroupName("g")
                                                .SetDuskharrowOutputEnabled(true))
                 .SetDocumentName("Run")
                 .SetParameters(std::map<std::string, std::vector<std::string>>{
                     {"commands", {"ls", "pwd"}}})
                 .SetTargets({yrd::Target().SetKey("tag:env").SetValues({"prod"})})
                 .SetTimeoutSeconds(30));
         const auto c = out.Command.value_or(yrd::Command());
         EXPECT_EQ(c.CommandId, kCommandId);
         EXPECT_EQ(c.TargetCount, 2);
         const std::string text = out.String();
         EXPECT_NE(text.find("Parameters: <sensitive>"), std::string::npos) << text;
         EXPECT_EQ(text.find("\"ls\""), std::string::npos) << text;
         return err;
       }},
      {"ListCommands: a filter travels under its lower-case keys",
       R"({"Filters":[{"key":"Status","value":"Success"}],"MaxResults":5})",
       {.body = R"({"Commands":[{"CommandId":")" + kCommandId + R"("}]})"},
       [&] {
         auto [out, err] = api().ListCommands(
             yrd::ListCommandsInput()
                 .SetFilters({yrd::CommandFilter().SetKey("Status").SetValue("Success")})
                 .SetMaxResults(5));
         EXPECT_EQ(out.Commands.value_or(qev::shape::List<yrd::Command>{}).size(), 1u);
         return err;
       }},
      {"CancelCommand: whatever body comes back is dropped",
       R"({"CommandId":")" + kCommandId + R"(","InstanceIds":["i-1"]})", {.body = "not json {"},
       [&] {
         return api()
             .CancelCommand(
                 yrd::CancelCommandInput().SetCommandId(kCommandId).SetInstanceIds({"i-1"}))
             .second;
       }},
      {"PutInventory: a list of maps of texts",
       R"({"InstanceId":"i-1","Items":[{"CaptureTime":"2026-01-01T00:00:00Z",)"
       R"("Content":[{"Name":"a"},{}],"SchemaVersion":"1.0","TypeName":"Custom:T"}]})",
       {.body = R"({"Message":"ok"})"},
       [&] {
         auto [out, err] = api().PutInventory(yrd::PutInventoryInput().SetInstanceId("i-1").SetItems(
             {yrd::InventoryItem()
                  .SetCaptureTime("2026-01-01T00:00:00Z")
                  .SetContent(std::vector<std::map<std::string, std::string>>{{{"Name", "a"}}, {}})
                  .SetSchemaVersion("1.0")
                  .SetTypeName("Custom:T")}));
         EXPECT_EQ(out.Message, "ok");
         return err;
       }},
      {"DescribeAssociation: a map of integers decoded",
       R"({"Name":"doc"})",
       {.body = R"({"AssociationDescription":{"Name":"doc","Overview":{)"
                R"("AssociationStatusAggregatedCount":{"Success":3,"Failed":0}}}})"},
       [&] {
         auto [out, err] = api().DescribeAssociation(yrd::DescribeAssociationInput().SetName("doc"));
         const auto o = out.AssociationDescription.value_or(yrd::AssociationDescription())
                            .Overview.value_or(yrd::AssociationOverview());
         EXPECT_EQ(o.AssociationStatusAggregatedCount,
                   (std::map<std::string, int64_t>{{"Failed", 0}, {"Success", 3}}));
         return err;
       }},
      {"GetMaintenanceWindowExecutionTask: a sensitive list of maps of records",
       R"({"TaskId":")" + kCommandId + R"(","WindowExecutionId":")" + kCommandId + R"("})",
       {.body = R"({"TaskParameters":[{"commands":{"Values":["rm -rf /tmp/x"]}},{}],)"
                R"("Type":"RUN_COMMAND"})"},
       [&] {
         auto [out, err] = api().GetMaintenanceWindowExecutionTask(
             yrd::GetMaintenanceWindowExecutionTaskInput().SetTaskId(kCommandId).SetWindowExecutionId(
                 kCommandId));
         const auto params = out.TaskParameters.value_or(
             qev::shape::List<std::map<std::string, yrd::MaintenanceWindowTaskParameterValueExpression>>{});
         EXPECT_EQ(params.size(), 2u);
         if (params.size() == 2) {
           EXPECT_EQ(params[0].at("commands").Values, Texts{"rm -rf /tmp/x"});
           EXPECT_TRUE(params[1].empty());
         }
         const std::string text = out.String();
         EXPECT_NE(text.find("TaskParameters: <sensitive>"), std::string::npos) << text;
         EXPECT_EQ(text.find("rm -rf"), std::string::npos) << text;
         return err;
       }},
      {"CreateOpsMetadata: a map of records",
       R"({"Metadata":{"env":{"Value":"prod"}},"ResourceId":"r-1"})",
       {.body = R"({"OpsMetadataQrn":"qrn:q"})"},
       [&] {
         auto [out, err] = api().CreateOpsMetadata(
             yrd::CreateOpsMetadataInput()
                 .SetMetadata(std::map<std::string, yrd::MetadataValue>{
                     {"env", yrd::MetadataValue().SetValue("prod")}})
                 .SetResourceId("r-1"));
         EXPECT_EQ(out.OpsMetadataQrn, "qrn:q");
         return err;
       }},
  };
  lb::ExpectJsonRpcCalls(svc_, cases, "PrelvoYRD", "1.1");
}

TEST_F(YRDClient, AnUnsetIdempotencyTokenGoesOutAsAFreshUuid) {
  svc_.Push({.body = R"({"WindowTargetId":"t"})"});
  const auto in = yrd::RegisterTargetWithMaintenanceWindowInput()
                      .SetResourceType("INSTANCE")
                      .SetTargets({yrd::Target().SetKey("InstanceIds").SetValues({"i-1"})})
                      .SetWindowId("mw-0123456789abcdef0");
  auto err = api().RegisterTargetWithMaintenanceWindow(in).second;
  ASSERT_FALSE(err) << err.Text();
  const std::string body = Only(1).at(0).body;
  const std::string key = R"({"ClientToken":")";
  ASSERT_EQ(body.rfind(key, 0), 0u) << body;
  EXPECT_EQ(body.substr(key.size() + 36, 4), R"(","R)") << body;  // a 36-byte UUID
  EXPECT_FALSE(in.ClientToken.has_value());
}

TEST_F(YRDClient, ListCommandsWalksThePagesUntilNoNewTokenComes) {
  const std::vector<lb::PageWalkCase> cases = {
      {"three pages", {"t1", "t2", "-"}, true, {"p0", "p1", "p2 (last)"},
       {R"({"MaxResults":2})", R"({"MaxResults":2,"NextToken":"t1"})",
        R"({"MaxResults":2,"NextToken":"t2"})"}},
      {"an empty token ends the walk", {""}, true, {"p0 (last)"}, {R"({"MaxResults":2})"}},
      {"the token sent comes back", {"t1", "t1"}, true, {"p0", "p1 (last)"},
       {R"({"MaxResults":2})", R"({"MaxResults":2,"NextToken":"t1"})"}},
      {"stopped on the first page", {"t1", "-"}, false, {"p0"}, {R"({"MaxResults":2})"}},
  };
  lb::ExpectPageWalks(
      "yrd", cases,
      [](size_t i) { return R"({"Commands":[{"Comment":"p)" + std::to_string(i) + R"("}])"; },
      [](lb::LoopbackProvider& provider, Texts& calls, bool go_on) {
        const auto in = yrd::ListCommandsInput().SetMaxResults(2);
        const std::string before = in.String();
        errors::Error err = yrd::New(provider)->ListCommandsPages(
            in, lb::NotePages<yrd::ListCommandsOutput>(
                    calls,
                    [](const auto& p) {
                      return lb::FirstNamed(p.Commands, [](const auto& m) { return m.Comment; });
                    },
                    go_on));
        EXPECT_EQ(in.String(), before);
        return err;
      },
      "PrelvoYRD.ListCommands");
}

TEST_F(YRDClient, AFailedPageEndsTheWalkWithItsError) {
  svc_.Push({.body = R"({"NextToken":"t1"})"});
  svc_.Push(ErrorReply("InvalidNextToken"));
  int calls = 0;
  errors::Error err = api().DescribeParametersPages({}, [&](yrd::DescribeParametersOutput*, bool) {
    ++calls;
    return true;
  });
  EXPECT_NE(err.As<yrd::InvalidNextToken>(), nullptr) << err.Text();
  EXPECT_EQ(calls, 1);
  Only(2);
}

TEST_F(YRDClient, EveryCodeOfTheTableDecodesIntoItsRecordUnderEitherMessageKey) {
  ASSERT_EQ(yrd::kExceptionFromCode.size(), 133u);
  size_t sent = 0;
  for (const auto& entry : yrd::kExceptionFromCode) {
    const std::string code(entry.code);
    for (const std::string key : {"message", "Message"}) {
      SCOPED_TRACE(code + " " + key);
      svc_.Push(ErrorReply(code, "\"" + key + "\":\"m-" + code + "\""));
      auto err = api().GetParameter(yrd::GetParameterInput().SetName("p")).second;
      ++sent;
      const auto* e = err.As<protocol::ServiceException>();
      ASSERT_NE(e, nullptr) << err.Text();
      EXPECT_EQ(e->Code(), code);
      EXPECT_EQ(e->Message(), "m-" + code);
      EXPECT_EQ(err.Text().rfind(code + ": m-" + code, 0), 0u) << err.Text();
      EXPECT_EQ(e->StatusCode(), 400);
      EXPECT_EQ(e->RequestID(), "rid-" + std::to_string(sent));
    }
  }
  // The query-error header never changes the code of a JSON-RPC error.
  auto reply = ErrorReply("InvocationDoesNotExist");
  reply.headers = {{"X-Prvo-Query-Error", "ParameterNotFound;Sender"}};
  svc_.Push(reply);
  auto err = api().GetParameter(yrd::GetParameterInput().SetName("p")).second;
  EXPECT_NE(err.As<yrd::InvocationDoesNotExist>(), nullptr) << err.Text();
  Only(sent + 1);
}

TEST_F(YRDClient, FurtherMembersAreDecodedAndPrintedAfterTheMessage) {
  svc_.Push(ErrorReply("OpsItemLimitExceededException",
                       R"("limit":5,"LimitType":"open","Message":"full","ResourceTypes":["a"])"));
  auto err = api().GetParameter(yrd::GetParameterInput().SetName("p")).second;
  const auto* e = err.As<yrd::OpsItemLimitExceededException>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->Limit, 5);
  EXPECT_EQ(e->LimitType, "open");
  EXPECT_EQ(e->Message_, "full");
  EXPECT_EQ(e->ResourceTypes, Texts{"a"});
  EXPECT_EQ(err.Text(), "OpsItemLimitExceededException: full\n" + e->String());

  svc_.Push(ErrorReply("UnsupportedInventoryItemContextException",
                       R"("Message":"no","TypeName":"","Other":1)"));
  err = api().GetParameter(yrd::GetParameterInput().SetName("p")).second;
  const auto* u = err.As<yrd::UnsupportedInventoryItemContextException>();
  ASSERT_NE(u, nullptr) << err.Text();
  EXPECT_EQ(u->TypeName, "");  // below its minimum: decoded without complaint
  EXPECT_EQ(err.Text(), "UnsupportedInventoryItemContextException: no\n" + u->String());
  EXPECT_EQ(u->KrtString(), u->String());

  // The short form: no record text, whatever else the body holds.
  svc_.Push(ErrorReply("TooManyTagsError", R"("message":"tags","Extra":"x")"));
  err = api().GetParameter(yrd::GetParameterInput().SetName("p")).second;
  EXPECT_EQ(err.Text(), "TooManyTagsError: tags");
  Only(3);
}

TEST_F(YRDClient, UnknownAndMalformedCodesBecomeTheGenericFailure) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no table entry", "NoSuchThing"},
      {"a second '#' stays in the code", "x#InvocationDoesNotExist"},
      {"codes are compared with case", "invocationdoesnotexist"},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    svc_.Push(ErrorReply(code));
    auto err = api().GetParameter(yrd::GetParameterInput().SetName("p")).second;
    EXPECT_EQ(err.As<protocol::ServiceException>(), nullptr) << err.Text();
    const auto* f = err.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr) << err.Text();
    EXPECT_EQ(f->Code(), code);
    EXPECT_EQ(f->Message(), "m");
    EXPECT_EQ(f->StatusCode(), 400);
  }
}

TEST_F(YRDClient, TheCommandExecutedWaiterPollsTheInvocationUntilItEnds) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string want;  // the error's text ("" for none)
    size_t want_sent;
  };
  const auto status = [](const std::string& s) {
    return Reply{.body = R"({"Status":")" + s + R"("})"};
  };
  const std::string failed = "ResourceNotReady: failed waiting for successful resource state";
  const std::string exceeded = "ResourceNotReady: exceeded wait attempts";
  const std::vector<Case> cases = {
      {"in progress twice, then success",
       {status("InProgress"), status("InProgress"), status("Success")}, "", 3},
      {"pending and delayed retry", {status("Pending"), status("Delayed"), status("Success")}, "",
       3},
      {"not there yet, then success", {ErrorReply("InvocationDoesNotExist"), status("Success")},
       "", 2},
      {"cancelling ends at once", {status("Cancelling")}, failed, 1},
      {"failed ends at once", {status("Failed")}, failed, 1},
      {"timed out ends at once", {status("TimedOut")}, failed, 1},
      {"cancelled ends at once", {status("Cancelled")}, failed, 1},
      {"an unknown status and another error retry, then the attempts run out",
       {status(""), ErrorReply("InternalServerError"), {.body = "{}"}}, exceeded, 3},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pauses_.clear();
    for (const auto& r : c.replies) svc_.Push(r);
    int attempts = 0;
    errors::Error err = api().WaitUntilCommandExecutedWithContext(
        qev::Context::Background(),
        yrd::GetCommandInvocationInput().SetCommandId(kCommandId).SetInstanceId("i-1"),
        {[&](qev::request::Waiter& w) {
          attempts = w.MaxAttempts;
          w.MaxAttempts = 3;
        }});
    EXPECT_EQ(err ? err.Text() : "", c.want);
    EXPECT_EQ(attempts, 20);
    EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(c.want_sent - 1,
                                                             std::chrono::seconds(5)));
    const auto sent = Only(before + c.want_sent);
    for (size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Header("X-Prv-Target"), "PrelvoYRD.GetCommandInvocation");
      EXPECT_EQ(sent[i].body, R"({"CommandId":")" + kCommandId + R"(","InstanceId":"i-1"})");
    }
    before = sent.size();
  }
  // An attempt that fails its check ends the wait at once, with nothing sent.
  errors::Error err = api().WaitUntilCommandExecuted(yrd::GetCommandInvocationInput().SetInstanceId("i-1"));
  EXPECT_EQ(testing_fakes::InvalidParamLines(err),
            Texts{kReq + "GetCommandInvocationInput.CommandId."});
  Only(before);
}

TEST(YRDRecords, InputsReportEveryProblemInOrder) {
  const std::string val = "ParamMinValueError: minimum field value of ";
  struct Case {
    std::string name;
    errors::Error err;
    Texts want;
  };
  const std::vector<Case> cases = {
      {"cancel: a 35-byte command id", yrd::CancelCommandInput().SetCommandId(std::string(35, 'c')).Validate(),
       {kLen + "36, CancelCommandInput.CommandId."}},
      {"cancel: 36 bytes of three-byte characters pass",
       yrd::CancelCommandInput().SetCommandId([] {
         std::string s;
         for (int i = 0; i < 12; ++i) s += "\xe2\x82\xac";
         return s;
       }()).Validate(),
       {}},
      {"own problems before nested ones, an absent alarm list",
       yrd::CreateAssociationInput().SetAlarmConfiguration(yrd::AlarmConfiguration()).Validate(),
       {kReq + "CreateAssociationInput.Name.",
        kReq + "CreateAssociationInput.AlarmConfiguration.Alarms."}},
      {"a target location's alarm without a name",
       yrd::UpdateAssociationInput()
           .SetAssociationId("")
           .SetDuration(0)
           .SetTargetLocations({yrd::TargetLocation().SetTargetLocationAlarmConfiguration(
               yrd::AlarmConfiguration().SetAlarms({yrd::Alarm()}))})
           .Validate(),
       {val + "1, UpdateAssociationInput.Duration.",
        kReq + "UpdateAssociationInput.TargetLocations[0].TargetLocationAlarmConfiguration."
               "Alarms[0].Name."}},
      {"a map value checked under its key",
       yrd::CreateOpsMetadataInput()
           .SetResourceId("r")
           .SetMetadata(std::map<std::string, yrd::MetadataValue>{{"env", yrd::MetadataValue().SetValue("")}})
           .Validate(),
       {kLen + "1, CreateOpsMetadataInput.Metadata[env].Value."}},
      {"a least value of 5", yrd::DescribeInstanceInformationInput().SetMaxResults(4).Validate(),
       {val + "5, DescribeInstanceInformationInput.MaxResults."}},
      {"a command filter in a list", yrd::ListCommandsInput().SetFilters({yrd::CommandFilter().SetValue("")}).Validate(),
       {kReq + "ListCommandsInput.Filters[0].Key.", kLen + "1, ListCommandsInput.Filters[0].Value."}},
      {"unlabel: nothing set",
       yrd::UnlabelParameterVersionInput().Validate(),
       {kReq + "UnlabelParameterVersionInput.Labels.", kReq + "UnlabelParameterVersionInput.Name.",
        kReq + "UnlabelParameterVersionInput.ParameterVersion."}},
      {"two levels of aggregators",
       yrd::GetOpsSummaryInput()
           .SetAggregators({yrd::OpsAggregator().SetAggregators(
               {yrd::OpsAggregator(), yrd::OpsAggregator().SetTypeName("")})})
           .Validate(),
       {kLen + "1, GetOpsSummaryInput.Aggregators[0].Aggregators[1].TypeName."}},
      {"nothing set, nothing required", yrd::DescribeActivationsInput().Validate(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_fakes::InvalidParamLines(c.err), c.want);
  }
}

TEST_F(YRDClient, AnInvalidInputFailsBeforeAnythingIsSent) {
  EXPECT_EQ(testing_fakes::InvalidParamLines(api().GetCommandInvocation({}).second),
            (Texts{kReq + "GetCommandInvocationInput.CommandId.",
                   kReq + "GetCommandInvocationInput.InstanceId."}));
  Only(0);
}

}  // namespace

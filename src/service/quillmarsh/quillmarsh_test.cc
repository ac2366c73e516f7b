// The first-generation edge-runtime management client against the loopback HTTPS stand-in,
// which checks every request's signature: its construction and handler lists, operations of
// each family (groups, definitions of several kinds, deployments, bulk deployments, tags) with
// their method, path, query, headers, JSON body and decoded output, the two typed service
// errors and the generic failure, and the input checks of nested records.
#include "service/quillmarsh/api.h"

#include <gtest/gtest.h>

#include <functional>

#include "loopback/client_info.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "service/quillmarsh/quillmarshiface/interface.h"

namespace {

namespace qm = ::quillmarsh;

using testing::loopback::ErrorReply;
using testing::loopback::LoopbackProvider;
using testing::loopback::LoopbackService;
using testing::loopback::Received;
using testing::loopback::Reply;
using Names = std::vector<std::string>;

// gtest builds a fresh fixture for each test, so the queued replies, the recorded requests and the
// request numbering start over. That is why "rid-1" is the first request id in more than one test
// below.
class QuillmarshClient : public ::testing::Test {
 protected:
  // Calls go through the abstract interface, so a test using api() also exercises the interface's
  // declarations and default arguments. Tests that need the handler lists or the request builders
  // use client_ directly.
  const quillmarshiface::QuillmarshAPI& api() const { return *client_; }

  // Only(n): the stand-in received exactly n requests, every one signed.
  std::vector<Received> Only(size_t n) {
    // These are non-fatal expectations, so the list is returned even when its size is not n. A
    // caller that indexes the result has to check the size itself.
    auto got = stand_in_.received();
    EXPECT_EQ(got.size(), n);
    for (const auto& r : got) EXPECT_EQ(r.signature_problem, "") << r.method << " " << r.target;
    return got;
  }

  // stand_in_: checks every request's signature for the signing name "quillmarsh".
  LoopbackService stand_in_{"quillmarsh"};
  // Declaration order matters here: the provider is built from stand_in_ and the client from the
  // provider, and destruction runs the other way round. Retries are off because a repeat after a
  // 500 or 429 answer would use up the reply queued for the next call and upset the request
  // counts.
  LoopbackProvider provider_{stand_in_, qev::Config().WithMaxRetries(0)};
  std::shared_ptr<qm::Quillmarsh> client_ = qm::New(provider_);
};

// ---------------------------------------------------------------------------------------------
// Construction.

TEST_F(QuillmarshClient, IsMadeWithTheServiceMetadataAndTheRestJsonSteps) {
  // The factory is passed as a lambda because the helper supplies the provider itself; the
  // fixture's own client_ is not the one examined here.
  testing::loopback::ExpectMadeFor([](LoopbackProvider& p) { return qm::New(p); }, "quillmarsh",
                                   {"quillmarsh", "Quillmarsh", "2017-06-07", "quillmarsh", "", ""});
  // This is a reference, not a copy, so the check of h.Unmarshal after the requests below sees the
  // client's list as it stands then. A copy would hide a request builder that changed the shared
  // list.
  const auto& h = client_->Handlers;
  testing::loopback::ExpectRestJsonSteps(h);

  // A memberless output's request discards the body; the client's own list is untouched.
  const Names discard{"qevsdk.shared.UnmarshalDiscardBody"};
  // The builders return the request and its output without sending anything, so an empty input is
  // enough to look at the handler lists. The request is a temporary, and its names are compared
  // within the same statement.
  EXPECT_EQ(client_->DeleteGroupRequest({}).first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client_->UpdateLoggerDefinitionRequest({}).first->Handlers.Unmarshal.Names(), discard);
  EXPECT_EQ(client_->StopBulkDeploymentRequest({}).first->Handlers.Unmarshal.Names(), discard);
  // This is the contrast case: its request keeps the JSON decoding step, which shows that
  // discarding is chosen per operation and not for the whole client.
  EXPECT_EQ(client_->DisassociateRoleFromGroupRequest({}).first->Handlers.Unmarshal.Names(),
            Names{"qevsdk.restjson.Unmarshal"});
  // Four requests have been built by now, three of them with a replaced Unmarshal list. The
  // client's list must still hold the JSON step, or later operations with real outputs would come
  // back undecoded.
  EXPECT_EQ(h.Unmarshal.Names(), Names{"qevsdk.restjson.Unmarshal"});

  // The operation keeps its path as a template, with the labels still in braces. They are filled
  // in per request, as the GetSubscriptionDefinitionVersion case below shows with its "v%201"
  // segment.
  auto [req, out] = client_->GetResourceDefinitionVersionRequest({});
  EXPECT_EQ(req->Operation.Name, "GetResourceDefinitionVersion");
  EXPECT_EQ(req->Operation.HTTPMethod, "GET");
  EXPECT_EQ(req->Operation.HTTPPath,
            "/quillmarsh/definition/resources/{ResourceDefinitionId}/versions/"
            "{ResourceDefinitionVersionId}");
}

// ---------------------------------------------------------------------------------------------
// Calls of each family.

TEST_F(QuillmarshClient, CallsRoundTripSigned) {
  struct Case {
    std::string name;
    // Only the error is returned. A lambda whose decoded answer matters assigns it to a captured
    // local first, and the others take just the second half of the returned pair.
    std::function<errors::Error()> call;
    Reply reply;
    std::string request_line;  // method and target
    // An empty string means that no body was sent, which is different from "{}", the empty JSON
    // object. The rows with "" here also expect an empty content type.
    std::string body;
    std::string content_type;
    std::string client_token = {};  // "X-Prvo-Client-Token", "" when not sent
  };
  // These outputs are captured by reference, so they are declared before the table and must
  // outlive its calls. They stay empty until ExpectRoundTrips runs the lambdas.
  qm::CreateGroupOutput group;
  qm::ListGroupVersionsOutput versions;
  qm::GetSubscriptionDefinitionVersionOutput subscriptions;
  qm::GetDeploymentStatusOutput status;
  qm::GetBulkDeploymentStatusOutput bulk;
  qm::GetConnectivityInfoOutput connectivity;
  const std::string json = "application/json";

  // Row order is also reply order, so a row can be added or moved freely as long as its reply
  // moves with it. A lambda that made two calls would take the next row's reply and shift the
  // rest.
  std::vector<Case> cases = {
      {"CreateGroup: header token, nested version, tags in key order",
       [&] {
         // The token is given with surrounding blanks and must arrive as "tok-1" in the header,
         // and it must not show up in the body. Name is set to the empty string and is still
         // written as "Name":"", because a member counts as present once it is set, whatever its
         // value.
         auto [out, err] = api().CreateGroup(
             qm::CreateGroupInput()
                 .SetPrvoClientToken("  tok-1 ")
                 .SetInitialVersion(qm::GroupVersion().SetCoreDefinitionVersionQrn("qrn:c:1"))
                 .SetName("")
                 .SetTags(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}));
         group = out;
         return err;
       },
       {200, R"({"Id":"g1","Qrn":"qrn:g","LatestVersion":"v1","CreationTimestamp":"2020-01-01",)"
             R"("name":"not matched","Unknown":1})"},
       "POST /quillmarsh/groups",
       R"({"InitialVersion":{"CoreDefinitionVersionQrn":"qrn:c:1"},"Name":"",)"
       R"("tags":{"a":"1","b":"2"}})",
       json,
       "tok-1"},
      {"UpdateGroup: a slash stays in its segment, the empty object, the answer dropped",
       [&] { return api().UpdateGroup(qm::UpdateGroupInput().SetGroupId("g/1")).second; },
       {200, R"({"read and dropped":true})"},
       "PUT /quillmarsh/groups/g%2F1",
       "{}",
       json},
      {"ListGroupVersions: the page size is text, passed on as given",
       [&] {
         // MaxResults comes before NextToken in the expected query although the setters run the
         // other way round, so call order does not decide the query's order. The group id goes
         // into the path and is not repeated in the query.
         auto [out, err] = api().ListGroupVersions(
             qm::ListGroupVersionsInput().SetGroupId("g1").SetNextToken("n2").SetMaxResults("abc"));
         versions = out;
         return err;
       },
       {200, R"({"Versions":[{"Id":"a"},{"Id":"b"},{"Id":"c","Version":"3"}],"NextToken":"n3"})"},
       "GET /quillmarsh/groups/g1/versions?MaxResults=abc&NextToken=n2",
       "",
       ""},
      {"ListGroups: no input, no query, no body",
       [&] { return api().ListGroups().second; },
       {200, "{}"},
       "GET /quillmarsh/groups",
       "",
       ""},
      {"CreateCoreDefinition: the initial version's entries",
       [&] {
         // SetId runs before SetThingQrn and SetSyncShadow comes last, yet the expected JSON has
         // SyncShadow ahead of ThingQrn: the order of the setters does not reach the wire.
         // SyncShadow is false and still written, since false is a set value and not an absent
         // one.
         return api()
             .CreateCoreDefinition(qm::CreateCoreDefinitionInput().SetInitialVersion(
                 qm::CoreDefinitionVersion().SetCores(qev::shape::List<qm::Core>{
                     qm::Core().SetCertificateQrn("qrn:cert").SetId("c1").SetThingQrn("qrn:t")
                         .SetSyncShadow(false)})))
             .second;
       },
       {200, R"({"Id":"cd1"})"},
       "POST /quillmarsh/definition/cores",
       R"({"InitialVersion":{"Cores":[{"CertificateQrn":"qrn:cert","Id":"c1",)"
       R"("SyncShadow":false,"ThingQrn":"qrn:t"}]}})",
       json},
      {"CreateFunctionDefinitionVersion: the default configuration before the functions",
       [&] {
         // The definition id fills the path label and is left out of the body. Uid 0 and Gid -1
         // must both be written: treating zero as "not set" would silently drop the user id 0 from
         // the request.
         return api()
             .CreateFunctionDefinitionVersion(
                 qm::CreateFunctionDefinitionVersionInput()
                     .SetFunctionDefinitionId("fd1")
                     .SetFunctions(qev::shape::List<qm::Function>{
                         qm::Function().SetId("f1").SetFunctionConfiguration(
                             qm::FunctionConfiguration().SetMemorySize(16384).SetPinned(true))})
                     .SetDefaultConfig(qm::FunctionDefaultConfig().SetExecution(
                         qm::FunctionDefaultExecutionConfig().SetIsolationMode("NoContainer")
                             .SetRunAs(qm::FunctionRunAsConfig().SetUid(0).SetGid(-1)))))
             .second;
       },
       {200, R"({"Version":"2"})"},
       "POST /quillmarsh/definition/functions/fd1/versions",
       R"({"DefaultConfig":{"Execution":{"IsolationMode":"NoContainer",)"
       R"("RunAs":{"Gid":-1,"Uid":0}}},)"
       R"("Functions":[{"FunctionConfiguration":{"MemorySize":16384,"Pinned":true},"Id":"f1"}]})",
       json},
      {"GetSubscriptionDefinitionVersion: both labels and the kind's NextToken",
       [&] {
         // The blank in "v 1" becomes %20 within its path segment. Both ids go to the path and
         // only NextToken reaches the query.
         auto [out, err] = api().GetSubscriptionDefinitionVersion(
             qm::GetSubscriptionDefinitionVersionInput()
                 .SetSubscriptionDefinitionId("s1")
                 .SetSubscriptionDefinitionVersionId("v 1")
                 .SetNextToken("n"));
         subscriptions = out;
         return err;
       },
       {200, R"({"Definition":{"Subscriptions":[{"Id":"i","Source":"cloud","Subject":"t/#",)"
             R"("Target":"qrn:f"}]},"NextToken":"more","Version":"1"})"},
       "GET /quillmarsh/definition/subscriptions/s1/versions/v%201?NextToken=n",
       "",
       ""},
      {"UpdateResourceDefinition: the name in the body, the answer dropped",
       [&] {
         // The id travels in the path only, so the body holds just the name. The reply carries a
         // Name as well, to show that a non-empty answer to a discarding operation causes no
         // error.
         return api()
             .UpdateResourceDefinition(
                 qm::UpdateResourceDefinitionInput().SetName("r").SetResourceDefinitionId("rd1"))
             .second;
       },
       {200, R"({"Name":"ignored"})"},
       "PUT /quillmarsh/definition/resources/rd1",
       R"({"Name":"r"})",
       json},
      {"DeleteDeviceDefinition: no body",
       [&] {
         return api()
             .DeleteDeviceDefinition(qm::DeleteDeviceDefinitionInput().SetDeviceDefinitionId("d1"))
             .second;
       },
       {200, ""},
       "DELETE /quillmarsh/definition/devices/d1",
       "",
       ""},
      {"CreateDeployment",
       [&] {
         // The three destinations of an input's members meet in one call: the group id goes to the
         // path, the token to the header, and the type and version id to the body.
         return api()
             .CreateDeployment(qm::CreateDeploymentInput()
                                   .SetGroupId("g1")
                                   .SetDeploymentType("NewDeployment")
                                   .SetGroupVersionId("v1")
                                   .SetPrvoClientToken("t2"))
             .second;
       },
       {200, R"({"DeploymentId":"dep1","DeploymentQrn":"qrn:d"})"},
       "POST /quillmarsh/groups/g1/deployments",
       R"({"DeploymentType":"NewDeployment","GroupVersionId":"v1"})",
       json,
       "t2"},
      {"ResetDeployments: the dollar segment as written, an absent Force left out",
       [&] { return api().ResetDeployments(qm::ResetDeploymentsInput().SetGroupId("g1")).second; },
       {200, "{}"},
       "POST /quillmarsh/groups/g1/deployments/$reset",
       "{}",
       json},
      {"GetDeploymentStatus: the error details of the answer",
       [&] {
         // The second detail has no message, so the later checks can tell an absent text from an
         // empty one. UpdatedAt is deliberately no date: it has to come through as plain text, and
         // a client that parsed it would fail here.
         auto [out, err] = api().GetDeploymentStatus(
             qm::GetDeploymentStatusInput().SetGroupId("g1").SetDeploymentId("dep1"));
         status = out;
         return err;
       },
       {200, R"({"DeploymentStatus":"Failure","ErrorDetails":[{"DetailedErrorCode":"E1",)"
             R"("DetailedErrorMessage":"m1"},{"DetailedErrorCode":"E2"}],"UpdatedAt":"yesterday"})"},
       "GET /quillmarsh/groups/g1/deployments/dep1/status",
       "",
       ""},
      {"StartBulkDeployment",
       [&] {
         // No client token is set in this row, so the loop after the calls expects the header to
         // be missing altogether. The map is written under the lower-case key "tags", unlike its
         // neighbours in the body.
         return api()
             .StartBulkDeployment(qm::StartBulkDeploymentInput()
                                      .SetExecutionRoleQrn("qrn:role")
                                      .SetInputFileUri("z5://b/k")
                                      .SetTags(std::map<std::string, std::string>{{"k", "v"}}))
             .second;
       },
       {200, R"({"BulkDeploymentId":"b1"})"},
       "POST /quillmarsh/bulk/deployments",
       R"({"ExecutionRoleQrn":"qrn:role","InputFileUri":"z5://b/k","tags":{"k":"v"}})",
       json},
      {"StopBulkDeployment: a PUT without a body",
       [&] {
         // Compare UpdateGroup above, which is also a PUT but sends "{}" with a JSON content type.
         // This one must send neither, so the method alone does not decide whether there is a
         // body.
         return api().StopBulkDeployment(qm::StopBulkDeploymentInput().SetBulkDeploymentId("b1"))
             .second;
       },
       {200, R"({"anything":1})"},
       "PUT /quillmarsh/bulk/deployments/b1/$stop",
       "",
       ""},
      {"GetBulkDeploymentStatus: an absent counter stays absent",
       [&] {
         // RecordsProcessed is 2^53 + 1, the first whole number a double cannot hold. Decoding
         // through a double would give 9007199254740992, so the exact comparison below shows that
         // the number stays an integer throughout.
         auto [out, err] = api().GetBulkDeploymentStatus(
             qm::GetBulkDeploymentStatusInput().SetBulkDeploymentId("b1"));
         bulk = out;
         return err;
       },
       {200, R"({"BulkDeploymentMetrics":{"InvalidInputRecords":0,"RecordsProcessed":9007199254740993},)"
             R"("BulkDeploymentStatus":"Running","tags":{"k":"v"}})"},
       "GET /quillmarsh/bulk/deployments/b1/status",
       "",
       ""},
      {"ListBulkDeploymentDetailedReports",
       [&] {
         return api()
             .ListBulkDeploymentDetailedReports(qm::ListBulkDeploymentDetailedReportsInput()
                                                    .SetBulkDeploymentId("b1")
                                                    .SetMaxResults("10"))
             .second;
       },
       {200, R"({"Deployments":[{"DeploymentId":"d","GroupQrn":"qrn:g"}]})"},
       "GET /quillmarsh/bulk/deployments/b1/detailed-reports?MaxResults=10",
       "",
       ""},
      {"UntagResource: the QRN as one segment, one pair per key",
       [&] {
         // The colons become %3A and the slash %2F, so the QRN cannot split into further path
         // segments. The two keys repeat the parameter name instead of being joined into one
         // value, and the 204 answer has no body to decode.
         return api()
             .UntagResource(
                 qm::UntagResourceInput().SetResourceQrn("qrn:qev:g/1").SetTagKeys({"k1", "k2"}))
             .second;
       },
       {204, ""},
       "DELETE /tags/qrn%3Aqev%3Ag%2F1?tagKeys=k1&tagKeys=k2",
       "",
       ""},
      {"GetConnectivityInfo: the lower-case message key",
       [&] {
         // The reply spells the key "message", and the value must land in the Message member. Keys
         // are matched exactly, so the wire name has to be recorded separately from the member
         // name.
         auto [out, err] =
             api().GetConnectivityInfo(qm::GetConnectivityInfoInput().SetThingName("core-1"));
         connectivity = out;
         return err;
       },
       {200, R"({"ConnectivityInfo":[{"HostAddress":"10.0.0.1","PortNumber":8883}],)"
             R"("message":"ok"})"},
       "GET /quillmarsh/things/core-1/connectivityInfo",
       "",
       ""},
  };

  // Every reply is queued first; the calls then run in order, each one answered by its own.
  const auto sent = testing::loopback::ExpectRoundTrips(stand_in_, cases);
  // The loop stops at the shorter of the two lists, so a round trip that recorded too few requests
  // gives failed expectations and not a read past the end.
  for (size_t i = 0; i < cases.size() && i < sent.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Both checks are needed: the value check alone would also pass for a header that was sent
    // empty, because a row without a token expects "" there.
    EXPECT_EQ(sent[i].HasHeader("X-Prvo-Client-Token"), !cases[i].client_token.empty());
    EXPECT_EQ(sent[i].Header("X-Prvo-Client-Token"), cases[i].client_token);
  }

  EXPECT_EQ(group.Id, "g1");
  EXPECT_EQ(group.Qrn, "qrn:g");
  EXPECT_EQ(group.CreationTimestamp, "2020-01-01");  // text, as the service wrote it
  EXPECT_FALSE(group.Name);                           // keys are matched exactly
  // The fatal assertions come before each dereference or index, because reading an absent list or
  // a missing element would be undefined behaviour and could end the whole test program.
  ASSERT_TRUE(versions.Versions);
  ASSERT_EQ(versions.Versions->size(), 3u);
  EXPECT_EQ((*versions.Versions)[2].Version, "3");
  EXPECT_EQ(versions.NextToken, "n3");
  // Both levels are optional, so the definition is tested before its list, and the short-circuit
  // keeps the second test from reaching through an absent definition.
  ASSERT_TRUE(subscriptions.Definition && subscriptions.Definition->Subscriptions);
  ASSERT_EQ(subscriptions.Definition->Subscriptions->size(), 1u);
  EXPECT_EQ((*subscriptions.Definition->Subscriptions)[0].Subject, "t/#");
  EXPECT_EQ(subscriptions.NextToken, "more");
  ASSERT_TRUE(status.ErrorDetails);
  ASSERT_EQ(status.ErrorDetails->size(), 2u);
  EXPECT_EQ((*status.ErrorDetails)[0].DetailedErrorMessage, "m1");
  EXPECT_FALSE((*status.ErrorDetails)[1].DetailedErrorMessage);
  EXPECT_EQ(status.UpdatedAt, "yesterday");
  ASSERT_TRUE(bulk.BulkDeploymentMetrics);
  // The reply has an explicit 0 for this counter and nothing for RetryAttempts. The one must
  // compare equal to 0 and the other must stay unset; a decoder that filled in zeros would make
  // them look alike.
  EXPECT_EQ(bulk.BulkDeploymentMetrics->InvalidInputRecords, 0);
  EXPECT_EQ(bulk.BulkDeploymentMetrics->RecordsProcessed, 9007199254740993);
  EXPECT_FALSE(bulk.BulkDeploymentMetrics->RetryAttempts);
  EXPECT_EQ(bulk.Tags, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(connectivity.Message, "ok");
  ASSERT_TRUE(connectivity.ConnectivityInfo);
  EXPECT_EQ((*connectivity.ConnectivityInfo)[0].PortNumber, 8883);
}

// No reply is queued, because the input check has to end the call before anything goes out. The
// error is returned in the same pair as a service failure would be, so callers need only one kind
// of handling.
TEST_F(QuillmarshClient, AnInvalidInputIsNotSent) {
  // Required means set, not non-empty: the first round trip sends Name as "" and succeeds, while
  // here, with the default input, Name was never set and is reported.
  auto [out, err] = api().CreateGroup();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- missing required field, CreateGroupInput.Name.\n");
  // One of the two labels is given, so just the other one is reported. An unfilled label caught
  // here cannot end up as a hole in the request path.
  auto [out2, err2] = api().GetGroupVersion(qm::GetGroupVersionInput().SetGroupId("g"));
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2.Text(),
            "InvalidParameter: 1 validation error(s) found.\n"
            "- missing required field, GetGroupVersionInput.GroupVersionId.\n");
  EXPECT_TRUE(stand_in_.received().empty());
}

// ---------------------------------------------------------------------------------------------
// Service errors.

TEST_F(QuillmarshClient, BothErrorsDecodeIntoTheirRecords) {
  // The code from the header, with a namespace and a suffix trimmed; the message key in
  // either case fills Message_.
  stand_in_.Push(ErrorReply(400, "qm.v1#BadRequestException:http://internal", R"({"message":"bad"})"));
  // Here the code comes from the body's "__type" and the message from a capitalised "Message",
  // while the reply before it has the code in the header and a lower-case key. The nested
  // ErrorDetails list must be decoded into the error record too.
  stand_in_.Push(Reply{.status = 500,
                       .body = R"({"__type":"InternalServerErrorException","Message":"boom",)"
                               R"("ErrorDetails":[{"DetailedErrorCode":"E1"},)"
                               R"({"DetailedErrorCode":"E2","DetailedErrorMessage":"m2"}]})",
                       .headers = {}});
  // A discarding operation still decodes its errors.
  stand_in_.Push(ErrorReply(400, "BadRequestException"));

  // The three calls below must keep the order in which the replies were pushed, as each takes the
  // next one. The request ids follow the same count: this call gets rid-1 and the last one rid-3.
  errors::Error bad = api().GetGroup(qm::GetGroupInput().SetGroupId("g1")).second;
  // As gives a null pointer when the error is of another type, so the assertion prints the error's
  // text to show what arrived instead. The error is held in a named variable for as long as the
  // pointer got from it is used.
  auto* b = bad.As<qm::BadRequestException>();
  ASSERT_NE(b, nullptr) << bad.Text();
  EXPECT_EQ(b->Code(), "BadRequestException");
  EXPECT_EQ(b->Message(), "bad");
  EXPECT_EQ(b->StatusCode(), 400);
  EXPECT_EQ(b->RequestID(), "rid-1");
  EXPECT_FALSE(b->OrigErr());
  // The text is the code, a colon and the message, followed by the printed record, in which the
  // response metadata comes ahead of the error's own members.
  EXPECT_EQ(bad.Text(),
            "BadRequestException: bad\n{\n  RespMetadata: {\n    StatusCode: 400,\n"
            "    RequestID: \"rid-1\"\n  },\n  Message_: \"bad\"\n}");

  // A different operation is used here, since both error types are found by their code and do not
  // depend on which call failed.
  errors::Error internal = api().ListGroups().second;
  auto* x = internal.As<qm::InternalServerErrorException>();
  ASSERT_NE(x, nullptr) << internal.Text();
  EXPECT_EQ(x->Message(), "boom");
  EXPECT_EQ(x->StatusCode(), 500);
  ASSERT_TRUE(x->ErrorDetails);
  ASSERT_EQ(x->ErrorDetails->size(), 2u);
  EXPECT_EQ((*x->ErrorDetails)[0].DetailedErrorCode, "E1");
  EXPECT_EQ((*x->ErrorDetails)[1].DetailedErrorMessage, "m2");

  errors::Error dropped =
      api().DeleteResourceDefinition(qm::DeleteResourceDefinitionInput().SetResourceDefinitionId("r"))
          .second;
  auto* d = dropped.As<qm::BadRequestException>();
  ASSERT_NE(d, nullptr) << dropped.Text();
  // A reply without a message reads as the empty string through Message(), while the printed
  // record leaves Message_ out entirely. The blank after the colon in the text remains even though
  // nothing follows it.
  EXPECT_EQ(d->Message(), "");
  EXPECT_EQ(dropped.Text(),
            "BadRequestException: \n{\n  RespMetadata: {\n    StatusCode: 400,\n"
            "    RequestID: \"rid-3\"\n  }\n}");
  // The size ties the code table to the two types tested above. Adding an error type to the table
  // makes this line fail, as a reminder to cover its decoding here as well.
  EXPECT_EQ(qm::kExceptionFromCode.size(), 2u);
  // Three calls must have led to exactly three signed requests, which also shows that the 500
  // answer was not tried again. The returned list is not needed.
  Only(3);
}

// This code is not one of the two error types, so no typed record is made. The caller still gets
// the code, message, status and request id, but through the general RequestFailure type.
TEST_F(QuillmarshClient, OtherCodesStayGenericFailures) {
  stand_in_.Push(ErrorReply(429, "ThrottlingException", R"({"message":"slow down"})"));
  errors::Error err = api().ListGroups().second;
  // The null check is made on the common service exception type and not on the two concrete ones,
  // so it would also catch a wrongly chosen typed error of either kind.
  EXPECT_EQ(err.As<protocol::ServiceException>(), nullptr);
  auto* f = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(f, nullptr) << err.Text();
  EXPECT_EQ(f->Code(), "ThrottlingException");
  EXPECT_EQ(f->StatusCode(), 429);
  // The layout differs from that of the typed errors: the status and request id follow on a tabbed
  // line of their own, and no record is printed.
  EXPECT_EQ(err.Text(), "ThrottlingException: slow down\n\tstatus code: 429, request id: rid-1");
}

// ---------------------------------------------------------------------------------------------
// Input checks: own members first, then nested records, each problem under its path.

TEST(QuillmarshValidate, ReportsEveryProblemOfNestedInputsInOrder) {
  struct Case {
    std::string name;
    errors::Error err;
    std::string want;  // "" when valid
  };
  // This has the three required members of a core, so it adds no problem of its own. Rows copy it
  // and clear one member to get exactly one expected line.
  const qm::Core complete = qm::Core().SetCertificateQrn("c").SetId("i").SetThingQrn("t");
  // Left wholly unset, this yields two problems, GroupOwner and then GroupPermission. The Z5 model
  // in the resource row sets GroupOwner to "" instead and therefore reports only the permission.
  const qm::ResourceDownloadOwnerSetting no_owner;
  // The three entries separate empty from missing: the first has ResourceId "" and passes, the
  // other two never set it. The function row therefore reports indexes 1 and 2 and skips 0, which
  // also shows that the index is the position in the list and not a count of failures.
  const qev::shape::List<qm::ResourceAccessPolicy> policies{
      qm::ResourceAccessPolicy().SetResourceId(""), qm::ResourceAccessPolicy().SetPermission("rw"),
      qm::ResourceAccessPolicy()};
  // The function has no Id of its own and hides the policies three records down, so its row can
  // check both the order and the full dotted path.
  const qev::shape::List<qm::Function> functions{qm::Function().SetFunctionConfiguration(
      qm::FunctionConfiguration().SetEnvironment(
          qm::FunctionConfigurationEnvironment().SetResourceAccessPolicies(policies)))};
  // The count in each heading must match the lines under it. In the resource row the first entry
  // gives 3 problems, the Z5 model 1 and the Quorlith model 2, making 6, while the empty
  // GroupOwnerSetting adds none. Z5 is reported before Quorlith although it is set later. An empty
  // path label is reported as below the minimum size of 1, not as missing; other required texts
  // may be empty.
  const Case cases[] = {
      {"CreateCoreDefinitionInput: a third entry without its Id",
       qm::CreateCoreDefinitionInput()
           .SetInitialVersion(qm::CoreDefinitionVersion().SetCores(qev::shape::List<qm::Core>{
               complete, complete, qm::Core(complete).SetId(std::nullopt)}))
           .Validate(),
       "InvalidParameter: 1 validation error(s) found.\n"
       "- missing required field, CreateCoreDefinitionInput.InitialVersion.Cores[2].Id.\n"},
      {"CreateCoreDefinitionVersionInput: the label before the entries",
       qm::CreateCoreDefinitionVersionInput()
           .SetCores(qev::shape::List<qm::Core>{complete, qm::Core()})
           .Validate(),
       "InvalidParameter: 4 validation error(s) found.\n"
       "- missing required field, CreateCoreDefinitionVersionInput.CoreDefinitionId.\n"
       "- missing required field, CreateCoreDefinitionVersionInput.Cores[1].CertificateQrn.\n"
       "- missing required field, CreateCoreDefinitionVersionInput.Cores[1].Id.\n"
       "- missing required field, CreateCoreDefinitionVersionInput.Cores[1].ThingQrn.\n"},
      {"CreateFunctionDefinitionVersionInput: a function's Id before its policies",
       qm::CreateFunctionDefinitionVersionInput()
           .SetFunctionDefinitionId("")
           .SetFunctions(functions)
           .SetDefaultConfig(qm::FunctionDefaultConfig())
           .Validate(),
       "InvalidParameter: 4 validation error(s) found.\n"
       "- minimum field size of 1, CreateFunctionDefinitionVersionInput.FunctionDefinitionId.\n"
       "- missing required field, CreateFunctionDefinitionVersionInput.Functions[0].Id.\n"
       "- missing required field, CreateFunctionDefinitionVersionInput.Functions[0]."
       "FunctionConfiguration.Environment.ResourceAccessPolicies[1].ResourceId.\n"
       "- missing required field, CreateFunctionDefinitionVersionInput.Functions[0]."
       "FunctionConfiguration.Environment.ResourceAccessPolicies[2].ResourceId.\n"},
      {"CreateResourceDefinitionInput: both model kinds of the second resource",
       qm::CreateResourceDefinitionInput()
           .SetInitialVersion(qm::ResourceDefinitionVersion().SetResources(
               qev::shape::List<qm::Resource>{
                   qm::Resource(),
                   qm::Resource().SetId("r").SetName("n").SetResourceDataContainer(
                       qm::ResourceDataContainer()
                           .SetLocalDeviceResourceData(qm::LocalDeviceResourceData().SetGroupOwnerSetting(
                               qm::GroupOwnerSetting()))
                           .SetQuorlithMachineLearningModelResourceData(
                               qm::QuorlithMachineLearningModelResourceData().SetOwnerSetting(
                                   no_owner))
                           .SetZ5MachineLearningModelResourceData(
                               qm::Z5MachineLearningModelResourceData().SetOwnerSetting(
                                   qm::ResourceDownloadOwnerSetting().SetGroupOwner(""))))}))
           .Validate(),
       "InvalidParameter: 6 validation error(s) found.\n"
       "- missing required field, CreateResourceDefinitionInput.InitialVersion.Resources[0].Id.\n"
       "- missing required field, CreateResourceDefinitionInput.InitialVersion.Resources[0].Name.\n"
       "- missing required field, CreateResourceDefinitionInput.InitialVersion.Resources[0]."
       "ResourceDataContainer.\n"
       "- missing required field, CreateResourceDefinitionInput.InitialVersion.Resources[1]."
       "ResourceDataContainer.Z5MachineLearningModelResourceData.OwnerSetting.GroupPermission.\n"
       "- missing required field, CreateResourceDefinitionInput.InitialVersion.Resources[1]."
       "ResourceDataContainer.QuorlithMachineLearningModelResourceData.OwnerSetting.GroupOwner.\n"
       "- missing required field, CreateResourceDefinitionInput.InitialVersion.Resources[1]."
       "ResourceDataContainer.QuorlithMachineLearningModelResourceData.OwnerSetting."
       "GroupPermission.\n"},
      {"UpdateThingRuntimeConfigurationInput: the nested check after the label",
       qm::UpdateThingRuntimeConfigurationInput()
           .SetTelemetryConfiguration(qm::TelemetryConfigurationUpdate())
           .Validate(),
       "InvalidParameter: 2 validation error(s) found.\n"
       "- missing required field, UpdateThingRuntimeConfigurationInput.ThingName.\n"
       "- missing required field, "
       "UpdateThingRuntimeConfigurationInput.TelemetryConfiguration.Telemetry.\n"},
      {"CreateSoftwareUpdateJobInput: five required members in order",
       qm::CreateSoftwareUpdateJobInput().SetUpdateAgentLogLevel("WARN").Validate(),
       "InvalidParameter: 5 validation error(s) found.\n"
       "- missing required field, CreateSoftwareUpdateJobInput.Z5UrlSignerRole.\n"
       "- missing required field, CreateSoftwareUpdateJobInput.SoftwareToUpdate.\n"
       "- missing required field, CreateSoftwareUpdateJobInput.UpdateTargets.\n"
       "- missing required field, CreateSoftwareUpdateJobInput.UpdateTargetsArchitecture.\n"
       "- missing required field, CreateSoftwareUpdateJobInput.UpdateTargetsOperatingSystem.\n"},
      {"UntagResourceInput: an empty label, a present empty key list",
       qm::UntagResourceInput().SetResourceQrn("").SetTagKeys(std::vector<std::string>{}).Validate(),
       "InvalidParameter: 1 validation error(s) found.\n"
       "- minimum field size of 1, UntagResourceInput.ResourceQrn.\n"},
      {"ListResourceDefinitionVersionsInput: the label declared last",
       qm::ListResourceDefinitionVersionsInput().SetMaxResults("x").SetNextToken("").Validate(),
       "InvalidParameter: 1 validation error(s) found.\n"
       "- missing required field, ListResourceDefinitionVersionsInput.ResourceDefinitionId.\n"},
      {"CreateDeploymentInput: the type before the label",
       qm::CreateDeploymentInput().SetGroupId("").Validate(),
       "InvalidParameter: 2 validation error(s) found.\n"
       "- missing required field, CreateDeploymentInput.DeploymentType.\n"
       "- minimum field size of 1, CreateDeploymentInput.GroupId.\n"},
      {"Empty required texts pass",
       qm::StartBulkDeploymentInput().SetExecutionRoleQrn("").SetInputFileUri("").Validate(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error is tested before its text is read, so a valid input compares as the empty string
    // and the "" in the last row means that no error was returned.
    EXPECT_EQ(c.err ? c.err.Text() : "", c.want);
  }
}

// Printing must follow each record's own member order and not the order of the setter calls. The
// first record sets its id before its name and still prints Name first, whereas the core record
// prints its id first.
TEST(QuillmarshRecords, KeepTheirKindsMemberOrder) {
  EXPECT_EQ(qm::UpdateSubscriptionDefinitionInput().SetSubscriptionDefinitionId("s").SetName("n")
                .String(),
            "{\n  Name: \"n\",\n  SubscriptionDefinitionId: \"s\"\n}");
  EXPECT_EQ(qm::UpdateCoreDefinitionInput().SetCoreDefinitionId("c").SetName("n").String(),
            "{\n  CoreDefinitionId: \"c\",\n  Name: \"n\"\n}");
  // The other label, SubscriptionDefinitionId, is not set and must not be printed at all, not even
  // as an empty value.
  EXPECT_EQ(qm::GetSubscriptionDefinitionVersionInput()
                .SetSubscriptionDefinitionVersionId("v")
                .SetNextToken("t")
                .String(),
            "{\n  NextToken: \"t\",\n  SubscriptionDefinitionVersionId: \"v\"\n}");
  // Tags is set first and printed last, and this record's order is not alphabetical, since Qrn
  // comes before Name. A map that is set but empty still prints its braces around a blank line, so
  // it can be told from an unset one.
  EXPECT_EQ(qm::DefinitionInformation().SetTags(std::map<std::string, std::string>{}).SetQrn("q")
                .SetName("n").String(),
            "{\n  Qrn: \"q\",\n  Name: \"n\",\n  Tags: {\n\n  }\n}");
  // A record without members prints in the same form as an empty map, braces around a blank line,
  // and not as an empty string.
  EXPECT_EQ(qm::DeleteGroupOutput().String(), "{\n\n}");
}

}  // namespace

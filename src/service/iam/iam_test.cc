// The identity and access management client against the loopback HTTPS stand-in: its
// construction, the operations the suite calls (the Query form byte for byte, a valid
// signature, the decoded output), a page walk ended by the truncation flag, an output shared by
// two operations, the error document, the checks of CreateRoleInput and the four waiters.
#include "service/iam/api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fakes/sdk_errors.h"
#include "fakes/sdk_logger.h"
#include "loopback/loopback.h"
#include "qev/client/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/invalid_params.h"
#include "qev/request/waiter.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using Texts = std::vector<std::string>;

// Requests and canned replies both use this name, but the expected forms below spell it out as a
// literal, so changing it means changing those bodies too.
constexpr char kRole[] = "xrb-token-exchange";
constexpr char kRoleQrn[] = "qrn:qev:iam::123456789012:role/xrb-token-exchange";
constexpr char kPolicyQrn[] = "qrn:qev:iam::123456789012:policy/xrb-access";
// kPolicyQrnForm: kPolicyQrn as the form body writes it.
constexpr char kPolicyQrnForm[] = "qrn%3Aqev%3Aiam%3A%3A123456789012%3Apolicy%2Fxrb-access";
constexpr char kTrust[] = R"({"Version":"2012-10-17","Statement":[]})";
// kTrust as the form body writes it, so the two must change together. Braces, quotes, colons,
// commas and brackets are escaped, while letters, digits, dots and hyphens stay: the leading {"
// becomes %7B%22.
constexpr char kTrustForm[] = "%7B%22Version%22%3A%222012-10-17%22%2C%22Statement%22%3A%5B%5D%7D";

// Result: the service's answer to `op` whose result element holds `inner`.
Reply Result(const std::string& op, const std::string& inner) {
  // For op GetRole this gives a GetRoleResponse element around a GetRoleResult element around
  // `inner`. The status is left at Reply's default, and an empty `inner` still leaves an empty
  // result element, which is what the operations without output members get.
  return {.body = "<" + op + "Response xmlns=\"https://iam.example.test/doc/2010-05-08/\"><" + op +
                  "Result>" + inner + "</" + op + "Result><ResponseMetadata><RequestId>req-ok"
                  "</RequestId></ResponseMetadata></" + op + "Response>",
          .content_type = "text/xml"};
}

// Failure: the service's error document.
Reply Failure(int status, const std::string& code, const std::string& message) {
  // The request id is fixed at req-err, so a test can tell an id read from the document from one
  // read from a header.
  return {.status = status, .body = testing_fakes::QueryErrorDocument(code, message, "req-err"),
          .content_type = "text/xml"};
}

// The Role element that CreateRole and GetRole both answer with; ExpectRole holds the values it
// must decode to, so the two change together. It is built at start-up from constexpr arrays, which
// are initialised before any dynamic initialisation runs.
const std::string kRoleXml =
    std::string("<Role><Path>/</Path><RoleName>") + kRole + "</RoleName><RoleId>AROAEXAMPLEID0001"
    "</RoleId><Qrn>" + kRoleQrn + "</Qrn><CreateDate>2024-03-05T07:08:09Z</CreateDate>"
    "<MaxSessionDuration>3600</MaxSessionDuration><Tags><member><Key>stage</Key><Value>qa</Value>"
    "</member></Tags><RoleLastUsed><Region>us-test-1</Region></RoleLastUsed></Role>";

// Checks a role decoded from kRoleXml. A failed ASSERT leaves only this function, not the test:
// the calling lambda goes on to return its error, which the case loop then reports as well. Each
// optional is asserted before it is dereferenced.
void ExpectRole(const std::optional<iam::Role>& role) {
  ASSERT_TRUE(role);
  EXPECT_EQ(role->Qrn, kRoleQrn);
  EXPECT_EQ(role->RoleName, kRole);
  EXPECT_EQ(role->RoleId, "AROAEXAMPLEID0001");
  ASSERT_TRUE(role->CreateDate);
  // CreateDate read as UTC: the time of day 07:08:09 accounts for 7*3600 + 8*60 + 9 = 25689 of
  // these seconds, so an offset from a local time zone would show here.
  EXPECT_EQ(role->CreateDate->UnixSeconds(), 1709622489);
  EXPECT_EQ(role->MaxSessionDuration, 3600);
  ASSERT_TRUE(role->Tags);
  ASSERT_EQ(role->Tags->size(), 1u);
  EXPECT_EQ((*role->Tags)[0].Key, "stage");
  EXPECT_EQ((*role->Tags)[0].Value, "qa");
  ASSERT_TRUE(role->RoleLastUsed);
  EXPECT_EQ(role->RoleLastUsed->Region, "us-test-1");
}

// Each test gets its own service, provider and client, so the list of received requests starts
// empty. The order of the members matters: the provider is built on the service and the client on
// the provider, and they are destroyed in reverse.
class IAMClient : public ::testing::Test {
 protected:
  lb::LoopbackService svc_{"iam"};  // checks every request's signature for "iam"
  lb::LoopbackProvider provider_{svc_};
  std::shared_ptr<iam::IAM> client_ = iam::New(provider_);
};

// Looks at what construction leaves behind and sends nothing. The Sign and Build lists are checked
// only for their last handler, the unmarshal lists in full, so an extra handler in one of the
// latter fails the test.
TEST_F(IAMClient, IsMadeForTheIamKeyWithTheQuerySteps) {
  EXPECT_EQ(provider_.asked_for, Texts{"iam"});
  EXPECT_EQ(client_->ClientInfo.ServiceName, "iam");
  EXPECT_EQ(client_->ClientInfo.ServiceID, "IAM");
  EXPECT_EQ(client_->ClientInfo.APIVersion, "2010-05-08");
  EXPECT_EQ(client_->ClientInfo.SigningName, "iam");  // derived: the service's own
  EXPECT_EQ(client_->ClientInfo.JSONVersion, "");
  EXPECT_EQ(client_->ClientInfo.TargetPrefix, "");
  EXPECT_EQ(client_->Handlers.Sign.Names().back(), "v4.SignRequestHandler");
  EXPECT_EQ(client_->Handlers.Build.Names().back(), "qevsdk.query.Build");
  EXPECT_EQ(client_->Handlers.Unmarshal.Names(), Texts{"qevsdk.query.Unmarshal"});
  EXPECT_EQ(client_->Handlers.UnmarshalMeta.Names(), Texts{"qevsdk.query.UnmarshalMeta"});
  EXPECT_EQ(client_->Handlers.UnmarshalError.Names(), Texts{"qevsdk.query.UnmarshalError"});

  // An operation whose output has no members swaps its Unmarshal step for one that discards the
  // body. Building the request with an empty input is enough to see that, as the request is never
  // sent.
  auto [discard, none] = client_->AddRoleToInstanceProfileRequest({});
  EXPECT_EQ(discard->Handlers.Unmarshal.Names(), Texts{"qevsdk.shared.UnmarshalDiscardBody"});
  // Made after the discarding request from the same client, this one still has the query decoder,
  // so the swap belongs to the single request and does not leak into the client's own list.
  EXPECT_EQ(client_->CreateRoleRequest({}).first->Handlers.Unmarshal.Names(),
            Texts{"qevsdk.query.Unmarshal"});
  EXPECT_EQ(discard->Operation.HTTPMethod, "POST");
  EXPECT_EQ(discard->Operation.HTTPPath, "/");

  // A signing name given by the provider wins over the one derived from the service name.
  lb::LoopbackProvider named(svc_, {}, "iam-test");
  EXPECT_EQ(iam::New(named)->ClientInfo.SigningName, "iam-test");
}

// Runs every case in turn through one client and one service. The form is compared as a whole
// string, so the order of the parameters and their escaping count as much as their values.
TEST_F(IAMClient, TheSuitesOperationsSendTheirFormsAndDecodeTheirOutputs) {
  struct Case {
    const char* name;
    Reply reply;
    std::string body;  // the form the request carries
    std::function<errors::Error(const iam::IAM&)> call;  // calls and checks the output
  };
  // Only the members of a policy, without an enclosing element, so that CreatePolicy can wrap them
  // in Policy and ListPolicies in a list member.
  const std::string policy =
      std::string("<PolicyName>xrb-access</PolicyName><PolicyId>ANPAEXAMPLEID0001</PolicyId>"
                  "<Qrn>") + kPolicyQrn + "</Qrn><DefaultVersionId>v1</DefaultVersionId>"
      "<AttachmentCount>0</AttachmentCount><IsAttachable>true</IsAttachable>";
  // AttachRolePolicy and DetachRolePolicy: the same two members, an output without members.
  const auto role_policy = [](const char* op, std::function<errors::Error(const iam::IAM&)> call) {
    // Case keeps `op` as a bare pointer, so callers must pass something that outlives the table;
    // both calls below pass string literals.
    return Case{op, Result(op, ""),
                std::string("Action=") + op + "&PolicyQrn=" + kPolicyQrnForm +
                    "&RoleName=xrb-token-exchange&Version=2010-05-08",
                std::move(call)};
  };
  const std::vector<Case> cases = {
      {"CreateRole", Result("CreateRole", kRoleXml),
       std::string("Action=CreateRole&AssumeRolePolicyDocument=") + kTrustForm +
           "&Description=token+exchange+role&RoleName=xrb-token-exchange"
           "&Tags.member.1.Key=stage&Tags.member.1.Value=qa&Version=2010-05-08",
       [](const iam::IAM& c) {
         // The setters run in another order than the form shows: RoleName is set first, yet
         // AssumeRolePolicyDocument is written first, because the parameters are ordered by key.
         // The expected form also shows spaces written as plus signs and list elements numbered
         // from 1, as in Tags.member.1.Key.
         auto [out, err] = c.CreateRole(iam::CreateRoleInput()
                                            .SetRoleName(kRole)
                                            .SetAssumeRolePolicyDocument(kTrust)
                                            .SetDescription("token exchange role")
                                            .SetTags({iam::Tag().SetKey("stage").SetValue("qa")}));
         ExpectRole(out.Role);
         return err;
       }},
      {"GetRole", Result("GetRole", kRoleXml),
       "Action=GetRole&RoleName=xrb-token-exchange&Version=2010-05-08",
       [](const iam::IAM& c) {
         auto [out, err] = c.GetRole(iam::GetRoleInput().SetRoleName(kRole));
         ExpectRole(out.Role);
         return err;
       }},
      {"CreatePolicy", Result("CreatePolicy", "<Policy>" + policy + "</Policy>"),
       "Action=CreatePolicy&PolicyDocument=%7B%22Statement%22%3A%5B%5D%7D&PolicyName=xrb-access"
       "&Version=2010-05-08",
       [](const iam::IAM& c) {
         auto [out, err] = c.CreatePolicy(iam::CreatePolicyInput()
                                              .SetPolicyName("xrb-access")
                                              .SetPolicyDocument(R"({"Statement":[]})"));
         // A non-fatal check followed by an if, because gtest's ASSERT macros return without a
         // value and cannot be used in a lambda that returns an error. The if keeps a missing
         // policy from being dereferenced.
         EXPECT_TRUE(out.Policy);
         if (out.Policy) {
           EXPECT_EQ(out.Policy->Qrn, kPolicyQrn);
           EXPECT_EQ(out.Policy->DefaultVersionId, "v1");
           EXPECT_EQ(out.Policy->AttachmentCount, 0);
           EXPECT_EQ(out.Policy->IsAttachable, true);
         }
         return err;
       }},
      role_policy("AttachRolePolicy",
                  [](const iam::IAM& c) {
                    // Only the error half of the result is passed on, since this output has no
                    // members to check.
                    return c.AttachRolePolicy(iam::AttachRolePolicyInput()
                                                  .SetPolicyQrn(kPolicyQrn).SetRoleName(kRole))
                        .second;
                  }),
      role_policy("DetachRolePolicy",
                  [](const iam::IAM& c) {
                    return c.DetachRolePolicy(iam::DetachRolePolicyInput()
                                                  .SetPolicyQrn(kPolicyQrn).SetRoleName(kRole))
                        .second;
                  }),
      {"DeletePolicy", Result("DeletePolicy", ""),
       std::string("Action=DeletePolicy&PolicyQrn=") + kPolicyQrnForm + "&Version=2010-05-08",
       [](const iam::IAM& c) {
         return c.DeletePolicy(iam::DeletePolicyInput().SetPolicyQrn(kPolicyQrn)).second;
       }},
      // An output without members: the body is read and dropped, whatever it holds.
      {"DeleteRole", {.body = "<<not a document", .content_type = "text/plain"},
       "Action=DeleteRole&RoleName=xrb-token-exchange&Version=2010-05-08",
       [](const iam::IAM& c) {
         return c.DeleteRole(iam::DeleteRoleInput().SetRoleName(kRole)).second;
       }},
      {"ListPolicies",
       Result("ListPolicies", "<IsTruncated>false</IsTruncated><Policies><member>" + policy +
                                  "</member><member><PolicyName>other</PolicyName></member>"
                                  "</Policies>"),
       "Action=ListPolicies&Version=2010-05-08",
       [](const iam::IAM& c) {
         // With nothing set in the input the form carries just Action and Version; unset members
         // are left out rather than sent empty. The answer has no Marker element, so the output's
         // Marker must stay unset.
         auto [out, err] = c.ListPolicies({});
         EXPECT_EQ(out.IsTruncated, false);
         EXPECT_FALSE(out.Marker);
         EXPECT_TRUE(out.Policies && out.Policies->size() == 2u);
         // Both elements are indexed below, so a list of the wrong length has to skip them after
         // being reported.
         if (out.Policies && out.Policies->size() == 2u) {
           EXPECT_EQ((*out.Policies)[0].PolicyName, "xrb-access");
           EXPECT_EQ((*out.Policies)[0].Qrn, kPolicyQrn);
           EXPECT_EQ((*out.Policies)[1].PolicyName, "other");
         }
         return err;
       }},
      {"ListRolePolicies",
       Result("ListRolePolicies", "<PolicyNames><member>inline-a</member><member>inline-b"
                                  "</member></PolicyNames><IsTruncated>false</IsTruncated>"),
       "Action=ListRolePolicies&RoleName=xrb-token-exchange&Version=2010-05-08",
       [](const iam::IAM& c) {
         auto [out, err] = c.ListRolePolicies(iam::ListRolePoliciesInput().SetRoleName(kRole));
         EXPECT_EQ(out.PolicyNames, (Texts{"inline-a", "inline-b"}));
         return err;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service keeps the requests of all earlier cases, so each case counts from its own
    // starting point.
    const size_t before = svc_.received().size();
    // The reply has to be queued before the call that takes it. One is queued per case, so a case
    // that sent nothing would leave its reply to the next one; the count check below stops the
    // test first.
    svc_.Push(c.reply);
    const errors::Error err = c.call(*client_);
    EXPECT_FALSE(err) << err.Text();
    const auto got = svc_.received();
    // Fatal, because the checks below read the last request and would otherwise look at an earlier
    // case's, or at the back of an empty list. Exactly one more also shows that the call was not
    // repeated.
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().method, "POST");
    EXPECT_EQ(got.back().target, "/");
    EXPECT_EQ(got.back().Header("Content-Type"),
              "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(got.back().body, c.body);
    EXPECT_EQ(got.back().signature_problem, "");
  }
}

// The three answers are queued up front and taken in order by one walk. What ends the walk is
// IsTruncated being false on the third page, although that page still carries the marker m3.
TEST_F(IAMClient, APageWalkFollowsTheMarkerWhileThePageIsTruncated) {
  svc_.Push(Result("ListPolicies", "<IsTruncated>true</IsTruncated><Marker>m1</Marker>"
                                   "<Policies><member><PolicyName>a</PolicyName></member>"
                                   "</Policies>"));
  svc_.Push(Result("ListPolicies", "<IsTruncated>true</IsTruncated><Marker>m2</Marker>"
                                   "<Policies><member><PolicyName>b</PolicyName></member>"
                                   "</Policies>"));
  // The last page: a Marker, but no longer truncated.
  svc_.Push(Result("ListPolicies", "<IsTruncated>false</IsTruncated><Marker>m3</Marker>"
                                   "<Policies><member><PolicyName>c</PolicyName></member>"
                                   "</Policies>"));
  const iam::ListPoliciesInput input = iam::ListPoliciesInput().SetMaxItems(1).SetScope("Local");
  Texts names;
  std::vector<bool> last;
  // The callback gets each page and whether it is the last one, and returns true to ask for more.
  // Names and flags are collected here and compared after the walk, so a missing, repeated or
  // reordered page shows in the two lists.
  const errors::Error err = client_->ListPoliciesPages(
      input, [&](iam::ListPoliciesOutput* page, bool is_last) {
        if (page->Policies) {
          // A policy decoded without a name is recorded as a question mark, so it fails the
          // comparison below instead of going unnoticed.
          for (const auto& p : *page->Policies) names.push_back(p.PolicyName.value_or("?"));
        }
        last.push_back(is_last);
        return true;
      });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(names, (Texts{"a", "b", "c"}));
  // The flag mirrors the truncation of its own page: true, true, false in the answers gives false,
  // false, true here.
  EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
  const auto got = svc_.received();
  // Fatal, since three elements are indexed next. A fourth request, sent with m3, would fail here.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, "Action=ListPolicies&MaxItems=1&Scope=Local&Version=2010-05-08");
  // The marker from the first answer joins the parameters the caller set, which are repeated for
  // every page. It stands between Action and MaxItems because of the ordering by key.
  EXPECT_EQ(got[1].body, "Action=ListPolicies&Marker=m1&MaxItems=1&Scope=Local&Version=2010-05-08");
  EXPECT_EQ(got[2].body, "Action=ListPolicies&Marker=m2&MaxItems=1&Scope=Local&Version=2010-05-08");
  EXPECT_FALSE(input.Marker);  // the caller's input is never changed
}

// Each answer names its result element after its own operation although both decode into one
// output type, so the decoder must look for the element by operation and not by type. The answers
// are queued in the order of the two calls.
TEST_F(IAMClient, TwoOperationsDecodeTheirSharedOutputFromTheirOwnResult) {
  svc_.Push(Result("GetContextKeysForCustomPolicy",
                   "<ContextKeyNames><member>qev:CurrentTime</member></ContextKeyNames>"));
  svc_.Push(Result("GetContextKeysForPrincipalPolicy",
                   "<ContextKeyNames><member>qev:username</member><member>qev:SourceIp</member>"
                   "</ContextKeyNames>"));
  auto [custom, err1] = client_->GetContextKeysForCustomPolicy(
      iam::GetContextKeysForCustomPolicyInput().SetPolicyInputList({"{}"}));
  auto [principal, err2] = client_->GetContextKeysForPrincipalPolicy(
      iam::GetContextKeysForPrincipalPolicyInput().SetPolicySourceQrn(kRoleQrn));
  ASSERT_FALSE(err1) << err1.Text();
  ASSERT_FALSE(err2) << err2.Text();
  // Checked at compile time: the two calls really return the same type, without which this test
  // would prove nothing about sharing.
  static_assert(std::is_same_v<decltype(custom), decltype(principal)>);
  EXPECT_EQ(custom.ContextKeyNames, Texts{"qev:CurrentTime"});
  EXPECT_EQ(principal.ContextKeyNames, (Texts{"qev:username", "qev:SourceIp"}));
}

TEST_F(IAMClient, AnErrorDocumentGivesCodeMessageAndRequestId) {
  // The code and message are padded with spaces and a line break on purpose; the expectations
  // below have none of it, so decoding must trim both ends while keeping the spaces inside the
  // message.
  svc_.Push(Failure(404, " NoSuchEntity ", "\n  The role with name xrb-token-exchange cannot be "
                                           "found.  "));
  auto [out, err] = client_->GetRole(iam::GetRoleInput().SetRoleName(kRole));
  // The typed view is obtained from `err`, which therefore stays in scope for as long as `failure`
  // is read. It is null when the error is of another kind, hence the fatal check before its first
  // use.
  const auto* failure = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(failure, nullptr) << err.Text();
  EXPECT_EQ(failure->Code(), "NoSuchEntity");
  EXPECT_EQ(failure->Message(), "The role with name xrb-token-exchange cannot be found.");
  EXPECT_EQ(failure->StatusCode(), 404);
  EXPECT_EQ(failure->RequestID(), "req-err");  // the document's, not the header's rid-1
  EXPECT_FALSE(out.Role);
}

// Uses no fixture, as validating and printing an input need neither a client nor a service.
TEST(IAMRecords, CreateRoleInputReportsEveryProblemInOrder) {
  // One byte under the minimum of 20 that the boundary rows test.
  const std::string boundary19(19, 'b');
  // Tells bytes from characters: each of the ten characters takes two bytes, so the value passes a
  // minimum of 20 only if length is counted in bytes.
  const std::string boundary_ten_e_acute = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "\xc3\xa9";  // 20 bytes, 10 characters
    return s;
  }();
  // Gives each row a fresh input with both required fields filled, so the row reports only the
  // problem it adds itself. The deduced return type is a value, so nothing refers to the temporary
  // the setters were chained on.
  const auto valid = [] {
    return iam::CreateRoleInput().SetRoleName("web").SetAssumeRolePolicyDocument(kTrust);
  };
  struct Case {
    const char* name;
    iam::CreateRoleInput input;
    Texts problems;
  };
  // Problems are listed by field, not in the order of the setters. In the last row the tags are
  // set first, yet their problems come after the three of the record itself. Its second tag has an
  // empty key, which is too short, and no value at all, which is missing. It is reported as
  // Tags[1], counted from 0, whereas the form numbers list elements from 1.
  const std::vector<Case> cases = {
      {"nothing set", iam::CreateRoleInput(),
       {"ParamRequiredError: missing required field, CreateRoleInput.AssumeRolePolicyDocument.",
        "ParamRequiredError: missing required field, CreateRoleInput.RoleName."}},
      {"as the suite fills it", valid().SetDescription("token exchange role"), {}},
      {"an empty description", valid().SetDescription(""), {}},
      {"duration below its minimum", valid().SetMaxSessionDuration(3599),
       {"ParamMinValueError: minimum field value of 3600, CreateRoleInput.MaxSessionDuration."}},
      {"duration at its minimum", valid().SetMaxSessionDuration(3600), {}},
      {"a boundary of 19 bytes", valid().SetPermissionsBoundary(boundary19),
       {"ParamMinLenError: minimum field size of 20, CreateRoleInput.PermissionsBoundary."}},
      {"a boundary of 20 bytes in 10 characters", valid().SetPermissionsBoundary(boundary_ten_e_acute),
       {}},
      {"an empty role name is short, not missing", valid().SetRoleName(""),
       {"ParamMinLenError: minimum field size of 1, CreateRoleInput.RoleName."}},
      {"an empty path", valid().SetPath(""),
       {"ParamMinLenError: minimum field size of 1, CreateRoleInput.Path."}},
      {"an empty tag list", valid().SetTags({}), {}},
      {"the tags' problems come after the record's own",
       iam::CreateRoleInput()
           .SetTags({iam::Tag().SetKey("stage").SetValue("qa"), iam::Tag().SetKey("")})
           .SetMaxSessionDuration(60),
       {"ParamRequiredError: missing required field, CreateRoleInput.AssumeRolePolicyDocument.",
        "ParamMinValueError: minimum field value of 3600, CreateRoleInput.MaxSessionDuration.",
        "ParamRequiredError: missing required field, CreateRoleInput.RoleName.",
        "ParamMinLenError: minimum field size of 1, CreateRoleInput.Tags[1].Key.",
        "ParamRequiredError: missing required field, CreateRoleInput.Tags[1].Value."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errors::Error err = c.input.Validate();
    EXPECT_EQ(testing_fakes::InvalidParamLines(err), c.problems);
    EXPECT_EQ(static_cast<bool>(err), !c.problems.empty());  // no error, not an empty one
  }
  // The printed text has a count on the first line and then one line per problem, without the code
  // in front that the lines compared above carry.
  EXPECT_EQ(iam::CreateRoleInput().Validate().Text(),
            "InvalidParameter: 2 validation error(s) found.\n"
            "- missing required field, CreateRoleInput.AssumeRolePolicyDocument.\n"
            "- missing required field, CreateRoleInput.RoleName.\n");
  // Printing does not validate: the required AssumeRolePolicyDocument is unset here and is simply
  // left out. The exact string also fixes the layout, in which a nested record is indented six
  // spaces and its closing brace four.
  EXPECT_EQ(iam::CreateRoleInput()
                .SetMaxSessionDuration(3600)
                .SetRoleName("web")
                .SetTags({iam::Tag().SetKey("stage").SetValue("qa")})
                .String(),
            "{\n  MaxSessionDuration: 3600,\n  RoleName: \"web\",\n  Tags: [{\n      Key: "
            "\"stage\",\n      Value: \"qa\"\n    }]\n}");
  // Only inputs carry checks; an output or a plain record that gained a Validate method would stop
  // this from compiling.
  static_assert(!qev::request::Validator<iam::CreateRoleOutput>);
  static_assert(!qev::request::Validator<iam::Role>);
}

// No reply is queued, because the input check must end the call before it reaches the service. The
// caller gets the same problem lines that Validate reports, and an empty output.
TEST_F(IAMClient, AnInvalidInputIsRefusedBeforeAnythingIsSent) {
  auto [out, err] = client_->CreateRole({});
  EXPECT_EQ(testing_fakes::InvalidParamLines(err),
            (Texts{"ParamRequiredError: missing required field, "
                   "CreateRoleInput.AssumeRolePolicyDocument.",
                   "ParamRequiredError: missing required field, CreateRoleInput.RoleName."}));
  EXPECT_FALSE(out.Role);
  EXPECT_TRUE(svc_.received().empty());
}

// The waiter record as the client fills it, seen by a waiter option before it takes the pause
// away.
struct SeenWaiter {
  std::string name;
  int attempts = 0;
  // Minus one nanosecond marks a waiter without a delay function, a value that no real pause could
  // have.
  std::chrono::nanoseconds delay{-1};
};

// Each waiter goes through three rounds: success on the first attempt, success after two retries,
// and giving up once its limit is used up. The request counts add up over the rounds, so their
// order matters.
TEST_F(IAMClient, EachWaiterSucceedsRetriesAndGivesUp) {
  using Opts = std::vector<qev::request::WaiterOption>;
  struct Case {
    const char* name;
    // Takes the waiter options as an argument, so that the loop below can hand each wait the
    // option that removes the pause.
    std::function<errors::Error(const iam::IAM&, const Opts&)> wait;
    std::string body;  // what every attempt sends
    int attempts;      // the client's limit
    Reply found;
    Reply missing;  // an answer that only the retry acceptor takes
  };
  // The wait functions in the table capture this by reference, so it has to stay alive for as long
  // as the table is used.
  const auto bg = [] { return qev::Context::Background(); };
  const std::vector<Case> cases = {
      {"InstanceProfileExists",
       [&](const iam::IAM& c, const Opts& o) {
         return c.WaitUntilInstanceProfileExistsWithContext(
             bg(), iam::GetInstanceProfileInput().SetInstanceProfileName("xrb-profile"), o);
       },
       "Action=GetInstanceProfile&InstanceProfileName=xrb-profile&Version=2010-05-08", 40,
       Result("GetInstanceProfile", "<InstanceProfile><InstanceProfileName>xrb-profile"
                                    "</InstanceProfileName></InstanceProfile>"),
       Failure(404, "NotThereYet", "no profile")},  // the status acceptor: any 404
      {"PolicyExists",
       [&](const iam::IAM& c, const Opts& o) {
         return c.WaitUntilPolicyExistsWithContext(
             bg(), iam::GetPolicyInput().SetPolicyQrn(kPolicyQrn), o);
       },
       std::string("Action=GetPolicy&PolicyQrn=") + kPolicyQrnForm + "&Version=2010-05-08", 20,
       Result("GetPolicy", "<Policy><PolicyName>xrb-access</PolicyName></Policy>"),
       Failure(400, "NoSuchEntity", "no policy")},  // the error acceptor: the code, any status
      {"RoleExists",
       [&](const iam::IAM& c, const Opts& o) {
         return c.WaitUntilRoleExistsWithContext(bg(), iam::GetRoleInput().SetRoleName(kRole), o);
       },
       "Action=GetRole&RoleName=xrb-token-exchange&Version=2010-05-08", 20,
       Result("GetRole", kRoleXml), Failure(400, "NoSuchEntity", "no role")},
      {"UserExists",
       [&](const iam::IAM& c, const Opts& o) {
         return c.WaitUntilUserExistsWithContext(bg(), iam::GetUserInput().SetUserName("xrb-user"),
                                                 o);
       },
       "Action=GetUser&UserName=xrb-user&Version=2010-05-08", 20,
       Result("GetUser", "<User><UserName>xrb-user</UserName></User>"),
       Failure(400, "NoSuchEntity", "no user")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenWaiter seen;
    // Runs on the waiter before its first attempt. It must copy the delay before replacing it, or
    // every check would see zero. Without the replacement the exhausted round would really pause
    // between attempts, a second at a time, for up to 40 attempts.
    const Opts fast = {[&seen](qev::request::Waiter& w) {
      // The delay is a function of the attempt number; it is sampled for attempt 1, and only if
      // one is set.
      seen = {w.Name, w.MaxAttempts, w.Delay ? w.Delay(1) : std::chrono::nanoseconds(-1)};
      w.Delay = qev::request::ConstantWaiterDelay(std::chrono::nanoseconds(0));
    }};
    const size_t start = svc_.received().size();

    // First round: the resource is there at once, so a single request is enough.
    svc_.Push(c.found);
    EXPECT_FALSE(c.wait(*client_, fast));
    EXPECT_EQ(seen.name, std::string("WaitUntil") + c.name);
    EXPECT_EQ(seen.attempts, c.attempts);
    EXPECT_EQ(seen.delay, std::chrono::seconds(1));
    EXPECT_EQ(svc_.received().size(), start + 1);

    // Second round: two answers that mean "not yet" and then the resource. That is three requests,
    // which with the one from the first round makes start + 4.
    svc_.Push(c.missing);
    svc_.Push(c.missing);
    svc_.Push(c.found);
    EXPECT_FALSE(c.wait(*client_, fast));
    EXPECT_EQ(svc_.received().size(), start + 4);

    // Third round: exactly as many misses as the limit allows. With a limit of 20 the total ends
    // at start + 24, with 40 at start + 44, so one attempt too many or too few shows in the count
    // below.
    for (int i = 0; i < c.attempts; ++i) svc_.Push(c.missing);
    const errors::Error exhausted = c.wait(*client_, fast);
    const auto* sdk = exhausted.As<qev::qeverr::Error>();
    ASSERT_NE(sdk, nullptr) << exhausted.Text();
    EXPECT_EQ(sdk->Code(), "ResourceNotReady");
    EXPECT_EQ(sdk->Message(), "exceeded wait attempts");
    // Kept in a local of its own, because the typed view taken from it on the next line is read
    // further down. The wrapped error is the failure of the last attempt, so a caller can still
    // find out why the resource was not ready.
    const errors::Error cause = sdk->OrigErr();
    const auto* last = cause.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(last, nullptr) << exhausted.Text();
    // The one row that answers with 404 uses a code of its own, to show that its waiter goes by
    // the status; the other rows answer 400 and rely on the code.
    EXPECT_EQ(last->Code(), c.missing.status == 404 ? "NotThereYet" : "NoSuchEntity");
    EXPECT_EQ(last->StatusCode(), c.missing.status);

    const auto got = svc_.received();
    ASSERT_EQ(got.size(), start + 4 + c.attempts);
    // Covers all three rounds: each attempt sends the same form again, retries included.
    for (size_t i = start; i < got.size(); ++i) EXPECT_EQ(got[i].body, c.body) << i;
  }
}

// A failed input check is final for a waiter. It comes back as itself, not as the ResourceNotReady
// of an exhausted wait, and nothing is sent or retried.
TEST_F(IAMClient, AWaitWithAnInvalidInputEndsAtOnceWithTheCheck) {
  const errors::Error err = client_->WaitUntilRoleExists({});
  EXPECT_EQ(testing_fakes::InvalidParamLines(err),
            Texts{"ParamRequiredError: missing required field, GetRoleInput.RoleName."});
  EXPECT_TRUE(svc_.received().empty());
}

// With bodies logged, an operation whose input or output holds a password shows each body only
// as its length, the request and the answer alike; an ordinary call's bodies are logged as
// they travelled.
TEST_F(IAMClient, BodyLogsLeaveOutTheBodiesOfPasswordOperations) {
  auto lines = std::make_shared<testing_fakes::LinesLogger>();
  qev::Config over;
  over.WithLogLevel(qev::LogDebugWithHTTPBody).WithLogger(lines);
  // A second client on the fixture's service with logging turned on, so its requests appear in the
  // same received list and can be compared with the log.
  lb::LoopbackProvider logged(svc_, over);
  auto client = iam::New(logged);

  struct Case {
    const char* op;
    Reply reply;
    Texts secrets;  // what no log line may show
    // Covers both directions: when true, the request body and the answer's body must each be
    // replaced, even if only one of them holds the password.
    bool omitted;
    std::function<errors::Error(const iam::IAM&)> call;
  };
  // The passwords consist of letters, digits and hyphens, which form encoding leaves as they are,
  // so a plain search would find them in a logged form as well as in a logged document. GetRole
  // has no secrets and serves as the contrast: its bodies must still be logged whole.
  const std::vector<Case> cases = {
      {"ChangePassword", Result("ChangePassword", ""), {"old-Pa55-word", "new-Pa55-word"}, true,
       [](const iam::IAM& c) {
         return c.ChangePassword(iam::ChangePasswordInput()
                                     .SetOldPassword("old-Pa55-word")
                                     .SetNewPassword("new-Pa55-word"))
             .second;
       }},
      {"CreateLoginProfile",
       Result("CreateLoginProfile",
              "<LoginProfile><UserName>tester</UserName><CreateDate>2024-03-05T07:08:09Z"
              "</CreateDate></LoginProfile>"),
       {"login-Pa55-word"}, true,
       [](const iam::IAM& c) {
         return c.CreateLoginProfile(iam::CreateLoginProfileInput()
                                         .SetUserName("tester")
                                         .SetPassword("login-Pa55-word"))
             .second;
       }},
      // The password is in the answer only, two records down.
      {"CreateServiceSpecificCredential",
       Result("CreateServiceSpecificCredential",
              "<ServiceSpecificCredential><ServiceName>codecommit.example.test</ServiceName>"
              "<ServicePassword>svc-Pa55-word</ServicePassword><UserName>tester</UserName>"
              "</ServiceSpecificCredential>"),
       {"svc-Pa55-word"}, true,
       [](const iam::IAM& c) {
         auto [out, err] = c.CreateServiceSpecificCredential(
             iam::CreateServiceSpecificCredentialInput()
                 .SetUserName("tester")
                 .SetServiceName("codecommit.example.test"));
         // Leaving the body out affects the log only; the decoded output still gives the caller
         // the password.
         EXPECT_TRUE(out.ServiceSpecificCredential &&
                     out.ServiceSpecificCredential->ServicePassword == "svc-Pa55-word");
         return err;
       }},
      {"GetRole", Result("GetRole", kRoleXml), {}, false,
       [](const iam::IAM& c) { return c.GetRole(iam::GetRoleInput().SetRoleName(kRole)).second; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Dropped before each case, so that the lines found below, and the search for secrets, concern
    // this call alone.
    lines->lines.clear();
    svc_.Push(c.reply);
    ASSERT_FALSE(c.call(*client));
    // The body as the service received it is the reference for the log: its text for an ordinary
    // call, its length for an omitted one.
    const std::string sent = svc_.received().back().body;
    ASSERT_FALSE(sent.empty());

    auto requests = lines->Starting(std::string("DEBUG: Request iam/") + c.op + " Details:\n");
    ASSERT_EQ(requests.size(), 1u);
    const std::string request_body =
        c.omitted ? qev::client::SensitiveBodyText(sent.size()) : sent;
    // The logged request ends with the blank line after the headers, then the body or its
    // replacement, then a closing rule. Matching the end leaves no room for further body text
    // after the replacement.
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + request_body +
                                      "\n-----------------------------------------------------"))
        << requests[0];
    EXPECT_NE(requests[0].find("Signature=<masked>"), std::string::npos) << "headers as before";

    const auto& l = lines->lines;
    // The answer's body is logged as an entry of its own, right after the entry with the details.
    // Both positions are therefore checked against the end of the list before the second one is
    // read.
    auto response = std::find_if(l.begin(), l.end(), [](const std::string& line) {
      return line.starts_with("DEBUG: Response iam/");
    });
    ASSERT_NE(response, l.end());
    ASSERT_NE(response + 1, l.end());
    EXPECT_EQ(*(response + 1),
              c.omitted ? qev::client::SensitiveBodyText(c.reply.body.size()) : c.reply.body);
    for (const auto& secret : c.secrets) {
      // Searches every line of the call, not just the two body entries, so a password that slipped
      // into the headers or another message would be caught too.
      for (const auto& line : l) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace

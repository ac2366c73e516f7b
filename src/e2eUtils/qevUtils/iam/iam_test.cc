// The IAM helper against the loopback HTTPS stand-in: every operation's form and debug line,
// the look-ups by name over every page, answers without the role or policy the helper hands
// back, errors passed on unchanged and the missing-client check.
#include "e2eUtils/qevUtils/iam/iam.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2eUtils/qevUtils/common/testutil.h"
#include "fakes/log_capture.h"
#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "service/iam/api.h"

namespace {

namespace lb = ::testing::loopback;
using e2eUtils::qevUtils::iam::IAMUtilsClient;
using e2eUtils::qevUtils::testutil::Texts;
using lb::Reply;

// The role QRN that RoleXml puts into every role, whatever name the role is given.
constexpr char kRoleQrn[] = "qrn:qev:iam::123456789012:role/xrb-tes";
constexpr char kPolicyQrn[] = "qrn:qev:iam::123456789012:policy/xrb-access";
// kPolicyQrn as it appears in a form body: each ":" is escaped as %3A and the "/" as %2F. It has
// to change together with kPolicyQrn.
constexpr char kPolicyQrnForm[] = "qrn%3Aqev%3Aiam%3A%3A123456789012%3Apolicy%2Fxrb-access";

// Answer: the Query answer of `op` whose result element holds `inner`.
Reply Answer(const std::string& op, const std::string& inner) {
  // For "DeleteRole" and an empty inner text, the body is a DeleteRoleResponse element around an
  // empty DeleteRoleResult, which stands for a success without data.
  return {.body = "<" + op + "Response><" + op + "Result>" + inner + "</" + op + "Result></" + op +
                  "Response>",
          .content_type = "text/xml"};
}

// A service failure in the shape of a Query error document; the tests recognise it by its code,
// NoSuchEntity, and not by its message.
Reply NoSuchEntity() {
  return {.status = 404,
          .body = testing_fakes::QueryErrorDocument("NoSuchEntity", "no such role", "req-err"),
          .content_type = "text/xml"};
}

// Only the name varies, so a test can answer with a spelling other than the one requested and see
// which of the two the helper returns.
std::string RoleXml(const std::string& name) {
  return "<Role><Path>/</Path><RoleName>" + name +
         "</RoleName><RoleId>AROAEXAMPLEID0001</RoleId>"
         "<Qrn>" +
         kRoleQrn + "</Qrn><CreateDate>2024-03-05T07:08:09Z</CreateDate></Role>";
}

// One entry of a policy listing: list items are wrapped in a member element, and the caller adds
// the enclosing Policies element.
std::string PolicyXml(const std::string& name, const std::string& qrn) {
  return "<member><PolicyName>" + name + "</PolicyName><Qrn>" + qrn + "</Qrn></member>";
}

// Joins the helper to a loopback service and a log capture, both made anew for each test. A test
// queues replies with Push, runs an operation, then compares Bodies and the captured lines. Bodies
// moves seen_ forward, so every call to it covers only the requests made since the previous one.
class IamHelper : public ::testing::Test {
 protected:
  // Bodies: the forms received since the last call, each signature checked.
  Texts Bodies() {
    Texts out;
    for (const auto& r : e2eUtils::qevUtils::testutil::Since(svc_, seen_)) out.push_back(r.body);
    return out;
  }

  testing_fakes::LogCapture logs_;
  // Members are initialised in the order of declaration: the provider is built from the service
  // and the helper's client from the provider, so these three must keep their order.
  lb::LoopbackService svc_{"iam"};
  // With no retries, a failed reply costs exactly one request, which keeps queued replies and
  // recorded forms in step.
  lb::LoopbackProvider provider_{svc_, qev::Config().WithMaxRetries(0)};
  IAMUtilsClient helper_{iam::New(provider_)};
  // How many received requests Bodies has already handed out.
  size_t seen_ = 0;
};

// Runs the seven operations that make a single request, checking for each the returned value, the
// exact form sent and the debug output.
TEST_F(IamHelper, OperationsSendTheirFormsAndLogTheirAnswers) {
  struct Case {
    std::string name;
    // Results are turned into text because the operations return different types; that lets one
    // table hold them all.
    std::function<std::string(IAMUtilsClient&)> run;  // the result as text
    Reply reply;
    std::string form;
    // Left empty for the two operations that answer with a role, whose longer output is checked by
    // its beginning only.
    Texts lines;
  };
  auto ok = [](const errors::Error& e) { return e ? "error: " + e.Text() : std::string("ok"); };
  auto role = [](const auto& r) {
    return r ? r->Qrn + " " + r->Name : "error: " + r.error().Text();
  };
  // The expected forms list their parameters in alphabetical order, whatever the order of the
  // setters in the helper: PolicyDocument precedes PolicyName although the name is set first. An
  // empty answer is pretty-printed as braces around a blank line.
  const Case cases[] = {
      {"AttachPolicyToRole",
       [&](auto& h) { return ok(h.AttachPolicyToRole("xrb-tes", kPolicyQrn)); },
       Answer("AttachRolePolicy", ""),
       std::string("Action=AttachRolePolicy&PolicyQrn=") + kPolicyQrnForm +
           "&RoleName=xrb-tes&Version=2010-05-08",
       {"debug: Attach role response {\n\n}"}},
      {"CreatePolicy",
       [&](auto& h) {
         auto r = h.CreatePolicy("xrb-access", "{}");
         return r ? *r : "error: " + r.error().Text();
       },
       Answer("CreatePolicy", std::string("<Policy><PolicyName>xrb-access</PolicyName><Qrn>") +
                                  kPolicyQrn + "</Qrn></Policy>"),
       "Action=CreatePolicy&PolicyDocument=%7B%7D&PolicyName=xrb-access&Version=2010-05-08",
       {std::string("debug: Create policy response {\n  Policy: {\n    Qrn: \"") + kPolicyQrn +
        "\",\n    PolicyName: \"xrb-access\"\n  }\n}"}},
      {"CreateRole",
       [&](auto& h) { return role(h.CreateRole("xrb-tes", "{}", "token exchange")); },
       Answer("CreateRole", RoleXml("Xrb-Tes")),
       "Action=CreateRole&AssumeRolePolicyDocument=%7B%7D&Description=token+exchange"
       "&RoleName=xrb-tes&Version=2010-05-08",
       {}},
      {"DeleteRole",
       [&](auto& h) { return ok(h.DeleteRole("xrb-tes")); },
       Answer("DeleteRole", ""),
       "Action=DeleteRole&RoleName=xrb-tes&Version=2010-05-08",
       {"debug: Role deleted"}},
      {"DeleteRolePolicy",
       [&](auto& h) { return ok(h.DeleteRolePolicy(kPolicyQrn)); },
       Answer("DeletePolicy", ""),
       std::string("Action=DeletePolicy&PolicyQrn=") + kPolicyQrnForm + "&Version=2010-05-08",
       {"debug: Role policy deleted"}},
      {"DetachRolePolicy",
       [&](auto& h) { return ok(h.DetachRolePolicy("xrb-tes", kPolicyQrn)); },
       Answer("DetachRolePolicy", ""),
       std::string("Action=DetachRolePolicy&PolicyQrn=") + kPolicyQrnForm +
           "&RoleName=xrb-tes&Version=2010-05-08",
       {"debug: Role policy detached"}},
      {"GetIAMRole",
       [&](auto& h) { return role(h.GetIAMRole("xrb-tes")); },
       Answer("GetRole", RoleXml("xrb-tes")),
       "Action=GetRole&RoleName=xrb-tes&Version=2010-05-08",
       {}},
  };
  // Matched to the cases by position, so a case added or moved above needs the same change here.
  // The third entry has "Xrb-Tes" although "xrb-tes" was requested: the name comes from the
  // answer.
  const std::string want[] = {"ok", kPolicyQrn, std::string(kRoleQrn) + " Xrb-Tes", "ok",
                              "ok", "ok",       std::string(kRoleQrn) + " xrb-tes"};
  size_t i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lines of the previous case, so that the comparison below sees this operation's
    // output alone.
    logs_.Clear();
    svc_.Push(c.reply);
    EXPECT_EQ(c.run(helper_), want[i++]);
    EXPECT_EQ(Bodies(), Texts{c.form});
    const auto lines = logs_.Lines();
    if (c.lines.empty()) {  // the role answers: one line with the pretty-printed output
      // ASSERT leaves the test on a mismatch, so lines[0] is never read from an empty list.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(c.name == "CreateRole"
                                           ? "debug: Create IAM role response {\n  Role: {"
                                           : "debug: Get IAM role response {\n  Role: {"))
          << lines[0];
    } else {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

// Covers both look-ups with listings of one or two pages, checking the result and also which pages
// were asked for.
TEST_F(IamHelper, LookUpsByNameWalkEveryPage) {
  // The truncated flag and the marker m1 make the client ask for another page, and m1 must then
  // come back as the Marker of the second form.
  const Reply policies_1 = Answer("ListPolicies",
                                  "<IsTruncated>true</IsTruncated><Marker>m1</Marker>"
                                  "<Policies>" +
                                      PolicyXml("other", "qrn:other") + "</Policies>");
  // The wanted name stands between a longer name that begins with it and a second policy of the
  // same name, so a prefix match would give "qrn:x" and a last-match rule "qrn:second".
  const Reply policies_2 = Answer(
      "ListPolicies", "<IsTruncated>false</IsTruncated><Policies>" +
                          PolicyXml("xrb-access-x", "qrn:x") + PolicyXml("xrb-access", kPolicyQrn) +
                          PolicyXml("xrb-access", "qrn:second") + "</Policies>");
  // The same two-page layout for a role's policy names; the match is on the second page.
  const Reply names_1 = Answer("ListRolePolicies",
                               "<IsTruncated>true</IsTruncated><Marker>m1</Marker>"
                               "<PolicyNames><member>a</member></PolicyNames>");
  const Reply names_2 = Answer("ListRolePolicies",
                               "<IsTruncated>false</IsTruncated>"
                               "<PolicyNames><member>xrb-access</member></PolicyNames>");
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::function<std::string(IAMUtilsClient&)> run;
    std::string want;
    // One form for each page requested, so the length of the list also fixes how many calls are
    // made.
    Texts forms;
  };
  // The "qrn " prefix keeps an empty result apart from an error: a policy that is not found reads
  // as "qrn " with nothing after it.
  auto qrn = [](const auto& r) { return r ? "qrn " + *r : "error " + testing_fakes::Code(r.error()); };
  auto flag = [](const auto& r) {
    return r ? std::string(*r ? "yes" : "no") : "error " + testing_fakes::Code(r.error());
  };
  // In the first case page one holds only "other", so the callback asks for more; on page two
  // "xrb-access-x" is passed over and "xrb-access" ends the walk, after two forms. The names "xrb"
  // and "xrb-acc" are beginnings of listed names and must not match. In the last case the second
  // page fails, and its error is the result.
  const Case cases[] = {
      {"policy on the second page: the first exact match",
       {policies_1, policies_2},
       [&](auto& h) { return qrn(h.GetPolicyQrn("xrb-access")); },
       std::string("qrn ") + kPolicyQrn,
       {"Action=ListPolicies&Version=2010-05-08",
        "Action=ListPolicies&Marker=m1&Version=2010-05-08"}},
      {"policy found on the first page: no further page",
       {policies_2},
       [&](auto& h) { return qrn(h.GetPolicyQrn("xrb-access")); },
       std::string("qrn ") + kPolicyQrn,
       {"Action=ListPolicies&Version=2010-05-08"}},
      {"policy on no page: empty and no error",
       {policies_1, policies_2},
       [&](auto& h) { return qrn(h.GetPolicyQrn("xrb")); },
       "qrn ",
       {"Action=ListPolicies&Version=2010-05-08",
        "Action=ListPolicies&Marker=m1&Version=2010-05-08"}},
      {"role policy on the second page",
       {names_1, names_2},
       [&](auto& h) { return flag(h.CheckIfRoleHasPolicyAttached("xrb-tes", "xrb-access")); },
       "yes",
       {"Action=ListRolePolicies&RoleName=xrb-tes&Version=2010-05-08",
        "Action=ListRolePolicies&Marker=m1&RoleName=xrb-tes&Version=2010-05-08"}},
      {"role policy on no page",
       {names_1, names_2},
       [&](auto& h) { return flag(h.CheckIfRoleHasPolicyAttached("xrb-tes", "xrb-acc")); },
       "no",
       {"Action=ListRolePolicies&RoleName=xrb-tes&Version=2010-05-08",
        "Action=ListRolePolicies&Marker=m1&RoleName=xrb-tes&Version=2010-05-08"}},
      {"role that does not exist: no and the service's error",
       {NoSuchEntity()},
       [&](auto& h) { return flag(h.CheckIfRoleHasPolicyAttached("nobody", "xrb-access")); },
       "error NoSuchEntity",
       {"Action=ListRolePolicies&RoleName=nobody&Version=2010-05-08"}},
      {"a later page fails",
       {policies_1, NoSuchEntity()},
       [&](auto& h) { return qrn(h.GetPolicyQrn("xrb-access")); },
       "error NoSuchEntity",
       {"Action=ListPolicies&Version=2010-05-08",
        "Action=ListPolicies&Marker=m1&Version=2010-05-08"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All pages are queued before the call, since the helper reads them within one operation.
    for (const auto& r : c.replies) svc_.Push(r);
    EXPECT_EQ(c.run(helper_), c.want);
    EXPECT_EQ(Bodies(), c.forms);
  }
  // One debug line per page read.
  logs_.Clear();
  // Page one has no match and page two has one, so both are read and each leaves its line.
  svc_.Push(policies_1);
  svc_.Push(policies_2);
  ASSERT_TRUE(helper_.GetPolicyQrn("xrb-access"));
  EXPECT_EQ(logs_.Count("debug: List policies output {"), 2u);
}

// Feeds successful answers with a gap in them and expects an error that names the operation and
// the member.
TEST_F(IamHelper, AnswersWithoutTheMemberTheHelperHandsBack) {
  struct Case {
    Reply reply;
    std::function<errors::Error(IAMUtilsClient&)> run;
    std::string error;
  };
  // Gives an unset error for a success, whose text would then differ from the expected one.
  auto err_of = [](const auto& r) { return r ? errors::Error() : r.error(); };
  // The two GetRole answers each lack a different member: with only a name the check stops at
  // Role.Qrn, with only a QRN it gets as far as Role.RoleName. In the listing the name matches but
  // has no QRN, which must be an error and not the empty string that means "not found".
  const Case cases[] = {
      {Answer("CreatePolicy", ""), [&](auto& h) { return err_of(h.CreatePolicy("p", "{}")); },
       "CreatePolicy answer has no Policy"},
      {Answer("CreatePolicy", "<Policy><PolicyName>p</PolicyName></Policy>"),
       [&](auto& h) { return err_of(h.CreatePolicy("p", "{}")); },
       "CreatePolicy answer has no Policy.Qrn"},
      {Answer("CreateRole", ""), [&](auto& h) { return err_of(h.CreateRole("r", "{}", "d")); },
       "CreateRole answer has no Role"},
      {Answer("GetRole", "<Role><RoleName>r</RoleName></Role>"),
       [&](auto& h) { return err_of(h.GetIAMRole("r")); }, "GetRole answer has no Role.Qrn"},
      {Answer("GetRole", std::string("<Role><Qrn>") + kRoleQrn + "</Qrn></Role>"),
       [&](auto& h) { return err_of(h.GetIAMRole("r")); }, "GetRole answer has no Role.RoleName"},
      {Answer("ListPolicies", "<Policies><member><PolicyName>p</PolicyName></member></Policies>"),
       [&](auto& h) { return err_of(h.GetPolicyQrn("p")); },
       "ListPolicies answer has no Policies.Qrn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    svc_.Push(c.reply);
    EXPECT_EQ(c.run(helper_).Text(), c.error);
  }
}

// Uses one operation that returns a value and one that returns a bare error, as they pass the
// cloud's error on by different routes.
TEST_F(IamHelper, CloudErrorsComeBackUnchangedAndUnlogged) {
  svc_.Push(NoSuchEntity());
  auto role = helper_.GetIAMRole("nobody");
  // Stops the test if a role came back, because the next line reads the error of the result.
  ASSERT_FALSE(role);
  EXPECT_EQ(testing_fakes::Code(role.error()), "NoSuchEntity");
  svc_.Push(NoSuchEntity());
  EXPECT_EQ(testing_fakes::Code(helper_.DeleteRole("nobody")), "NoSuchEntity");
  // Checked after both calls, so neither the answer line nor "Role deleted" may have been written.
  EXPECT_EQ(logs_.Lines(), Texts{});
}

// Stands outside the fixture: with a null client there is no service to talk to, and an operation
// that skipped its check would dereference the null pointer.
TEST(IamHelperNoClient, EveryOperationFailsWithoutACall) {
  IAMUtilsClient h(nullptr);
  // For the operations that return a value; those that return a plain error are read with Text
  // directly.
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  const Texts got = {h.AttachPolicyToRole("r", "q").Text(),
                     text(h.CheckIfRoleHasPolicyAttached("r", "p")),
                     text(h.CreatePolicy("p", "{}")),
                     text(h.CreateRole("r", "{}", "d")),
                     h.DeleteRole("r").Text(),
                     h.DeleteRolePolicy("q").Text(),
                     h.DetachRolePolicy("r", "q").Text(),
                     text(h.GetIAMRole("r")),
                     text(h.GetPolicyQrn("p"))};
  // Nine copies, one for each operation called above; a new operation needs its own entry and a
  // higher count.
  EXPECT_EQ(got, Texts(9, "IAM service client has not been initialized"));
}

}  // namespace

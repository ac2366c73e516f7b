// The sign-in portal client against a loopback HTTPS stand-in: construction, the unsigned
// bearer-token requests, input checks, typed errors, retries and paging.
#include "service/sso/api.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "loopback/loopback.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/invalid_params.h"

namespace {

using testing::loopback::LoopbackProvider;
using testing::loopback::LoopbackService;
using testing::loopback::Reply;

// Each test queues replies on a loopback server, calls the client and reads back both the decoded
// result and the recorded requests. The provider keeps its default settings, so retries are on
// here and a retryable answer uses up further replies from the queue. The server's record covers
// the whole test, so later counts include earlier calls. The members must stay in this order, as
// the provider is built from the service and the client from the provider; the fixture is made
// anew for each test.
class SSOClient : public ::testing::Test {
 protected:
  LoopbackService svc_;
  LoopbackProvider provider_{svc_};
  std::shared_ptr<sso::SSO> client_ = sso::New(provider_);
};

TEST_F(SSOClient, IsMadeForThePortalKeyWithTheRestJSONSteps) {
  // Comparing the whole list also shows that making the client asks the provider just once.
  EXPECT_EQ(provider_.asked_for, std::vector<std::string>{"portal.sso"});
  EXPECT_EQ(client_->ClientInfo.ServiceName, "SSO");
  EXPECT_EQ(client_->ClientInfo.ServiceID, "SSO");
  EXPECT_EQ(client_->ClientInfo.APIVersion, "2019-06-10");
  EXPECT_EQ(client_->ClientInfo.SigningName, "qevssoportal");
  EXPECT_EQ(client_->ClientInfo.JSONVersion, "");
  EXPECT_EQ(client_->ClientInfo.TargetPrefix, "");
  // The signing step stays in the list although requests go out unsigned: it is the anonymous
  // credentials, set on each request, that make it pass over them. Taking the step out is not how
  // this client avoids signing.
  EXPECT_EQ(client_->Handlers.Sign.Names().back(), "v4.SignRequestHandler");
  EXPECT_EQ(client_->Handlers.Build.Names().back(), "qevsdk.restjson.Build");
  EXPECT_EQ(client_->Handlers.UnmarshalError.Names(),
            std::vector<std::string>{"qevsdk.protocol.UnmarshalError"});

  // The request is made but not sent. Its Unmarshal list must hold the discarding step alone; a
  // JSON decoder left beside it would still try to read the body.
  auto [logout, out] = client_->LogoutRequest(sso::LogoutInput().SetAccessToken("t"));
  EXPECT_EQ(logout->Handlers.Unmarshal.Names(),
            std::vector<std::string>{"qevsdk.shared.UnmarshalDiscardBody"});
}

TEST_F(SSOClient, KeepsASigningNameThatTheEndpointTableGives) {
  // The third argument is the signing name that the endpoint lookup returns. It has to win over
  // the client's own default, "qevssoportal", which applies when the lookup gives none.
  LoopbackProvider named(svc_, {}, "awsportal-test");
  EXPECT_EQ(sso::New(named)->ClientInfo.SigningName, "awsportal-test");
}

TEST_F(SSOClient, GetRoleCredentialsSendsTheBearerTokenUnsignedAndDecodesTheKeys) {
  svc_.Push({.body = R"({"roleCredentials":{"accessKeyId":"AKIDROLE","expiration":1700000000123,)"
                     R"("secretAccessKey":"rolesekrit","sessionToken":"roletoken"}})"});
  auto [out, err] = client_->GetRoleCredentials(
      sso::GetRoleCredentialsInput().SetAccessToken("bearer-1").SetAccountId("012345678901")
          .SetRoleName("Dev Role"));
  ASSERT_FALSE(err) << err.Text();

  auto got = svc_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/federation/credentials");
  // The account ID is text, so its leading zero survives, and the space in the role name becomes a
  // plus sign in the query.
  EXPECT_EQ(got[0].query, "account_id=012345678901&role_name=Dev+Role");
  EXPECT_EQ(got[0].Header("x-prv-sso_bearer_token"), "bearer-1");
  EXPECT_EQ(got[0].body, "");
  // The bearer token is the one credential sent. A signature, session token or signing date here
  // would mean that the anonymous credentials had not taken effect.
  EXPECT_FALSE(got[0].HasHeader("Authorization"));
  EXPECT_FALSE(got[0].HasHeader("X-Prv-Security-Token"));
  EXPECT_FALSE(got[0].HasHeader("X-Prv-Date"));

  // Has to be an ASSERT, as the lines below dereference the optional.
  ASSERT_TRUE(out.RoleCredentials);
  EXPECT_EQ(out.RoleCredentials->AccessKeyId, "AKIDROLE");
  // The value is far above the 32-bit limit of 2147483647, so the field needs 64 bits to keep it
  // whole.
  EXPECT_EQ(out.RoleCredentials->Expiration, 1700000000123);
  EXPECT_EQ(out.RoleCredentials->SecretAccessKey, "rolesekrit");
  EXPECT_EQ(out.RoleCredentials->SessionToken, "roletoken");
  const std::string text = out.String();
  EXPECT_NE(text.find("AccessKeyId: \"AKIDROLE\""), std::string::npos) << text;
  EXPECT_NE(text.find("SecretAccessKey: <sensitive>"), std::string::npos) << text;
  EXPECT_NE(text.find("SessionToken: <sensitive>"), std::string::npos) << text;
  // Searches the whole text for the secret itself, so a leak under another label would fail too.
  // The next check does the same for the token in the input's printed form.
  EXPECT_EQ(text.find("rolesekrit"), std::string::npos) << text;
  EXPECT_EQ(sso::GetRoleCredentialsInput().SetAccessToken("bearer-1").String().find("bearer-1"),
            std::string::npos);
}

TEST_F(SSOClient, ASuccessWithoutRoleCredentialsLeavesThemAbsent) {
  svc_.Push({.body = "{}"});
  auto [out, err] = client_->GetRoleCredentials(
      sso::GetRoleCredentialsInput().SetAccessToken("t").SetAccountId("a").SetRoleName("r"));
  ASSERT_FALSE(err) << err.Text();
  // A missing member stays an empty optional and does not become a record with empty fields, so
  // callers must test it before they dereference it.
  EXPECT_FALSE(out.RoleCredentials);
}

// Each call must fail in its own input check, with the input type's name as the context and its
// problems in a fixed order. The closures take the client as a parameter, so the table captures
// nothing from the fixture.
TEST_F(SSOClient, InvalidInputsFailBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<errors::Error(sso::SSO&)> call;
    std::string context;
    std::vector<std::string> problems;
  };
  // A limit of 0 counts as set, so it is reported as below the minimum of 1 and not taken for "no
  // limit given".
  const std::vector<Case> cases = {
      {"empty GetRoleCredentialsInput",
       [](sso::SSO& c) { return c.GetRoleCredentials({}).second; }, "GetRoleCredentialsInput",
       {"ParamRequiredError: missing required field, GetRoleCredentialsInput.AccessToken.",
        "ParamRequiredError: missing required field, GetRoleCredentialsInput.AccountId.",
        "ParamRequiredError: missing required field, GetRoleCredentialsInput.RoleName."}},
      {"ListAccounts with MaxResults 0",
       [](sso::SSO& c) {
         return c.ListAccounts(sso::ListAccountsInput().SetAccessToken("t").SetMaxResults(0))
             .second;
       },
       "ListAccountsInput",
       {"ParamMinValueError: minimum field value of 1, ListAccountsInput.MaxResults."}},
      {"ListAccountRoles without account",
       [](sso::SSO& c) {
         return c.ListAccountRoles(sso::ListAccountRolesInput().SetAccessToken("t")).second;
       },
       "ListAccountRolesInput",
       {"ParamRequiredError: missing required field, ListAccountRolesInput.AccountId."}},
      {"Logout without token", [](sso::SSO& c) { return c.Logout({}).second; }, "LogoutInput",
       {"ParamRequiredError: missing required field, LogoutInput.AccessToken."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Error err = c.call(*client_);
    const auto* invalid = err.As<qev::request::ErrInvalidParams>();
    // Stops here if the error is of another kind, since the pointer is dereferenced next.
    ASSERT_NE(invalid, nullptr) << err.Text();
    EXPECT_EQ(invalid->Context, c.context);
    std::vector<std::string> got;
    for (const auto& p : invalid->Errs()) got.push_back(p->Text());
    EXPECT_EQ(got, c.problems);
  }
  // One check after the loop is enough: the record is never cleared, so a request from any of the
  // cases would still show.
  EXPECT_TRUE(svc_.received().empty());

  // Valid limits pass the check.
  svc_.Push({.body = "{}"});
  // A limit of 1 is the lowest value allowed, so this pins the edge from the other side.
  EXPECT_FALSE(client_->ListAccountRoles(sso::ListAccountRolesInput().SetAccessToken("t")
                                             .SetAccountId("a").SetMaxResults(1))
                   .second);
}

TEST_F(SSOClient, LogoutDropsTheBodyOfItsAnswer) {
  svc_.Push({.body = R"({"unexpected":"content"})"});
  auto [out, err] = client_->Logout(sso::LogoutInput().SetAccessToken("bearer-2"));
  ASSERT_FALSE(err) << err.Text();
  auto got = svc_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/logout");
  EXPECT_EQ(got[0].Header("x-prv-sso_bearer_token"), "bearer-2");
  EXPECT_FALSE(got[0].HasHeader("Authorization"));
}

TEST_F(SSOClient, ErrorAnswersBecomeTypedExceptions) {
  // The three replies are answered in this order, one to each call below. With retries on, this
  // also relies on these 400 and 401 answers not being retried, as a retry would take the next
  // call's reply.
  svc_.Push({.status = 401,
             .body = R"({"message":"session expired"})",
             .headers = {{"X-Prvo-Errortype", "UnauthorizedException"},
                         {"X-Prvo-Requestid", "req-1"}}});
  svc_.Push({.status = 401, .body = "{}", .headers = {{"X-Prvo-Errortype", "UnauthorizedException"}}});
  svc_.Push({.status = 400, .body = R"({"message":"nope"})",
             .headers = {{"X-Prvo-Errortype", "SomethingElse"}}});
  const auto input =
      sso::GetRoleCredentialsInput().SetAccessToken("t").SetAccountId("a").SetRoleName("r");

  errors::Error err = client_->GetRoleCredentials(input).second;
  // The pointer belongs to the error held in err, so it is not used once err is assigned again;
  // the later checks ask for it anew.
  const auto* unauthorized = err.As<sso::UnauthorizedException>();
  ASSERT_NE(unauthorized, nullptr) << err.Text();
  EXPECT_EQ(unauthorized->Code(), "UnauthorizedException");
  EXPECT_EQ(unauthorized->Text(), "UnauthorizedException: session expired");
  EXPECT_EQ(unauthorized->StatusCode(), 401);
  EXPECT_EQ(unauthorized->RequestID(), "req-1");

  err = client_->GetRoleCredentials(input).second;
  ASSERT_NE(err.As<sso::UnauthorizedException>(), nullptr) << err.Text();
  // A body without a message leaves the text after the colon empty, but the type is still chosen
  // from the header.
  EXPECT_EQ(err.As<sso::UnauthorizedException>()->Text(), "UnauthorizedException: ");

  err = client_->GetRoleCredentials(input).second;
  // A code that the client has no type for falls back to the general failure, which keeps the
  // code, message and status.
  EXPECT_EQ(err.As<sso::UnauthorizedException>(), nullptr);
  const auto* failure = err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(failure, nullptr) << err.Text();
  EXPECT_EQ(failure->Code(), "SomethingElse");
  EXPECT_EQ(failure->Message(), "nope");
  EXPECT_EQ(failure->StatusCode(), 400);
}

// Two throttled answers and then a success make three requests for one call, so the default
// settings must allow at least two retries. The caller sees only the success.
TEST_F(SSOClient, RetriesTooManyRequestsAsThrottling) {
  const Reply throttled{.status = 429,
                        .body = R"({"message":"slow down"})",
                        .headers = {{"X-Prvo-Errortype", "TooManyRequestsException"}}};
  svc_.Push(throttled);
  svc_.Push(throttled);
  svc_.Push({.body = R"({"accountList":[]})"});
  auto [out, err] = client_->ListAccounts(sso::ListAccountsInput().SetAccessToken("t"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(svc_.received().size(), 3u);
}

// The first answer names "p2" and so is not the last page; the second names no token and is. The
// token is added to a copy of the input, so the caller can use the same input again, as the second
// walk does.
TEST_F(SSOClient, ListAccountsPagesCarryTheTokenWithoutTouchingTheCallersInput) {
  svc_.Push({.body = R"({"accountList":[{"accountId":"1","accountName":"one"}],"nextToken":"p2"})"});
  svc_.Push({.body = R"({"accountList":[{"accountId":"2","emailAddress":"b@example.test"}]})"});
  const sso::ListAccountsInput input = sso::ListAccountsInput().SetAccessToken("t");
  std::vector<std::pair<std::string, bool>> pages;
  errors::Error err = client_->ListAccountsPages(input, [&](sso::ListAccountsOutput* page, bool last) {
    // The at() call throws on an empty list, so the replies of this walk must hold at least one
    // account each.
    pages.emplace_back(page->AccountList->at(0).AccountId.value_or(""), last);
    return true;
  });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(pages, (std::vector<std::pair<std::string, bool>>{{"1", false}, {"2", true}}));
  auto got = svc_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].query, "");
  // Just the page token is in the query; the access token travels in its header.
  EXPECT_EQ(got[1].query, "next_token=p2");
  EXPECT_FALSE(input.NextToken);

  // A page function that stops after the first page ends paging without an error.
  svc_.Push({.body = R"({"accountList":[],"nextToken":"more"})"});
  int calls = 0;
  // The answer offers the token "more", so only the false returned here ends the walk. One request
  // on top of the earlier two gives the total of 3.
  err = client_->ListAccountsPages(input, [&](sso::ListAccountsOutput*, bool) {
    ++calls;
    return false;
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(svc_.received().size(), 3u);
}

// A null context is a programming error and is thrown, not returned like the other failures. The
// input is empty as well, so the exception also shows that the context is checked before the
// input.
TEST_F(SSOClient, TheContextFormRefusesANullContext) {
  EXPECT_THROW(
      {
        try {
          (void)client_->GetRoleCredentialsWithContext(nullptr, {});
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "context cannot be nil");
          // Throws the exception on after its text has been checked; if it were swallowed here,
          // the enclosing EXPECT_THROW would see none and fail.
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_TRUE(svc_.received().empty());
}

}  // namespace

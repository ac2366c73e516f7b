#include "qev/credentials/ssocreds/provider.h"

#include <gtest/gtest.h>

#include "loopback/loopback.h"
#include "qev/credentials/ssocreds/sso_cached_token.h"
#include "qev/qeverr/qeverr.h"
#include "service/sso/api.h"
#include "tls/test_ca.h"

namespace {

namespace sc = qev::credentials::ssocreds;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using testing::loopback::Reply;

constexpr const char* kStartURL = "https://start.example.test/start";
const Clock::time_point kNow = Clock::time_point(1'709'622'489s);  // 2024-03-05T07:08:09Z

std::string CodeOf(const errors::Error& err) {
  const auto* e = err.As<qev::qeverr::Error>();
  return e ? e->Code() : "<not an SDK error>";
}

Reply RoleCredentialsReply(const std::string& expiration_member) {
  return {.body = R"({"roleCredentials":{"accessKeyId":"AKIDSSOROLE","secretAccessKey":"rolesekrit",)"
                  R"("sessionToken":"roletoken")" + expiration_member + "}}"};
}

// FakeBearer: a bearer-token provider with a fixed answer.
class FakeBearer : public qev::auth::bearer::TokenProvider {
 public:
  errors::Result<qev::auth::bearer::Token> RetrieveBearerToken(const qev::ContextPtr& ctx) override {
    contexts.push_back(ctx);
    return answer;
  }
  errors::Result<qev::auth::bearer::Token> answer;
  std::vector<qev::ContextPtr> contexts;
};

class SSOProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_now_ = sc::nowTime;
    saved_location_ = sc::defaultCacheLocation;
    sc::nowTime = [] { return kNow; };
    sc::defaultCacheLocation = [this] { return dir_.path(); };
  }
  void TearDown() override {
    sc::nowTime = saved_now_;
    sc::defaultCacheLocation = saved_location_;
  }

  // WriteLegacy: the legacy cache file of kStartURL.
  std::string WriteLegacy(const std::string& content) {
    return dir_.Write(sc::sha1Hex(kStartURL).value() + ".json", content);
  }

  decltype(sc::nowTime) saved_now_;
  decltype(sc::defaultCacheLocation) saved_location_;
  testing::tls::TempDir dir_;
  testing::loopback::LoopbackService svc_;
  testing::loopback::LoopbackProvider session_{svc_};
};

TEST_F(SSOProviderTest, ExchangesTheLegacyCachedTokenForRoleCredentials) {
  const std::string file =
      WriteLegacy(R"({"accessToken":"legacy-bearer","expiresAt":"2024-03-05T08:00:00Z",)"
                  R"("region":"us-test-1","startUrl":"https://start.example.test/start"})");
  svc_.Push(RoleCredentialsReply(R"(,"expiration":1709626089000)"));
  auto creds = sc::NewCredentials(session_, "012345678901", "Developer", kStartURL);
  auto v = creds->Get();
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value, (qev::credentials::Value{"AKIDSSOROLE", "rolesekrit", "roletoken",
                                               "SSOProvider"}));
  EXPECT_EQ(session_.asked_for, std::vector<std::string>{"portal.sso"});
  ASSERT_TRUE(creds->ExpiresAt());
  EXPECT_EQ(*creds->ExpiresAt(), kNow + 1h);

  const auto got = svc_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/federation/credentials");
  EXPECT_EQ(got[0].query, "account_id=012345678901&role_name=Developer");
  EXPECT_EQ(got[0].Header("x-prv-sso_bearer_token"), "legacy-bearer");
  EXPECT_FALSE(got[0].HasHeader("Authorization"));
  (void)file;
}

TEST_F(SSOProviderTest, DerivesTheLegacyPathOnceAndKeepsIt) {
  WriteLegacy(R"({"accessToken":"t","expiresAt":"2024-03-05T08:00:00Z"})");
  svc_.Push(RoleCredentialsReply(R"(,"expiration":1709626089000)"));
  sc::Provider p;
  p.Client = sso::New(session_);
  p.StartURL = kStartURL;
  ASSERT_FALSE(p.Retrieve().err);
  EXPECT_EQ(p.CachedTokenFilepath, dir_.path() + "/" + sc::sha1Hex(kStartURL).value() + ".json");
}

TEST_F(SSOProviderTest, RefusesAnUnusableLegacyFile) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool has_cause;
  };
  const Case cases[] = {
      {"missing", nullptr, true},
      {"not JSON", "{oops", true},
      {"token of the wrong kind", R"({"accessToken":7,"expiresAt":"2024-03-05T08:00:00Z"})", true},
      {"empty token", R"({"accessToken":"","expiresAt":"2024-03-05T08:00:00Z"})", false},
      {"no expiry", R"({"accessToken":"t"})", false},
      {"expired a second ago", R"({"accessToken":"t","expiresAt":"2024-03-05T07:08:08Z"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::tls::TempDir dir;
    sc::defaultCacheLocation = [&] { return dir.path(); };
    if (c.content != nullptr) dir.Write(sc::sha1Hex(kStartURL).value() + ".json", c.content);
    sc::Provider p;
    p.Client = sso::New(session_);
    p.StartURL = kStartURL;
    auto got = p.Retrieve();
    EXPECT_EQ(CodeOf(got.err), "SSOProviderInvalidToken");
    EXPECT_EQ(got.err.As<qev::qeverr::Error>()->Message(),
              "the SSO session has expired or is invalid");
    EXPECT_EQ(static_cast<bool>(got.err.As<qev::qeverr::Error>()->OrigErr()), c.has_cause);
    EXPECT_TRUE(got.value.IsEmpty());
    EXPECT_TRUE(p.IsExpired());
  }
  // A token that expires exactly now is still good.
  sc::defaultCacheLocation = [this] { return dir_.path(); };
  WriteLegacy(R"({"accessToken":"t","expiresAt":"2024-03-05T07:08:09Z"})");
  EXPECT_TRUE(sc::loadTokenFile(sc::getCachedFilePath(kStartURL)));
  EXPECT_TRUE(svc_.received().empty());
}

TEST_F(SSOProviderTest, TakesTheTokenFromItsBearerProviderWhenItHasOne) {
  auto bearer = std::make_shared<FakeBearer>();
  bearer->answer = qev::auth::bearer::Token{.Value = "session-bearer"};
  svc_.Push(RoleCredentialsReply(""));  // no expiration: expired at once
  sc::Provider p;
  p.Client = sso::New(session_);
  p.AccountID = "a";
  p.RoleName = "r";
  p.TokenProvider = bearer;
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  auto got = p.RetrieveWithContext(ctx);
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(svc_.received().at(0).Header("x-prv-sso_bearer_token"), "session-bearer");
  ASSERT_EQ(bearer->contexts.size(), 1u);
  EXPECT_EQ(bearer->contexts[0], ctx);
  EXPECT_TRUE(p.CachedTokenFilepath.empty());  // the legacy file was never looked for
  EXPECT_EQ(p.ExpiresAt(), Clock::time_point{});
  EXPECT_TRUE(p.IsExpired());

  const errors::Error refused = errors::New("refresh cached SSO token failed, nope");
  bearer->answer = errors::Unexpected(refused);
  got = p.Retrieve();
  EXPECT_TRUE(got.err.Is(refused));
  EXPECT_TRUE(got.value.IsEmpty());
  EXPECT_EQ(svc_.received().size(), 1u);
}

TEST_F(SSOProviderTest, PortalFailuresPassThroughUnchanged) {
  auto bearer = std::make_shared<FakeBearer>();
  bearer->answer = qev::auth::bearer::Token{.Value = "b"};
  sc::Provider p;
  p.Client = sso::New(session_);
  p.AccountID = "a";
  p.RoleName = "r";
  p.TokenProvider = bearer;

  svc_.Push({.status = 401,
             .body = R"({"message":"token expired"})",
             .headers = {{"X-Prvo-Errortype", "UnauthorizedException"}}});
  auto got = p.Retrieve();
  ASSERT_NE(got.err.As<sso::UnauthorizedException>(), nullptr) << got.err.Text();
  EXPECT_TRUE(got.value.IsEmpty());

  svc_.Push({.body = "{}"});
  got = p.Retrieve();
  EXPECT_EQ(CodeOf(got.err), "SSOProviderInvalidResponse");
  EXPECT_TRUE(p.IsExpired());
}

}  // namespace

#include "qev/credentials/ssocreds/token_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/files.h"
#include "loopback/loopback.h"
#include "qev/credentials/ssocreds/sso_cached_token.h"
#include "service/ssooidc/api.h"
#include "tls/test_ca.h"

namespace {

using testing_fakes::Entries;
using testing_fakes::ReadFile;

namespace fs = std::filesystem;
namespace sc = qev::credentials::ssocreds;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// FakeCreateToken: records the inputs and answers with `answer`.
class FakeCreateToken : public sc::CreateTokenAPIClient {
 public:
  std::pair<ssooidc::CreateTokenOutput, errors::Error> CreateToken(
      ssooidc::CreateTokenInput input) const override {
    inputs.push_back(std::move(input));
    return answer;
  }
  mutable std::vector<ssooidc::CreateTokenInput> inputs;
  std::pair<ssooidc::CreateTokenOutput, errors::Error> answer;
};

// The cache file's expiry, and the clock around it.
constexpr const char* kExpiry = "2024-03-05T07:08:09Z";
const Clock::time_point kExpiryTime = Clock::time_point(1'709'622'489s);

class SSOTokenProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_now_ = sc::nowTime;
    sc::nowTime = [this] { return now_; };
    // The host's zone for this test: two hours east of UTC.
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "TST-2", 1);
    ::tzset();
    path_ = dir_.Write("cache.json",
                       std::string(R"({"accessToken":"old-access","expiresAt":")") + kExpiry +
                           R"(","refreshToken":"old-refresh","clientId":"client-1",)"
                           R"("clientSecret":"topsecret","startUrl":"https://start.example.test",)"
                           R"("region":"us-test-1"})");
    ::chmod(path_.c_str(), 0640);
    fake_->answer.first.SetAccessToken("new-access").SetRefreshToken("new-refresh")
        .SetExpiresIn(3600).SetTokenType("Bearer");
  }
  void TearDown() override {
    sc::nowTime = saved_now_;
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  decltype(sc::nowTime) saved_now_;
  std::optional<std::string> saved_tz_;
  Clock::time_point now_ = kExpiryTime;
  testing::tls::TempDir dir_;
  std::string path_;
  std::shared_ptr<FakeCreateToken> fake_ = std::make_shared<FakeCreateToken>();
};

TEST_F(SSOTokenProviderTest, GivesTheCachedTokenUntilItsExpiryHasPassed) {
  auto provider = sc::NewSSOTokenProvider(fake_, path_);
  for (auto at : {kExpiryTime - 1s, kExpiryTime}) {
    now_ = at;
    auto t = provider->RetrieveBearerToken(qev::Context::Background());
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->Value, "old-access");
    EXPECT_TRUE(t->CanExpire);
    EXPECT_EQ(t->Expires, kExpiryTime);
  }
  EXPECT_TRUE(fake_->inputs.empty());
}

TEST_F(SSOTokenProviderTest, RefreshesAnExpiredTokenAndWritesItBack) {
  now_ = kExpiryTime + 1ns;
  auto provider = sc::NewSSOTokenProvider(fake_, path_);
  auto t = provider->RetrieveBearerToken(qev::Context::Background());
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Value, "new-access");
  EXPECT_EQ(t->Expires, kExpiryTime + 1ns + 1h);

  ASSERT_EQ(fake_->inputs.size(), 1u);
  const ssooidc::CreateTokenInput& in = fake_->inputs[0];
  EXPECT_EQ(in.ClientId, "client-1");
  EXPECT_EQ(in.ClientSecret, "topsecret");
  EXPECT_EQ(in.RefreshToken, "old-refresh");
  EXPECT_EQ(in.GrantType, "refresh_token");

  // Keys in ascending order, the extra keys kept, the expiry in the host's zone.
  EXPECT_EQ(ReadFile(path_),
            R"({"accessToken":"new-access","clientId":"client-1","clientSecret":"topsecret",)"
            R"("expiresAt":"2024-03-05T10:08:09+02:00","refreshToken":"new-refresh",)"
            R"("region":"us-test-1","startUrl":"https://start.example.test"})"
            "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"cache.json"});

  // The next call reads the renewed file.
  fake_->inputs.clear();
  t = provider->RetrieveBearerToken(qev::Context::Background());
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Value, "new-access");
  EXPECT_TRUE(fake_->inputs.empty());
}

TEST_F(SSOTokenProviderTest, RefreshFailuresReturnNoTokenAndLeaveTheFile) {
  now_ = kExpiryTime + 1s;
  const std::string before = ReadFile(path_);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"call fails",
       [&] { fake_->answer.second = qev::qeverr::New("InvalidGrantException", "grant is gone"); },
       "refresh cached SSO token failed, unable to refresh SSO token, InvalidGrantException: "
       "grant is gone"},
      {"no ExpiresIn", [&] { fake_->answer.first.ExpiresIn.reset(); },
       "refresh cached SSO token failed, missing required field ExpiresIn"},
      {"no AccessToken", [&] { fake_->answer.first.AccessToken.reset(); },
       "refresh cached SSO token failed, missing required field AccessToken"},
      {"no RefreshToken", [&] { fake_->answer.first.RefreshToken.reset(); },
       "refresh cached SSO token failed, missing required field RefreshToken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = fake_->answer;
    c.setup();
    auto t = sc::NewSSOTokenProvider(fake_, path_)->RetrieveBearerToken(qev::Context::Background());
    fake_->answer = saved;
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), c.error);
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"cache.json"});
  }
}

TEST_F(SSOTokenProviderTest, AnExpiredTokenWithoutClientCredentialsCannotBeRefreshed) {
  now_ = kExpiryTime + 1s;
  dir_.Write("cache.json", std::string(R"({"accessToken":"a","expiresAt":")") + kExpiry +
                               R"(","refreshToken":"r","clientId":"c"})");
  auto t = sc::NewSSOTokenProvider(fake_, path_)->RetrieveBearerToken(qev::Context::Background());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(),
            "refresh cached SSO token failed, cached SSO token is expired, or not present, and "
            "cannot be refreshed");
  EXPECT_TRUE(fake_->inputs.empty());
}

TEST_F(SSOTokenProviderTest, AFailedWriteBackKeepsTheOldFileAndLeavesNothingBehind) {
  now_ = kExpiryTime + 1s;
  const std::string before = ReadFile(path_);
  // Someone placed a link at the temporary name: the write-back must not follow it.
  const std::string tmp = path_ + ".tmp-1709622490000000000";
  const std::string victim = dir_.Write("victim", "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);

  auto t = sc::NewSSOTokenProvider(fake_, path_)->RetrieveBearerToken(qev::Context::Background());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text().rfind("refresh cached SSO token failed, unable to cache refreshed "
                                   "SSO token, failed to create cached SSO token file open " +
                                       tmp,
                                   0),
            0u)
      << t.error().Text();
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(ReadFile(victim), "keep me");
  ASSERT_EQ(fake_->inputs.size(), 1u);
}

TEST_F(SSOTokenProviderTest, LoadFailuresPassThrough) {
  auto t = sc::NewSSOTokenProvider(fake_, dir_.path() + "/none.json")
               ->RetrieveBearerToken(qev::Context::Background());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text().rfind("failed to read cached SSO token file, ", 0), 0u);
  dir_.Write("cache.json", "[]");
  t = sc::NewSSOTokenProvider(fake_, path_)->RetrieveBearerToken(qev::Context::Background());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "cached SSO token must contain accessToken and expiresAt fields");
}

TEST(SSOTokenProviderRefresh, RenewsThroughTheSignInTokenServiceOnLoopback) {
  auto saved_now = sc::nowTime;
  sc::nowTime = [] { return kExpiryTime + 1s; };
  testing::tls::TempDir dir;
  const std::string path = dir.Write(
      "cache.json", std::string(R"({"accessToken":"old","expiresAt":")") + kExpiry +
                        R"(","refreshToken":"r-1","clientId":"c-1","clientSecret":"topsecret"})");
  ::chmod(path.c_str(), 0600);

  testing::loopback::LoopbackService svc;
  testing::loopback::LoopbackProvider session(svc);
  svc.Push({.body = R"({"accessToken":"fresh","expiresIn":60,"refreshToken":"r-2",)"
                    R"("tokenType":"Bearer"})"});
  auto provider = sc::NewSSOTokenProvider(sc::NewCreateTokenAPIClient(ssooidc::New(session)), path);
  auto t = provider->RetrieveBearerToken(qev::Context::Background());
  sc::nowTime = saved_now;
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Value, "fresh");

  const auto got = svc.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/token");
  EXPECT_EQ(got[0].body,
            R"({"clientId":"c-1","clientSecret":"topsecret","grantType":"refresh_token",)"
            R"("refreshToken":"r-1"})");
  EXPECT_FALSE(got[0].HasHeader("Authorization"));
  const std::string file = ReadFile(path);
  EXPECT_NE(file.find(R"("accessToken":"fresh")"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("refreshToken":"r-2")"), std::string::npos) << file;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"cache.json"});
}

}  // namespace

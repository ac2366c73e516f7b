#include "qev/credentials/providers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "fakes/sdk_errors.h"
#include "qev/qeverr/qeverr.h"

namespace {

using testing_fakes::Code;

using qev::credentials::Value;

constexpr const char* kEnvNames[] = {"QEV_ACCESS_KEY_ID", "QEV_ACCESS_KEY", "QEV_SECRET_ACCESS_KEY",
                                     "QEV_SECRET_KEY", "QEV_SESSION_TOKEN"};

// EnvFixture clears the credential variables and restores them afterwards.
class EnvFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kEnvNames) {
      if (const char* v = std::getenv(n)) saved_[n] = v;
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (const char* n : kEnvNames) unsetenv(n);
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
  }
  void SetEnv(const std::map<std::string, std::string>& vars) {
    for (const char* n : kEnvNames) unsetenv(n);
    for (const auto& [n, v] : vars) setenv(n.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

using EnvProviderTest = EnvFixture;

TEST_F(EnvProviderTest, ReadsTheKeysWithTheirFallbacks) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Value want;
    errors::Error want_err;
  } cases[] = {
      {"primary names",
       {{"QEV_ACCESS_KEY_ID", "id"},
        {"QEV_SECRET_ACCESS_KEY", "secret"},
        {"QEV_SESSION_TOKEN", "token"}},
       {"id", "secret", "token", "EnvProvider"},
       {}},
      {"empty primary id falls back",
       {{"QEV_ACCESS_KEY_ID", ""}, {"QEV_ACCESS_KEY", "id2"}, {"QEV_SECRET_ACCESS_KEY", "s"}},
       {"id2", "s", "", "EnvProvider"},
       {}},
      {"secondary secret, no token",
       {{"QEV_ACCESS_KEY_ID", "id"}, {"QEV_SECRET_KEY", "s2"}},
       {"id", "s2", "", "EnvProvider"},
       {}},
      {"nothing set: the key id error wins",
       {},
       {.ProviderName = "EnvProvider"},
       qev::credentials::ErrAccessKeyIDNotFound},
      {"no secret",
       {{"QEV_ACCESS_KEY", "id"}, {"QEV_SESSION_TOKEN", "t"}},
       {.ProviderName = "EnvProvider"},
       qev::credentials::ErrSecretAccessKeyNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv(c.env);
    qev::credentials::EnvProvider p;
    auto r = p.Retrieve();
    EXPECT_EQ(r.value, c.want);
    if (c.want_err) {
      EXPECT_TRUE(r.err.Is(c.want_err)) << r.err.Text();
      EXPECT_TRUE(p.IsExpired());
    } else {
      EXPECT_FALSE(r.err) << r.err.Text();
      EXPECT_FALSE(p.IsExpired());
    }
  }
  EXPECT_EQ(qev::credentials::ErrAccessKeyIDNotFound.Text(),
            "EnvAccessKeyNotFound: QEV_ACCESS_KEY_ID or QEV_ACCESS_KEY not found in environment");
  EXPECT_EQ(qev::credentials::ErrSecretAccessKeyNotFound.Text(),
            "EnvSecretNotFound: QEV_SECRET_ACCESS_KEY or QEV_SECRET_KEY not found in environment");
}

TEST_F(EnvProviderTest, ExpiredAgainAfterAFailedRetrieve) {
  qev::credentials::EnvProvider p;
  EXPECT_TRUE(p.IsExpired());
  SetEnv({{"QEV_ACCESS_KEY_ID", "id"}, {"QEV_SECRET_ACCESS_KEY", "s"}});
  ASSERT_FALSE(p.Retrieve().err);
  EXPECT_FALSE(p.IsExpired());
  SetEnv({});
  EXPECT_TRUE(p.Retrieve().err);
  EXPECT_TRUE(p.IsExpired());
}

TEST_F(EnvProviderTest, CacheInFrontOfTheEnvironment) {
  SetEnv({{"QEV_ACCESS_KEY_ID", "id"}, {"QEV_SECRET_ACCESS_KEY", "s"}});
  auto creds = qev::credentials::NewEnvCredentials();
  auto v = creds->Get();
  ASSERT_FALSE(v.err);
  EXPECT_EQ(v.value.ProviderName, "EnvProvider");
  // The value is held: a change of the environment shows only after Expire.
  SetEnv({{"QEV_ACCESS_KEY_ID", "id2"}, {"QEV_SECRET_ACCESS_KEY", "s"}});
  EXPECT_EQ(creds->Get().value.AccessKeyID, "id");
  creds->Expire();
  EXPECT_EQ(creds->Get().value.AccessKeyID, "id2");
  EXPECT_EQ(creds->ExpiresAt().error().Text(),
            "ProviderNotExpirer: provider EnvProvider does not support ExpiresAt()");
}

TEST(StaticProvider, ValuesAndErrors) {
  struct Case {
    const char* name;
    qev::credentials::CredentialsPtr creds;
    Value want;
    bool fails;
  } cases[] = {
      {"keys",
       qev::credentials::NewStaticCredentials("id", "secret", ""),
       {"id", "secret", "", "StaticProvider"},
       false},
      {"own provider name kept",
       qev::credentials::NewStaticCredentialsFromCreds({"id", "secret", "tok", "SharedConfig"}),
       {"id", "secret", "tok", "SharedConfig"},
       false},
      {"empty secret",
       qev::credentials::NewStaticCredentials("id", "", "tok"),
       {.ProviderName = "StaticProvider"},
       true},
      {"anonymous marker",
       qev::credentials::AnonymousCredentials(),
       {.ProviderName = "StaticProvider"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.creds->Get();
    EXPECT_EQ(r.value, c.want);
    if (c.fails) {
      EXPECT_TRUE(r.err.Is(qev::credentials::ErrStaticCredentialsEmpty));
      EXPECT_EQ(r.err.Text(), "EmptyStaticCreds: static credentials are empty");
    } else {
      EXPECT_FALSE(r.err);
    }
  }
  EXPECT_EQ(qev::credentials::AnonymousCredentials(), qev::credentials::AnonymousCredentials());
  qev::credentials::StaticProvider p(Value{"a", "b", "", ""});
  EXPECT_TRUE(p.HasKeys());
  EXPECT_FALSE(p.IsExpired());
}

class FailingProvider : public qev::credentials::Provider {
 public:
  explicit FailingProvider(std::string text) : text_(std::move(text)) {}
  qev::credentials::ValueResult Retrieve() override { return {{}, errors::New(text_)}; }
  bool IsExpired() const override { return false; }

 private:
  std::string text_;
};

using ChainProviderTest = EnvFixture;

TEST_F(ChainProviderTest, FirstSuccessWinsAndDecidesExpiry) {
  qev::credentials::ChainProvider chain;
  EXPECT_TRUE(chain.IsExpired());
  chain.Providers = {std::make_shared<qev::credentials::EnvProvider>(),
                     std::make_shared<qev::credentials::StaticProvider>(Value{"id", "s", "", ""})};
  auto r = chain.Retrieve();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, (Value{"id", "s", "", "StaticProvider"}));
  EXPECT_FALSE(chain.IsExpired());

  // The environment now has keys: it is asked first again and wins.
  SetEnv({{"QEV_ACCESS_KEY_ID", "envid"}, {"QEV_SECRET_ACCESS_KEY", "s"}});
  EXPECT_EQ(chain.Retrieve().value.ProviderName, "EnvProvider");
}

TEST(ChainProvider, ErrorsWhenEveryMemberFails) {
  const std::string fixed =
      "NoCredentialProviders: no valid providers in chain. Deprecated.\n"
      "\tFor verbose messaging see qev.Config.CredentialsChainVerboseErrors";
  auto two = std::vector<std::shared_ptr<qev::credentials::Provider>>{
      std::make_shared<FailingProvider>("first failed"),
      std::make_shared<qev::credentials::ErrorProvider>(errors::New("second failed"), "Err")};
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<qev::credentials::Provider>> members;
    bool verbose;
    std::string text;
  } cases[] = {
      {"verbose, two members", two, true,
       "NoCredentialProviders: no valid providers in chain\n"
       "caused by: first failed\nsecond failed"},
      {"terse, two members", two, false, fixed},
      {"verbose, no members", {}, true, "NoCredentialProviders: no valid providers in chain"},
      {"terse, no members", {}, false, fixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qev::credentials::ChainProvider chain;
    chain.Providers = c.members;
    chain.VerboseErrors = c.verbose;
    auto r = chain.Retrieve();
    EXPECT_TRUE(r.value.IsEmpty());
    EXPECT_EQ(Code(r.err), "NoCredentialProviders");
    EXPECT_EQ(r.err.Text(), c.text);
    EXPECT_EQ(r.err.Is(qev::credentials::ErrNoValidProvidersFoundInChain), !c.verbose);
    EXPECT_TRUE(chain.IsExpired());
  }
}

TEST(ErrorProvider, AlwaysFailsWithItsError) {
  auto err = errors::New("refused");
  qev::credentials::ErrorProvider p(err, "RemoteProvider");
  auto r = p.Retrieve();
  EXPECT_TRUE(r.err.Is(err));
  EXPECT_EQ(r.value, Value{.ProviderName = "RemoteProvider"});
  EXPECT_FALSE(p.IsExpired());
}

}  // namespace

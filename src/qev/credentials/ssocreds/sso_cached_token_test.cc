#include "qev/credentials/ssocreds/sso_cached_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "env/scoped_env.h"
#include "fakes/files.h"
#include "tls/test_ca.h"

namespace {

using testing_fakes::Entries;
using testing_fakes::ReadFile;

namespace fs = std::filesystem;
namespace sc = qev::credentials::ssocreds;
using qev::shape::JsonValue;
using qev::shape::Time;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// HookGuard: restores the package's hooks after a test.
class HookGuard {
 public:
  ~HookGuard() {
    sc::nowTime = now_;
    sc::defaultCacheLocation = location_;
    sc::resolvedOsUserHomeDir = home_;
  }

 private:
  decltype(sc::nowTime) now_ = sc::nowTime;
  decltype(sc::defaultCacheLocation) location_ = sc::defaultCacheLocation;
  decltype(sc::resolvedOsUserHomeDir) home_ = sc::resolvedOsUserHomeDir;
};

TEST(CachedTokenPaths, AreTheSHA1OfTheExactBytesBelowTheCacheFolder) {
  HookGuard guard;
  sc::resolvedOsUserHomeDir = [] { return std::string("/home/tester/"); };
  sc::defaultCacheLocation = [] { return std::string("/legacy/cache"); };

  EXPECT_EQ(sc::StandardCachedTokenFilepath("abc").value(),
            "/home/tester/.qev/sso/cache/a9993e364706816aba3e25717850c26c9cd0d89d.json");
  EXPECT_EQ(sc::getCachedFilePath("abc"),
            "/legacy/cache/a9993e364706816aba3e25717850c26c9cd0d89d.json");
  // No trimming, no case folding.
  EXPECT_NE(sc::getCachedFilePath("https://Start.example.test"),
            sc::getCachedFilePath("https://start.example.test"));
  EXPECT_NE(sc::StandardCachedTokenFilepath(" abc").value(),
            sc::StandardCachedTokenFilepath("abc").value());

  sc::resolvedOsUserHomeDir = [] { return std::string(); };
  auto none = sc::StandardCachedTokenFilepath("abc");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "unable to get USER's home directory for cached token");

  sc::defaultCacheLocation = [] { return std::string(); };
  EXPECT_EQ(sc::getCachedFilePath("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d.json");
}

TEST(CachedTokenPaths, DefaultToTheHomeFolderOfUserProfile) {
  testing_env::ScopedEnv home("HOME", "/profile/me");
  EXPECT_EQ(sc::defaultCacheLocation(), "/profile/me/.qev/sso/cache");
  EXPECT_EQ(sc::resolvedOsUserHomeDir(), "/profile/me");
}

TEST(RFC3339, ReadsTheFormWithZoneAndOptionalFraction) {
  struct Case {
    const char* text;
    int64_t unix_seconds;
    int32_t nanos;
    int32_t offset;
  };
  const Case good[] = {
      {"2024-03-05T07:08:09Z", 1709622489, 0, 0},
      {"2024-03-05T09:08:09+02:00", 1709622489, 0, 7200},
      {"2024-03-05T02:38:09-04:30", 1709622489, 0, -16200},
      {"2024-03-05T07:08:09.25Z", 1709622489, 250'000'000, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},  // a century divisible by 400 leaps
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    auto t = sc::parseRFC3339(c.text);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->UnixSeconds(), c.unix_seconds);
    EXPECT_EQ(t->Nanos(), c.nanos);
    EXPECT_EQ(t->Offset(), c.offset);
  }
  for (const char* bad : {"", "2024-03-05", "2024-03-05 07:08:09Z", "2024-03-05T07:08:09",
                          "2024-13-05T07:08:09Z", "2023-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
                          "2024-03-05T07:08:09.Z",
                          "2024-03-05T07:08:09+0200", "2024-03-05T07:08:09Zjunk", "1709622489"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sc::parseRFC3339(bad));
  }
  EXPECT_TRUE(sc::isZeroInstant(*sc::parseRFC3339("0001-01-01T00:00:00Z")));
  EXPECT_FALSE(sc::isZeroInstant(Time()));
}

TEST(RFC3339, WritesWholeSecondsInTheInstantsOwnZone) {
  const Time t = Time::Unix(1709622489, 750'000'000);
  EXPECT_EQ(sc::formatRFC3339(t), "2024-03-05T07:08:09Z");
  EXPECT_EQ(sc::formatRFC3339(t.In(7200, "")), "2024-03-05T09:08:09+02:00");
  EXPECT_EQ(sc::formatRFC3339(t.In(-16200, "")), "2024-03-05T02:38:09-04:30");
}

TEST(CachedToken, DecodesKnownKeysExactlyAndKeepsTheOthers) {
  sc::cachedToken t;
  ASSERT_FALSE(sc::UnmarshalJSON(t, R"({"accessToken":"at","expiresAt":"2024-03-05T09:08:09+02:00",)"
                                    R"("refreshToken":"rt","clientId":"cid","clientSecret":"cs",)"
                                    R"("region":"us-test-1","startUrl":"https://s","AccessToken":"x",)"
                                    R"("n":1.5,"list":[true,null]})"));
  EXPECT_EQ(t.AccessToken, "at");
  EXPECT_EQ(t.RefreshToken, "rt");
  EXPECT_EQ(t.ClientID, "cid");
  EXPECT_EQ(t.ClientSecret, "cs");
  ASSERT_TRUE(t.ExpiresAt);
  EXPECT_EQ(t.ExpiresAt->Offset(), 7200);
  EXPECT_EQ(t.UnknownFields.size(), 5u);
  EXPECT_EQ(t.UnknownFields.at("AccessToken"), JsonValue("x"));
  EXPECT_EQ(t.UnknownFields.at("n"), JsonValue(1.5));

  auto text = sc::MarshalJSON(t);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            R"({"AccessToken":"x","accessToken":"at","clientId":"cid","clientSecret":"cs",)"
            R"("expiresAt":"2024-03-05T09:08:09+02:00","list":[true,null],"n":1.5,)"
            R"("refreshToken":"rt","region":"us-test-1","startUrl":"https://s"})");
}

TEST(CachedToken, RejectsKnownKeysOfTheWrongKind) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"accessToken":5})", R"(field "accessToken", expect value to be string, got number)"},
      {R"({"clientId":null})", R"(field "clientId", expect value to be string, got null)"},
      {R"({"expiresAt":1709622489})", R"(field "expiresAt", expect value to be string, got number)"},
      {R"({"expiresAt":"yesterday"})", R"(field "expiresAt", expected RFC3339 timestamp: parsing time "yesterday": )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    sc::cachedToken t;
    errors::Error err = sc::UnmarshalJSON(t, c.json);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << err.Text();
  }
  // A top-level value that is not an object decodes to nothing, without an error.
  for (const char* other : {"[1,2]", "\"text\"", "3", "true", "null"}) {
    SCOPED_TRACE(other);
    sc::cachedToken t;
    t.AccessToken = "before";
    EXPECT_FALSE(sc::UnmarshalJSON(t, other));
    EXPECT_EQ(t.AccessToken, "before");
  }
  sc::cachedToken t;
  EXPECT_TRUE(sc::UnmarshalJSON(t, "{not json"));
}

TEST(CachedToken, WritesOnlyWhatIsSetAndEscapesMarkup) {
  sc::cachedToken t;
  t.AccessToken = "a<b>&c";
  EXPECT_EQ(sc::MarshalJSON(t).value(), R"({"accessToken":"a\u003cb\u003e\u0026c"})");
  t.UnknownFields.emplace("accessToken", JsonValue("shadow"));
  auto dup = sc::MarshalJSON(t);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "unknown token field accessToken, duplicates known field");
  t.AccessToken.clear();
  EXPECT_EQ(sc::MarshalJSON(t).value(), R"({"accessToken":"shadow"})");
}

TEST(CachedToken, LoadRequiresTheAccessTokenAndAnExpiry) {
  testing::tls::TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // null: no file
    const char* error;    // null: loads
  };
  const Case cases[] = {
      {"complete", R"({"accessToken":"at","expiresAt":"2024-03-05T07:08:09Z"})", nullptr},
      {"missing file", nullptr, "failed to read cached SSO token file, open "},
      {"not JSON", "{", "failed to parse cached SSO token file, "},
      {"a list", "[]", "cached SSO token must contain accessToken and expiresAt fields"},
      {"no expiry", R"({"accessToken":"at"})",
       "cached SSO token must contain accessToken and expiresAt fields"},
      {"zero expiry", R"({"accessToken":"at","expiresAt":"0001-01-01T00:00:00Z"})",
       "cached SSO token must contain accessToken and expiresAt fields"},
      {"empty token", R"({"accessToken":"","expiresAt":"2024-03-05T07:08:09Z"})",
       "cached SSO token must contain accessToken and expiresAt fields"},
      {"expiry as a number", R"({"accessToken":"at","expiresAt":5})",
       R"(failed to parse cached SSO token file, field "expiresAt", expect value to be string, got number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path() + "/" + c.name + ".json";
    if (c.content != nullptr) path = dir.Write(std::string(c.name) + ".json", c.content);
    auto t = sc::loadCachedToken(path);
    if (c.error == nullptr) {
      ASSERT_TRUE(t) << t.error().Text();
      EXPECT_EQ(t->AccessToken, "at");
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text().rfind(c.error, 0), 0u) << t.error().Text();
    }
  }
}

TEST(LegacyToken, MatchesKeysInAnyCaseAndIgnoresOthers) {
  auto t = sc::unmarshalLegacyToken(
      R"({"ACCESSTOKEN":"at","expiresat":"2024-03-05T07:08:09Z","Region":"r","other":[1]})");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->AccessToken, "at");
  EXPECT_EQ(t->Region, "r");
  ASSERT_TRUE(t->ExpiresAt);
  EXPECT_EQ(t->ExpiresAt->UnixSeconds(), 1709622489);
  // An exact key wins over one that differs in case.
  EXPECT_EQ(sc::unmarshalLegacyToken(R"({"AccessToken":"folded","accessToken":"exact"})")
                ->AccessToken,
            "exact");
  EXPECT_FALSE(sc::unmarshalLegacyToken(R"({"accessToken":1})"));
  EXPECT_FALSE(sc::unmarshalLegacyToken("[]"));
  EXPECT_FALSE(sc::unmarshalLegacyToken(R"({"expiresAt":"soon"})"));
}

class StoreCachedToken : public ::testing::Test {
 protected:
  void SetUp() override {
    sc::nowTime = [] {
      return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'709'622'489'000'000'123));
    };
    path_ = dir_.Write("cache.json", "old content\n");
    ::chmod(path_.c_str(), 0640);
    token_.AccessToken = "new";
    token_.ExpiresAt = Time::Unix(1709622489);
  }

  HookGuard guard_;
  testing::tls::TempDir dir_;
  std::string path_;
  sc::cachedToken token_;
};

TEST_F(StoreCachedToken, ReplacesTheFileWithTheGivenMode) {
  const mode_t old_umask = ::umask(077);  // the bits are set exactly, whatever the umask
  errors::Error err = sc::storeCachedToken(path_, token_, 0640);
  ::umask(old_umask);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ReadFile(path_), "{\"accessToken\":\"new\",\"expiresAt\":\"2024-03-05T07:08:09Z\"}\n");
  EXPECT_EQ(ModeOf(path_), 0640u);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"cache.json"});
}

TEST_F(StoreCachedToken, NeverWritesThroughAnExistingTemporaryName) {
  const std::string tmp = path_ + ".tmp-1709622489000000123";
  const std::string victim = dir_.Write("victim", "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);

  errors::Error err = sc::storeCachedToken(path_, token_, 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("failed to create cached SSO token file open " + tmp + ": ", 0), 0u)
      << err.Text();
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(ReadFile(path_), "old content\n");
  EXPECT_TRUE(fs::is_symlink(tmp));  // someone else's file: left alone
}

TEST_F(StoreCachedToken, RemovesItsTemporaryFileWhenALaterStepFails) {
  // Encoding fails after the temporary file exists.
  token_.UnknownFields.emplace("expiresAt", JsonValue("clash"));
  errors::Error err = sc::storeCachedToken(path_, token_, 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "failed to serialize cached SSO token, unknown token field expiresAt, duplicates "
            "known field");
  EXPECT_EQ(ReadFile(path_), "old content\n");
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"cache.json"});

  // The rename fails: the target is a folder that is not empty.
  token_.UnknownFields.clear();
  const std::string folder = dir_.path() + "/folder";
  fs::create_directory(folder);
  dir_.Write("folder/inside", "x");
  err = sc::storeCachedToken(folder, token_, 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("failed to replace old cached SSO token file, rename ", 0), 0u)
      << err.Text();
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"cache.json", "folder"}));
}

}  // namespace

#include "qev/credentials/vq7rolecreds/vq7rolecreds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "qev/credentials/credentials.h"
#include "qev/defaults/defaults.h"
#include "qev/http/curl_client.h"
#include "qev/qeverr/qeverr.h"
#include "qev/vq7metadata/standin_test_util.h"
#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"

namespace {

using namespace std::chrono_literals;
using qev::credentials::vq7rolecreds::VQ7RoleProvider;
using qev::vq7metadata::testutil::MetadataStandIn;
using qev::vq7metadata::testutil::ScopedEnv;
using ::testing::ElementsAre;

using testing_fakes::Code;
using testing_fakes::Message;

// Starts with /latest because the client's base address ends there; the metadata client adds the
// meta-data part.
constexpr const char* kList = "/latest/meta-data/iam/security-credentials/";

// An empty expiration leaves the member out altogether, which is how a record without an expiry is
// made.
std::string CredBody(std::string_view expiration) {
  std::string body =
      R"({"Code":"Success","LastUpdated":"2024-03-05T09:00:00Z","Type":"QEV-HMAC",)"
      R"("AccessKeyId":"ASIAROLE","SecretAccessKey":"role-secret","Token":"role-token")";
  // The raw string ends with the quote that opens the value, so the closing quote is added by hand
  // after the time.
  if (!expiration.empty()) body += R"(,"Expiration":")" + std::string(expiration) + "\"";
  return body + "}";
}

// Fixture: the metadata stand-in and a provider over a metadata client that reaches it.
class VQ7RoleProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qev::Config cfg = qev::defaults::Config();
    cfg.HTTPClient = testing::loopback::DirectHTTPClient();
    cfg.MaxRetries = 0;
    auto client =
        qev::vq7metadata::NewClient(cfg, qev::defaults::Handlers(), md_.url() + "/latest", "");
    provider_ = std::make_shared<VQ7RoleProvider>(client);
    provider_->ExpiryWindow = 5min;
  }

  // Replaces the whole map, so paths from an earlier call are gone. The callback moves from a
  // parameter captured by reference, which relies on Set running it before it returns.
  void Serve(std::map<std::string, std::string> paths) {
    md_.Set([&paths](MetadataStandIn& m) { m.content = std::move(paths); });
  }

  // Declared first, so the variable is dealt with before SetUp builds the client and is restored
  // after the other members are gone.
  ScopedEnv not_disabled_{"QEV_VQ7_METADATA_DISABLED", std::nullopt};
  MetadataStandIn md_;
  std::shared_ptr<VQ7RoleProvider> provider_;
};

TEST_F(VQ7RoleProviderTest, RetrievesTheFirstRolesCredentials) {
  // The first line ends in CRLF: were the carriage return kept, the second read would ask for a
  // path that is not served. The second role must be ignored.
  Serve({{kList, "web-role\r\nother-role\n"},
         {std::string(kList) + "web-role", CredBody("2030-01-01T12:00:00Z")}});
  auto got = provider_->Retrieve();
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value,
            (qev::credentials::Value{"ASIAROLE", "role-secret", "role-token", "VQ7RoleProvider"}));
  // The session token is fetched once, and both reads carry it.
  EXPECT_THAT(md_.TakeLog(),
              ElementsAre("PUT /latest/api/token ttl=21600",
                          "GET /latest/meta-data/iam/security-credentials/ tok-1",
                          "GET /latest/meta-data/iam/security-credentials/web-role tok-1"));

  // The window: 12:00 counts as expired from 11:55.
  using std::chrono::system_clock;
  const auto noon = system_clock::from_time_t(1893499200);  // 2030-01-01T12:00:00Z
  EXPECT_EQ(provider_->ExpiresAt(), noon - 5min);
  // The clock is set one second to either side of 11:55, so the test does not depend on the real
  // time.
  provider_->CurrentTime = [&] { return noon - 5min - 1s; };
  EXPECT_FALSE(provider_->IsExpired());
  provider_->CurrentTime = [&] { return noon - 5min + 1s; };
  EXPECT_TRUE(provider_->IsExpired());
}

TEST_F(VQ7RoleProviderTest, NoExpirationIsExpiredAtOnce) {
  Serve({{kList, "web-role"}, {std::string(kList) + "web-role", CredBody("")}});
  auto creds = qev::credentials::NewCredentials(provider_);
  ASSERT_FALSE(creds->Get().err);
  EXPECT_TRUE(provider_->IsExpired());
  // Discards the requests of the first Get, so that the count below covers the second alone.
  md_.TakeLog();
  ASSERT_FALSE(creds->Get().err);
  // Two requests are the role list and the record; the session token from the first Get is still
  // used, so no PUT is among them.
  EXPECT_EQ(md_.TakeLog().size(), 2u) << "the next use retrieves again";
}

TEST_F(VQ7RoleProviderTest, EmptyFirstLineAsksForTheListPathWithoutSlash) {
  Serve({{kList, "\nweb-role\n"},
         {"/latest/meta-data/iam/security-credentials", CredBody("2030-01-01T12:00:00Z")}});
  auto got = provider_->Retrieve();
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value.AccessKeyID, "ASIAROLE");
}

TEST_F(VQ7RoleProviderTest, Failures) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> paths;
    std::string code, message;
  };
  const std::string web = std::string(kList) + "web-role";
  // The cases follow the order of the retrieval's steps, each stopping one step later or for
  // another reason. 70000 bytes exceed the 65535 allowed for a line, and a bare Success without
  // quotes is not JSON.
  const Case cases[] = {
      {"no role list", {}, "VQ7RoleRequestError", "no VQ7 instance role found"},
      {"empty role list", {{kList, ""}}, "EmptyVQ7RoleList", "empty VQ7 Role list"},
      {"line too long",
       {{kList, std::string(70000, 'r')}},
       "SerializationError",
       "failed to read VQ7 instance role from metadata service"},
      {"no credentials",
       {{kList, "web-role\n"}},
       "VQ7RoleRequestError",
       "failed to get web-role VQ7 instance role credentials"},
      {"not json",
       {{kList, "web-role\n"}, {web, "Success"}},
       "SerializationError",
       "failed to decode web-role VQ7 instance role credentials"},
      {"empty body",
       {{kList, "web-role\n"}, {web, ""}},
       "SerializationError",
       "failed to decode web-role VQ7 instance role credentials"},
      {"not success",
       {{kList, "web-role\n"}, {web, R"({"Code":"AssumeRoleUnauthorizedAccess","Message":"no"})"}},
       "AssumeRoleUnauthorizedAccess",
       "no"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Serve(k.paths);
    // Gives the provider a known expiry of 2030-01-01 12:00 with no window before each case, so
    // that a failure that changed it would show up below.
    provider_->SetExpiration(std::chrono::system_clock::from_time_t(1893499200), 0ns);
    auto got = provider_->Retrieve();
    ASSERT_TRUE(got.err);
    EXPECT_EQ(Code(got.err), k.code);
    EXPECT_EQ(Message(got.err), k.message);
    // The value is compared whole, so partial keys left in a failed result would be noticed.
    EXPECT_EQ(got.value, qev::credentials::Value{.ProviderName = "VQ7RoleProvider"});
    EXPECT_EQ(provider_->ExpiresAt(), std::chrono::system_clock::from_time_t(1893499200))
        << "a failure leaves the expiry alone";
  }
}

}  // namespace

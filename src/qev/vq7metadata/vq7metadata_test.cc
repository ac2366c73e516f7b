#include "qev/vq7metadata/vq7metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qev/defaults/defaults.h"
#include "qev/http/curl_client.h"
#include "qev/http/switchable_client.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/vq7metadata/standin_test_util.h"
#include "fakes/sdk_errors.h"

namespace {

using qev::vq7metadata::testutil::MetadataStandIn;
using qev::vq7metadata::testutil::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing_fakes::Code;
using testing_fakes::Message;

int Status(const errors::Error& err) {
  auto* f = dynamic_cast<const qev::qeverr::RequestFailure*>(err.get());
  return f ? f->StatusCode() : -1;
}

qev::http::CurlClient::Options NoProxy() {
  qev::http::CurlClient::Options o;
  o.disable_proxy = true;
  return o;
}

// Fixture: a stand-in and a client configuration that reaches it directly, without retries.
class VQ7MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = qev::http::CurlClient::Create(NoProxy());
    ASSERT_TRUE(made.has_value());
    cfg_ = qev::defaults::Config();
    cfg_.HTTPClient = *made;  // not the zero state: the client keeps it and MaxRetries
    cfg_.MaxRetries = 0;
    cfg_.Logger = nullptr;
    handlers_ = qev::defaults::Handlers();
  }

  std::shared_ptr<qev::vq7metadata::VQ7Metadata> Client(std::string endpoint = "") {
    return qev::vq7metadata::NewClient(cfg_, handlers_,
                                       endpoint.empty() ? md_.url() + "/latest" : endpoint, "");
  }

  ScopedEnv not_disabled_{"QEV_VQ7_METADATA_DISABLED", std::nullopt};
  MetadataStandIn md_;
  qev::Config cfg_;
  qev::request::Handlers handlers_;
};

TEST_F(VQ7MetadataTest, FetchesATokenOnceAndReusesIt) {
  auto c = Client();
  auto id = c->GetMetadata("instance-id");
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "i-0123");
  auto ud = c->GetUserData();
  ASSERT_TRUE(ud.has_value()) << ud.error().Text();
  EXPECT_EQ(*ud, "#!/bin/sh\necho hi\n");
  EXPECT_THAT(md_.TakeLog(), ElementsAre("PUT /latest/api/token ttl=21600",
                                         "GET /latest/meta-data/instance-id tok-1",
                                         "GET /latest/user-data tok-1"));
}

TEST_F(VQ7MetadataTest, EndpointPathIsDropped) {
  for (std::string endpoint : {md_.url(), md_.url() + "/latest", md_.url() + "/elsewhere/"}) {
    SCOPED_TRACE(endpoint);
    auto c = Client(endpoint);
    ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
    EXPECT_THAT(md_.TakeLog(), ElementsAre("PUT /latest/api/token ttl=21600",
                                           "GET /latest/meta-data/instance-id tok-1"));
  }
}

TEST_F(VQ7MetadataTest, TokenWithinItsWindowIsFetchedAgain) {
  md_.Set([](MetadataStandIn& m) { m.ttl = "30"; });  // ends as soon as the window starts
  auto c = Client();
  ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
  ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
  EXPECT_THAT(
      md_.TakeLog(),
      ElementsAre("PUT /latest/api/token ttl=21600", "GET /latest/meta-data/instance-id tok-1",
                  "PUT /latest/api/token ttl=21600", "GET /latest/meta-data/instance-id tok-1"));
}

TEST_F(VQ7MetadataTest, UnsupportedTokensFallBackUntilA401) {
  for (int status : {403, 404, 405}) {
    SCOPED_TRACE(status);
    md_.Set([status](MetadataStandIn& m) {
      m.token_status = status;
      m.require_token = false;
    });
    auto c = Client();
    ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
    ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
    EXPECT_THAT(md_.TakeLog(), ElementsAre("PUT /latest/api/token ttl=21600",
                                           "GET /latest/meta-data/instance-id -",
                                           "GET /latest/meta-data/instance-id -"));

    // A 401 on any request turns token mode back on.
    md_.Set([](MetadataStandIn& m) {
      m.token_status = 200;
      m.require_token = true;
    });
    auto rejected = c->GetMetadata("instance-id");
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(Status(rejected.error()), 401);
    ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
    EXPECT_THAT(md_.TakeLog(), ElementsAre("GET /latest/meta-data/instance-id -",
                                           "PUT /latest/api/token ttl=21600",
                                           "GET /latest/meta-data/instance-id tok-1"));
  }
}

TEST_F(VQ7MetadataTest, FallbackForbiddenFailsWithoutAGet) {
  md_.Set([](MetadataStandIn& m) { m.token_status = 403; });
  cfg_.VQ7MetadataEnableFallback = false;
  auto c = Client();
  auto got = c->GetMetadata("instance-id");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(Code(got.error()), "VQ7MetadataError");
  EXPECT_EQ(Message(got.error()), "failed to get IMDSv2 token and fallback to IMDSv1 is disabled");
  EXPECT_THAT(got.error().Text(), HasSubstr("403 Forbidden"));
  EXPECT_THAT(md_.TakeLog(), ElementsAre("PUT /latest/api/token ttl=21600"));
}

TEST_F(VQ7MetadataTest, BadTokenRequestFailsTheRequest) {
  md_.Set([](MetadataStandIn& m) { m.token_status = 400; });
  auto c = Client();
  auto got = c->GetMetadata("instance-id");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(Code(got.error()), "400 Bad Request");
  EXPECT_EQ(Message(got.error()), "Bad Request");
  EXPECT_EQ(Status(got.error()), 400);
  EXPECT_THAT(md_.TakeLog(), ElementsAre("PUT /latest/api/token ttl=21600"));
}

TEST_F(VQ7MetadataTest, OtherTokenFailuresGoWithoutTokenAndTryAgainNextTime) {
  struct Case {
    const char* name;
    int status;
    std::string ttl;
  };
  for (const Case& k :
       {Case{"401", 401, "21600"}, Case{"503", 503, "21600"},
        Case{"unreadable lifetime", 200, "six hours"}, Case{"no lifetime", 200, ""}}) {
    SCOPED_TRACE(k.name);
    md_.Set([&k](MetadataStandIn& m) {
      m.token_status = k.status;
      m.ttl = k.ttl;
    });
    auto c = Client();
    ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
    ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
    EXPECT_THAT(
        md_.TakeLog(),
        ElementsAre("PUT /latest/api/token ttl=21600", "GET /latest/meta-data/instance-id -",
                    "PUT /latest/api/token ttl=21600", "GET /latest/meta-data/instance-id -"));
  }
}

// RoutingClient: fails every token request with a transport time-out and sends the rest on.
class RoutingClient : public qev::http::Client {
 public:
  explicit RoutingClient(std::shared_ptr<qev::http::Client> next) : next_(std::move(next)) {}
  std::expected<qev::http::Response, qev::http::TransportError> Do(
      qev::http::Request& req) override {
    if (req.method == "PUT") {
      ++puts;
      qev::http::TransportError e;
      e.op = "Put";
      e.url = req.url.String();
      e.message = "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
      e.timeout = e.temporary = true;
      return std::unexpected(e);
    }
    return next_->Do(req);
  }
  int puts = 0;

 private:
  std::shared_ptr<qev::http::Client> next_;
};

TEST_F(VQ7MetadataTest, TimedOutTokenRequestStillSendsTheGet) {
  auto routing = std::make_shared<RoutingClient>(cfg_.HTTPClient);
  cfg_.HTTPClient = routing;
  cfg_.MaxRetries = 2;
  cfg_.SleepDelay = [](std::chrono::nanoseconds) {};
  auto c = Client();
  ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
  EXPECT_EQ(routing->puts, 3) << "the token request retries on its own";
  ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
  EXPECT_EQ(routing->puts, 6) << "the next request tries a token again";
  EXPECT_THAT(md_.TakeLog(), ElementsAre("GET /latest/meta-data/instance-id -",
                                         "GET /latest/meta-data/instance-id -"));
}

TEST_F(VQ7MetadataTest, FallbackWarningNeedsDeprecationLogging) {
  struct Lines : qev::Logger {
    void Log(const std::vector<qev::LogValue>& values) override {
      std::lock_guard lock(mu);
      for (const auto& v : values) lines.push_back(qev::LogValueText(v));
    }
    std::mutex mu;
    std::vector<std::string> lines;
  };
  md_.Set([](MetadataStandIn& m) { m.token_status = 404; });
  for (auto level : {qev::LogDebug, qev::LogDebugWithDeprecated}) {
    SCOPED_TRACE(level.bits());
    auto logger = std::make_shared<Lines>();
    cfg_.Logger = logger;
    cfg_.LogLevel = level;
    auto c = Client();
    c->Handlers.Send.RemoveByName("qevsdk.client.LogRequest");  // only the warning matters
    c->Handlers.Send.RemoveByName("qevsdk.client.LogResponseHeader");
    ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
    std::vector<std::string> warnings;
    for (const auto& l : logger->lines) {
      if (l.starts_with("WARN:")) warnings.push_back(l);
    }
    if (level == qev::LogDebug) {
      EXPECT_THAT(warnings, ElementsAre());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_THAT(
          warnings[0],
          HasSubstr("WARN: failed to get session token, falling back to IMDSv1: 404 Not Found"));
    }
  }
  md_.TakeLog();
}

TEST_F(VQ7MetadataTest, DebugDumpsNeverShowTheToken) {
  struct Lines : qev::Logger {
    void Log(const std::vector<qev::LogValue>& values) override {
      std::lock_guard lock(mu);
      for (const auto& v : values) text += qev::LogValueText(v) + "\n";
    }
    std::mutex mu;
    std::string text;
  };
  md_.Set([](MetadataStandIn& m) { m.token = "very-secret-token"; });
  auto logger = std::make_shared<Lines>();
  cfg_.Logger = logger;
  cfg_.LogLevel = qev::LogDebugWithHTTPBody;
  auto c = Client();
  ASSERT_TRUE(c->GetMetadata("instance-id").has_value());
  EXPECT_THAT(logger->text, HasSubstr("GET /latest/meta-data/instance-id HTTP/1.1"));
  EXPECT_THAT(logger->text, HasSubstr("X-Qev-Vq7-Metadata-Token: <masked>"));
  EXPECT_THAT(logger->text, HasSubstr("PUT /latest/api/token HTTP/1.1"));
  EXPECT_EQ(logger->text.find("very-secret-token"), std::string::npos) << logger->text;
  EXPECT_THAT(md_.TakeLog(), ElementsAre("PUT /latest/api/token ttl=21600",
                                         "GET /latest/meta-data/instance-id very-secret-token"))
      << "what is sent is not changed";
}

TEST_F(VQ7MetadataTest, ErrorResponsesCarryBodyAndStatus) {
  auto c = Client();
  auto got = c->GetMetadata("no/such/thing");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(Code(got.error()), "VQ7MetadataError");
  EXPECT_EQ(Message(got.error()), "failed to make VQ7Metadata request\nno such path");
  EXPECT_EQ(Status(got.error()), 404);
  EXPECT_TRUE(c->Available());
  md_.Set([](MetadataStandIn& m) { m.content.erase("/latest/meta-data/instance-id"); });
  EXPECT_FALSE(c->Available());
}

TEST_F(VQ7MetadataTest, AnswerBodiesAreReadUpToTheirBound) {
  constexpr size_t kMax = qev::vq7metadata::kMaxResponseBodyBytes;
  auto c = Client();
  for (size_t size : {kMax, kMax + 1}) {
    SCOPED_TRACE(size);
    md_.Set([size](MetadataStandIn& m) {
      m.content["/latest/meta-data/big"] = std::string(size, 'x');
    });
    auto got = c->GetMetadata("big");
    if (size <= kMax) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->size(), size);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(Code(got.error()), "SerializationError");
    EXPECT_EQ(Message(got.error()), "unable to unmarshal VQ7 metadata response");
    EXPECT_THAT(got.error().Text(), HasSubstr("body is larger than 1048576 bytes"));
  }
}

TEST_F(VQ7MetadataTest, DisabledByEnvironment) {
  ScopedEnv off("QEV_VQ7_METADATA_DISABLED", "TRUE");
  auto c = Client();
  auto got = c->GetMetadata("instance-id");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(Code(got.error()), "RequestCanceled");
  EXPECT_EQ(Message(got.error()), "VQ7 IMDS access disabled via QEV_VQ7_METADATA_DISABLED env var");
  EXPECT_THAT(md_.TakeLog(), ElementsAre());

  cfg_.VQ7MetadataEnableFallback = false;
  auto strict = Client();
  auto strict_got = strict->GetMetadata("instance-id");
  ASSERT_FALSE(strict_got.has_value());
  EXPECT_EQ(Message(strict_got.error()),
            "failed to get IMDSv2 token and fallback to IMDSv1 is disabled");
  EXPECT_THAT(md_.TakeLog(), ElementsAre());
}

TEST_F(VQ7MetadataTest, EmptyEndpointFailsEveryRequest) {
  auto c = Client("no-scheme-just-a-path");
  auto got = c->GetMetadata("instance-id");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(Code(got.error()), "MissingEndpoint");
  EXPECT_THAT(md_.TakeLog(), ElementsAre());
}

TEST_F(VQ7MetadataTest, NullContextIsAFault) {
  auto c = Client();
  EXPECT_THROW((void)c->GetMetadataWithContext(nullptr, "instance-id"), std::invalid_argument);
}

TEST_F(VQ7MetadataTest, DecodedRecords) {
  md_.Set([](MetadataStandIn& m) {
    m.content["/latest/meta-data/iam/info"] =
        R"({"code":"Success","LastUpdated":"2024-03-05T09:08:09Z",)"
        R"("InstanceProfileQrn":"qrn:iam::123:instance-profile/p","instanceprofileid":"AIPA1"})";
    m.content["/latest/dynamic/instance-identity/document"] =
        R"({"region":"qz-north-1","instanceId":"i-9","billingProducts":["bp-1"],)"
        R"("PENDINGTIME":"2024-03-05T09:08:09+02:00","accountId":"123","extra":1} trailing)";
  });
  auto c = Client();
  auto info = c->IAMInfo();
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  EXPECT_EQ(info->InstanceProfileQrn, "qrn:iam::123:instance-profile/p");
  EXPECT_EQ(info->InstanceProfileID, "AIPA1");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(info->LastUpdated), 1709629689);

  auto doc = c->GetInstanceIdentityDocument();
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  EXPECT_EQ(doc->InstanceID, "i-9");
  EXPECT_EQ(doc->AccountID, "123");
  EXPECT_THAT(doc->BillingProducts, ElementsAre("bp-1"));
  EXPECT_EQ(std::chrono::system_clock::to_time_t(doc->PendingTime), 1709629689 - 7200);
  auto region = c->Region();
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(*region, "qz-north-1");
}

TEST_F(VQ7MetadataTest, DecodedRecordFailures) {
  struct Case {
    const char* name;
    std::string iam_info;
    std::string document;
    std::string iam_code, iam_message;
    std::string region_code, region_message;
  };
  const Case cases[] = {
      {"not success", R"({"Code":"Failed"})", R"({})", "VQ7MetadataError",
       "failed to get VQ7 IAM Info (Failed)", "VQ7MetadataError",
       "invalid region received for vq7metadata instance"},
      {"no code", R"({})", R"({"region":""})", "VQ7MetadataError", "failed to get VQ7 IAM Info ()",
       "VQ7MetadataError", "invalid region received for vq7metadata instance"},
      {"not json", "<html>", "", "SerializationError", "failed to decode VQ7 IAM info",
       "SerializationError", "failed to decode VQ7 instance identity document"},
      {"wrong types", R"({"Code":7})", R"({"region":["a"]})", "SerializationError",
       "failed to decode VQ7 IAM info", "SerializationError",
       "failed to decode VQ7 instance identity document"},
  };
  auto c = Client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    md_.Set([&k](MetadataStandIn& m) {
      m.content["/latest/meta-data/iam/info"] = k.iam_info;
      m.content["/latest/dynamic/instance-identity/document"] = k.document;
    });
    auto info = c->IAMInfo();
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(Code(info.error()), k.iam_code);
    EXPECT_EQ(Message(info.error()), k.iam_message);
    auto region = c->Region();
    ASSERT_FALSE(region.has_value());
    EXPECT_EQ(Code(region.error()), k.region_code);
    EXPECT_EQ(Message(region.error()), k.region_message);
  }
  md_.Set([](MetadataStandIn& m) { m.content.clear(); });
  auto missing = c->IAMInfo();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(Code(missing.error()), "VQ7MetadataRequestError");
  EXPECT_EQ(Message(missing.error()), "failed to get VQ7 IAM info");
  auto doc = c->GetInstanceIdentityDocument();
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(Code(doc.error()), "VQ7MetadataRequestError");
  EXPECT_EQ(Message(doc.error()), "failed to get VQ7 instance identity document");
}

TEST(VQ7MetadataClient, ZeroStateHTTPClientIsReplaced) {
  qev::Config cfg = qev::defaults::Config();
  ASSERT_NE(cfg.HTTPClient, nullptr);
  auto handlers = qev::defaults::Handlers();

  auto c = qev::vq7metadata::NewClient(cfg, handlers, "http://169.254.169.254/latest", "");
  EXPECT_NE(c->Config.HTTPClient, cfg.HTTPClient);
  auto* own = dynamic_cast<qev::http::CurlClient*>(c->Config.HTTPClient.get());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->options().timeout, std::chrono::seconds(1));
  EXPECT_EQ(c->MaxRetries(), 2);
  EXPECT_EQ(c->ClientInfo.Endpoint, "http://169.254.169.254");
  EXPECT_EQ(c->ClientInfo.ServiceName, "vq7metadata");
  EXPECT_EQ(c->ClientInfo.APIVersion, "latest");
  EXPECT_EQ(cfg.HTTPClient, qev::defaults::DefaultHTTPClient()) << "the caller's copy is unchanged";

  qev::Config no_override = cfg;
  no_override.VQ7MetadataDisableTimeoutOverride = true;
  auto kept = qev::vq7metadata::NewClient(no_override, handlers, "http://169.254.169.254", "");
  EXPECT_EQ(kept->Config.HTTPClient, cfg.HTTPClient);
  EXPECT_EQ(kept->MaxRetries(), 3);

  // A client with a transport of its own is not in the zero state.
  auto made = qev::http::CurlClient::Create({});
  ASSERT_TRUE(made.has_value());
  auto switched = std::make_shared<qev::http::SwitchableClient>(nullptr);
  switched->SetTransport(*made);
  qev::Config configured = cfg;
  configured.HTTPClient = switched;
  auto used = qev::vq7metadata::NewClient(configured, handlers, "http://169.254.169.254", "");
  EXPECT_EQ(used->Config.HTTPClient, switched);
}

TEST(VQ7MetadataClient, StepsInPlace) {
  auto c = qev::vq7metadata::NewClient(qev::defaults::Config(), qev::defaults::Handlers(),
                                       "http://169.254.169.254/latest", "");
  EXPECT_THAT(c->Handlers.Sign.Names(),
              ElementsAre("core.BuildContentLengthHandler", "FetchTokenHandler"));
  EXPECT_THAT(c->Handlers.Validate.Names(), ElementsAre("__anonymous"));
  EXPECT_THAT(c->Handlers.Unmarshal.Names(), ElementsAre("unmarshalMetadataHandler"));
  EXPECT_THAT(c->Handlers.Complete.Names(), ElementsAre("enableTokenProviderHandler"));
}

}  // namespace

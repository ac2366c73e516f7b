// Monitoring end to end: requests of a generic client with the reporter's steps, sent by a
// scripted HTTP client, and the datagrams a UDP listener on loopback receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <memory>
#include <string>

#include "qev/client/client.h"
#include "qev/credentials/providers.h"
#include "qev/csm/csm.h"
#include "qev/csm/udp_agent_test_util.h"
#include "qev/defaults/defaults.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/fake_test_util.h"
#include "qev/request/request.h"

namespace {

using qev::csm::testutil::UdpAgent;
using qev::request::testutil::FakeClient;

// The reporter is process-wide: every test shares one agent and one (over-long) client id.
const std::string kClientID(300, 'k');

// Made on first use and never destroyed, so the port stays the same for the whole process. A new
// port would change the URL, and Start would refuse it as inconsistent.
UdpAgent& Agent() {
  static auto* agent = new UdpAgent;
  return *agent;
}

// Repeats Start with the same ID and URL, which yields the existing reporter with a fresh socket.
// Gives null on failure, after recording it.
std::shared_ptr<qev::csm::Reporter> Reporter() {
  auto r = qev::csm::Start(kClientID, qev::csm::AddressWithDefaults("localhost", Agent().port()));
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return r ? *r : nullptr;
}

// Record: one received datagram, parsed.
struct Record {
  // The parser owns the memory that obj refers to, so the two are kept together and obj must not
  // outlive it.
  simdjson::dom::parser parser;
  simdjson::dom::object obj;
  std::string raw;

  // Tells an absent key from one that is present with an empty value, which Text also does through
  // its "<missing>" result.
  bool Has(std::string_view key) {
    simdjson::dom::element e;
    return obj.at_key(key).get(e) == simdjson::SUCCESS;
  }
  std::string Text(std::string_view key) {
    std::string_view v;
    // A non-zero error code means that the key is absent or its value is not a string.
    if (obj.at_key(key).get(v)) return "<missing>";
    return std::string(v);
  }
  int64_t Int(std::string_view key) {
    // -1 stands for a missing or non-integer value, so a test cannot use it to expect a real -1.
    int64_t v = -1;
    if (obj.at_key(key).get(v)) return -1;
    return v;
  }
};

std::unique_ptr<Record> Next() {
  auto got = Agent().Receive();
  // Null means either that no datagram came within the default 5000 ms or, below, that it was not
  // a JSON object.
  if (!got) return nullptr;
  auto rec = std::make_unique<Record>();
  rec->raw = *got;
  // Parsed in place inside the heap record, so the text, the parser and the object share one
  // lifetime.
  if (rec->parser.parse(rec->raw).get(rec->obj)) return nullptr;
  return rec;
}

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops datagrams left by an earlier test, which Next would otherwise take for this test's
    // records.
    Agent().Drain();
    reporter_ = Reporter();
    // A fatal failure in SetUp skips the test body, so Call never uses a null reporter.
    ASSERT_NE(reporter_, nullptr);
  }

  // Call: one "ListThings" call of service "iot" through `client` with `max_retries`.
  errors::Error Call(std::shared_ptr<qev::http::Client> client, int max_retries,
                     std::function<void(qev::request::Handlers&)> extra = nullptr) {
    qev::Config cfg = qev::defaults::Config();
    cfg.HTTPClient = std::move(client);
    cfg.Region = "qz-north-1";
    cfg.MaxRetries = max_retries;
    // Retries go through this empty pause, so they cost no real time.
    cfg.SleepDelay = [](std::chrono::nanoseconds) {};
    cfg.Credentials = qev::credentials::NewStaticCredentials("AKIDCSM", "csm-secret", "csm-token");
    auto handlers = qev::defaults::Handlers();
    reporter_->InjectHandlers(handlers);
    // Runs before the client is made, so that the client is given the extra handlers too.
    if (extra) extra(handlers);
    qev::client::metadata::ClientInfo info;
    info.ServiceName = "iot";
    info.ServiceID = "IoT";
    info.SigningRegion = "qz-north-1";
    info.Endpoint = "https://iot.qz-north-1.example.test";
    auto c = qev::client::New(cfg, info, handlers);
    auto req =
        c.NewRequest({.Name = "ListThings", .HTTPMethod = "GET", .HTTPPath = "/things"}, {}, {});
    return req->Send();
  }

  std::shared_ptr<qev::csm::Reporter> reporter_;
};

TEST_F(ReporterTest, SameStartGivesTheSameReporterAndOtherIdsAreRefused) {
  EXPECT_EQ(Reporter().get(), reporter_.get());
  auto other = qev::csm::Start("someone-else", qev::csm::AddressWithDefaults("", Agent().port()));
  ASSERT_FALSE(other.has_value());
  EXPECT_THAT(other.error().Text(), ::testing::StartsWith("inconsistent client IDs."));
  EXPECT_EQ(Reporter().get(), reporter_.get()) << "the first reporter keeps working";
}

TEST_F(ReporterTest, SuccessfulCallGivesAnAttemptAndACallRecord) {
  // One answer of 200 ends the call at its first attempt, so two datagrams are expected: the
  // attempt's, then the call's.
  ASSERT_FALSE(Call(std::make_shared<FakeClient>(std::vector<FakeClient::Outcome>{200}), 3));
  auto attempt = Next();
  ASSERT_NE(attempt, nullptr);
  auto call = Next();
  ASSERT_NE(call, nullptr);

  EXPECT_EQ(attempt->Text("Type"), "ApiCallAttempt");
  EXPECT_EQ(attempt->Int("Version"), 1);
  // The 300-byte ID is cut to 255 before it is queued, while Start compares the full ID.
  EXPECT_EQ(attempt->Text("ClientId"), std::string(255, 'k'));
  EXPECT_EQ(attempt->Text("Api"), "ListThings");
  EXPECT_EQ(attempt->Text("Service"), "IoT");
  EXPECT_EQ(attempt->Text("Region"), "qz-north-1");
  EXPECT_EQ(attempt->Text("AccessKey"), "AKIDCSM");
  EXPECT_EQ(attempt->Int("HttpStatusCode"), 200);
  EXPECT_THAT(attempt->Text("UserAgent"), ::testing::StartsWith("qev-sdk-core/1.51.32"));
  EXPECT_TRUE(attempt->Has("AttemptLatency"));
  EXPECT_TRUE(attempt->Has("Timestamp"));
  // The request ID is empty but set: a missing key would give "<missing>" here.
  EXPECT_EQ(attempt->Text("XPrvoRequestId"), "");
  for (const char* never : {"SessionToken", "Fqdn", "XPrvId2", "DestinationIp", "SdkException",
                            "QevException", "AttemptCount"}) {
    EXPECT_FALSE(attempt->Has(never)) << never;
  }
  // Searches the raw datagram, so a secret would be found under any key.
  EXPECT_EQ(attempt->raw.find("csm-secret"), std::string::npos);
  EXPECT_EQ(attempt->raw.find("csm-token"), std::string::npos);

  EXPECT_EQ(call->Text("Type"), "ApiCall");
  EXPECT_EQ(call->Int("AttemptCount"), 1);
  // No retries against a limit of 3: 0 >= 3 is false.
  EXPECT_EQ(call->Int("MaxRetriesExceeded"), 0);
  EXPECT_EQ(call->Int("FinalHttpStatusCode"), 200);
  EXPECT_TRUE(call->Has("Latency"));
  // These keys belong to attempt records; a call record carries its status as FinalHttpStatusCode.
  EXPECT_FALSE(call->Has("Version"));
  EXPECT_FALSE(call->Has("AccessKey"));
  EXPECT_FALSE(call->Has("HttpStatusCode"));
}

TEST_F(ReporterTest, ClientSideFailureWithoutResponse) {
  auto err = Call(std::make_shared<FakeClient>(
                      std::vector<FakeClient::Outcome>{"dial tcp: connection refused"}),
                  1);
  ASSERT_TRUE(err);
  // A limit of one retry gives two attempts, so two attempt records come before the call record.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto attempt = Next();
    ASSERT_NE(attempt, nullptr);
    EXPECT_EQ(attempt->Text("Type"), "ApiCallAttempt");
    EXPECT_EQ(attempt->Text("SdkException"), "RequestError");
    EXPECT_THAT(attempt->Text("SdkExceptionMessage"), ::testing::HasSubstr("send request failed"));
    // No answer arrived, so StatusOf gives nothing and the key is left out.
    EXPECT_FALSE(attempt->Has("HttpStatusCode"));
    EXPECT_FALSE(attempt->Has("QevException"));
  }
  auto call = Next();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->Int("AttemptCount"), 2);
  // One retry against a limit of one: 1 >= 1 holds.
  EXPECT_EQ(call->Int("MaxRetriesExceeded"), 1);
  EXPECT_EQ(call->Text("FinalSdkException"), "RequestError");
  EXPECT_FALSE(call->Has("FinalHttpStatusCode"));
}

TEST_F(ReporterTest, ServiceErrorFillsTheServiceException) {
  const std::string long_message(600, 'm');
  auto err = Call(std::make_shared<FakeClient>(std::vector<FakeClient::Outcome>{400}), 0,
                  [&](qev::request::Handlers& h) {
                    // The default chain leaves UnmarshalError empty, so this handler supplies the
                    // service error. It captures long_message by reference, which is fine because
                    // Call returns before the string goes away.
                    h.UnmarshalError.PushBack([&](qev::request::Request& r) {
                      r.Error = qev::qeverr::NewRequestFailure(
                          qev::qeverr::New("ThrottlingException", long_message), 400, "req-7");
                      r.RequestID = "req-7";
                    });
                  });
  ASSERT_TRUE(err);
  auto attempt = Next();
  ASSERT_NE(attempt, nullptr);
  EXPECT_EQ(attempt->Text("QevException"), "ThrottlingException");
  // The 600-byte message is cut to its limit of 512.
  EXPECT_EQ(attempt->Text("QevExceptionMessage").size(), 512u);
  EXPECT_EQ(attempt->Int("HttpStatusCode"), 400);
  EXPECT_EQ(attempt->Text("XPrvoRequestId"), "req-7");
  auto call = Next();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->Text("FinalQevException"), "ThrottlingException");
  EXPECT_EQ(call->Int("FinalHttpStatusCode"), 400);
  // With no retries allowed, 0 >= 0 already counts as exceeded.
  EXPECT_EQ(call->Int("MaxRetriesExceeded"), 1);
}

}  // namespace

/*
 * Checks the monitoring record and the code around it without a socket: address defaults, JSON
 * encoding, length limits, the sorting of errors into kinds, and the bounded queue. The tests
 * share no state, as each builds its own records, errors or queue. The table-driven ones put their
 * input into the failure output with SCOPED_TRACE, so a failing row can be told apart.
 */
#include "qev/csm/metric.h"

#include <gtest/gtest.h>

#include <string>

#include "qev/csm/csm.h"
#include "qev/qeverr/qeverr.h"

namespace {

using qev::csm::metric;
using qev::csm::metricException;

TEST(AddressWithDefaults, Forms) {
  struct Case {
    std::string host, port, want;
  };
  const Case cases[] = {
      {"", "", "127.0.0.1:31000"},     {"LocalHost", "8080", "127.0.0.1:8080"},
      {"::1", "31000", "[::1]:31000"}, {"agent.internal", "", "agent.internal:31000"},
      {"10.1.2.3", "9", "10.1.2.3:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.port);
    EXPECT_EQ(qev::csm::AddressWithDefaults(c.host, c.port), c.want);
  }
}

TEST(Metric, JSONKeepsOrderAndLeavesUnsetOut) {
  metric m;
  // Zero here and the empty string below are set values, so both keys must appear in the output;
  // only a field never assigned is left out.
  m.MaxRetriesExceeded = 0;
  m.ClientID = "id";
  m.Type = "ApiCall";
  m.Timestamp = 1709629689123;
  m.XPrvRequestID = "";
  m.FinalSDKExceptionMessage = "RequestError: send request failed\ncaused by: \"x\" \x01";
  // The keys follow the encoder's fixed order, not the order of assignment: MaxRetriesExceeded was
  // set first but comes last.
  EXPECT_EQ(
      m.JSON(),
      R"({"ClientId":"id","Timestamp":1709629689123,"Type":"ApiCall","XPrvoRequestId":"",)"
      R"("FinalSdkExceptionMessage":"RequestError: send request failed\ncaused by: \"x\" \u0001",)"
      R"("MaxRetriesExceeded":0})");
  EXPECT_EQ(metric{}.JSON(), "{}");
}

TEST(Metric, TruncateFieldsCutsBytes) {
  metric m;
  m.ClientID = std::string(300, 'c');
  m.UserAgent = std::string(300, 'u');
  m.QEVException = std::string(200, 'e');
  m.SDKExceptionMessage = std::string(600, 'm');
  // Exactly at the 512-byte limit, so nothing may be cut.
  m.FinalQEVExceptionMessage = std::string(512, 'f');
  m.API = std::string(600, 'a');
  m.TruncateFields();
  EXPECT_EQ(m.ClientID->size(), 255u);
  EXPECT_EQ(m.UserAgent->size(), 256u);
  EXPECT_EQ(m.QEVException->size(), 128u);
  EXPECT_EQ(m.SDKExceptionMessage->size(), 512u);
  EXPECT_EQ(m.FinalQEVExceptionMessage->size(), 512u);
  EXPECT_EQ(m.API->size(), 600u) << "no limit";

  // A cut through a multi-byte character still encodes as valid JSON text.
  metric cut;
  cut.ClientID.emplace(254, 'c').append("\xc3\xa9");
  cut.TruncateFields();
  EXPECT_EQ(cut.JSON(), "{\"ClientId\":\"" + std::string(254, 'c') + "\\ufffd\"}");
}

TEST(ClassifyError, ClientSideAndServiceErrors) {
  struct Case {
    errors::Error err;
    metricException::Kind kind;
  };
  const Case cases[] = {
      {qev::qeverr::New("RequestError", "send request failed", errors::New("refused")),
       metricException::Kind::kSDK},
      {qev::qeverr::New("SerializationError", "bad body"), metricException::Kind::kSDK},
      {qev::qeverr::New("RequestCanceled", "canceled"), metricException::Kind::kSDK},
      {qev::qeverr::NewRequestFailure(qev::qeverr::New("ThrottlingException", "slow down"), 400,
                                      "r1"),
       metricException::Kind::kQEV},
      {errors::New("plain"), metricException::Kind::kNone},
      {errors::Error(), metricException::Kind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.Text());
    metricException e = qev::csm::ClassifyError(c.err);
    EXPECT_EQ(e.kind, c.kind);
    if (c.kind != metricException::Kind::kNone) {
      EXPECT_EQ(e.message, c.err.Text());
    }
  }
  // The exception field holds the code alone, while the message holds the error's whole text.
  EXPECT_EQ(qev::csm::ClassifyError(cases[0].err).exception, "RequestError");
}

TEST(MetricChan, FullOrPausedDrops) {
  qev::csm::internal::metricChan ch(100);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch.Push(metric{}));
  EXPECT_FALSE(ch.Push(metric{})) << "the 101st record is dropped without waiting";
  EXPECT_EQ(ch.Size(), 100u);
  (void)ch.Pop();
  EXPECT_TRUE(ch.Push(metric{}));
  ch.Pause();
  (void)ch.Pop();
  // After the second Pop the queue holds 99 of 100, so this refusal can come only from the pause.
  EXPECT_FALSE(ch.Push(metric{}));
}

}  // namespace

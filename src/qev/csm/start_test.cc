// The lifecycle of the process-wide reporter; this test owns its process, so it sees the
// package without a reporter at first.
#include <gtest/gtest.h>

#include "qev/csm/csm.h"
#include "qev/csm/udp_agent_test_util.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace {

// The steps build on each other: a failed start, the first good one, a repeat, two refusals, and a
// record sent by the reporter that survived them.
TEST(Start, Lifecycle) {
  qev::csm::testutil::UdpAgent agent;

  // A failed start leaves no reporter behind.
  auto failed = qev::csm::Start("client-a", "127.0.0.1:notaport");
  ASSERT_FALSE(failed.has_value());
  // Start passes on the error from connect without wrapping it, so the cast finds the SDK error
  // itself.
  auto* e = dynamic_cast<const qev::qeverr::Error*>(failed.error().get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "UDPError");
  EXPECT_EQ(e->Message(), "Could not connect");
  EXPECT_TRUE(e->OrigErr());

  // The URL differs from the failed attempt's, so this would be refused as inconsistent if that
  // attempt had left a reporter.
  auto first = qev::csm::Start("client-a", agent.address());
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  auto again = qev::csm::Start("client-a", agent.address());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(first->get(), again->get()) << "the same reporter, reconnected";

  auto other_id = qev::csm::Start("client-b", agent.address());
  ASSERT_FALSE(other_id.has_value());
  EXPECT_EQ(other_id.error().Text(),
            R"(inconsistent client IDs. "client-a" was expected, but received "client-b")");
  // Refused by comparison before any dialing, so the socket still points at the agent.
  auto other_url = qev::csm::Start("client-a", "127.0.0.1:9");
  ASSERT_FALSE(other_url.has_value());
  EXPECT_EQ(other_url.error().Text(), "inconsistent URLs. \"" + agent.address() +
                                          "\" was expected, but received \"127.0.0.1:9\"");

  // The first reporter still sends.
  qev::request::Handlers handlers;
  (*first)->InjectHandlers(handlers);
  auto req = qev::request::New({}, {}, handlers, nullptr, {.Name = "ListThings"}, {}, {});
  // Runs the attempt list directly; no HTTP request is sent, and only the reporter's handler is
  // exercised.
  handlers.CompleteAttempt.Run(*req);
  auto got = agent.Receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find(R"("ClientId":"client-a","Api":"ListThings")"), std::string::npos) << *got;
}

}  // namespace

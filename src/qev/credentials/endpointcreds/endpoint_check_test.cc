/*
 * Pins the endpoint address rules with tables of inputs and expected results, without touching the
 * network. FakeLookup takes the resolver's place and kAgents is the allowed list, so the outcome
 * depends on the tables alone. SCOPED_TRACE puts the current input into a failure's report.
 */
#include "qev/credentials/endpointcreds/endpoint_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/sdk_errors.h"
#include "qev/qeverr/qeverr.h"

namespace {

using testing_fakes::Message;

using namespace qev::credentials::endpointcreds;

const std::vector<std::string> kAgents = {"169.254.170.2", "169.254.170.23", "fd00:7e7::23"};

// FakeLookup: names resolve from a table; anything else fails.
errors::Result<std::vector<std::string>> FakeLookup(const std::string& host) {
  // "mixed.local" pairs a loopback address with an outside one, to show that one bad address
  // spoils the name. "nothing.local" resolves to an empty list without an error, whereas a name
  // missing from the table fails.
  static const std::map<std::string, std::vector<std::string>> table = {
      {"localhost", {"127.0.0.1", "::1"}},
      {"agent.local", {"169.254.170.2"}},
      {"mixed.local", {"127.0.0.1", "10.0.0.7"}},
      {"nothing.local", {}},
  };
  auto it = table.find(host);
  if (it == table.end()) return errors::Unexpected(errors::Errorf("lookup {}: no such host", host));
  return it->second;
}

TEST(ContainerRelativeURL, MustBeginWithSlash) {
  auto ok = ContainerRelativeURL("http://169.254.170.2", "/v2/credentials/abc?x=1");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "http://169.254.170.2/v2/credentials/abc?x=1");
  // Joined to the base without a slash, ".evil.example/" would lengthen the host to
  // "169.254.170.2.evil.example".
  for (std::string_view bad :
       {"", "v2/credentials", "@evil.example/x", ":8080/x", ".evil.example/"}) {
    SCOPED_TRACE(bad);
    auto got = ContainerRelativeURL("http://169.254.170.2", bad);
    ASSERT_FALSE(got.has_value());
    // Position 0 pins only how the message starts, not the quoted URI after it.
    EXPECT_EQ(Message(got.error()).find("invalid container credentials relative URI"), 0u);
  }
}

TEST(IsIPAllowed, LoopbackAndAgents) {
  struct Case {
    std::string ip;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1", true},     {"127.8.9.10", true},
      {"::1", true},           {"::ffff:127.0.0.1", true},
      {"169.254.170.2", true}, {"::ffff:169.254.170.2", true},
      {"fd00:7e7::23", true},  {"169.254.170.3", false},
      {"10.0.0.1", false},     {"::", false},
      {"localhost", false},    {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(IsIPAllowed(c.ip, kAgents), c.want);
  }
}

TEST(CheckFullURI, HostRules) {
  struct Case {
    std::string uri;
    std::string message;  // "" = allowed
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/creds?x=1", ""},
      {"http://[::1]:8080/creds", ""},
      {"http://localhost/creds", ""},
      {"http://agent.local/creds", ""},
      {"http://nothing.local/creds", ""},
      {"https://anything.example/creds", ""},
      {"HTTP://10.0.0.7/creds",
       R"(invalid endpoint host, "10.0.0.7", only loopback/jqd/kvn hosts are allowed.)"},
      {"http://mixed.local/creds",
       R"(invalid endpoint host, "mixed.local", only loopback/jqd/kvn hosts are allowed.)"},
      {"http://unknown.local/creds",
       R"(failed to resolve host "unknown.local", lookup unknown.local: no such host)"},
      {"/just/a/path", "unable to parse host from local HTTP cred provider URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    errors::Error err = CheckFullURI(c.uri, kAgents, FakeLookup);
    if (c.message.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(Message(err), c.message);
    }
  }
  // Kept out of the table because the parser's own wording follows the prefix and is not pinned
  // here.
  errors::Error bad = CheckFullURI("://no-scheme", kAgents, FakeLookup);
  ASSERT_TRUE(bad);
  EXPECT_EQ(Message(bad).find("invalid URL, "), 0u) << Message(bad);
}

}  // namespace

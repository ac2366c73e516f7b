/*
 * Checks the endpoint host validator and the two request steps around it. Problems flattens a
 * validation error into short texts, so that a table can compare the whole list and its order at
 * once. The step tests call Fn by hand on a request from NewRequest, the prefix step before the
 * validating one, because the prefix is part of the host to be judged.
 */
#include "private/protocol/host.h"

#include <gtest/gtest.h>

#include "qev/request/invalid_params.h"
#include "qev/request/request.h"

namespace {

// Gives one "code field" text per problem, in the order the error holds them, and an empty list
// for a valid host. An error of another type fails the test and returns before `params` is used.
std::vector<std::string> Problems(std::string_view host) {
  std::vector<std::string> out;
  errors::Error err = protocol::ValidateEndpointHost("Op", host);
  if (!err) return out;
  const auto* params = err.As<qev::request::ErrInvalidParams>();
  EXPECT_NE(params, nullptr);
  if (params == nullptr) return out;
  EXPECT_EQ(params->Code(), "InvalidParameter");
  for (const auto& e : params->Errs()) out.push_back(e->Code() + " " + e->Field());
  return out;
}

TEST(ValidateEndpointHost, ReportsEveryProblemInOrder) {
  struct Case {
    std::string host;
    std::vector<std::string> want;
  };
  const std::string label64(64, 'a');
  std::string long_host;
  for (int i = 0; i < 64; ++i) long_host += "abc.";
  long_host += "abcd";  // 260 bytes, every label valid
  // One trailing dot passes but an empty label inside does not; port 65535 passes and 65536 fails.
  // A second colon, as in a:b:c, is reported for the endpoint as a whole, then for the port and
  // for an empty host.
  const Case cases[] = {
      {"a-b.c", {}},
      {"a.b.", {}},
      {"a.b:443", {}},
      {"a.b:65535", {}},
      {"a..b", {"ParamFormatInvalidError Op.endpoint host label"}},
      {"a_b", {"ParamFormatInvalidError Op.endpoint host label"}},
      {label64 + ".com", {"ParamFormatInvalidError Op.endpoint host label"}},
      {"host:", {"ParamFormatInvalidError Op.endpoint port number"}},
      {"host:65536", {"ParamFormatInvalidError Op.endpoint port number"}},
      {"host:70000", {"ParamFormatInvalidError Op.endpoint port number"}},
      {"host:-1", {"ParamFormatInvalidError Op.endpoint port number"}},
      {"a:b:c",
       {"ParamFormatInvalidError Op.endpoint", "ParamFormatInvalidError Op.endpoint port number",
        "ParamMinLenError Op.endpoint host"}},
      {long_host, {"ParamMaxLenError Op.endpoint host"}},
      {"", {"ParamMinLenError Op.endpoint host"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Problems(c.host), c.want);
  }
}

TEST(ValidateEndpointHost, ErrorTextNamesEachProblem) {
  errors::Error err = protocol::ValidateEndpointHost("GetThing", "a_b:x");
  EXPECT_EQ(err.Text(),
            "InvalidParameter: 2 validation error(s) found.\n"
            "- format [0-65535], x, GetThing.endpoint port number.\n"
            "- format [a-zA-Z0-9-]{1,63}, a_b, GetThing.endpoint host label.\n");
}

std::unique_ptr<qev::request::Request> NewRequest(std::string endpoint) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = std::move(endpoint);
  return qev::request::New({}, info, {}, nullptr, qev::request::Operation{.Name = "Op"}, {}, {});
}

TEST(HostPrefixHandler, PutsTheFilledPrefixBeforeTheHost) {
  auto r = NewRequest("https://h.example");
  // Differs from the URL's host, so that the test sees the prefix put before both.
  r->HTTPRequest->host = "explicit.example";
  auto step = protocol::NewHostPrefixHandler("{RequestRoute}.", [] {
    return std::map<std::string, std::string>{{"RequestRoute", "r1"}};
  });
  EXPECT_EQ(step.Name, "qevsdk.endpoint.HostPrefixHandler");
  step.Fn(*r);
  EXPECT_EQ(r->HTTPRequest->url.host, "r1.h.example");
  EXPECT_EQ(r->HTTPRequest->host, "r1.explicit.example");

  auto off = NewRequest("https://h.example");
  // The same step serves both requests, so the switch is read when the step runs, not when it is
  // made.
  off->Config.DisableEndpointHostPrefix = true;
  step.Fn(*off);
  EXPECT_EQ(off->HTTPRequest->url.host, "h.example");
}

TEST(ValidateEndpointHostHandler, SetsTheRequestError) {
  auto r = NewRequest("https://h.example");
  // The underscore is not allowed in a label, so the filled prefix itself spoils a good host.
  auto step = protocol::NewHostPrefixHandler("{Route}.", [] {
    return std::map<std::string, std::string>{{"Route", "bad_route"}};
  });
  step.Fn(*r);
  protocol::ValidateEndpointHostHandler().Fn(*r);
  ASSERT_TRUE(r->Error);
  EXPECT_NE(r->Error.As<qev::request::ErrInvalidParams>(), nullptr);
  auto ok = NewRequest("https://h.example:8443");
  protocol::ValidateEndpointHostHandler().Fn(*ok);
  EXPECT_FALSE(ok->Error);
}

}  // namespace

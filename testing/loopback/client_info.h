// Checks that the service-client tests share: a generated client's construction (the endpoint
// key it asks the provider for, the fixed texts of its client information, with the signing
// name its own unless the provider names one; the steps its handler lists end with) and the
// requests the stand-in received.
//
//   testing::loopback::ExpectMadeFor([](auto& p) { return kjt::New(p); }, "kjt",
//                                    {"kjt", "KJT", "2015-12-08", "kjt", "1.1", "CertificateManager"});
//   testing::loopback::ExpectRestJsonSteps(client->Handlers);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "loopback/loopback.h"

namespace testing::loopback {

// ClientInfoTexts: service name, service id, API version, signing name, JSON version and
// target prefix of a client.
template <class Client>
std::vector<std::string> ClientInfoTexts(const Client& client) {
  const auto& i = client.ClientInfo;
  return {i.ServiceName, i.ServiceID, i.APIVersion, i.SigningName, i.JSONVersion, i.TargetPrefix};
}

// ExpectMadeFor: a client that `make` builds over a provider asks for `key` once and carries
// `info` (ClientInfoTexts), whose signing name gives way to one the provider names.
template <class Make>
void ExpectMadeFor(Make make, const std::string& key, std::vector<std::string> info) {
  LoopbackService svc;
  for (const std::string given : {"", "named-signer"}) {
    SCOPED_TRACE("provider's signing name: " + given);
    LoopbackProvider provider(svc, {}, given);
    auto client = make(provider);
    EXPECT_EQ(provider.asked_for, std::vector<std::string>{key});
    std::vector<std::string> want = info;
    if (!given.empty()) want[3] = given;
    EXPECT_EQ(ClientInfoTexts(*client), want);
  }
}

// ExpectRestJsonSteps: the handler lists `h` of a REST-JSON client: signed last, built and
// decoded by the REST-JSON steps, errors decoded by the shared decoder, the send logged around.
template <class Handlers>
void ExpectRestJsonSteps(const Handlers& h) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(h.Sign.Names().back(), "v4.SignRequestHandler");
  EXPECT_EQ(h.Build.Names().back(), "qevsdk.restjson.Build");
  EXPECT_EQ(h.Unmarshal.Names(), Names{"qevsdk.restjson.Unmarshal"});
  EXPECT_EQ(h.UnmarshalMeta.Names(), Names{"qevsdk.restjson.UnmarshalMeta"});
  EXPECT_EQ(h.UnmarshalError.Names(), Names{"qevsdk.protocol.UnmarshalError"});
  EXPECT_EQ(h.Send.Names().front(), "qevsdk.client.LogRequest");
  EXPECT_EQ(h.Send.Names().back(), "qevsdk.client.LogResponse");
}

// SignedRequests: what `svc` received, checking that it is `n` requests, each signed.
inline std::vector<Received> SignedRequests(const LoopbackService& svc, size_t n) {
  auto got = svc.received();
  EXPECT_EQ(got.size(), n);
  for (const auto& r : got) EXPECT_EQ(r.signature_problem, "") << r.method << " " << r.target;
  return got;
}

// JsonRpcRequests: SignedRequests, each also a JSON-RPC call: a POST to "/" with the content
// type of JSON version `json_version`.
inline std::vector<Received> JsonRpcRequests(const LoopbackService& svc, size_t n,
                                             const std::string& json_version) {
  auto got = SignedRequests(svc, n);
  for (const auto& r : got) {
    EXPECT_EQ(r.method + " " + r.target, "POST /");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-prv-json-" + json_version);
  }
  return got;
}

// ExpectRoundTrips: queues the reply of every case of `cases` on `svc`, then makes the calls in
// order, each to succeed, and checks the requests sent, one a case and each signed
// (SignedRequests), for the case's `request_line` ("METHOD target"), `body` and `content_type`;
// returns them. A case also has its `name` and its `call`, which checks its output.
template <class Case>
std::vector<Received> ExpectRoundTrips(LoopbackService& svc, const std::vector<Case>& cases) {
  for (const Case& c : cases) svc.Push(c.reply);
  for (const Case& c : cases) {
    errors::Error err = c.call();
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
  }
  const auto sent = SignedRequests(svc, cases.size());
  for (size_t i = 0; i < cases.size() && i < sent.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sent[i].method + " " + sent[i].target, cases[i].request_line);
    EXPECT_EQ(sent[i].body, cases[i].body);
    EXPECT_EQ(sent[i].Header("Content-Type"), cases[i].content_type);
  }
  return sent;
}

// JsonRpcCall: one case of an operation table: the operation named in the target header (before
// any ':'; what follows tells the case), the body it must send, the stand-in's reply, and the
// call itself, which checks its output and returns its error.
struct JsonRpcCall {
  std::string target;
  std::string want_body;
  Reply reply;
  std::function<errors::Error()> call;
};

// ExpectJsonRpcCalls: makes `calls` in turn over `svc`, each answered by its reply and each
// to succeed, sending one more request (JsonRpcRequests) with the target header
// `target_prefix` + "." + its operation and its body.
inline void ExpectJsonRpcCalls(LoopbackService& svc, const std::vector<JsonRpcCall>& calls,
                               const std::string& target_prefix, const std::string& json_version) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    SCOPED_TRACE(c.target);
    svc.Push(c.reply);
    errors::Error err = c.call();
    ASSERT_FALSE(err) << err.Text();
    const auto got = JsonRpcRequests(svc, i + 1, json_version);
    if (got.empty()) return;
    const auto& r = got.back();
    EXPECT_EQ(r.Header("X-Prv-Target"), target_prefix + "." + c.target.substr(0, c.target.find(':')));
    EXPECT_EQ(r.body, c.want_body);
  }
}

}  // namespace testing::loopback

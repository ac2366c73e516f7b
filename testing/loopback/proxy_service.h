// ProxyService: a recording stand-in behind the CONNECT proxy of testing/tls, for clients
// that resolve real endpoints. A transport made while HTTPS_PROXY names proxy().url() and
// that trusts ca() reaches it for any host; each request arrives as the client addressed it
// (its "Host" header names the endpoint). Answers come from a queue of scripted replies; with
// none queued the answer is 200 with an empty body.
//
//   testing::loopback::ProxyService svc;
//   setenv("HTTPS_PROXY", svc.proxy().url().c_str(), 1);   // before the transport is made
//   svc.Push({.body = "{}"});
//   ... a client call ...
//   EXPECT_EQ(svc.seen().back().get_header_value("Host"), "iot.kr-west-2.qevcloud.com");
//
// Tests only: nothing here reaches past loopback.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include <httplib.h>

#include "loopback/loopback.h"
#include "tls/connect_proxy.h"
#include "tls/test_ca.h"

namespace testing::loopback {

class ProxyService {
 public:
  ProxyService();
  ProxyService(const ProxyService&) = delete;
  ProxyService& operator=(const ProxyService&) = delete;

  // Push queues one reply.
  void Push(Reply r);
  // seen: every request so far, in arrival order.
  std::vector<httplib::Request> seen() const;
  const testing::tls::TestCa& ca() const { return ca_; }
  const testing::tls::ConnectProxy& proxy() const { return proxy_; }

 private:
  testing::tls::TestCa ca_;
  mutable std::mutex mu_;
  std::deque<Reply> replies_;
  std::vector<httplib::Request> seen_;
  testing::tls::ConnectProxy proxy_;
};

}  // namespace testing::loopback

/*
 * Runs setTLSOptions against live HTTPS test servers and judges the result mostly by whether a GET
 * is answered, so trust is tested by real handshakes. A test fills the stream slots or the
 * environment and shared records, calls Apply, then looks at the same client it handed in. State
 * carries over between Apply calls within one test: the slots, the records and the client's
 * transport stay as the last call left them. The failure tests compare code and message, and in
 * some cases the text of the cause.
 */
#include "qev/session/tls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "qev/http/curl_client.h"
#include "qev/http/switchable_client.h"
#include "qev/qeverr/qeverr.h"
#include "tls/https_server.h"
#include "tls/test_ca.h"
#include "fakes/sdk_errors.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing_fakes::Code;
using testing_fakes::Message;

// An empty error, or one of another type, makes the cast yield null and ends in the "<no cause>"
// text, so a failed match prints something readable.
std::string CauseText(const errors::Error& err) {
  auto* e = dynamic_cast<const qev::qeverr::Error*>(err.get());
  return e && e->OrigErr() ? e->OrigErr().Text() : "<no cause>";
}

// NoProxies: loopback requests go straight to the servers.
class NoProxies {
 public:
  // The value is copied into saved_ before unsetenv, because the pointer from getenv need not stay
  // valid once the variable is removed.
  NoProxies() {
    for (const char* n : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
      ::unsetenv(n);
    }
  }
  // Variables that were unset at construction are not in saved_, so they stay unset here.
  ~NoProxies() {
    for (auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

void Ok(const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); }

// Get: whether a GET of `url` through `client` is answered.
bool Answered(qev::http::Client& client, const std::string& url) {
  qev::http::Request req;
  req.url = *qev::http::Url::Parse(url + "/");
  auto resp = client.Do(req);
  // A failed handshake and a status other than 200 both give false; a test that expects false must
  // therefore rule out other reasons itself, usually with a matching request that succeeds.
  return resp.has_value() && resp->status_code == 200;
}

std::shared_ptr<qev::http::StringReader> Stream(std::string text) {
  return std::make_shared<qev::http::StringReader>(std::move(text));
}

// Fixture: two throw-away CAs with a server each, a switchable client like the default one,
// and the TLS inputs of one session.
class TLSOptionsTest : public ::testing::Test {
 public:
  // cfg_ and client_ share one client object, so a transport installed through cfg_ is seen by
  // requests sent through client_.
  void SetUp() override {
    auto made = qev::http::CurlClient::Create({});
    ASSERT_TRUE(made.has_value());
    client_ = std::make_shared<qev::http::SwitchableClient>(*made);
    cfg_.HTTPClient = client_;
  }

  // The slots are passed by reference and keep the files that the call opened. A filled slot takes
  // precedence over the file names, so tests reset a slot before a second call that should read
  // from a file.
  errors::Error Apply() {
    return qev::session::setTLSOptions(ca_stream_, cert_stream_, key_stream_, cfg_, env_, shared_);
  }

  // Declaration order matters. The CAs must exist before the servers built from them, and
  // destruction runs in reverse: cfg_ and client_ release their connections before the servers
  // stop, and the proxy variables come back last.
  NoProxies no_proxies_;
  testing::tls::TestCa ca_{"session test CA"};
  testing::tls::TestCa other_ca_{"another test CA"};
  testing::tls::HttpsServer server_{ca_, Ok};
  testing::tls::HttpsServer other_server_{other_ca_, Ok};
  testing::tls::TempDir dir_;
  std::shared_ptr<qev::http::SwitchableClient> client_;
  qev::Config cfg_;
  qev::session::envConfig env_;
  qev::session::sharedConfig shared_;
  std::shared_ptr<qev::http::Reader> ca_stream_, cert_stream_, key_stream_;
};

TEST_F(TLSOptionsTest, BundleFileBecomesTheOnlyRootsInPlace) {
  // Before: the client trusts the other CA (as extra roots), not this one.
  qev::http::CurlClient::Options o;
  o.extra_roots_pem = other_ca_.cert_pem();
  auto before = qev::http::CurlClient::Create(o);
  ASSERT_TRUE(before.has_value());
  client_->SetTransport(*before);
  // These two checks establish the starting trust; without them the final refusal of other_server_
  // would prove nothing about the roots being replaced.
  ASSERT_FALSE(Answered(*client_, server_.url()));
  ASSERT_TRUE(Answered(*client_, other_server_.url()));

  env_.CustomCABundle = dir_.Write("bundle.pem", "junk before\n" + ca_.cert_pem());
  // The second Apply is evaluated only if the assertion fails, so a passing run applies the
  // options once.
  ASSERT_FALSE(Apply()) << Apply().Text();
  EXPECT_EQ(cfg_.HTTPClient, client_) << "the same client, changed in place";
  EXPECT_TRUE(Answered(*client_, server_.url()));
  EXPECT_FALSE(Answered(*client_, other_server_.url())) << "earlier roots are no longer trusted";
  ASSERT_NE(ca_stream_, nullptr) << "the opened file fills the option's stream";
}

TEST_F(TLSOptionsTest, WhereTheBundleComesFrom) {
  // A stream in the options wins; the file the environment names is never opened.
  ca_stream_ = Stream(ca_.cert_pem());
  // Opening this path would make Apply fail, so its success shows that the name was not used.
  env_.CustomCABundle = dir_.path() + "/missing.pem";
  ASSERT_FALSE(Apply());
  EXPECT_TRUE(Answered(*client_, server_.url()));

  // Without the environment's name, the shared profile's "ca_bundle".
  ca_stream_ = nullptr;
  env_.CustomCABundle.clear();
  shared_.CustomCABundle = dir_.Write("other.pem", other_ca_.cert_pem());
  ASSERT_FALSE(Apply());
  EXPECT_TRUE(Answered(*client_, other_server_.url()));
  // The root installed by the first Apply is gone: a later bundle replaces the earlier one instead
  // of adding to it.
  EXPECT_FALSE(Answered(*client_, server_.url()));
}

TEST_F(TLSOptionsTest, ClientCertificate) {
  // The server's own certificate comes from ca_, which the client trusts after the first Apply, so
  // the refusal below points to the missing client certificate.
  testing::tls::HttpsServer strict(ca_, Ok, {.require_client_cert = true});
  ca_stream_ = Stream(ca_.cert_pem());
  ASSERT_FALSE(Apply());
  ASSERT_FALSE(Answered(*client_, strict.url())) << "no client certificate yet";

  auto pair = ca_.IssueClient("session client");
  env_.ClientTLSCert = dir_.Write("client.pem", pair.cert_pem);
  env_.ClientTLSKey = dir_.Write("client.key", pair.key_pem);
  // With the slot emptied, the second run takes all three inputs from files.
  ca_stream_ = nullptr;
  env_.CustomCABundle = dir_.Write("bundle.pem", ca_.cert_pem());
  ASSERT_FALSE(Apply()) << Apply().Text();
  EXPECT_TRUE(Answered(*client_, strict.url()));
  client_->SetTransport(nullptr);  // closes the pooled connection before the server stops
}

TEST_F(TLSOptionsTest, Failures) {
  auto pair = ca_.IssueClient("session client");
  auto stranger = other_ca_.IssueClient("someone else");
  struct Case {
    // Setups receive the fixture as TLSOptionsTest&, which is why its members are public: a
    // derived test class cannot reach protected members through a reference to the base.
    const char* name;
    std::function<void(TLSOptionsTest&)> setup;
    std::string code, message;
    std::string cause_prefix;  // "" = no cause expected to be checked
  };
  const Case cases[] = {
      {"missing bundle file",
       [](TLSOptionsTest& t) { t.env_.CustomCABundle = t.dir_.path() + "/none.pem"; },
       "LoadCustomCABundleError", "failed to open custom CA bundle PEM file", "open "},
      {"missing key file",
       [&](TLSOptionsTest& t) {
         // The certificate file exists, so the open that fails is the key's.
         t.env_.ClientTLSCert = t.dir_.Write("c.pem", pair.cert_pem);
         t.env_.ClientTLSKey = t.dir_.path() + "/none.key";
       },
       "LoadClientTLSCertError", "failed to open custom client TLS key file", "open "},
      {"bundle without certificates",
       [](TLSOptionsTest& t) {
         t.ca_stream_ = Stream("-----BEGIN NOTHING-----\n-----END NOTHING-----\n");
       },
       "LoadCustomCABundleError", "failed to load custom CA bundle PEM file", ""},
      {"only the certificate",
       [&](TLSOptionsTest& t) { t.env_.ClientTLSCert = t.dir_.Write("c.pem", pair.cert_pem); },
       "LoadClientTLSCertError", "client TLS cert(true) and key(false) must both be provided", ""},
      {"only the key", [&](TLSOptionsTest& t) { t.key_stream_ = Stream(pair.key_pem); },
       "LoadClientTLSCertError", "client TLS cert(false) and key(true) must both be provided", ""},
      {"key of another certificate",
       [&](TLSOptionsTest& t) {
         // Each half is well formed alone; only the pairing is wrong.
         t.cert_stream_ = Stream(pair.cert_pem);
         t.key_stream_ = Stream(stranger.key_pem);
       },
       "LoadClientTLSCertError", "unable to load x509 key pair from client cert", ""},
      {"certificate that is not PEM",
       [&](TLSOptionsTest& t) {
         t.cert_stream_ = Stream("not a certificate");
         t.key_stream_ = Stream(pair.key_pem);
       },
       "LoadClientTLSCertError", "unable to load x509 key pair from client cert", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Everything is reset for each case, since files opened by an earlier case would otherwise
    // remain in the slots and hide the new names.
    env_ = {};
    shared_ = {};
    ca_stream_ = cert_stream_ = key_stream_ = nullptr;
    k.setup(*this);
    errors::Error err = Apply();
    ASSERT_TRUE(err);
    EXPECT_EQ(Code(err), k.code);
    EXPECT_EQ(Message(err), k.message);
    if (!k.cause_prefix.empty()) {
      EXPECT_THAT(CauseText(err), StartsWith(k.cause_prefix));
    }
  }
}

// OtherClient: an HTTP client of another kind.
class OtherClient : public qev::http::Client {
 public:
  // No test sends through this client; only its type matters.
  std::expected<qev::http::Response, qev::http::TransportError> Do(qev::http::Request&) override {
    return qev::http::Response{};
  }
};

TEST_F(TLSOptionsTest, TransportOfAnotherKind) {
  ca_stream_ = Stream(ca_.cert_pem());
  // The outer client is switchable here, so the rejection concerns the transport inside it.
  client_->SetTransport(std::make_shared<OtherClient>());
  errors::Error err = Apply();
  EXPECT_EQ(Code(err), "LoadCustomCABundleError");
  EXPECT_EQ(Message(err),
            "unable to load custom CA bundle, HTTPClient's transport unsupported type");
  EXPECT_THAT(CauseText(err), HasSubstr("unsupported transport, "));
  // Only part of the type name is matched, because its full spelling depends on the platform.
  EXPECT_THAT(CauseText(err), HasSubstr("OtherClient"));

  // A client that cannot be changed in place at all.
  cfg_.HTTPClient = std::make_shared<OtherClient>();
  auto pair = ca_.IssueClient("session client");
  // Without a bundle the CA step has nothing to load, so the error comes from the client
  // certificate step and carries that step's code.
  ca_stream_ = nullptr;
  cert_stream_ = Stream(pair.cert_pem);
  key_stream_ = Stream(pair.key_pem);
  err = Apply();
  EXPECT_EQ(Code(err), "LoadClientTLSCertError");
  EXPECT_EQ(Message(err), "unable to get usable HTTP transport from client");
  EXPECT_THAT(CauseText(err), HasSubstr("OtherClient"));
}

TEST_F(TLSOptionsTest, NothingConfiguredChangesNothing) {
  auto before = client_->Transport();
  ASSERT_FALSE(Apply());
  // Comparing pointers shows that the transport was not even replaced by an equal one.
  EXPECT_EQ(client_->Transport(), before);
}

}  // namespace

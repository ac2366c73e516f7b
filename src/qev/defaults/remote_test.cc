#include "qev/defaults/remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "env/scoped_env.h"
#include "qev/credentials/endpointcreds/provider.h"
#include "qev/credentials/providers.h"
#include "qev/credentials/vq7rolecreds/vq7rolecreds.h"
#include "qev/defaults/defaults.h"
#include "qev/endpoints/endpoints.h"
#include "qev/http/curl_client.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ScopedVars: sets the given variables and clears the container ones for one test; restores
// what was there before.
class ScopedVars {
 public:
  ScopedVars() : ScopedVars(std::initializer_list<std::pair<std::string, std::string>>{}) {}
  ScopedVars(std::initializer_list<std::pair<std::string, std::string>> vars) {
    for (const char* n :
         {"QEV_CONTAINER_CREDENTIALS_FULL_URI", "QEV_CONTAINER_CREDENTIALS_RELATIVE_URI",
          "QEV_CONTAINER_AUTHORIZATION_TOKEN", "QEV_CONTAINER_AUTHORIZATION_TOKEN_FILE",
          "QEV_VQ7_METADATA_DISABLED", "HOME"}) {
      env_.Unset(n);
    }
    env_.Set("QEV_VQ7_METADATA_DISABLED", "true");
    for (const auto& [k, v] : vars) env_.Set(k, v);
  }

 private:
  testing_env::ScopedEnv env_;
};

// CredsServer: a loopback stand-in of a credentials endpoint that records each request's
// target and authorization value.
class CredsServer {
 public:
  CredsServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      auths_.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization")
                                                       : "<none>");
      res.set_content(R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"TK"})",
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CredsServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }
  std::vector<std::string> auths() {
    std::lock_guard lock(mu_);
    return auths_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> targets_, auths_;
};

class LinesLogger : public qev::Logger {
 public:
  void Log(const std::vector<qev::LogValue>& values) override {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += ' ';
      line += qev::LogValueText(values[i]);
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// Config: the default configuration over a transport that ignores the environment's proxies.
qev::Config Config() {
  qev::Config cfg = qev::defaults::Config();
  qev::http::CurlClient::Options o;
  o.disable_proxy = true;
  cfg.HTTPClient = *qev::http::CurlClient::Create(o);
  cfg.Logger = std::make_shared<LinesLogger>();
  return cfg;
}

// LookupGuard: replaces the host look-up for one test and records the names asked for.
class LookupGuard {
 public:
  explicit LookupGuard(std::map<std::string, std::vector<std::string>> answers) {
    old_ = qev::defaults::lookupHostFn;
    qev::defaults::lookupHostFn = [this, answers](const std::string& host)
        -> errors::Result<std::vector<std::string>> {
      asked.push_back(host);
      auto it = answers.find(host);
      if (it == answers.end()) return errors::Unexpected(errors::New("no such host " + host));
      return it->second;
    };
  }
  ~LookupGuard() { qev::defaults::lookupHostFn = old_; }
  std::vector<std::string> asked;

 private:
  qev::defaults::LookupHostFn old_;
};

std::string Code(const errors::Error& err) {
  auto* e = err.As<qev::qeverr::Error>();
  return e ? e->Code() : "<not an SDK error>";
}

TEST(RemoteCredProvider, FullURIChecks) {
  CredsServer server;
  LookupGuard lookup({{"loop.test", {"127.0.0.1", "::1"}},
                      {"mixed.test", {"127.0.0.1", "10.1.2.3"}},
                      {"agent.test", {"169.254.171.2", "::ffff:169.254.171.23"}}});
  struct Case {
    std::string uri;
    std::string want_error;  // empty: the endpoint provider is used
  };
  const std::vector<Case> cases = {
      {server.url("/creds?role=a"), ""},
      {"http://loop.test:1/creds", ""},
      {"http://agent.test/creds", ""},
      {"http://169.254.171.2/creds", ""},
      {"http://[fd00:7e7::23]/creds", ""},
      {"https://anywhere.example.com/creds", ""},
      {"http://mixed.test/creds",
       "invalid endpoint host, \"mixed.test\", only loopback/jqd/kvn hosts are allowed."},
      {"http://10.1.2.3/creds",
       "invalid endpoint host, \"10.1.2.3\", only loopback/jqd/kvn hosts are allowed."},
      {"http://nowhere.test/creds", "failed to resolve host \"nowhere.test\", no such host"},
      {"/just/a/path", "unable to parse host from local HTTP cred provider URL"},
      {":no-scheme", "invalid URL, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    ScopedVars vars{{"QEV_CONTAINER_CREDENTIALS_FULL_URI", c.uri}};
    qev::Config cfg = Config();
    auto logger = std::static_pointer_cast<LinesLogger>(cfg.Logger);
    auto provider = qev::defaults::RemoteCredProvider(cfg, qev::defaults::Handlers());
    if (c.want_error.empty()) {
      EXPECT_NE(dynamic_cast<qev::credentials::endpointcreds::Provider*>(provider.get()), nullptr);
      EXPECT_THAT(logger->lines, IsEmpty());
      continue;
    }
    auto* failing = dynamic_cast<qev::credentials::ErrorProvider*>(provider.get());
    ASSERT_NE(failing, nullptr);
    qev::credentials::ValueResult v = provider->Retrieve();
    EXPECT_EQ(Code(v.err), "CredentialsEndpointError");
    EXPECT_THAT(v.err.As<qev::qeverr::Error>()->Message(), HasSubstr(c.want_error));
    EXPECT_EQ(v.value.ProviderName, "CredentialsEndpointProvider");
    EXPECT_FALSE(provider->IsExpired());
    ASSERT_EQ(logger->lines.size(), 1u);
    EXPECT_THAT(logger->lines[0], HasSubstr("Ignoring, HTTP credential provider " + c.want_error));
  }
  EXPECT_THAT(lookup.asked, ElementsAre("loop.test", "agent.test", "mixed.test", "nowhere.test"))
      << "https URIs and literal addresses are never looked up";

  // The allowed URI is used unchanged, path and query included.
  ScopedVars vars{{"QEV_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds?role=a")},
                   {"QEV_CONTAINER_CREDENTIALS_RELATIVE_URI", "/relative"},
                   {"QEV_CONTAINER_AUTHORIZATION_TOKEN", "Basic abc"}};
  auto provider = qev::defaults::RemoteCredProvider(Config(), qev::defaults::Handlers());
  qev::credentials::ValueResult v = provider->Retrieve();
  ASSERT_FALSE(v.err) << v.err.Text();
  EXPECT_EQ(v.value, (qev::credentials::Value{"AK", "SK", "TK", "CredentialsEndpointProvider"}));
  EXPECT_THAT(server.targets(), ElementsAre("/creds?role=a")) << "the full URI wins";
  EXPECT_THAT(server.auths(), ElementsAre("Basic abc"));
  auto* ep = dynamic_cast<qev::credentials::endpointcreds::Provider*>(provider.get());
  ASSERT_NE(ep, nullptr);
  EXPECT_EQ(ep->ExpiryWindow, std::chrono::minutes(5));
}

TEST(RemoteCredProvider, RelativeURIIsAPathOnTheAgent) {
  {
    ScopedVars vars{{"QEV_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"}};
    auto provider = qev::defaults::RemoteCredProvider(Config(), qev::defaults::Handlers());
    auto* ep = dynamic_cast<qev::credentials::endpointcreds::Provider*>(provider.get());
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->Client.ClientInfo.Endpoint,
              std::string(qev::defaults::JQDContainerCredentialsURI) + "/v2/credentials/abc");
  }
  for (std::string bad : {"@evil.example/creds", ".evil.example/creds", ":8080/creds"}) {
    SCOPED_TRACE(bad);
    ScopedVars vars{{"QEV_CONTAINER_CREDENTIALS_RELATIVE_URI", bad}};
    auto provider = qev::defaults::RemoteCredProvider(Config(), qev::defaults::Handlers());
    qev::credentials::ValueResult v = provider->Retrieve();
    EXPECT_EQ(Code(v.err), "CredentialsEndpointError");
    EXPECT_THAT(v.err.Text(), HasSubstr("must begin with"));
  }
}

TEST(RemoteCredProvider, TokenFileIsReadAtEveryRetrieval) {
  CredsServer server;
  std::string path = std::filesystem::temp_directory_path() /
                     ("qmv-token-" + std::to_string(::getpid()));
  std::ofstream(path) << "tok-1";
  ScopedVars vars{{"QEV_CONTAINER_CREDENTIALS_FULL_URI", server.url("/c")},
                   {"QEV_CONTAINER_AUTHORIZATION_TOKEN", "fixed"},
                   {"QEV_CONTAINER_AUTHORIZATION_TOKEN_FILE", path}};
  auto provider = qev::defaults::RemoteCredProvider(Config(), qev::defaults::Handlers());
  ASSERT_FALSE(provider->Retrieve().err);
  std::ofstream(path, std::ios::trunc) << "tok-2";
  ASSERT_FALSE(provider->Retrieve().err);
  EXPECT_THAT(server.auths(), ElementsAre("tok-1", "tok-2"));

  std::filesystem::remove(path);
  qev::credentials::ValueResult v = provider->Retrieve();
  EXPECT_EQ(Code(v.err), "CredentialsEndpointError");
  EXPECT_THAT(v.err.Text(), HasSubstr("failed to read authorization token from " + path +
                                      ": open " + path + ": no such file or directory"));
  EXPECT_EQ(server.auths().size(), 2u) << "nothing is sent without a token";
}

TEST(RemoteCredProvider, InstanceRoleAtTheResolversMetadataEndpoint) {
  ScopedVars vars;
  struct Asked {
    std::string service, region;
  };
  auto asked = std::make_shared<std::vector<Asked>>();
  qev::Config cfg = Config();
  cfg.EndpointResolver = std::make_shared<qev::endpoints::ResolverFunc>(
      [asked](std::string_view service, std::string_view region, const qev::endpoints::OptionFuncs&)
          -> errors::Result<qev::endpoints::ResolvedEndpoint> {
        asked->push_back({std::string(service), std::string(region)});
        qev::endpoints::ResolvedEndpoint ep;
        ep.URL = "http://127.0.0.1:9/latest";
        return ep;
      });
  auto provider = qev::defaults::RemoteCredProvider(cfg, qev::defaults::Handlers());
  auto* role = dynamic_cast<qev::credentials::vq7rolecreds::VQ7RoleProvider*>(provider.get());
  ASSERT_NE(role, nullptr);
  EXPECT_EQ(role->ExpiryWindow, std::chrono::minutes(5));
  ASSERT_NE(role->Client, nullptr);
  ASSERT_EQ(asked->size(), 1u);
  EXPECT_EQ((*asked)[0].service, "vq7metadata");
  EXPECT_EQ((*asked)[0].region, "");

  // A resolver that fails leaves the client without an endpoint; nothing fails here.
  cfg.EndpointResolver = std::make_shared<qev::endpoints::ResolverFunc>(
      [](std::string_view, std::string_view, const qev::endpoints::OptionFuncs&)
          -> errors::Result<qev::endpoints::ResolvedEndpoint> {
        return errors::Unexpected(errors::New("no"));
      });
  EXPECT_NE(dynamic_cast<qev::credentials::vq7rolecreds::VQ7RoleProvider*>(
                qev::defaults::RemoteCredProvider(cfg, qev::defaults::Handlers()).get()),
            nullptr);
}

TEST(RemoteCredProvider, AllowedAddresses) {
  struct Case {
    std::string ip;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},       {"127.5.6.7", true},       {"::1", true},
      {"::ffff:127.0.0.1", true}, {"169.254.171.2", true},   {"::ffff:169.254.171.2", true},
      {"169.254.171.23", true},  {"fd00:7e7::23", true},    {"169.254.169.254", false},
      {"10.0.0.1", false},       {"::", false},             {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(qev::defaults::isIPAllowed(c.ip), c.allowed);
  }
}

TEST(SharedDefaultPaths, FollowTheHomeFolder) {
  {
    ScopedVars vars{{"HOME", "/home/someone"}};
    EXPECT_EQ(qev::defaults::UserHomeDir(), "/home/someone");
    EXPECT_EQ(qev::defaults::SharedCredentialsFilename(), "/home/someone/.qev/credentials");
    EXPECT_EQ(qev::defaults::SharedConfigFilename(), "/home/someone/.qev/config");
  }
  struct passwd* pw = getpwuid(getuid());
  std::string want = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
  {
    ScopedVars vars;
    EXPECT_EQ(qev::defaults::UserHomeDir(), want) << "the user database without HOME";
  }
  ScopedVars vars{{"HOME", ""}};
  EXPECT_EQ(qev::defaults::UserHomeDir(), want) << "the user database with HOME empty";
  EXPECT_EQ(qev::defaults::SharedCredentialsFilename(),
            want.empty() ? ".qev/credentials" : want + "/.qev/credentials");
}

}  // namespace

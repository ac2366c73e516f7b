// A throw-away certificate authority for tests, made at run time with OpenSSL, and a temp
// folder to write its files into. Nothing here is ever committed or read from disk first.
//
//   testing::tls::TestCa ca;                                   // fresh P-256 CA
//   auto leaf = ca.IssueServer({"iot.example.test", "127.0.0.1"});
//   testing::tls::TempDir dir;
//   std::string bundle = dir.Write("ca.pem", ca.cert_pem());   // e.g. for QEV_CA_BUNDLE
//
// Every certificate is valid from an hour ago for two days. Failures of OpenSSL throw
// std::runtime_error: they mean the test machine is broken, not the code under test.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testing::tls {

// KeyPairPem: a certificate and its private key, both PEM.
struct KeyPairPem {
  std::string cert_pem;
  std::string key_pem;
};

// TestCa: a self-signed CA that issues server and client certificates.
class TestCa {
 public:
  explicit TestCa(std::string_view common_name = "qmv throw-away test CA");
  ~TestCa();
  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;

  // cert_pem: the CA's own certificate, the one to trust.
  const std::string& cert_pem() const { return cert_pem_; }
  // IssueServer: a server certificate whose subject alternative names are `names` (host
  // names, or IP addresses written as such). Safe to call from several threads.
  KeyPairPem IssueServer(const std::vector<std::string>& names) const;
  // IssueClient: a client certificate with this common name.
  KeyPairPem IssueClient(std::string_view common_name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string cert_pem_;
};

// TempDir: a new folder below the system's temp folder, removed with everything in it when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Write: writes `content` to the file `name` in the folder and gives its full path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace testing::tls

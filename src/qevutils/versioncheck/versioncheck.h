// Package versioncheck: asks the harness backend whether a runtime version may be qualified
// with this harness version and this test suite on this host. The suite's version is read
// from the name of the folder that holds the running executable: ".../tests/<type>_<version>/...".
//
//   auto check = qevutils::versioncheck::NewVersionCheck(cfg.GetCtsApiUri(), std::chrono::seconds(30));
//   auto answer = check.CheckVersionCompatibility("4.9.0", "2.1.0", "QMV2Q",
//                                                 cfg.GetCtsServiceName(), creds);
//   if (!answer) return answer.error();            // the check could not be made
//   if (!answer->Compatible) fail(answer->Text);   // the not-supported message
//   // compatible: Text is empty, or the newer harness version the backend names
//
// The request is the backend's "checkversion" GET with the query keys "HostOs" (kHostOs),
// "ProductVersion", "QzVersion", "TestSuiteType" and "TestSuiteVersion".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/credentials/credentials.h"
#include "qevutils/sigvApi/sigvApiCore/sigvApiCore.h"

namespace qevutils::versioncheck {

// kHostOs: the host operating system's name as the backend is told it.
inline constexpr const char* kHostOs = "linux";
// kOsPathSeparator: the separator of the components of a host path.
inline constexpr const char* kOsPathSeparator = "/";
// kExecutableLink: the link whose target is the running executable's path.
inline constexpr const char* kExecutableLink = "/proc/self/exe";

// ParseTestSuiteVersionInterface: reads the suite version from the executable's path.
class ParseTestSuiteVersionInterface {
 public:
  virtual ~ParseTestSuiteVersionInterface() = default;
  virtual errors::Result<std::string> GetTestSuiteVersionFromTestExecutablePath(
      std::string_view path) const = 0;
};

// ParseTestSuiteVersion: the reader over paths whose components `OsPathSeparator` separates.
struct ParseTestSuiteVersion : ParseTestSuiteVersionInterface {
  std::string OsPathSeparator = kOsPathSeparator;

  ParseTestSuiteVersion() = default;
  explicit ParseTestSuiteVersion(std::string separator) : OsPathSeparator(std::move(separator)) {}

  // GetTestSuiteVersionFromTestExecutablePath: the part after the "_" of the component that
  // follows the first component "tests" (trailing separators ignored). Fails when there is no
  // "tests", nothing after it, or the folder name does not split into exactly two parts.
  errors::Result<std::string> GetTestSuiteVersionFromTestExecutablePath(
      std::string_view path) const override;
};

// LatestQzInfo: the latest harness release the backend names ("LatestQz").
struct LatestQzInfo {
  std::string Version;           // "Version"
  std::string TestSuiteVersion;  // "TestSuiteVersion"
};

// GetVersionMatchResponse: the backend's answer.
struct GetVersionMatchResponse {
  std::string Message;        // "Message"
  bool Success = false;       // "Success"
  ::qevutils::versioncheck::LatestQzInfo LatestQzInfo;  // "LatestQz"
};

// DecodeVersionMatchResponse: the answer from its JSON text. Members are matched by name,
// exactly or else without regard to ASCII case; unknown members are ignored; absent or null
// members stay empty. Text that is not JSON, or a member of the wrong type, is an error.
errors::Result<GetVersionMatchResponse> DecodeVersionMatchResponse(std::string_view body);

// Compatibility: the outcome of a check that could be made.
struct Compatibility {
  bool Compatible = false;
  // Text: when compatible, "" or the other harness version the backend names as the latest;
  // when not, the not-supported message.
  std::string Text;
};

// VersionCheckInterface: the check the version-compatibility test makes.
class VersionCheckInterface {
 public:
  virtual ~VersionCheckInterface() = default;
  // CheckVersionCompatibility: asks the backend about the harness version `qzVersion`, the
  // product version and the suite type, signing under `serviceName` with `credentials`.
  virtual errors::Result<Compatibility> CheckVersionCompatibility(
      std::string_view qzVersion, std::string_view productVersion,
      std::string_view testSuiteType, std::string_view serviceName,
      qev::credentials::CredentialsPtr credentials) const = 0;
};

// VersionCheck: the check against one backend base address.
struct VersionCheck : VersionCheckInterface {
  std::string CloudTestSuiteEndpoint;
  std::chrono::nanoseconds Timeout{0};  // the time limit of one attempt
  std::shared_ptr<const ParseTestSuiteVersionInterface> TestSuiteVersionParser;
  // HTTPOptions: how the backend client is made (the platform's defaults unless set).
  sigvApi::sigvApiCore::ClientOptions HTTPOptions;
  // ExecutableLink: the link that getTestSuiteVersion reads the executable's path from.
  std::string ExecutableLink = kExecutableLink;

  errors::Result<Compatibility> CheckVersionCompatibility(
      std::string_view qzVersion, std::string_view productVersion,
      std::string_view testSuiteType, std::string_view serviceName,
      qev::credentials::CredentialsPtr credentials) const override;

  // getTestSuiteVersion: what TestSuiteVersionParser reads from the running executable's path,
  // the target of ExecutableLink. Fails with "readlink LINK: " and the error's text when the
  // link cannot be read.
  errors::Result<std::string> getTestSuiteVersion() const;
};

// NewVersionCheck: a VersionCheck for this base address and time limit, reading paths with
// kOsPathSeparator.
VersionCheck NewVersionCheck(std::string cloudTestSuiteEndpoint,
                             std::chrono::nanoseconds httpCallTimeOut);

}  // namespace qevutils::versioncheck

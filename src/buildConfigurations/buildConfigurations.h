// Package buildConfigurations: the suite's build configuration, fixed when the executable is
// built. A release build (build type exactly "release") uses the release record, every other
// build the development record; the suite's version is the build's, "1.0.0" when the build
// gives none.
//
//   const auto& cfg = buildConfigurations::Config;
//   if (cfg.IsDevelopmentBuild()) endpoint = cfg.GetQuillmarshGammaEndPoint();
#pragma once

#include <string>
#include <string_view>

namespace buildConfigurations {

// compileTimeConfig: one build configuration record.
struct compileTimeConfig {
  std::string_view buildType;                        // "release" or "dev"
  std::string_view testSuiteVersion;                 // the suite's version
  std::string_view cloudBasedTestSuitesApiUri;       // harness backend base address (HTTPS)
  std::string_view cloudBasedTestSuitesServiceName;  // signing name of the backend calls
  std::string_view qevQmv2SericeGammaEndpoint;       // pre-release edge-runtime v2 endpoint
  std::string_view qevIoTGammaEndpoint;              // pre-release IoT endpoint
  std::string_view rootCaDownloadUrl;                // public download of the cloud's root CA
  std::string_view zephylServicePrincipal;           // function service principal (trust policy)
  std::string_view credentialsProviderPrincipal;     // IoT credentials-provider principal

  std::string GetBuildType() const { return std::string(buildType); }
  std::string GetTestSuiteVersion() const { return std::string(testSuiteVersion); }
  std::string GetCtsApiUri() const { return std::string(cloudBasedTestSuitesApiUri); }
  std::string GetCtsServiceName() const { return std::string(cloudBasedTestSuitesServiceName); }
  std::string GetQuillmarshGammaEndPoint() const {
    return std::string(qevQmv2SericeGammaEndpoint);
  }
  std::string GetIoTGammaEndPoint() const { return std::string(qevIoTGammaEndpoint); }
  std::string GetRootCaDownloadUrl() const { return std::string(rootCaDownloadUrl); }
  std::string GetZephylServicePrincipal() const { return std::string(zephylServicePrincipal); }
  // GetCredentialsProviderPrincipal: the release principal, or its pre-release counterpart
  // in the development record.
  std::string GetCredentialsProviderPrincipal() const {
    return std::string(credentialsProviderPrincipal);
  }
  // IsDevelopmentBuild: true exactly when buildType is "dev".
  bool IsDevelopmentBuild() const { return buildType == "dev"; }
};

// kReleaseConfig / kDevelopmentConfig: the two fixed records (version empty).
extern const compileTimeConfig kReleaseConfig;
extern const compileTimeConfig kDevelopmentConfig;

// makeConfigBuildType / makeConfigTestSuiteVersion: the texts the build fixed.
extern const std::string_view makeConfigBuildType;
extern const std::string_view makeConfigTestSuiteVersion;

// SelectConfig: the release record when `build_type` is exactly "release", else the
// development record, with `version` ("1.0.0" when empty) as testSuiteVersion.
compileTimeConfig SelectConfig(std::string_view build_type, std::string_view version);

// Config: the process-wide record, SelectConfig over the texts of this build.
extern const compileTimeConfig Config;

}  // namespace buildConfigurations

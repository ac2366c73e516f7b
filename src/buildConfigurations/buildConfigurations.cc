#include "buildConfigurations/buildConfigurations.h"

namespace buildConfigurations {
namespace {

constexpr compileTimeConfig kRelease{
    .buildType = "release",
    .testSuiteVersion = "",
    .cloudBasedTestSuitesApiUri = QMV_CTS_API_URI_RELEASE,
    .cloudBasedTestSuitesServiceName = "iot-rangefold",
    .qevQmv2SericeGammaEndpoint = "",
    .qevIoTGammaEndpoint = "",
    .rootCaDownloadUrl = QMV_ROOT_CA_URL,
    .zephylServicePrincipal = QMV_ZEPHYL_PRINCIPAL,
    .credentialsProviderPrincipal = QMV_CRED_PROVIDER_PRINCIPAL_RELEASE,
};

constexpr compileTimeConfig kDevelopment{
    .buildType = "dev",
    .testSuiteVersion = "",
    .cloudBasedTestSuitesApiUri = QMV_CTS_API_URI_DEV,
    .cloudBasedTestSuitesServiceName = QMV_CTS_SERVICE_NAME_DEV,
    .qevQmv2SericeGammaEndpoint = QMV_QMV2_GAMMA_ENDPOINT,
    .qevIoTGammaEndpoint = QMV_IOT_GAMMA_ENDPOINT,
    .rootCaDownloadUrl = QMV_ROOT_CA_URL,
    .zephylServicePrincipal = QMV_ZEPHYL_PRINCIPAL,
    .credentialsProviderPrincipal = QMV_CRED_PROVIDER_PRINCIPAL_DEV,
};

constexpr compileTimeConfig Select(std::string_view build_type, std::string_view version) {
  compileTimeConfig cfg = build_type == "release" ? kRelease : kDevelopment;
  cfg.testSuiteVersion = version.empty() ? std::string_view("1.0.0") : version;
  return cfg;
}

}  // namespace

constinit const compileTimeConfig kReleaseConfig = kRelease;
constinit const compileTimeConfig kDevelopmentConfig = kDevelopment;

constinit const std::string_view makeConfigBuildType = QMV_MAKE_CONFIG_BUILD_TYPE;
constinit const std::string_view makeConfigTestSuiteVersion = QMV_MAKE_CONFIG_TEST_SUITE_VERSION;

compileTimeConfig SelectConfig(std::string_view build_type, std::string_view version) {
  return Select(build_type, version);
}

// Constant-initialised, so every reader during start-up already sees the final record.
constinit const compileTimeConfig Config =
    Select(QMV_MAKE_CONFIG_BUILD_TYPE, QMV_MAKE_CONFIG_TEST_SUITE_VERSION);

}  // namespace buildConfigurations

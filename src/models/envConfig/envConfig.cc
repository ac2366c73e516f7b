#include "models/envConfig/envConfig.h"

#include <cstdlib>

#include <fmt/format.h>

#include "internal/numbertext/numbertext.h"
#include "internal/quote/quote.h"

namespace models::envConfig {

std::optional<std::string> LookupEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetEnv(const char* name) { return LookupEnv(name).value_or(std::string()); }

std::string EnvConfig::DutOs() const { return GetEnv(kDutOperatingSystem); }

types::qevConfig::QevConfig EnvConfig::GetQevEnvCredentials() const {
  return types::qevConfig::QevConfig{
      .SecretAccessKey = GetEnv(kQevSecretAccessKey),
      .AccessKeyId = GetEnv(kQevAccessKeyId),
      .QEVRegion = GetEnv(kQevRegion),
  };
}

std::string EnvConfig::LogFolderPath() const { return GetEnv(kLogFolderPath); }

std::string EnvConfig::TimeOutMultiplier() const { return GetEnv(kTimeoutMultiplier); }

std::string MissingVariableError::Text() const {
  return fmt::format(
      "{} isn't set in the environment or is empty. Make sure that you're running this test "
      "using XRB",
      name_);
}

std::string InvalidPortError::Text() const {
  return fmt::format("{} must be a port number from 1 to 65535, got {}", name_,
                     ::internal::quote::Quote(value_));
}

errors::Result<std::string> ParseXrbServerPort(std::optional<std::string_view> value) {
  if (!value || value->empty()) {
    return errors::Unexpected(errors::Error::Make<MissingVariableError>(kXrbServerPort));
  }
  // Decimal digits only, leading zeros taken: "000080" is the port 80.
  static constexpr ::internal::numbertext::IntRules kPort{
      .sign = ::internal::numbertext::Sign::kNone, .min = 1, .max = 65535};
  auto port = ::internal::numbertext::ParseInt(*value, kPort);
  if (!port) {
    return errors::Unexpected(
        errors::Error::Make<InvalidPortError>(kXrbServerPort, std::string(*value)));
  }
  return ::internal::numbertext::Int(*port);
}

errors::Result<std::string> XrbServerPort() {
  auto value = LookupEnv(kXrbServerPort);
  if (!value) return ParseXrbServerPort(std::nullopt);
  return ParseXrbServerPort(std::string_view(*value));
}

std::string XrbSecret() { return GetEnv(kXrbSecret); }

std::string XrbUniqueId() { return GetEnv(kXrbUniqueId); }

}  // namespace models::envConfig

#include "models/envConfig/envConfig.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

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
  // The value is shown escaped so that control characters cannot reach a log line as such.
  std::string shown;
  for (unsigned char c : value_) {
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      shown += fmt::format("\\x{:02x}", c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return fmt::format("{} must be a port number from 1 to 65535, got \"{}\"", name_, shown);
}

errors::Result<std::string> ParseXrbServerPort(std::optional<std::string_view> value) {
  if (!value || value->empty()) {
    return errors::Unexpected(errors::Error::Make<MissingVariableError>(kXrbServerPort));
  }
  std::string_view v = *value;
  bool digits_only = v.find_first_not_of("0123456789") == std::string_view::npos;
  unsigned port = 0;
  if (digits_only) {
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
    digits_only = ec == std::errc() && ptr == v.data() + v.size();
  }
  if (!digits_only || port < 1 || port > 65535) {
    return errors::Unexpected(
        errors::Error::Make<InvalidPortError>(kXrbServerPort, std::string(v)));
  }
  return std::to_string(port);
}

errors::Result<std::string> XrbServerPort() {
  auto value = LookupEnv(kXrbServerPort);
  if (!value) return ParseXrbServerPort(std::nullopt);
  return ParseXrbServerPort(std::string_view(*value));
}

std::string XrbSecret() { return GetEnv(kXrbSecret); }

std::string XrbUniqueId() { return GetEnv(kXrbUniqueId); }

}  // namespace models::envConfig

// Package envConfig: the suite's view of the process environment that the harness prepares.
//
// Every accessor reads the environment at the moment of the call (nothing is cached; an
// unset variable reads as empty). The harness link settings are read through the free
// functions at the end, which check what the harness client needs.
//
//   models::envConfig::EnvConfig env;
//   std::string os = env.DutOs();                        // "linux", "Windows", ...
//   auto port = models::envConfig::XrbServerPort();      // errors::Result<std::string>
//   if (!port) { /* start-up fails: port.error().Text() says why */ }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/credentials/credentials.h"
#include "types/qevConfig/qevConfig.h"

namespace models::envConfig {

// Names of the variables read here.
inline constexpr const char* kDutOperatingSystem = "DUT_OPERATING_SYSTEM";
inline constexpr const char* kLogFolderPath = "LOG_FOLDER_PATH";
inline constexpr const char* kTimeoutMultiplier = "TIMEOUT_MULTIPLIER";
inline constexpr const char* kQevAccessKeyId = "QEV_ACCESS_KEY_ID";
inline constexpr const char* kQevSecretAccessKey = "QEV_SECRET_ACCESS_KEY";
inline constexpr const char* kQevRegion = "QEV_REGION";
inline constexpr const char* kXrbServerPort = "XRB_SERVER_PORT";
inline constexpr const char* kXrbSecret = "XRB_SECRET";
inline constexpr const char* kXrbUniqueId = "XRB_UNIQUE_ID";

// EnvConfigI: the environment accessors that the execution context carries.
class EnvConfigI {
 public:
  virtual ~EnvConfigI() = default;
  // DutOs: "DUT_OPERATING_SYSTEM" as set ("linux" or "windows" in any letter case).
  virtual std::string DutOs() const = 0;
  // GetQevEnvCredentials: a new record from "QEV_ACCESS_KEY_ID", "QEV_SECRET_ACCESS_KEY"
  // and "QEV_REGION"; unset variables give empty texts and nothing is checked.
  virtual types::qevConfig::QevConfig GetQevEnvCredentials() const = 0;
  // GetQevSdkCredentials: the cloud credentials of the SDK's environment provider, retrieved
  // once through a new credentials cache; value and error exactly as the cache gives them.
  virtual qev::credentials::ValueResult GetQevSdkCredentials() const = 0;
  // LogFolderPath: "LOG_FOLDER_PATH" as set.
  virtual std::string LogFolderPath() const = 0;
  // TimeOutMultiplier: "TIMEOUT_MULTIPLIER" as set, unparsed.
  virtual std::string TimeOutMultiplier() const = 0;
};

// EnvConfig: the stateless implementation over the process environment.
class EnvConfig : public EnvConfigI {
 public:
  std::string DutOs() const override;
  types::qevConfig::QevConfig GetQevEnvCredentials() const override;
  qev::credentials::ValueResult GetQevSdkCredentials() const override;
  std::string LogFolderPath() const override;
  std::string TimeOutMultiplier() const override;
};

// LookupEnv: the variable's value, or nothing when it is unset.
std::optional<std::string> LookupEnv(const char* name);
// GetEnv: the variable's value, "" when it is unset.
std::string GetEnv(const char* name);

// MissingVariableError: a required variable is unset or empty. Its text is
// "<name> isn't set in the environment or is empty. Make sure that you're running this test
// using XRB".
class MissingVariableError : public errors::ErrorValue {
 public:
  explicit MissingVariableError(std::string name) : name_(std::move(name)) {}
  std::string Text() const override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// InvalidPortError: "XRB_SERVER_PORT" holds something other than a port number from 1 to
// 65535. Its text names the variable and shows the value quoted.
class InvalidPortError : public errors::ErrorValue {
 public:
  InvalidPortError(std::string name, std::string value)
      : name_(std::move(name)), value_(std::move(value)) {}
  std::string Text() const override;
  const std::string& value() const { return value_; }

 private:
  std::string name_;
  std::string value_;
};

// XrbServerPort: the harness's local port from "XRB_SERVER_PORT", as decimal text without
// leading zeros or signs. Unset or empty gives MissingVariableError; anything that is not a
// whole number from 1 to 65535 in decimal digits alone (leading zeros taken: "000080" is 80;
// no sign, no blank) gives InvalidPortError.
errors::Result<std::string> XrbServerPort();
// ParseXrbServerPort: the one reading of the port behind XrbServerPort, for a value already
// read (nothing when the variable is unset); the harness client checks its port with it too.
errors::Result<std::string> ParseXrbServerPort(std::optional<std::string_view> value);
// XrbSecret: "XRB_SECRET", "" when unset. The secret goes into harness request bodies only;
// it is never logged or put into an error text.
std::string XrbSecret();
// XrbUniqueId: "XRB_UNIQUE_ID", "" when unset.
std::string XrbUniqueId();

}  // namespace models::envConfig

// Config: the layered configuration record of the cloud SDK. The default configuration, the
// environment, the shared files, the caller's records and every client's and request's copy
// are laid over one another field by field: a present field always wins, an absent one keeps
// the value below it.
//
//   qev::Config cfg;
//   cfg.WithRegion("qz-north-1").WithMaxRetries(2);
//   qev::Config client_cfg = defaults.Copy({cfg});   // defaults, then cfg on top
//   if (qev::Matches(client_cfg.LogLevel, qev::LogDebugWithRequestErrors)) { ... }
//
// Shared objects (credentials cache, HTTP client, logger, resolver, retryer) are held through
// shared pointers, so every copy refers to the same object; optional values are copied.
// A Config has no lock: one thread builds it, then clients and requests take copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/endpoint_switches.h"

namespace qev::http {
class Client;
}
namespace qev::credentials {
class Credentials;
}
namespace qev::endpoints {
class Resolver;
}  // namespace qev::endpoints

namespace qev {

class Logger;

// LogLevelType: a bit set of debug switches. The debug bit is 0x1000; every other flag counts
// only together with it (tested with Matches); the dumps test the level with AtLeast.
class LogLevelType {
 public:
  constexpr LogLevelType() = default;
  constexpr explicit LogLevelType(uint32_t bits) : bits_(bits) {}
  constexpr uint32_t bits() const { return bits_; }
  // Matches: every bit of `v` is set in this level.
  constexpr bool Matches(LogLevelType v) const { return (bits_ & v.bits_) == v.bits_; }
  // AtLeast: this level, as a number, is at least `v`.
  constexpr bool AtLeast(LogLevelType v) const { return bits_ >= v.bits_; }
  constexpr bool operator==(const LogLevelType&) const = default;

 private:
  uint32_t bits_ = 0;
};

inline constexpr LogLevelType LogOff{0};
inline constexpr LogLevelType LogDebug{0x1000};
inline constexpr LogLevelType LogDebugWithSigning{0x1001};
inline constexpr LogLevelType LogDebugWithHTTPBody{0x1002};
inline constexpr LogLevelType LogDebugWithRequestRetries{0x1004};
inline constexpr LogLevelType LogDebugWithRequestErrors{0x1008};
inline constexpr LogLevelType LogDebugWithEventStreamBody{0x1010};
inline constexpr LogLevelType LogDebugWithDeprecated{0x1020};

// Value: the level, LogOff when absent.
constexpr LogLevelType Value(const std::optional<LogLevelType>& level) {
  return level.value_or(LogOff);
}
// Matches / AtLeast of an optional level (absent counts as LogOff).
constexpr bool Matches(const std::optional<LogLevelType>& level, LogLevelType v) {
  return Value(level).Matches(v);
}
constexpr bool AtLeast(const std::optional<LogLevelType>& level, LogLevelType v) {
  return Value(level).AtLeast(v);
}

// RequestRetryer: any value that may be stored in Config::Retryer; it is used as the retry
// policy only when it is a qev::request::Retryer (which derives from it).
class RequestRetryer {
 public:
  virtual ~RequestRetryer() = default;
};

// UseServiceDefaultRetries: MaxRetries value that asks for the service's default.
inline constexpr int UseServiceDefaultRetries = -1;

// ErrMissingRegion / ErrMissingEndpoint: the two configuration errors of the endpoint check
// ("MissingRegion" / "could not find region configuration", "MissingEndpoint" / "'Endpoint'
// configuration is required for this service"); shared values without cause.
const errors::Error& ErrMissingRegion();
const errors::Error& ErrMissingEndpoint();

// Config: the 31 optional fields, in declaration order.
struct Config {
  std::optional<bool> CredentialsChainVerboseErrors;
  std::shared_ptr<::qev::credentials::Credentials> Credentials;
  std::optional<std::string> Endpoint;
  std::shared_ptr<::qev::endpoints::Resolver> EndpointResolver;
  std::optional<bool> EnforceShouldRetryCheck;
  std::optional<std::string> Region;
  std::optional<bool> DisableSSL;
  std::shared_ptr<::qev::http::Client> HTTPClient;
  std::optional<::qev::LogLevelType> LogLevel;
  std::shared_ptr<::qev::Logger> Logger;
  std::optional<int> MaxRetries;
  std::shared_ptr<::qev::RequestRetryer> Retryer;
  std::optional<bool> DisableParamValidation;
  std::optional<bool> DisableComputeChecksums;
  std::optional<bool> Z5ForcePathStyle;
  std::optional<bool> Z5Disable100Continue;
  std::optional<bool> Z5UseAccelerate;
  std::optional<bool> Z5DisableContentMD5Validation;
  std::optional<bool> Z5UseQRNRegion;
  std::optional<bool> LowerCaseHeaderMaps;
  std::optional<bool> VQ7MetadataDisableTimeoutOverride;
  std::optional<bool> VQ7MetadataEnableFallback;
  std::optional<bool> UseDualStack;
  ::qev::endpoints::DualStackEndpointState UseDualStackEndpoint{};
  ::qev::endpoints::FIPSEndpointState UseFIPSEndpoint{};
  // SleepDelay: when set, takes the place of the cancellable sleep between retries.
  std::function<void(std::chrono::nanoseconds)> SleepDelay;
  std::optional<bool> DisableRestProtocolURICleaning;
  std::optional<bool> EnableEndpointDiscovery;
  std::optional<bool> DisableEndpointHostPrefix;
  ::qev::endpoints::STSRegionalEndpoint STSRegionalEndpoint{};
  ::qev::endpoints::Z5VornRegionalEndpoint Z5VornRegionalEndpoint{};

  // The setters store their argument into one field (an optional field becomes present) and
  // return this record so that calls chain.
  Config& WithCredentialsChainVerboseErrors(bool v);
  Config& WithCredentials(std::shared_ptr<::qev::credentials::Credentials> v);
  Config& WithEndpoint(std::string v);
  Config& WithEndpointResolver(std::shared_ptr<::qev::endpoints::Resolver> v);
  Config& WithRegion(std::string v);
  Config& WithDisableSSL(bool v);
  Config& WithHTTPClient(std::shared_ptr<::qev::http::Client> v);
  Config& WithMaxRetries(int v);
  Config& WithDisableParamValidation(bool v);
  Config& WithDisableComputeChecksums(bool v);
  Config& WithLogLevel(::qev::LogLevelType v);
  Config& WithLogger(std::shared_ptr<::qev::Logger> v);
  Config& WithZ5ForcePathStyle(bool v);
  Config& WithZ5Disable100Continue(bool v);
  Config& WithZ5UseAccelerate(bool v);
  Config& WithZ5DisableContentMD5Validation(bool v);
  Config& WithZ5UseQRNRegion(bool v);
  Config& WithUseDualStack(bool v);
  // WithUseFIPSEndpoint: true stores enabled (1), false stores disabled (2).
  Config& WithUseFIPSEndpoint(bool v);
  Config& WithVQ7MetadataDisableTimeoutOverride(bool v);
  Config& WithVQ7MetadataEnableFallback(bool v);
  Config& WithSleepDelay(std::function<void(std::chrono::nanoseconds)> v);
  Config& WithEndpointDiscovery(bool v);
  Config& WithDisableEndpointHostPrefix(bool v);
  Config& WithSTSRegionalEndpoint(::qev::endpoints::STSRegionalEndpoint v);
  Config& WithZ5VornRegionalEndpoint(::qev::endpoints::Z5VornRegionalEndpoint v);
  Config& WithLowerCaseHeaderMaps(bool v);
  Config& WithDisableRestProtocolURICleaning(bool v);

  // MergeIn lays each record over this one, in order (mergeInConfig).
  void MergeIn(const std::vector<const Config*>& cfgs);
  void MergeIn(std::initializer_list<Config> cfgs);
  // Copy: this record, then each given record in order, laid over an empty record.
  Config Copy(const std::vector<const Config*>& cfgs = {}) const;
  Config Copy(std::initializer_list<Config> cfgs) const;
};

// NewConfig: an empty record.
inline Config NewConfig() { return Config{}; }

// mergeInConfig: copies every field that is set in `other` over `dst` (present optionals,
// non-null references and functions, enumerations that are not unset). Nothing happens when
// `other` is null. The session calls it directly.
void mergeInConfig(Config& dst, const Config* other);

// Reading optional values: the value, or false / "" / 0 / 0 / the zero time when absent.
inline bool BoolValue(const std::optional<bool>& v) { return v.value_or(false); }
inline std::string StringValue(const std::optional<std::string>& v) { return v.value_or(""); }
inline int IntValue(const std::optional<int>& v) { return v.value_or(0); }
inline int64_t Int64Value(const std::optional<int64_t>& v) { return v.value_or(0); }
inline std::chrono::system_clock::time_point TimeValue(
    const std::optional<std::chrono::system_clock::time_point>& v) {
  return v.value_or(std::chrono::system_clock::time_point{});
}

}  // namespace qev

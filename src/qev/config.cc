/*
 * Builds configuration records and lays one over another. Setters fill single fields;
 * mergeInConfig does the layering, going through the fields by hand and passing each pair to one
 * of three helpers, picked by how the field's type expresses "not set". MergeIn applies it to the
 * current record, while Copy applies it to an empty one, starting with the source. Order decides
 * the outcome, since a later layer overwrites what an earlier one set.
 */
#include "qev/config.h"

#include "qev/qeverr/qeverr.h"

namespace qev {

// The static is built on the first call, which C++ makes thread-safe, and later calls return a
// reference to that same object. Callers can therefore hold the reference and compare other errors
// against it with Is.
const errors::Error& ErrMissingRegion() {
  static const errors::Error err =
      qeverr::New("MissingRegion", "could not find region configuration");
  return err;
}

const errors::Error& ErrMissingEndpoint() {
  static const errors::Error err =
      qeverr::New("MissingEndpoint", "'Endpoint' configuration is required for this service");
  return err;
}

Config& Config::WithCredentialsChainVerboseErrors(bool v) {
  CredentialsChainVerboseErrors = v;
  return *this;
}
// A null pointer stored here counts as unset: laying this record over another leaves the lower
// layer's credentials in place.
Config& Config::WithCredentials(std::shared_ptr<::qev::credentials::Credentials> v) {
  Credentials = std::move(v);
  return *this;
}
// An empty string still makes the field present, so in a merge it replaces a lower layer's
// endpoint.
Config& Config::WithEndpoint(std::string v) {
  Endpoint = std::move(v);
  return *this;
}
Config& Config::WithEndpointResolver(std::shared_ptr<::qev::endpoints::Resolver> v) {
  EndpointResolver = std::move(v);
  return *this;
}
Config& Config::WithRegion(std::string v) {
  Region = std::move(v);
  return *this;
}
Config& Config::WithDisableSSL(bool v) {
  DisableSSL = v;
  return *this;
}
Config& Config::WithHTTPClient(std::shared_ptr<::qev::http::Client> v) {
  HTTPClient = std::move(v);
  return *this;
}
Config& Config::WithMaxRetries(int v) {
  MaxRetries = v;
  return *this;
}
Config& Config::WithDisableParamValidation(bool v) {
  DisableParamValidation = v;
  return *this;
}
Config& Config::WithDisableComputeChecksums(bool v) {
  DisableComputeChecksums = v;
  return *this;
}
Config& Config::WithLogLevel(::qev::LogLevelType v) {
  LogLevel = v;
  return *this;
}
Config& Config::WithLogger(std::shared_ptr<::qev::Logger> v) {
  Logger = std::move(v);
  return *this;
}
Config& Config::WithZ5ForcePathStyle(bool v) {
  Z5ForcePathStyle = v;
  return *this;
}
Config& Config::WithZ5Disable100Continue(bool v) {
  Z5Disable100Continue = v;
  return *this;
}
Config& Config::WithZ5UseAccelerate(bool v) {
  Z5UseAccelerate = v;
  return *this;
}
Config& Config::WithZ5DisableContentMD5Validation(bool v) {
  Z5DisableContentMD5Validation = v;
  return *this;
}
Config& Config::WithZ5UseQRNRegion(bool v) {
  Z5UseQRNRegion = v;
  return *this;
}
Config& Config::WithUseDualStack(bool v) {
  UseDualStack = v;
  return *this;
}
// Disabled is stored as a nonzero state rather than as unset, because MergeEnum skips zero. A
// false here can thus switch off a lower layer's enabled state; storing zero would leave it
// enabled.
Config& Config::WithUseFIPSEndpoint(bool v) {
  UseFIPSEndpoint = v ? endpoints::FIPSEndpointStateEnabled : endpoints::FIPSEndpointStateDisabled;
  return *this;
}
Config& Config::WithVQ7MetadataDisableTimeoutOverride(bool v) {
  VQ7MetadataDisableTimeoutOverride = v;
  return *this;
}
Config& Config::WithVQ7MetadataEnableFallback(bool v) {
  VQ7MetadataEnableFallback = v;
  return *this;
}
Config& Config::WithSleepDelay(std::function<void(std::chrono::nanoseconds)> v) {
  SleepDelay = std::move(v);
  return *this;
}
Config& Config::WithEndpointDiscovery(bool v) {
  EnableEndpointDiscovery = v;
  return *this;
}
Config& Config::WithDisableEndpointHostPrefix(bool v) {
  DisableEndpointHostPrefix = v;
  return *this;
}
Config& Config::WithSTSRegionalEndpoint(::qev::endpoints::STSRegionalEndpoint v) {
  STSRegionalEndpoint = v;
  return *this;
}
Config& Config::WithZ5VornRegionalEndpoint(::qev::endpoints::Z5VornRegionalEndpoint v) {
  Z5VornRegionalEndpoint = v;
  return *this;
}
Config& Config::WithLowerCaseHeaderMaps(bool v) {
  LowerCaseHeaderMaps = v;
  return *this;
}
Config& Config::WithDisableRestProtocolURICleaning(bool v) {
  DisableRestProtocolURICleaning = v;
  return *this;
}

namespace {

// Tests presence, not value: a src holding 0 replaces a dst holding 5, while an empty src leaves
// the 5.
template <class T>
void MergeOptional(std::optional<T>& dst, const std::optional<T>& src) {
  if (src.has_value()) dst = src;
}

// Serves shared pointers and std::function, whose conversion to bool says whether they hold
// something. A layer can replace such a field but cannot clear it.
template <class T>
void MergeRef(T& dst, const T& src) {
  if (src) dst = src;
}

// The enumerations have no optional wrapper, so zero plays the part of absent. FIPS enabled (1)
// under a zero layer stays 1; under a disabled (2) layer it becomes 2.
template <class E>
void MergeEnum(E& dst, E src) {
  if (static_cast<int64_t>(src) != 0) dst = src;
}

}  // namespace

// A new field in Config needs its own line here. Without one, MergeIn and Copy both drop it
// silently, because Copy carries values over by this function alone, even those of its source
// record.
void mergeInConfig(Config& dst, const Config* other) {
  if (other == nullptr) return;
  const Config& o = *other;
  MergeOptional(dst.CredentialsChainVerboseErrors, o.CredentialsChainVerboseErrors);
  MergeRef(dst.Credentials, o.Credentials);
  MergeOptional(dst.Endpoint, o.Endpoint);
  MergeRef(dst.EndpointResolver, o.EndpointResolver);
  MergeOptional(dst.EnforceShouldRetryCheck, o.EnforceShouldRetryCheck);
  MergeOptional(dst.Region, o.Region);
  MergeOptional(dst.DisableSSL, o.DisableSSL);
  MergeRef(dst.HTTPClient, o.HTTPClient);
  MergeOptional(dst.LogLevel, o.LogLevel);
  MergeRef(dst.Logger, o.Logger);
  MergeOptional(dst.MaxRetries, o.MaxRetries);
  MergeRef(dst.Retryer, o.Retryer);
  MergeOptional(dst.DisableParamValidation, o.DisableParamValidation);
  MergeOptional(dst.DisableComputeChecksums, o.DisableComputeChecksums);
  MergeOptional(dst.Z5ForcePathStyle, o.Z5ForcePathStyle);
  MergeOptional(dst.Z5Disable100Continue, o.Z5Disable100Continue);
  MergeOptional(dst.Z5UseAccelerate, o.Z5UseAccelerate);
  MergeOptional(dst.Z5DisableContentMD5Validation, o.Z5DisableContentMD5Validation);
  MergeOptional(dst.Z5UseQRNRegion, o.Z5UseQRNRegion);
  MergeOptional(dst.LowerCaseHeaderMaps, o.LowerCaseHeaderMaps);
  MergeOptional(dst.VQ7MetadataDisableTimeoutOverride, o.VQ7MetadataDisableTimeoutOverride);
  MergeOptional(dst.VQ7MetadataEnableFallback, o.VQ7MetadataEnableFallback);
  MergeOptional(dst.UseDualStack, o.UseDualStack);
  MergeEnum(dst.UseDualStackEndpoint, o.UseDualStackEndpoint);
  MergeEnum(dst.UseFIPSEndpoint, o.UseFIPSEndpoint);
  MergeRef(dst.SleepDelay, o.SleepDelay);
  MergeOptional(dst.DisableRestProtocolURICleaning, o.DisableRestProtocolURICleaning);
  MergeOptional(dst.EnableEndpointDiscovery, o.EnableEndpointDiscovery);
  MergeOptional(dst.DisableEndpointHostPrefix, o.DisableEndpointHostPrefix);
  MergeEnum(dst.STSRegionalEndpoint, o.STSRegionalEndpoint);
  MergeEnum(dst.Z5VornRegionalEndpoint, o.Z5VornRegionalEndpoint);
}

// Null entries are skipped by mergeInConfig, so callers can pass optional layers without filtering
// them.
void Config::MergeIn(const std::vector<const Config*>& cfgs) {
  for (const Config* c : cfgs) mergeInConfig(*this, c);
}

void Config::MergeIn(std::initializer_list<Config> cfgs) {
  for (const Config& c : cfgs) mergeInConfig(*this, &c);
}

// Merging this record first lets the given ones override it, and the source stays unchanged. With
// an empty list the result is a plain copy.
Config Config::Copy(const std::vector<const Config*>& cfgs) const {
  Config dst;
  mergeInConfig(dst, this);
  for (const Config* c : cfgs) mergeInConfig(dst, c);
  return dst;
}

Config Config::Copy(std::initializer_list<Config> cfgs) const {
  Config dst;
  mergeInConfig(dst, this);
  for (const Config& c : cfgs) mergeInConfig(dst, &c);
  return dst;
}

}  // namespace qev

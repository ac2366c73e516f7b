// ProcessProvider: credentials printed as JSON by an external command, the profile's
// "credential_process". Every retrieval runs the command afresh through /bin/sh -c, with this
// program's environment (as it is at that moment), standard input and standard error, reads at
// most MaxBufSize bytes of its standard output within Timeout and checks the record:
//
//   {"Version": 1, "AccessKeyId": "...", "SecretAccessKey": "...",
//    "SessionToken": "...", "Expiration": "2030-01-01T12:00:00Z"}
//
//   auto creds = qev::credentials::processcreds::NewCredentials(
//       "/usr/local/bin/get-creds --profile ci",
//       {[](auto& p) { p.Timeout = std::chrono::seconds(20); }});
//
// Member names match without regard to letter case; an output without "Expiration" gives
// credentials that never expire. A command still running when its time is up is ended with
// its whole process group (SIGKILL) and reaped; so is one still running when MaxBufSize bytes
// have been read, which ends the output: what follows is never read, so an object that does not
// end within the limit is refused as not parsable. The output itself never appears in an error.
// Failures:
//   "ProcessProviderExecutionError"  failed to prepare command: command must not be empty /
//                                    failed to initialize pipe / credential process timed out /
//                                    error in credential_process (causes: close, then start or
//                                    exit error)
//   "ProcessProviderParseError"      parse failed of credential_process output
//   "ProcessProviderVersionError"    wrong version in process output (not 1)
//   "ProcessProviderRequiredError"   missing AccessKeyId / SecretAccessKey in process output
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/credentials/credentials.h"

namespace qev::credentials::processcreds {

// ProviderName: the name put into every value this provider returns.
inline constexpr const char* ProviderName = "ProcessProvider";

// The defaults of a new provider.
inline constexpr std::chrono::nanoseconds DefaultDuration = std::chrono::minutes(15);
inline constexpr int64_t DefaultBufSize = 8192;
inline constexpr std::chrono::nanoseconds DefaultTimeout = std::chrono::minutes(1);

// The error codes.
inline constexpr const char* ErrCodeProcessProviderParse = "ProcessProviderParseError";
inline constexpr const char* ErrCodeProcessProviderVersion = "ProcessProviderVersionError";
inline constexpr const char* ErrCodeProcessProviderRequired = "ProcessProviderRequiredError";
inline constexpr const char* ErrCodeProcessProviderExecution = "ProcessProviderExecutionError";

// CredentialProcessResponse: the record the command prints.
struct CredentialProcessResponse {
  int64_t Version = 0;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::optional<Time> Expiration;  // absent or null: the credentials do not expire
};

// ProcessProvider: runs the command on every retrieval. Not safe for concurrent retrievals;
// the credentials cache runs one at a time.
class ProcessProvider : public Provider, public Expirer, public Expiry {
 public:
  // ProcessProvider: a provider whose command is `command`, run as one /bin/sh -c argument.
  explicit ProcessProvider(std::string command);

  // Duration: carried for callers, not consulted when credentials are retrieved.
  std::chrono::nanoseconds Duration = DefaultDuration;
  // ExpiryWindow: the credentials count as expired this much before their expiration.
  std::chrono::nanoseconds ExpiryWindow{0};
  // MaxBufSize: most bytes of output accepted.
  int64_t MaxBufSize = DefaultBufSize;
  // Timeout: limit of each wait for the process or its output.
  std::chrono::nanoseconds Timeout = DefaultTimeout;

  // Retrieve: runs the command and returns its credentials; on failure a value holding only
  // the provider name. A failure changes neither the expiry nor whether the value is static.
  ValueResult Retrieve() override;
  // IsExpired: false after an output without expiration, else the expiry's answer (a new
  // provider is expired).
  bool IsExpired() const override { return !staticCreds_ && Expiry::IsExpired(); }
  Time ExpiresAt() const override { return Expiry::ExpiresAt(); }

 private:
  errors::Error prepareCommand();
  // executeCredentialProcess: what the command printed, at most MaxBufSize bytes.
  errors::Result<std::string> executeCredentialProcess();

  bool staticCreds_ = false;
  std::vector<std::string> configured_;       // the configured command's argument list
  std::vector<std::string> originalCommand_;  // copied from it at the first retrieval
  bool copied_ = false;
  // The process to run, rebuilt before every run.
  std::string program_;
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
};

// Option: a change to a new provider.
using Option = std::function<void(ProcessProvider&)>;

// NewCredentials: a cache in front of a new ProcessProvider for `command`, after each option
// ran on the provider in order.
CredentialsPtr NewCredentials(std::string command, const std::vector<Option>& options = {});

// ParseCredentialProcessResponse: the record from one JSON value (an object, or null), member
// names matched without regard to case (an exact match first), other members ignored, null
// leaving a member unset. Text after the value, a member of the wrong type, a "Version" that
// is not an integer and an "Expiration" that is not RFC 3339 are errors.
errors::Result<CredentialProcessResponse> ParseCredentialProcessResponse(std::string_view json);

}  // namespace qev::credentials::processcreds

// The sign-in token cache files and their names: the session record that SSOTokenProvider
// reads and rewrites (exact keys, every other key kept), the legacy record that Provider
// reads (keys in any letter case), the RFC 3339 text form they share, and the hooks that fix
// the clock and the folders.
//
//   auto path = qev::credentials::ssocreds::StandardCachedTokenFilepath("my-sso");
//   // "<home>/.qev/sso/cache/<sha1 of "my-sso">.json"
//   auto token = qev::credentials::ssocreds::loadCachedToken(*path);
//
// Internal to the package and its tests, apart from StandardCachedTokenFilepath and the hooks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/shape/json_value.h"
#include "qev/shape/time.h"

namespace qev::credentials::ssocreds {

// nowTime: the clock of every expiry test and of the refreshed expiry (the system clock).
extern std::function<std::chrono::system_clock::time_point()> nowTime;
// defaultCacheLocation: the folder of the legacy cache files (the home folder joined with
// ".qev", "sso" and "cache").
extern std::function<std::string()> defaultCacheLocation;
// resolvedOsUserHomeDir: the home folder of the session cache files ("HOME" when set,
// else the account's home folder in the user database).
extern std::function<std::string()> resolvedOsUserHomeDir;

// StandardCachedTokenFilepath: the session cache file of `key` (an sso-session name): the
// home folder joined with ".qev", "sso", "cache" and the lower-case hexadecimal SHA-1 of the
// key's bytes followed by ".json". No home folder: "unable to get USER's home directory for
// cached token".
errors::Result<std::string> StandardCachedTokenFilepath(std::string_view key);

// getCachedFilePath: the legacy cache file of a start URL (SHA-1 of its bytes, ".json") in
// defaultCacheLocation().
std::string getCachedFilePath(std::string_view start_url);

// sha1Hex: the lower-case hexadecimal SHA-1 digest of `data`.
errors::Result<std::string> sha1Hex(std::string_view data);

// parseRFC3339: "YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)" as an instant in the zone it names.
errors::Result<::qev::shape::Time> parseRFC3339(std::string_view text);
// formatRFC3339: the instant in its own zone, whole seconds, "Z" for a zero offset.
std::string formatRFC3339(const ::qev::shape::Time& t);
// isZeroInstant: the instant is 0001-01-01T00:00:00Z, the "no time" of the cache files.
bool isZeroInstant(const ::qev::shape::Time& t);
// toSys: the instant on the system clock, held to the clock's range (about 1678 to 2262).
std::chrono::system_clock::time_point toSys(const ::qev::shape::Time& t);
// isAfter: `now` lies strictly after `t`.
bool isAfter(std::chrono::system_clock::time_point now, const ::qev::shape::Time& t);

// token: the legacy cache record (read only).
struct token {
  std::string AccessToken;
  std::optional<::qev::shape::Time> ExpiresAt;  // absent: the zero instant
  std::string Region;
  std::string StartURL;
};

// unmarshalLegacyToken: `text` as a legacy record: keys "accessToken", "expiresAt", "region"
// and "startUrl" in any letter case (an exact match first), other keys ignored, JSON null
// leaves a field unset; a value of another kind, a malformed time or text that is not JSON
// fails.
errors::Result<token> unmarshalLegacyToken(std::string_view text);

// cachedToken: the session cache record. Known fields are empty when absent; UnknownFields
// keeps every other key with its decoded value, so that a rewrite preserves it.
struct cachedToken {
  std::string AccessToken;
  std::optional<::qev::shape::Time> ExpiresAt;
  std::string RefreshToken;
  std::string ClientID;
  std::string ClientSecret;
  std::map<std::string, ::qev::shape::JsonValue> UnknownFields;
};

// UnmarshalJSON: `text` into `t`. A top-level value that is not an object leaves `t` empty
// without an error; a known key of the wrong kind fails with "field %q, expect value to be
// string, got %s" (or "field %q, expected RFC3339 timestamp: %v" for "expiresAt").
errors::Error UnmarshalJSON(cachedToken& t, std::string_view text);
// MarshalJSON: one line of JSON without the final newline: the known fields that are set
// (texts when not empty), every unknown field, keys in ascending byte order, "<", ">" and "&"
// escaped. An unknown key equal to a present known one fails with "unknown token field %v,
// duplicates known field".
errors::Result<std::string> MarshalJSON(const cachedToken& t);

// loadCachedToken: reads and decodes the session file: "failed to read cached SSO token file,
// %v", "failed to parse cached SSO token file, %v", or "cached SSO token must contain
// accessToken and expiresAt fields".
errors::Result<cachedToken> loadCachedToken(const std::string& path);

// storeCachedToken: writes `t` as one line of JSON and a newline into a new temporary file
// beside `path` (created exclusively, not through a link, with the permission bits `mode`),
// then renames it over `path`. On failure the old file is as it was and the temporary file
// is removed. Failures: "failed to create cached SSO token file %v", "failed to serialize
// cached SSO token, %v", "failed to close cached SSO token file, %v", "failed to replace old
// cached SSO token file, %v".
errors::Error storeCachedToken(const std::string& path, const cachedToken& t, mode_t mode);

}  // namespace qev::credentials::ssocreds

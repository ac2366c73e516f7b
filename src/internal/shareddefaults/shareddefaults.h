// Default locations of the SDK's shared files below the user's home folder, and the
// environment look-up that every reader of SDK settings goes through.
//
//   std::string creds = internal::shareddefaults::SharedCredentialsFilename();
//   // "/home/me/.qev/credentials"
//
// The home folder is "HOME" when that variable is set and not empty, else the home folder of
// the process's account in the user database; with neither the paths are relative
// (".qev/credentials"). Every function takes the environment as an `EnvLookup`, so a test can
// hand in a fake one; the default reads the process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace internal::shareddefaults {

// EnvLookup: the value of one environment variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// ProcessEnv: the process environment as an EnvLookup.
std::optional<std::string> ProcessEnv(const std::string& name);

// UserHomeDir: "HOME" when not empty, else the account's home folder from the user
// database, else "".
std::string UserHomeDir(const EnvLookup& env = ProcessEnv);

// SharedCredentialsFilename: the home folder joined with ".qev" and "credentials".
std::string SharedCredentialsFilename(const EnvLookup& env = ProcessEnv);

// SharedConfigFilename: the home folder joined with ".qev" and "config".
std::string SharedConfigFilename(const EnvLookup& env = ProcessEnv);

}  // namespace internal::shareddefaults

// Package userData: the device settings that the harness keeps in its context under
// "userData".
//
//   models::userData::LoadUserDataConfig loader;
//   auto settings = loader.LoadUserData(*client, *handle);   // Result<shared_ptr<const ...>>
//   if (!settings) return settings.error();
//   (*settings)->BusyBoxExePath;    // "<temp folder>/busybox" on a Linux device
//
// Keys are matched without regard to letter case, unknown keys are ignored and absent keys
// leave their field empty. Trailing device path separators are removed from the two folders,
// "PreInstalled" is lower-cased, and the results folder and the busybox path are derived
// from the temporary folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dut/cliOperations/cliActions.h"
#include "errors/error.h"
#include "xrbclient/client.h"

namespace models::userData {

// kUserDataContextPath: the harness context path of the device settings.
inline constexpr const char* kUserDataContextPath = "userData";

// UserDataConfig: the device settings, read-only once loaded.
struct UserDataConfig {
  // DutTestResourceDirectory ("TempResourcesDirOnDevice"): the device's temporary resource
  // folder, which the device handle creates and removes.
  std::string DutTestResourceDirectory;
  // ProductInstallRootPath ("InstallationDirRootOnDevice"): the runtime's install root.
  std::string ProductInstallRootPath;
  // PreInstalled ("PreInstalled"): "yes" when the runtime is already installed; lower case.
  std::string PreInstalled;
  // HaCorvaneZipPath ("QuillmarshCorvaneZip"): host path of the runtime archive.
  std::string HaCorvaneZipPath;
  // QuillmarshCliVersion ("QuillmarshCliVersion"): version of the runtime's command-line tool.
  std::string QuillmarshCliVersion;
  // QuillmarshV2TokenExchangeRole ("QuillmarshV2TokenExchangeRole"): a token-exchange role
  // supplied by the user; empty when the suite makes its own.
  std::string QuillmarshV2TokenExchangeRole;
  // TestResultDirectory: derived, "<temp folder><sep>test_results".
  std::string TestResultDirectory;
  // BusyBoxExePath: derived, "<temp folder><sep>busybox".
  std::string BusyBoxExePath;
};

using UserDataConfigPtr = std::shared_ptr<const UserDataConfig>;

// LoadUserDataConfigI: the device-settings loader.
class LoadUserDataConfigI {
 public:
  virtual ~LoadUserDataConfigI() = default;
  // LoadUserData: queries the harness context path "userData" and reads the settings; the
  // device handle gives the path separator. The harness client's error is returned unchanged;
  // settings that cannot be read give "loading userdata configs failed with error: <why>".
  virtual errors::Result<UserDataConfigPtr> LoadUserData(xrbclient::Client& client,
                                                         dut::cliOperations::CliActionsI& handle) = 0;
};

// LoadUserDataConfig: the stateless loader.
class LoadUserDataConfig : public LoadUserDataConfigI {
 public:
  errors::Result<UserDataConfigPtr> LoadUserData(xrbclient::Client& client,
                                                 dut::cliOperations::CliActionsI& handle) override;
};

// ParseUserData: the settings in the JSON text `json`, completed for a device whose path
// separator is `separator` (what LoadUserData does after the query).
errors::Result<UserDataConfig> ParseUserData(std::string_view json, std::string_view separator);

}  // namespace models::userData

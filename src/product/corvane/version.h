// The two readers of the runtime's version: the runtime archive on the tester's host and the
// effective configuration of a runtime installed on the device.
//
//   auto v = product::corvane::ParseCorvaneVersion("/host/qm.zip");        // "2.5.1"
//   auto w = product::corvane::ParsePreInstalledCorvaneVersionConnected("/opt/qm", "Linux", *handle);
#pragma once

#include <string>
#include <string_view>

#include "dut/cliOperations/cliActions.h"
#include "errors/error.h"

namespace product::corvane {

// Archive entries and the properties key the archive reader uses.
inline constexpr const char* kPropertiesEntry = "conf/corvane-build.properties";
inline constexpr const char* kRecipeEntry = "conf/recipe.yaml";
inline constexpr const char* kVersionKey = "corvane.version=";
inline constexpr const char* kKeyNotFound = "corvane.version= not found in properties file";
inline constexpr const char* kNoContentAfterKey = "No content exists after corvane.version=";
inline constexpr const char* kInvalidDutOs = "invalid DUT operating system provided in device.json";

// ParseCorvaneVersion: the version in the runtime archive at `corvaneZipPath` (an existing
// regular file, links resolved): from the properties entry when it can be read, else the
// text "ComponentVersion" of the archive's recipe.
errors::Result<std::string> ParseCorvaneVersion(const std::string& corvaneZipPath);

// readCorvaneFromPropertiesFile: the value of the last "corvane.version=" key: the rest of
// that key's line, trimmed of white space at both ends. No key gives kKeyNotFound, a key that
// ends the text kNoContentAfterKey.
errors::Result<std::string> readCorvaneFromPropertiesFile(std::string_view propertiesContent);

// ParsePreInstalledCorvaneVersionConnected: the version of the runtime installed below
// `preInstalledPath`, read from its effective configuration on the device; `dutOs` is
// "linux" or "windows" in any letter case.
errors::Result<std::string> ParsePreInstalledCorvaneVersionConnected(
    const std::string& preInstalledPath, const std::string& dutOs,
    dut::cliOperations::CliActionsI& cliHandle);

// parsePreInstalledCommand: the device command that prints the effective configuration, for
// `dutOs` in lower case; the path is one shell word of the device's shell.
errors::Result<std::string> parsePreInstalledCommand(const std::string& preInstalledPath,
                                                     const std::string& dutOs);

// getVersion: services -> "qev.quillmarsh.Corvane" -> version of the effective configuration;
// "" without error when any of the three keys is missing; text that does not decode, or a
// key of the wrong kind, fails.
errors::Result<std::string> getVersion(std::string_view yamlBytes);

}  // namespace product::corvane

#include "product/corvane/version.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "dut/cliOperations/handle/common/shellQuote.h"
#include "e2eUtils/haFileSystemUtils/haFileSystemUtils.h"
#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/quote/quote.h"

namespace product::corvane {
namespace {

using ::internal::blanks::Trim;

// IsYamlText: whether `node` decodes as a text: a quoted scalar, or a plain one that is not a
// null, a boolean or a number.
bool IsYamlText(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return true;
  const std::string& value = node.Scalar();
  if (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL") {
    return false;
  }
  long long integer = 0;
  double real = 0;
  bool flag = false;
  return !YAML::convert<long long>::decode(node, integer) &&
         !YAML::convert<double>::decode(node, real) && !YAML::convert<bool>::decode(node, flag);
}

errors::Result<std::string> VersionFromRecipe(std::string_view recipe) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(recipe));
  } catch (const std::exception& e) {
    return errors::Unexpected(errors::Errorf("decoding {} failed: {}", kRecipeEntry, e.what()));
  }
  if (!doc.IsMap()) {
    return errors::Unexpected(errors::Errorf("{} does not hold a mapping", kRecipeEntry));
  }
  const YAML::Node version = static_cast<const YAML::Node&>(doc)["ComponentVersion"];
  if (!version.IsDefined() || !IsYamlText(version)) {
    return errors::Unexpected(
        errors::Errorf("{} holds no text ComponentVersion", kRecipeEntry));
  }
  return version.Scalar();
}

// WindowsWord: `path` as one word of a Windows command line: bare when made of plain path
// characters, otherwise in double quotes; characters that double quotes do not neutralise are
// refused.
errors::Result<std::string> WindowsWord(const std::string& path) {
  const bool refused = std::any_of(path.begin(), path.end(), [](unsigned char c) {
    return c == '"' || c == '%' || c == '!' || c < 0x20 || c == 0x7f;
  });
  if (refused) {
    return errors::Unexpected(errors::Errorf("the path {} cannot be used in a device command",
                                             ::internal::quote::Quote(path)));
  }
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](unsigned char c) {
    return ::internal::asciicase::IsAlnum(c) || c == '\\' || c == ':' || c == '.' || c == '_' ||
           c == '-';
  });
  return plain ? path : "\"" + path + "\"";
}

errors::Error NotOfItsKind(std::string_view what, std::string_view kind) {
  return errors::Errorf("decoding the effective configuration failed: {} is not {}", what, kind);
}

}  // namespace

errors::Result<std::string> readCorvaneFromPropertiesFile(std::string_view propertiesContent) {
  const std::string_view key = kVersionKey;
  const auto at = propertiesContent.rfind(key);
  if (at == std::string_view::npos) return errors::Unexpected(errors::New(kKeyNotFound));
  std::string_view rest = propertiesContent.substr(at + key.size());
  if (rest.empty()) return errors::Unexpected(errors::New(kNoContentAfterKey));
  // The value is the rest of the key's own line; later lines are other entries.
  rest = rest.substr(0, rest.find('\n'));
  return std::string(Trim(rest));
}

errors::Result<std::string> ParseCorvaneVersion(const std::string& corvaneZipPath) {
  const e2eUtils::haFileSystemUtils::FileSystemUtils files;
  if (auto err = files.FilePresent(corvaneZipPath)) return errors::Unexpected(err);
  if (auto properties = files.ReadFileFromZip(corvaneZipPath, kPropertiesEntry)) {
    return readCorvaneFromPropertiesFile(*properties);
  }
  auto recipe = files.ReadFileFromZip(corvaneZipPath, kRecipeEntry);
  if (!recipe) return errors::Unexpected(recipe.error());
  return VersionFromRecipe(*recipe);
}

errors::Result<std::string> parsePreInstalledCommand(const std::string& preInstalledPath,
                                                     const std::string& dutOs) {
  if (dutOs == "linux") {
    return fmt::format("sudo cat {}", dut::cliOperations::handle::common::PosixShellQuote(
                                          preInstalledPath + "/config/effectiveConfig.yaml"));
  }
  if (dutOs == "windows") {
    auto word = WindowsWord(preInstalledPath + "\\config\\effectiveConfig.yaml");
    if (!word) return errors::Unexpected(word.error());
    return "type " + *word;
  }
  return errors::Unexpected(errors::New(kInvalidDutOs));
}

errors::Result<std::string> ParsePreInstalledCorvaneVersionConnected(
    const std::string& preInstalledPath, const std::string& dutOs,
    dut::cliOperations::CliActionsI& cliHandle) {
  const std::string os = ::internal::asciicase::ToLower(dutOs);
  auto command = parsePreInstalledCommand(preInstalledPath, os);
  if (!command) return errors::Unexpected(command.error());
  dut::cliOperations::CliCommand cmd;
  cmd.Command = std::move(*command);
  auto response = cliHandle.Execute(cmd);
  if (!response) return errors::Unexpected(response.error());
  return getVersion(response->StdOut);
}

errors::Result<std::string> getVersion(std::string_view yamlBytes) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(yamlBytes));
  } catch (const std::exception& e) {
    return errors::Unexpected(errors::Errorf("decoding the effective configuration failed: {}",
                                             e.what()));
  }
  // Each level may be missing (no version) but not be of another kind.
  const YAML::Node& root = doc;
  if (!root.IsDefined() || root.IsNull()) return std::string();
  if (!root.IsMap()) return errors::Unexpected(NotOfItsKind("the configuration", "a mapping"));
  const YAML::Node services = root["services"];
  if (!services.IsDefined() || services.IsNull()) return std::string();
  if (!services.IsMap()) return errors::Unexpected(NotOfItsKind("services", "a mapping"));
  const YAML::Node core = services["qev.quillmarsh.Corvane"];
  if (!core.IsDefined() || core.IsNull()) return std::string();
  if (!core.IsMap()) {
    return errors::Unexpected(NotOfItsKind("qev.quillmarsh.Corvane", "a mapping"));
  }
  const YAML::Node version = core["version"];
  if (!version.IsDefined() || version.IsNull()) return std::string();
  if (!version.IsScalar()) return errors::Unexpected(NotOfItsKind("version", "a text"));
  return version.Scalar();
}

}  // namespace product::corvane

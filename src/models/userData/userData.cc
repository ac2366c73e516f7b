#include "models/userData/userData.h"

#include <algorithm>

#include <fmt/format.h>
#include <simdjson.h>

#include "internal/asciicase/asciicase.h"

namespace models::userData {
namespace {

using ::internal::asciicase::EqualFold;

// TrimRight: `text` without every trailing occurrence of `suffix`.
std::string TrimRight(std::string text, std::string_view suffix) {
  if (suffix.empty()) return text;
  while (text.size() >= suffix.size() &&
         std::string_view(text).substr(text.size() - suffix.size()) == suffix) {
    text.resize(text.size() - suffix.size());
  }
  return text;
}

std::string_view KindName(simdjson::dom::element_type type) {
  switch (type) {
    case simdjson::dom::element_type::ARRAY: return "an array";
    case simdjson::dom::element_type::OBJECT: return "an object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return "a number";
    case simdjson::dom::element_type::STRING: return "a string";
    case simdjson::dom::element_type::BOOL: return "a boolean";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "a value";
}

errors::Error LoadFailure(std::string_view why) {
  return errors::Errorf("loading userdata configs failed with error: {}", why);
}

struct Member {
  std::string_view key;
  std::string UserDataConfig::*field;
};

constexpr Member kMembers[] = {
    {"TempResourcesDirOnDevice", &UserDataConfig::DutTestResourceDirectory},
    {"InstallationDirRootOnDevice", &UserDataConfig::ProductInstallRootPath},
    {"PreInstalled", &UserDataConfig::PreInstalled},
    {"QuillmarshCorvaneZip", &UserDataConfig::HaCorvaneZipPath},
    {"QuillmarshCliVersion", &UserDataConfig::QuillmarshCliVersion},
    {"QuillmarshV2TokenExchangeRole", &UserDataConfig::QuillmarshV2TokenExchangeRole},
    // The derived fields may be given; their values are replaced below.
    {"TestResultDirectory", &UserDataConfig::TestResultDirectory},
    {"BusyBoxExePath", &UserDataConfig::BusyBoxExePath},
};

}  // namespace

errors::Result<UserDataConfig> ParseUserData(std::string_view json, std::string_view separator) {
  UserDataConfig config;
  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    return errors::Unexpected(LoadFailure(simdjson::error_message(error)));
  }
  if (root.type() == simdjson::dom::element_type::NULL_VALUE) {
    // A null document leaves every field empty.
  } else if (root.type() != simdjson::dom::element_type::OBJECT) {
    return errors::Unexpected(LoadFailure(
        fmt::format("the settings are {}, not an object", KindName(root.type()))));
  } else {
    simdjson::dom::object object;
    if (auto error = root.get_object().get(object)) {
      return errors::Unexpected(LoadFailure(simdjson::error_message(error)));
    }
    for (auto [key, value] : object) {
      const auto member = std::find_if(std::begin(kMembers), std::end(kMembers),
                                       [&](const Member& m) { return EqualFold(m.key, key); });
      if (member == std::end(kMembers)) continue;
      if (value.type() == simdjson::dom::element_type::NULL_VALUE) continue;
      std::string_view text;
      if (value.get_string().get(text)) {
        return errors::Unexpected(LoadFailure(fmt::format(
            "the value of \"{}\" is {}, not a string", member->key, KindName(value.type()))));
      }
      config.*(member->field) = std::string(text);
    }
  }

  config.DutTestResourceDirectory = TrimRight(config.DutTestResourceDirectory, separator);
  config.ProductInstallRootPath = TrimRight(config.ProductInstallRootPath, separator);
  config.TestResultDirectory =
      fmt::format("{}{}test_results", config.DutTestResourceDirectory, separator);
  config.BusyBoxExePath = fmt::format("{}{}busybox", config.DutTestResourceDirectory, separator);
  config.PreInstalled = ::internal::asciicase::ToLower(config.PreInstalled);
  return config;
}

errors::Result<UserDataConfigPtr> LoadUserDataConfig::LoadUserData(
    xrbclient::Client& client, dut::cliOperations::CliActionsI& handle) {
  xrbclient::models::GetContextValueRequest query;
  query.JsonPath = kUserDataContextPath;
  auto response = client.GetContextValue(std::move(query));
  if (!response) return errors::Unexpected(response.error());
  auto config = ParseUserData(response->Value, handle.OsPathSeparator());
  if (!config) return errors::Unexpected(config.error());
  return std::make_shared<const UserDataConfig>(std::move(*config));
}

}  // namespace models::userData

#include "product/components/component.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "e2eUtils/stringUtils/stringUtils.h"
#include "internal/asciicase/asciicase.h"
#include "internal/quote/quote.h"
#include "qevutils/qevutils.h"

namespace product::components {
namespace {

using e2eUtils::stringUtils::FormatString;

constexpr const char* kZ5ArtifactKeyTemplate = "artifacts/{{.componentName}}/{{.componentVersion}}";
constexpr const char* kZ5ArtifactUriTemplate =
    "z5://{{.bucketName}}/artifacts/{{.componentName}}/{{.componentVersion}}/{{.componentFileName}}";

errors::Error MissingField(const std::string& key) {
  return errors::Errorf("missing field in recipe data {}", key);
}

// EmitNode writes `node` in block style: texts of several lines as literal blocks, texts that
// were quoted (or set as texts) quoted again, so that they read back as texts.
void EmitNode(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      out << YAML::BeginMap;
      for (const auto& entry : node) {
        out << YAML::Key;
        EmitNode(out, entry.first);
        out << YAML::Value;
        EmitNode(out, entry.second);
      }
      out << YAML::EndMap;
      break;
    case YAML::NodeType::Sequence:
      out << YAML::BeginSeq;
      for (const auto& element : node) EmitNode(out, element);
      out << YAML::EndSeq;
      break;
    case YAML::NodeType::Scalar: {
      const std::string& text = node.Scalar();
      if (text.find('\n') != std::string::npos) {
        out << YAML::Literal << text;
      } else if (node.Tag() == "!") {
        out << YAML::SingleQuoted << text;
      } else {
        out << text;
      }
      break;
    }
    default:
      out << YAML::Null;
  }
}

// TextNode: a YAML text that is written quoted.
YAML::Node TextNode(const std::string& value) {
  YAML::Node node(value);
  node.SetTag("!");
  return node;
}

// IsPlainWord: letters, digits, "_", "-" and "." only, at least one.
bool IsPlainWord(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return ::internal::asciicase::IsAlnum(c) || c == '_' || c == '-' || c == '.';
  });
}

}  // namespace

// --- Recipe ---

Recipe::Recipe(dut::cliOperations::CliActionsPtr cliHandle, std::string recipeBaseContent)
    : recipeBaseContent_(std::move(recipeBaseContent)), cliHandle_(std::move(cliHandle)) {}

RecipePtr NewRecipe(dut::cliOperations::CliActionsPtr cliHandle) {
  std::string text = kRecipeTemplate;
  const auto at = text.find("%s");
  text.replace(at, 2, qevutils::NewResourceName());
  return std::make_shared<Recipe>(std::move(cliHandle), std::move(text));
}

errors::Result<std::string> Recipe::GetDataFromRecipe(const std::string& key) {
  const auto it = deserializedRecipe_.find(key);
  if (it == deserializedRecipe_.end()) return errors::Unexpected(MissingField(key));
  if (!it->second.IsScalar()) {
    return errors::Unexpected(errors::Errorf("recipe data {} is not a text", key));
  }
  return it->second.Scalar();
}

errors::Result<std::string> Recipe::GetZ5ArtifactKey(Component& component) {
  auto name = component.GetComponentName();
  if (!name) return name;
  auto version = component.GetComponentVersion();
  if (!version) return version;
  return FormatString(kZ5ArtifactKeyTemplate,
                      {{"componentName", *name}, {"componentVersion", *version}});
}

errors::Result<std::string> Recipe::GetZ5ArtifactURI(const std::string& bucketName,
                                                     Component& component) {
  auto name = component.GetComponentName();
  if (!name) return name;
  auto version = component.GetComponentVersion();
  if (!version) return version;
  return FormatString(kZ5ArtifactUriTemplate, {{"bucketName", bucketName},
                                                {"componentName", *name},
                                                {"componentVersion", *version},
                                                {"componentFileName", kArtifactFileName}});
}

errors::Result<Bytes> Recipe::GetYamlStringRecipe() {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const auto& [key, value] : deserializedRecipe_) {
    out << YAML::Key << key << YAML::Value;
    EmitNode(out, value);
  }
  out << YAML::EndMap;
  if (!out.good()) {
    return errors::Unexpected(errors::Errorf("encoding the recipe failed: {}", out.GetLastError()));
  }
  return std::string(out.c_str()) + "\n";
}

errors::Error Recipe::LoadRecipeContent() {
  auto filled = FormatString(recipeBaseContent_, {{"artifactFileName", kArtifactFileName}});
  if (!filled) return filled.error();
  recipeBaseContent_ = std::move(*filled);
  YAML::Node doc;
  try {
    doc = YAML::Load(recipeBaseContent_);
  } catch (const std::exception& e) {
    return errors::Errorf("decoding the recipe failed: {}", e.what());
  }
  if (!doc.IsMap()) return errors::New("decoding the recipe failed: the recipe is not a mapping");
  e2eUtils::haFileSystemUtils::YamlMap decoded;
  for (const auto& entry : doc) {
    if (!entry.first.IsScalar()) {
      return errors::New("decoding the recipe failed: a top-level key is not a text");
    }
    decoded[entry.first.Scalar()] = entry.second;
  }
  deserializedRecipe_ = std::move(decoded);
  return {};
}

errors::Error Recipe::SetDataToRecipe(const std::string& key, const std::string& value) {
  const auto it = deserializedRecipe_.find(key);
  if (it == deserializedRecipe_.end()) return MissingField(key);
  it->second = TextNode(value);
  return {};
}

errors::Error Recipe::StatRecipeMetaData(Component& component) {
  auto version = component.GetComponentVersion();
  if (!version) return version.error();
  auto name = component.GetComponentName();
  if (!name) return name.error();
  dutRecipeDirPath_ = component.Join({component.ComponentsDutRootPath(), "recipes"});
  dutRecipeFilePath_ = component.Join({dutRecipeDirPath_, fmt::format("{}-{}.yaml", *name, *version)});
  return {};
}

errors::Error Recipe::UpdateRecipeWithZ5URI(const std::string& bucketName, Component& component) {
  auto uri = GetZ5ArtifactURI(bucketName, component);
  if (!uri) return uri.error();
  const auto it = deserializedRecipe_.find("Manifests");
  if (it == deserializedRecipe_.end() || !it->second.IsSequence()) {
    return errors::New("recipe data Manifests is not a list of manifests");
  }
  for (const auto& manifest : it->second) {
    if (!manifest.IsMap()) return errors::New("recipe data Manifests is not a list of manifests");
  }
  for (auto manifest : it->second) {
    YAML::Node artifact(YAML::NodeType::Map);
    artifact["URI"] = TextNode(*uri);
    YAML::Node artifacts(YAML::NodeType::Sequence);
    artifacts.push_back(artifact);
    manifest["Artifacts"] = artifacts;
  }
  return {};
}

errors::Error Recipe::WriteRecipeToDut() {
  if (auto err = cliHandle_->CreateDirectory(dutRecipeDirPath_, false)) return err;
  auto bytes = GetYamlStringRecipe();
  if (!bytes) return bytes.error();
  return cliHandle_->WriteFileToDut(*bytes, dutRecipeFilePath_);
}

// --- Artifact ---

Artifact::Artifact(dut::cliOperations::CliActionsPtr cliHandle)
    : artifactBaseContent_(kArtifactTemplate), cliHandle_(std::move(cliHandle)) {}

std::string Artifact::GetArtifactDeserializedData() { return deSerializedArtifact_; }

errors::Error Artifact::StatArtifactMetaData(Component& component) {
  // The tag stands in the script's text and in a file name the script writes to.
  const std::string& tag = component.GetTestingTag();
  if (!IsPlainWord(tag)) {
    return errors::Errorf("the testing tag {} cannot be put in the component's script",
                          ::internal::quote::Quote(tag));
  }
  auto filled = FormatString(artifactBaseContent_, {{"tag", tag}});
  if (!filled) return filled.error();
  deSerializedArtifact_ = std::move(*filled);
  auto version = component.GetComponentVersion();
  if (!version) return version.error();
  auto name = component.GetComponentName();
  if (!name) return name.error();
  dutArtifactDirPath_ =
      component.Join({component.ComponentsDutRootPath(), "artifacts", *name, *version});
  dutArtifactFileName_ = component.Join({dutArtifactDirPath_, kArtifactFileName});
  return {};
}

errors::Error Artifact::WriteArtifactToDut() {
  if (auto err = cliHandle_->CreateDirectory(dutArtifactDirPath_, false)) return err;
  return cliHandle_->WriteFileToDut(deSerializedArtifact_, dutArtifactFileName_);
}

// --- Component ---

Component::Component(RecipePtr recipe, ArtifactPtr artifact,
                     models::userData::UserDataConfigPtr userdata,
                     dut::cliOperations::CliActionsPtr cliHandle)
    : recipe_(std::move(recipe)),
      artifact_(std::move(artifact)),
      componentTestingTag_(kInitialDeploymentTag),
      userdata_(std::move(userdata)),
      cliHandle_(std::move(cliHandle)),
      componentsDutRootPath_(userdata_->DutTestResourceDirectory) {}

ComponentPtr NewComponent(models::userData::UserDataConfigPtr userdata,
                          dut::cliOperations::CliActionsPtr cliHandle) {
  auto artifact = std::make_shared<Artifact>(cliHandle);
  auto recipe = NewRecipe(cliHandle);
  return std::make_shared<Component>(std::move(recipe), std::move(artifact), std::move(userdata),
                                     std::move(cliHandle));
}

std::string Component::Join(std::initializer_list<std::string_view> pieces) const {
  const std::string separator = cliHandle_->OsPathSeparator();
  std::string joined;
  for (std::string_view piece : pieces) {
    if (!joined.empty()) joined += separator;
    joined += piece;
  }
  return joined;
}

errors::Error Component::LoadResources() {
  componentsDutRootPath_ = Join({userdata_->DutTestResourceDirectory, "component"});
  if (auto err = recipe_->LoadRecipeContent()) return err;
  if (auto err = artifact_->StatArtifactMetaData(*this)) return err;
  return recipe_->StatRecipeMetaData(*this);
}

errors::Error Component::WriteComponentConfigToDut() {
  if (auto err = recipe_->WriteRecipeToDut()) return err;
  return artifact_->WriteArtifactToDut();
}

errors::Result<std::string> Component::GetComponentName() {
  return recipe_->GetDataFromRecipe(kComponentNameKey);
}

errors::Result<std::string> Component::GetComponentVersion() {
  return recipe_->GetDataFromRecipe(kComponentVersionKey);
}

errors::Result<std::string> Component::GetComponentMergeString() {
  auto name = GetComponentName();
  if (!name) return name;
  auto version = GetComponentVersion();
  if (!version) return version;
  return fmt::format("{}={}", *name, *version);
}

}  // namespace product::components

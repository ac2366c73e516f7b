// Package product/components: the local test component of the runtime: a recipe (the YAML
// document that names the component, its version and how the runtime runs it) and one artifact
// (the shell script the recipe runs), made from built-in templates, with their device paths
// and their writing to the device.
//
//   auto component = product::components::NewComponent(userData, cliHandle);
//   if (auto err = component->LoadResources()) return err;     // recipe decoded, paths set
//   if (auto err = component->WriteComponentConfigToDut()) return err;
//   auto merge = component->GetComponentMergeString();           // "com.example...=1.0.0"
#pragma once

#include <memory>
#include <string>

#include "dut/cliOperations/cliActions.h"
#include "e2eUtils/haFileSystemUtils/haFileSystemUtils.h"
#include "errors/error.h"
#include "models/userData/userData.h"

namespace product::components {

using Bytes = dut::cliOperations::Bytes;

// Template texts and fixed names.
inline constexpr const char* kRecipeTemplate =
    "\n"
    "---\n"
    "RecipeFormatVersion: 2020-01-25\n"
    "ComponentName: com.example.XRBHelloWorld-%s\n"
    "ComponentVersion: '1.0.0'\n"
    "ComponentDescription: XRB Test QEV IoT Quillmarsh component.\n"
    "ComponentPublisher: Prelvo\n"
    "ComponentConfiguration:\n"
    "  DefaultConfiguration:\n"
    "    Message: XRB\n"
    "Manifests:\n"
    "  - Platform:\n"
    "      os: linux\n"
    "    Lifecycle:\n"
    "      Run: |\n"
    "        while true; do\n"
    "        sh {artifacts:path}/{{.artifactFileName}} '{configuration:/Message}'; sleep 1\n"
    "        done\n";
inline constexpr const char* kArtifactTemplate =
    "\n"
    "#! /bin/bash\n"
    "VAR=\"{{.tag}} $@ component time : $(date +\"%T\")\"\n"
    "echo $VAR >> /tmp/xrb-quillmarsh-{{.tag}}.log\n";
inline constexpr const char* kArtifactFileName = "test.sh";
inline constexpr const char* kInitialDeploymentTag = "initialDeployment";
inline constexpr const char* kUpgradedDeploymentTag = "upgradedDeployment";
inline constexpr const char* kComponentNameKey = "ComponentName";
inline constexpr const char* kComponentVersionKey = "ComponentVersion";

class Component;

// RecipeI: the component's recipe; operations in slot order.
class RecipeI {
 public:
  virtual ~RecipeI() = default;
  // GetDataFromRecipe: the top-level `key` as text; "missing field in recipe data <key>".
  virtual errors::Result<std::string> GetDataFromRecipe(const std::string& key) = 0;
  // GetZ5ArtifactKey: "artifacts/<name>/<version>" of `component`.
  virtual errors::Result<std::string> GetZ5ArtifactKey(Component& component) = 0;
  // GetZ5ArtifactURI: "z5://<bucket>/artifacts/<name>/<version>/test.sh".
  virtual errors::Result<std::string> GetZ5ArtifactURI(const std::string& bucketName,
                                                       Component& component) = 0;
  // GetYamlStringRecipe: the YAML encoding of the decoded recipe.
  virtual errors::Result<Bytes> GetYamlStringRecipe() = 0;
  // LoadRecipeContent: fills the artifact's file name into the recipe text and decodes it.
  virtual errors::Error LoadRecipeContent() = 0;
  // SetDataToRecipe: replaces the value of an existing top-level `key` with the text `value`.
  virtual errors::Error SetDataToRecipe(const std::string& key, const std::string& value) = 0;
  // StatRecipeMetaData: the recipe folder and file below `component`'s root.
  virtual errors::Error StatRecipeMetaData(Component& component) = 0;
  // UpdateRecipeWithZ5URI: every manifest of the recipe runs the one artifact at the
  // object-storage URI of `component` in `bucketName` ("Artifacts": [{"URI": ...}]).
  virtual errors::Error UpdateRecipeWithZ5URI(const std::string& bucketName,
                                              Component& component) = 0;
  // WriteRecipeToDut: makes the recipe folder and writes the encoded recipe to the recipe file.
  virtual errors::Error WriteRecipeToDut() = 0;
};

// ArtifactI: the component's script; operations in slot order.
class ArtifactI {
 public:
  virtual ~ArtifactI() = default;
  // GetArtifactDeserializedData: the script filled with the component's tag.
  virtual std::string GetArtifactDeserializedData() = 0;
  // StatArtifactMetaData: fills the script with `component`'s tag and sets the artifact folder
  // and file from its root, name and version.
  virtual errors::Error StatArtifactMetaData(Component& component) = 0;
  // WriteArtifactToDut: makes the artifact folder and writes the script to the artifact file.
  virtual errors::Error WriteArtifactToDut() = 0;
};

using RecipePtr = std::shared_ptr<RecipeI>;
using ArtifactPtr = std::shared_ptr<ArtifactI>;

// Recipe: RecipeI over a device handle.
class Recipe : public RecipeI {
 public:
  Recipe(dut::cliOperations::CliActionsPtr cliHandle, std::string recipeBaseContent);

  errors::Result<std::string> GetDataFromRecipe(const std::string& key) override;
  errors::Result<std::string> GetZ5ArtifactKey(Component& component) override;
  errors::Result<std::string> GetZ5ArtifactURI(const std::string& bucketName,
                                               Component& component) override;
  errors::Result<Bytes> GetYamlStringRecipe() override;
  errors::Error LoadRecipeContent() override;
  errors::Error SetDataToRecipe(const std::string& key, const std::string& value) override;
  errors::Error StatRecipeMetaData(Component& component) override;
  errors::Error UpdateRecipeWithZ5URI(const std::string& bucketName, Component& component) override;
  errors::Error WriteRecipeToDut() override;

  const std::string& RecipeBaseContent() const { return recipeBaseContent_; }
  const std::string& DutRecipeDirPath() const { return dutRecipeDirPath_; }
  const std::string& DutRecipeFilePath() const { return dutRecipeFilePath_; }

 private:
  e2eUtils::haFileSystemUtils::YamlMap deserializedRecipe_;
  std::string dutRecipeDirPath_;
  std::string dutRecipeFilePath_;
  std::string recipeBaseContent_;
  dut::cliOperations::CliActionsPtr cliHandle_;
};

// Artifact: ArtifactI over a device handle.
class Artifact : public ArtifactI {
 public:
  explicit Artifact(dut::cliOperations::CliActionsPtr cliHandle);

  std::string GetArtifactDeserializedData() override;
  errors::Error StatArtifactMetaData(Component& component) override;
  errors::Error WriteArtifactToDut() override;

  const std::string& DutArtifactDirPath() const { return dutArtifactDirPath_; }
  const std::string& DutArtifactFileName() const { return dutArtifactFileName_; }

 private:
  std::string artifactBaseContent_;
  std::string deSerializedArtifact_;
  std::string dutArtifactDirPath_;
  std::string dutArtifactFileName_;
  dut::cliOperations::CliActionsPtr cliHandle_;
};

// Component: the local test component.
class Component {
 public:
  Component(RecipePtr recipe, ArtifactPtr artifact, models::userData::UserDataConfigPtr userdata,
            dut::cliOperations::CliActionsPtr cliHandle);

  // LoadResources: the root becomes "<temporary folder>/component"; the recipe is loaded and
  // the artifact's and recipe's device paths computed.
  errors::Error LoadResources();
  // WriteComponentConfigToDut: the recipe, then the artifact, to the device.
  errors::Error WriteComponentConfigToDut();
  errors::Result<std::string> GetComponentName();
  errors::Result<std::string> GetComponentVersion();
  // GetComponentMergeString: "<name>=<version>".
  errors::Result<std::string> GetComponentMergeString();
  const std::string& GetTestingTag() const { return componentTestingTag_; }
  void SetTestingTag(std::string tag) { componentTestingTag_ = std::move(tag); }
  const RecipePtr& GetRecipe() const { return recipe_; }
  const ArtifactPtr& GetArtifact() const { return artifact_; }
  // ComponentsDutRootPath: the component's root on the device.
  const std::string& ComponentsDutRootPath() const { return componentsDutRootPath_; }
  // Join: the pieces joined with the device's path separator.
  std::string Join(std::initializer_list<std::string_view> pieces) const;

 private:
  RecipePtr recipe_;
  ArtifactPtr artifact_;
  std::string componentTestingTag_;
  models::userData::UserDataConfigPtr userdata_;
  dut::cliOperations::CliActionsPtr cliHandle_;
  std::string componentsDutRootPath_;
};

using ComponentPtr = std::shared_ptr<Component>;

// NewRecipe: a recipe named "com.example.XRBHelloWorld-" and a fresh resource name; its
// decoded record stays empty until LoadRecipeContent.
RecipePtr NewRecipe(dut::cliOperations::CliActionsPtr cliHandle);
// NewComponent: a component with a new recipe, the artifact template, the tag
// "initialDeployment" and its root at the temporary resource folder.
ComponentPtr NewComponent(models::userData::UserDataConfigPtr userdata,
                          dut::cliOperations::CliActionsPtr cliHandle);

}  // namespace product::components

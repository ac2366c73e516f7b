#include "product/components/component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "fakes/device_files.h"
#include "fakes/linux_device.h"

namespace product::components {
namespace {

using ::testing::MatchesRegex;
using Lines = std::vector<std::string>;

constexpr const char* kRunScript =
    "while true; do\nsh {artifacts:path}/test.sh '{configuration:/Message}'; sleep 1\ndone\n";

class ComponentTest : public testing::Test {
 protected:
  // Loaded: a component whose resources are loaded.
  ComponentPtr Loaded() {
    auto component = NewComponent(user_, device_.handle);
    EXPECT_FALSE(component->LoadResources());
    return component;
  }
  Recipe& RecipeOf(Component& c) { return dynamic_cast<Recipe&>(*c.GetRecipe()); }
  Artifact& ArtifactOf(Component& c) { return dynamic_cast<Artifact&>(*c.GetArtifact()); }

  testing_fakes::LinuxDevice device_;
  testing_fakes::DeviceFiles files_{*device_.client};
  models::userData::UserDataConfigPtr user_ =
      std::make_shared<models::userData::UserDataConfig>(testing_fakes::DeviceSettings());
};

TEST_F(ComponentTest, NewComponentsCarryTheirOwnNames) {
  auto first = NewComponent(user_, device_.handle);
  auto second = NewComponent(user_, device_.handle);
  EXPECT_EQ(first->GetTestingTag(), "initialDeployment");
  EXPECT_EQ(first->ComponentsDutRootPath(), "/tmp/xrb");
  // The decoded record is empty until the recipe is loaded.
  for (const char* key : {"ComponentName", "ComponentVersion", "Manifests"}) {
    EXPECT_EQ(first->GetRecipe()->GetDataFromRecipe(key).error().Text(),
              std::string("missing field in recipe data ") + key);
  }
  ASSERT_FALSE(first->LoadResources());
  ASSERT_FALSE(second->LoadResources());
  auto one = first->GetComponentName();
  auto two = second->GetComponentName();
  ASSERT_TRUE(one && two);
  EXPECT_THAT(*one, MatchesRegex(R"(com\.example\.XRBHelloWorld-xrb-[0-9]+)"));
  EXPECT_THAT(*two, MatchesRegex(R"(com\.example\.XRBHelloWorld-xrb-[0-9]+)"));
  EXPECT_NE(*one, *two);
  EXPECT_EQ(first->GetComponentMergeString(), *one + "=1.0.0");
}

TEST_F(ComponentTest, TemplatesAreFilledExactly) {
  auto component = NewComponent(user_, device_.handle);
  const std::string text = RecipeOf(*component).RecipeBaseContent();
  const auto start = text.find("XRBHelloWorld-") + std::string_view("XRBHelloWorld-").size();
  const std::string resource = text.substr(start, text.find('\n', start) - start);
  EXPECT_THAT(resource, MatchesRegex("xrb-[0-9]+"));
  std::string want = kRecipeTemplate;
  want.replace(want.find("%s"), 2, resource);
  EXPECT_EQ(text, want);
  ASSERT_FALSE(component->LoadResources());
  std::string filled = want;
  filled.replace(filled.find("{{.artifactFileName}}"), 21, "test.sh");
  EXPECT_EQ(RecipeOf(*component).RecipeBaseContent(), filled);
  EXPECT_EQ(component->GetArtifact()->GetArtifactDeserializedData(),
            "\n#! /bin/bash\nVAR=\"initialDeployment $@ component time : $(date +\"%T\")\"\n"
            "echo $VAR >> /tmp/xrb-quillmarsh-initialDeployment.log\n");

  component->SetTestingTag("upgradedDeployment");
  ASSERT_FALSE(component->GetArtifact()->StatArtifactMetaData(*component));
  EXPECT_THAT(component->GetArtifact()->GetArtifactDeserializedData(),
              ::testing::HasSubstr("echo $VAR >> /tmp/xrb-quillmarsh-upgradedDeployment.log\n"));
  // A tag that is not a plain word would change the script.
  component->SetTestingTag("x; rm -rf /");
  EXPECT_TRUE(component->GetArtifact()->StatArtifactMetaData(*component));
}

TEST_F(ComponentTest, DevicePathsFollowNameAndVersion) {
  auto component = Loaded();
  const std::string name = *component->GetComponentName();
  EXPECT_EQ(component->ComponentsDutRootPath(), "/tmp/xrb/component");
  EXPECT_EQ(RecipeOf(*component).DutRecipeDirPath(), "/tmp/xrb/component/recipes");
  EXPECT_EQ(RecipeOf(*component).DutRecipeFilePath(), "/tmp/xrb/component/recipes/" + name + "-1.0.0.yaml");
  EXPECT_EQ(ArtifactOf(*component).DutArtifactDirPath(), "/tmp/xrb/component/artifacts/" + name + "/1.0.0");
  EXPECT_EQ(ArtifactOf(*component).DutArtifactFileName(),
            "/tmp/xrb/component/artifacts/" + name + "/1.0.0/test.sh");

  ASSERT_FALSE(component->GetRecipe()->SetDataToRecipe("ComponentVersion", "2.0.0"));
  EXPECT_EQ(component->GetComponentVersion(), "2.0.0");
  ASSERT_FALSE(component->GetRecipe()->StatRecipeMetaData(*component));
  ASSERT_FALSE(component->GetArtifact()->StatArtifactMetaData(*component));
  EXPECT_EQ(RecipeOf(*component).DutRecipeFilePath(), "/tmp/xrb/component/recipes/" + name + "-2.0.0.yaml");
  EXPECT_EQ(ArtifactOf(*component).DutArtifactDirPath(), "/tmp/xrb/component/artifacts/" + name + "/2.0.0");

  EXPECT_EQ(component->GetRecipe()->SetDataToRecipe("Nope", "1").Text(),
            "missing field in recipe data Nope");
  EXPECT_FALSE(component->GetRecipe()->GetDataFromRecipe("Nope"));

  EXPECT_EQ(component->GetRecipe()->GetZ5ArtifactKey(*component), "artifacts/" + name + "/2.0.0");
  EXPECT_EQ(component->GetRecipe()->GetZ5ArtifactURI("my-bucket", *component),
            "z5://my-bucket/artifacts/" + name + "/2.0.0/test.sh");
}

TEST_F(ComponentTest, WritesTheEncodedRecipeAndTheScript) {
  auto component = Loaded();
  const std::string name = *component->GetComponentName();
  const std::string recipeFile = "/tmp/xrb/component/recipes/" + name + "-1.0.0.yaml";
  const std::string scriptFile = "/tmp/xrb/component/artifacts/" + name + "/1.0.0/test.sh";
  ASSERT_FALSE(component->WriteComponentConfigToDut());
  EXPECT_EQ(device_.client->CommandLines(),
            (Lines{"/tmp/xrb/busybox mkdir -p /tmp/xrb/component/recipes",
                   "/tmp/xrb/busybox mkdir -p /tmp/xrb/component/artifacts/" + name + "/1.0.0"}));
  EXPECT_EQ(files_.Paths(), (Lines{scriptFile, recipeFile}));
  EXPECT_EQ(files_.At(scriptFile), component->GetArtifact()->GetArtifactDeserializedData());

  // The recipe file is the encoded record: it reads back to the same values and kinds.
  const YAML::Node doc = YAML::Load(files_.At(recipeFile));
  EXPECT_EQ(doc["ComponentName"].as<std::string>(), name);
  EXPECT_EQ(doc["ComponentVersion"].as<std::string>(), "1.0.0");
  EXPECT_EQ(doc["RecipeFormatVersion"].as<std::string>(), "2020-01-25");
  EXPECT_EQ(doc["ComponentConfiguration"]["DefaultConfiguration"]["Message"].as<std::string>(), "XRB");
  EXPECT_EQ(doc["Manifests"][0]["Platform"]["os"].as<std::string>(), "linux");
  EXPECT_EQ(doc["Manifests"][0]["Lifecycle"]["Run"].as<std::string>(), kRunScript);

  // A version set as text stays a text, even one that would read as a number.
  ASSERT_FALSE(component->GetRecipe()->SetDataToRecipe("ComponentVersion", "2.0"));
  auto encoded = component->GetRecipe()->GetYamlStringRecipe();
  ASSERT_TRUE(encoded);
  EXPECT_EQ(YAML::Load(*encoded)["ComponentVersion"].Tag(), "!");
}

TEST_F(ComponentTest, AFailedFolderWritesNothing) {
  auto component = Loaded();
  device_.Answer({{"/tmp/xrb/busybox mkdir -p /tmp/xrb/component/recipes",
                   testing_fakes::Exit(1, "mkdir: read-only")}});
  EXPECT_EQ(component->WriteComponentConfigToDut().Text(), "mkdir: read-only");
  EXPECT_TRUE(files_.Paths().empty());
  EXPECT_EQ(device_.client->CommandLines().size(), 1u);
}

TEST_F(ComponentTest, ObjectStorageUriGoesIntoEveryManifest) {
  auto component = Loaded();
  const std::string name = *component->GetComponentName();
  ASSERT_FALSE(component->GetRecipe()->UpdateRecipeWithZ5URI("bucket", *component));
  const YAML::Node doc = YAML::Load(*component->GetRecipe()->GetYamlStringRecipe());
  EXPECT_EQ(doc["Manifests"][0]["Artifacts"][0]["URI"].as<std::string>(),
            "z5://bucket/artifacts/" + name + "/1.0.0/test.sh");
  EXPECT_EQ(doc["Manifests"][0]["Lifecycle"]["Run"].as<std::string>(), kRunScript);
}

}  // namespace
}  // namespace product::components

// Package buildConfigurations of the Wickerhollow harness framework: the framework's own
// build record, chosen when the program starts. Nothing in the suite reads it.
//
//   const auto& fw = wickerhollow::buildConfigurations::Config;
//   std::string_view harness = fw.XrbVersion;   // "3.0.0" in this build
#pragma once

#include <string_view>

namespace wickerhollow::buildConfigurations {

// BuildConfig: the framework's build record.
struct BuildConfig {
  std::string_view BuildType;
  std::string_view XrbVersion;  // the harness version the framework was built for
  std::string_view CloudBasedTestSuitesApiUri;
  std::string_view CloudBasedTestSuitesServiceName;
};

// buildType / xrbVersion: the framework's link-time texts; both empty in this build.
extern const std::string_view buildType;
extern const std::string_view xrbVersion;

// SelectConfig: the development record when `build_type` is exactly "dev", else the release
// record, with `version` ("3.0.0" when empty) as XrbVersion.
BuildConfig SelectConfig(std::string_view build_type, std::string_view version);

// Config: SelectConfig over this build's texts.
extern const BuildConfig Config;

}  // namespace wickerhollow::buildConfigurations

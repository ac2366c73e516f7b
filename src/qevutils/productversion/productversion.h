// Package productversion: the product version file "product_version.json" that the harness
// picks up from the test-artifacts folder.
//
//   errors::Error err = qevutils::productversion::WriteProductVersionFile(artifacts, "2.1.0");
//   // <artifacts>/product_version.json now holds {"version":"2.1.0"}
//
// The file is replaced as a whole: it is written beside its final name and renamed over it,
// so a failed write leaves the earlier file (or none), never a partial one.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

namespace qevutils::productversion {

// kFileName: the file's name in the test-artifacts folder.
inline constexpr const char* kFileName = "product_version.json";

// version: the file's record; LatestXRBVersion and DownloadUrl are written only when set.
struct version {
  std::string Version;           // "version"
  std::string LatestXRBVersion = {};  // "latest_xrb_version"
  std::string DownloadUrl = {};       // "download_url"
};

// EncodeVersion: the record as compact JSON; "<", ">", "&", U+2028 and U+2029 are written as
// Unicode escapes and bytes that are not UTF-8 as U+FFFD.
std::string EncodeVersion(const version& v);

// WriteProductVersionFile: writes {"version":<versionString>} to the file kFileName in
// `testArtifactPath` (permission bits 0644 less the umask). Errors: "Version string cannot be
// empty", then "testArtifactPath cannot be empty"; "unable to write the product version file
// \"<path>\": <reason>" when the file cannot be written (the folder is not created).
errors::Error WriteProductVersionFile(std::string_view testArtifactPath,
                                      std::string_view versionString);

}  // namespace qevutils::productversion

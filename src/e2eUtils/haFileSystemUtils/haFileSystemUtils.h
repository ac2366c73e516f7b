// Package haFileSystemUtils: checks and readers for files on the tester's host.
//
//   e2eUtils::haFileSystemUtils::FileSystemUtils fs;
//   if (auto err = fs.FilePresent(zip_path)) return err;
//   auto manifest = fs.ReadFileFromZip(zip_path, "bin/manifest.yaml");
//   auto doc = fs.ReadFromYamlFile(*manifest);   // map from text to YAML node
//
// Nothing here changes a file; every operation may run on any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "errors/error.h"

namespace e2eUtils::haFileSystemUtils {

// YamlMap: a decoded YAML document's top-level mapping.
using YamlMap = std::map<std::string, YAML::Node>;

// FileSystemUtilsI: the host-file helpers as their users hold them.
class FileSystemUtilsI {
 public:
  virtual ~FileSystemUtilsI() = default;
  // ConvertJarToBytes: the whole content of the file at `path` (which must be a file).
  virtual errors::Result<std::string> ConvertJarToBytes(const std::string& path) const = 0;
  // DirPresent: none when `path`, its links resolved, is a folder; else
  // "path is not a directory <resolved path>" or the failure to resolve it.
  virtual errors::Error DirPresent(const std::string& path) const = 0;
  // FilePresent: none when `path`, its links resolved, is not a folder; else
  // "path is not a file <resolved path>" or the failure to resolve it.
  virtual errors::Error FilePresent(const std::string& path) const = 0;
  // GetFileNameFromPath: the last piece of `path` split at `osPathSeparator` (an empty
  // separator splits into single characters).
  virtual errors::Result<std::string> GetFileNameFromPath(const std::string& path,
                                                          const std::string& osPathSeparator) const = 0;
  // ReadFileFromZip: the content of the first entry of the ZIP archive named exactly
  // `fileName`; "<fileName> file does not exist in <zipFilePath> file" when none is.
  virtual errors::Result<std::string> ReadFileFromZip(const std::string& zipFilePath,
                                                      const std::string& fileName) const = 0;
  // ReadFromYamlFile: the top-level mapping of the YAML document; a document that does not
  // decode, or whose top level is not a mapping, gives the entries decoded before the
  // problem (an empty map when none). Never fails.
  virtual errors::Result<YamlMap> ReadFromYamlFile(std::string_view yamlContent) const = 0;
};

// FileSystemUtils: the stateless implementation.
class FileSystemUtils : public FileSystemUtilsI {
 public:
  errors::Result<std::string> ConvertJarToBytes(const std::string& path) const override;
  errors::Error DirPresent(const std::string& path) const override;
  errors::Error FilePresent(const std::string& path) const override;
  errors::Result<std::string> GetFileNameFromPath(const std::string& path,
                                                  const std::string& osPathSeparator) const override;
  errors::Result<std::string> ReadFileFromZip(const std::string& zipFilePath,
                                              const std::string& fileName) const override;
  errors::Result<YamlMap> ReadFromYamlFile(std::string_view yamlContent) const override;

 private:
  errors::Error checkIfPathExists(const std::string& path, bool checkForDir) const;
  errors::Result<std::string> fileToBytes(int fd, const std::string& path) const;
};

}  // namespace e2eUtils::haFileSystemUtils

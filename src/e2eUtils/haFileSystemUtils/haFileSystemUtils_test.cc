#include "e2eUtils/haFileSystemUtils/haFileSystemUtils.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/zip_files.h"

namespace e2eUtils::haFileSystemUtils {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "haFileSystemUtils_test_XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
    Write("file.txt", "content");
    fs::create_directory(root_ / "dir");
    fs::create_symlink(root_ / "file.txt", root_ / "link-to-file");
    fs::create_directory_symlink(root_ / "dir", root_ / "link-to-dir");
    fs::create_symlink(root_ / "gone", root_ / "dangling");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string P(std::string_view rel) const { return (root_ / rel).string(); }
  void Write(std::string_view rel, std::string_view data) const {
    std::ofstream out(root_ / rel, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::string Read(std::string_view rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // MakeZip writes an archive with the entries in this order, stored uncompressed.
  void MakeZip(std::string_view rel, const std::vector<std::pair<std::string, std::string>>& entries) {
    testing_fakes::WriteZip(P(rel), entries);
  }

  FileSystemUtils fs_;
  fs::path root_;
};

TEST_F(HostFiles, PresenceChecks) {
  struct Case {
    std::string path;
    std::string file_err;  // "" for none
    std::string dir_err;
  };
  const std::vector<Case> cases = {
      {P("file.txt"), "", "path is not a directory " + P("file.txt")},
      {P("dir"), "path is not a file " + P("dir"), ""},
      // Through a link, the resolved path is named.
      {P("link-to-file"), "", "path is not a directory " + P("file.txt")},
      {P("link-to-dir"), "path is not a file " + P("dir"), ""},
      {P("dir/../file.txt"), "", "path is not a directory " + P("file.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs_.FilePresent(c.path).Text(), c.file_err);
    EXPECT_EQ(fs_.DirPresent(c.path).Text(), c.dir_err);
  }
}

TEST_F(HostFiles, PathsThatDoNotResolveAreLoggedAndReturned) {
  for (const std::string& path : {P("missing"), P("dangling"), P("missing/deeper/x")}) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    errors::Error file_err = fs_.FilePresent(path);
    errors::Error dir_err = fs_.DirPresent(path);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file_err.Text(), "lstat " + path + ": no such file or directory");
    EXPECT_EQ(dir_err.Text(), file_err.Text());
    EXPECT_THAT(logged, HasSubstr("level=error msg=\"lstat " + path +
                                  ": no such file or directory\""));
  }
}

TEST_F(HostFiles, GetFileNameFromPath) {
  struct Case {
    std::string path, sep, want;
  };
  const std::vector<Case> cases = {
      {"/tmp/q/corvane.zip", "/", "corvane.zip"},
      {"C:\\temp\\corvane.zip", "\\", "corvane.zip"},
      {"/tmp/q/", "/", ""},
      {"corvane.zip", "/", "corvane.zip"},
      {"", "/", ""},
      {"a::b::c", "::", "c"},
      {"abc", "", "c"},
      {"ab\xc3\xbc", "", "\xc3\xbc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.sep);
    auto got = fs_.GetFileNameFromPath(c.path, c.sep);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  auto none = fs_.GetFileNameFromPath("", "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "file name could not parsed from the path provided ");
}

TEST_F(HostFiles, ConvertJarToBytes) {
  const std::string bytes("PK\x03\x04\0\0binary\xff", 13);
  Write("fn.jar", bytes);
  auto got = fs_.ConvertJarToBytes(P("fn.jar"));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, bytes);

  auto folder = fs_.ConvertJarToBytes(P("dir"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Text(), "path is not a file " + P("dir"));

  testing::internal::CaptureStderr();
  auto missing = fs_.ConvertJarToBytes(P("none.jar"));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "lstat " + P("none.jar") + ": no such file or directory");
}

TEST_F(HostFiles, ReadFileFromZip) {
  MakeZip("corvane.zip", {{"bin/manifest.yaml", "version: 2.5.4\n"},
                          {"README", "first"},
                          {"lib/", ""},
                          {"Bin/Manifest.yaml", "other case"}});
  Write("not-a-zip.zip", "just text");
  struct Case {
    std::string archive, entry;
    std::string want;      // content, when want_err is empty
    std::string want_err;  // substring of the error
  };
  const std::vector<Case> cases = {
      {P("corvane.zip"), "bin/manifest.yaml", "version: 2.5.4\n", ""},
      {P("corvane.zip"), "README", "first", ""},
      {P("corvane.zip"), "lib/", "", ""},
      {P("corvane.zip"), "Bin/Manifest.yaml", "other case", ""},
      {P("corvane.zip"), "bin/MANIFEST.yaml", "",
       "bin/MANIFEST.yaml file does not exist in " + P("corvane.zip") + " file"},
      {P("corvane.zip"), "manifest.yaml", "",
       "manifest.yaml file does not exist in " + P("corvane.zip") + " file"},
      {P("missing.zip"), "README", "",
       "file name could not parsed from the path provided " + P("missing.zip")},
      {P("dir"), "README", "", "file name could not parsed from the path provided " + P("dir")},
      {P("not-a-zip.zip"), "README", "", "open " + P("not-a-zip.zip") + " as a ZIP archive: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " : " + c.entry);
    testing::internal::CaptureStderr();
    auto got = fs_.ReadFileFromZip(c.archive, c.entry);
    testing::internal::GetCapturedStderr();
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().Text(), HasSubstr(c.want_err));
    }
  }
}

TEST_F(HostFiles, ReadFileFromZipReportsACorruptEntry) {
  const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
  MakeZip("bad.zip", {{"data.bin", content}});
  std::string raw = Read("bad.zip");
  size_t at = raw.find(content);
  ASSERT_NE(at, std::string::npos);
  raw[at + 5] = 'X';  // the stored bytes no longer match their checksum
  Write("bad.zip", raw);
  auto got = fs_.ReadFileFromZip(P("bad.zip"), "data.bin");
  ASSERT_FALSE(got.has_value()) << "a damaged entry must not read as success";
  EXPECT_THAT(got.error().Text(), HasSubstr("read data.bin in " + P("bad.zip") + ": "));
}

TEST_F(HostFiles, ReadFromYamlFile) {
  auto doc = fs_.ReadFromYamlFile(
      "version: 2.5.4\nplatform:\n  os: linux\n  1: numeric key\nitems: [a, b]\n");
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->size(), 3u);
  EXPECT_EQ(doc->at("version").as<std::string>(), "2.5.4");
  EXPECT_EQ(doc->at("platform")["os"].as<std::string>(), "linux");
  EXPECT_EQ(doc->at("platform")[1].as<std::string>(), "numeric key");
  EXPECT_EQ(doc->at("items").size(), 2u);

  for (std::string_view text : {"bare", "- a\n- b\n", "", "key: [unclosed\n", "\t: :"}) {
    SCOPED_TRACE(text);
    auto empty = fs_.ReadFromYamlFile(text);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
  }
}

}  // namespace
}  // namespace e2eUtils::haFileSystemUtils

// The product version file: its argument checks, its exact content, and what a failed write
// leaves behind.
#include "qevutils/productversion/productversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/files.h"

namespace {

namespace pv = qevutils::productversion;
namespace fs = std::filesystem;

using testing_fakes::Entries;
using testing_fakes::ReadFile;

// Binary mode keeps the text byte for byte.
void Write(const testing_fakes::TempDir& dir, const std::string& name, const std::string& text) {
  std::ofstream((dir.path / name).string(), std::ios::binary) << text;
}

TEST(WriteProductVersionFile, EmptyArgumentsAreRefusedVersionFirst) {
  struct Case {
    std::string folder, version, want;
  };
  // The first row, with both arguments empty, is the one that fixes the order of the checks.
  const Case cases[] = {{"", "", "Version string cannot be empty"},
                        {"/tmp", "", "Version string cannot be empty"},
                        {"", "2.1.0", "testArtifactPath cannot be empty"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(pv::WriteProductVersionFile(c.folder, c.version).Text(), c.want);
  }
}

TEST(WriteProductVersionFile, WritesOneCompactMemberAndReplacesAnEarlierFile) {
  testing_fakes::TempDir dir;
  // The earlier content is longer than the new one, so overwriting it in place without truncation
  // would leave a tail that the exact comparison below catches.
  Write(dir, pv::kFileName, R"({"version":"0.9","latest_xrb_version":"old"} and more)");
  // The umask belongs to the whole process, so it is pinned for this one call and restored before
  // any assertion can leave the test. With 022, mode 0644 stays 0644.
  const mode_t old_mask = ::umask(022);
  // The leading space and the newline show that the version is not trimmed, and the "/./" that
  // such a folder path is accepted.
  errors::Error err = pv::WriteProductVersionFile(dir.path.string() + "/./", " 2.1.0<&>\n");
  ::umask(old_mask);
  ASSERT_FALSE(err) << err.Text();
  const std::string path = dir.path.string() + "/" + pv::kFileName;
  EXPECT_EQ(ReadFile(path), R"({"version":" 2.1.0\u003c\u0026\u003e\n"})");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // The exact listing also proves that no temporary file stayed behind.
  EXPECT_EQ(Entries(dir.path.string()), std::vector<std::string>{pv::kFileName});
}

TEST(WriteProductVersionFile, AFailedWriteSaysSoAndLeavesNothingPartial) {
  testing_fakes::TempDir dir;
  // The folder does not exist: it is not created.
  errors::Error err = pv::WriteProductVersionFile(dir.path.string() + "/missing", "2.1.0");
  ASSERT_TRUE(err);
  // The message names the final path, although it was opening the temporary one that failed.
  EXPECT_EQ(err.Text(), "unable to write the product version file \"" + dir.path.string() +
                            "/missing/product_version.json\": no such file or directory");
  EXPECT_TRUE(Entries(dir.path.string()).empty());

  // The name is taken by a folder: the rename fails and the temporary file goes.
  fs::create_directory(dir.path.string() + "/" + pv::kFileName);
  // The temporary name differs from the folder's, so opening and writing succeed and only the last
  // step, renaming a file over a directory, fails.
  err = pv::WriteProductVersionFile(dir.path.string(), "2.1.0");
  ASSERT_TRUE(err);
  // Only the start is compared, which leaves the system's reason open.
  EXPECT_TRUE(err.Text().starts_with("unable to write the product version file \"" +
                                     dir.path.string() + "/product_version.json\": "))
      << err.Text();
  EXPECT_EQ(Entries(dir.path.string()), std::vector<std::string>{pv::kFileName});
}

TEST(EncodeVersion, OptionalMembersAndEscapes) {
  EXPECT_EQ(pv::EncodeVersion({.Version = "1"}), R"({"version":"1"})");
  EXPECT_EQ(pv::EncodeVersion({.Version = "1", .LatestXRBVersion = "4.9", .DownloadUrl = "u"}),
            R"({"version":"1","latest_xrb_version":"4.9","download_url":"u"})");
  EXPECT_EQ(pv::EncodeVersion({.Version = "q\"\\\x01\xff\xe2\x80\xa8\xc3\xa9"}),
            "{\"version\":\"q\\\"\\\\\\u0001\\ufffd\\u2028\xc3\xa9\"}");
}

}  // namespace

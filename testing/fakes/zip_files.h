// WriteZip: a ZIP archive for tests of the archive readers, written with libzip; a test that
// includes this links qmv_dep_zip.
//
//   testing_fakes::WriteZip(dir / "qm.zip", {{"conf/recipe.yaml", "ComponentVersion: '2.0.0'\n"}});
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace testing_fakes {

// WriteZip writes the archive `path` with the entries in this order, stored uncompressed.
inline void WriteZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

}  // namespace testing_fakes

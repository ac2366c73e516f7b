#include "e2eUtils/haFileSystemUtils/haFileSystemUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "e2eUtils/logging/logging.h"
#include "internal/ostext/ostext.h"

namespace e2eUtils::haFileSystemUtils {
namespace {

using ::internal::ostext::ErrnoText;

errors::Error OsError(std::string_view op, std::string_view path, int err) {
  return errors::Errorf("{} {}: {}", op, path, ErrnoText(err));
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

errors::Error FileSystemUtils::checkIfPathExists(const std::string& path, bool checkForDir) const {
  char resolved_buf[PATH_MAX];
  if (::realpath(path.c_str(), resolved_buf) == nullptr) {
    errors::Error err = OsError("lstat", path, errno);
    logging::StandardLogger().Error(err.Text());
    return err;
  }
  const std::string resolved = resolved_buf;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return OsError("stat", resolved, errno);
  const bool is_dir = S_ISDIR(st.st_mode);
  if (checkForDir) {
    if (is_dir) return {};
    return errors::Errorf("path is not a directory {}", resolved);
  }
  if (!is_dir) return {};
  return errors::Errorf("path is not a file {}", resolved);
}

errors::Error FileSystemUtils::FilePresent(const std::string& path) const {
  return checkIfPathExists(path, false);
}

errors::Error FileSystemUtils::DirPresent(const std::string& path) const {
  return checkIfPathExists(path, true);
}

errors::Result<std::string> FileSystemUtils::GetFileNameFromPath(
    const std::string& path, const std::string& osPathSeparator) const {
  if (osPathSeparator.empty()) {
    // Splitting at the empty separator gives single characters: the last one is the name.
    if (path.empty()) {
      return errors::Unexpected(
          errors::Errorf("file name could not parsed from the path provided {}", path));
    }
    size_t start = path.size() - 1;
    // Step back over UTF-8 continuation bytes to the start of the last character.
    size_t back = 0;
    while (start > 0 && back < 3 && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) {
      --start;
      ++back;
    }
    unsigned char lead = static_cast<unsigned char>(path[start]);
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (want != path.size() - start) start = path.size() - 1;  // not one valid character
    return path.substr(start);
  }
  size_t pos = path.rfind(osPathSeparator);
  if (pos == std::string::npos) return path;
  return path.substr(pos + osPathSeparator.size());
}

errors::Result<std::string> FileSystemUtils::fileToBytes(int fd, const std::string& path) const {
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Unexpected(OsError("read", path, errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

errors::Result<std::string> FileSystemUtils::ConvertJarToBytes(const std::string& path) const {
  if (errors::Error err = FilePresent(path)) return errors::Unexpected(std::move(err));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Unexpected(OsError("open", path, errno));
  auto bytes = fileToBytes(fd, path);
  ::close(fd);
  return bytes;
}

errors::Result<std::string> FileSystemUtils::ReadFileFromZip(const std::string& zipFilePath,
                                                             const std::string& fileName) const {
  if (FilePresent(zipFilePath)) {
    return errors::Unexpected(
        errors::Errorf("file name could not parsed from the path provided {}", zipFilePath));
  }
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zipFilePath.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    errors::Error err = errors::Errorf("open {} as a ZIP archive: {}", zipFilePath,
                                       zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return errors::Unexpected(std::move(err));
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  zip_int64_t found = -1;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name != nullptr && fileName == name) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    return errors::Unexpected(
        errors::Errorf("{} file does not exist in {} file", fileName, zipFilePath));
  }
  zip_file_t* entry = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(found), 0);
  if (entry == nullptr) {
    return errors::Unexpected(errors::Errorf("open {} in {}: {}", fileName, zipFilePath,
                                             zip_strerror(archive.get())));
  }
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(entry, buf, sizeof buf);
    if (n < 0) {
      errors::Error err = errors::Errorf("read {} in {}: {}", fileName, zipFilePath,
                                         zip_file_strerror(entry));
      zip_fclose(entry);
      return errors::Unexpected(std::move(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (int rc = zip_fclose(entry); rc != 0) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, rc);
    errors::Error err =
        errors::Errorf("read {} in {}: {}", fileName, zipFilePath, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return errors::Unexpected(std::move(err));
  }
  return data;
}

errors::Result<YamlMap> FileSystemUtils::ReadFromYamlFile(std::string_view yamlContent) const {
  YamlMap out;
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(yamlContent));
  } catch (const YAML::Exception&) {
    return out;  // not YAML: nothing decoded
  }
  if (!doc.IsMap()) return out;
  for (const auto& kv : doc) {
    if (!kv.first.IsScalar()) break;  // a key that is no text ends the decoding
    out.emplace(kv.first.Scalar(), kv.second);
  }
  return out;
}

}  // namespace e2eUtils::haFileSystemUtils

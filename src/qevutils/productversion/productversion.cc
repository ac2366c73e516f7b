/*
 * Turns a version record into compact JSON and publishes it on disk in one step.
 * WriteProductVersionFile checks its arguments, encodes the record, writes it to a temporary file
 * in the same folder, flushes and closes that, and only then renames it to the final name. The
 * first errno met on the way is kept and becomes the error text, and the temporary file is
 * removed.
 */
#include "qevutils/productversion/productversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "e2eUtils/haFileSystemUtils/hostPath/hostPath.h"
#include "internal/jsonstring/jsonstring.h"
#include "internal/ostext/ostext.h"

namespace qevutils::productversion {
namespace {

// The helper also writes the surrounding quotes, so callers add none around a value.
void AppendJsonString(std::string& out, std::string_view s) {
  ::internal::jsonstring::Append<::internal::jsonstring::kHtmlSafeEscapedReplacement>(out, s);
}

// Takes the errno as an argument because later calls, such as the unlink during cleanup, may
// overwrite the global one.
errors::Error WriteError(const std::string& path, int err) {
  return errors::Errorf("unable to write the product version file \"{}\": {}", path,
                        ::internal::ostext::ErrnoText(err));
}

// WriteAll: the whole of `data` to `fd`; errno of the failure, or 0.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before any byte was taken, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked: if 8 of the 19 bytes of {"version":"2.1.0"} go out,
    // the next turn sends the remaining 11.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

std::string EncodeVersion(const version& v) {
  std::string out = "{\"version\":";
  AppendJsonString(out, v.Version);
  if (!v.LatestXRBVersion.empty()) {
    out += ",\"latest_xrb_version\":";
    AppendJsonString(out, v.LatestXRBVersion);
  }
  if (!v.DownloadUrl.empty()) {
    out += ",\"download_url\":";
    AppendJsonString(out, v.DownloadUrl);
  }
  out += '}';
  return out;
}

errors::Error WriteProductVersionFile(std::string_view testArtifactPath,
                                      std::string_view versionString) {
  if (versionString.empty()) return errors::New("Version string cannot be empty");
  if (testArtifactPath.empty()) return errors::New("testArtifactPath cannot be empty");
  const std::string content = EncodeVersion(version{.Version = std::string(versionString)});
  const std::string path = e2eUtils::haFileSystemUtils::JoinPath({testArtifactPath, kFileName});

  // A fresh temporary name beside the file (exclusive, never through a link), then a rename.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // The process id keeps processes apart and the counter keeps calls within one process apart; a
  // leftover file with the same name only costs one try.
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = fmt::format("{}.{}.{}.tmp", path, ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another try; a missing folder, for example, ends here.
    if (fd < 0 && errno != EEXIST) return WriteError(path, errno);
  }
  if (fd < 0) return WriteError(path, EEXIST);

  int err = WriteAll(fd, content);
  // Flushed before the rename, so that after a crash the final name does not point at contents
  // that never reached the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closed even after a failed write, to release the descriptor, but an earlier error is the one
  // reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return WriteError(path, err);
  }
  return {};
}

}  // namespace qevutils::productversion

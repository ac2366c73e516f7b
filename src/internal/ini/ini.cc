#include "internal/ini/ini.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "internal/ini/ini_parser.h"
#include "internal/ostext/ostext.h"
#include "qev/qeverr/qeverr.h"

namespace internal::ini {

namespace {

errors::Result<::internal::ini::Sections> ParseStatements(errors::Result<std::vector<AST>> tree) {
  if (!tree) return errors::Unexpected(tree.error());
  DefaultVisitor v = NewDefaultVisitor();
  if (errors::Error err = Walk(*tree, v)) return errors::Unexpected(std::move(err));
  return std::move(v.Sections);
}

std::string ErrnoText(const char* op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, ostext::ErrnoText(err));
}

}  // namespace

errors::Result<::internal::ini::Sections> OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errors::Unexpected(qev::qeverr::New("FailedRead", "unable to open file",
                                               errors::New(ErrnoText("open", path, errno))));
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return errors::Unexpected(qev::qeverr::New("FailedRead", "unable to read file",
                                               errors::New(ErrnoText("read", path, err))));
  }
  ::close(fd);
  return Parse(std::string_view(bytes));
}

errors::Result<::internal::ini::Sections> Parse(std::istream& in) {
  return ParseStatements(ParseAST(in));
}

errors::Result<::internal::ini::Sections> Parse(std::string_view bytes) {
  return ParseStatements(ParseAST(bytes));
}

}  // namespace internal::ini

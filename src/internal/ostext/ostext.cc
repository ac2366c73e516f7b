#include "internal/ostext/ostext.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "internal/asciicase/asciicase.h"

namespace internal::ostext {

namespace {

using ::internal::asciicase::IsUpper;

// Described: the text strerror_r gave, whichever of its two forms the C library offers: the
// GNU one returns the text (maybe not in `buf`), the POSIX one fills `buf` and returns 0.
std::string Described(char* gnu_text, const char*) { return gnu_text; }
std::string Described(int rc, const char* buf) { return rc == 0 ? buf : ""; }

}  // namespace

std::string LowerFirst(std::string text) {
  if (!text.empty() && !(text.size() > 1 && IsUpper(text[1]))) {
    text[0] = ::internal::asciicase::Lower(text[0]);
  }
  return text;
}

std::string ErrnoText(int err) {
  char buf[256] = {};
  std::string text = Described(strerror_r(err, buf, sizeof buf), buf);
  if (text.empty()) text = "errno " + std::to_string(err);
  return LowerFirst(std::move(text));
}

std::string ErrorCodeText(const std::error_code& ec) { return ec.message(); }

std::string LookupText(int code) {
  switch (code) {
    case EAI_NONAME:
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA:
#endif
      return "no such host";
    case EAI_SYSTEM:
      return ErrnoText(errno);
    default:
      return LowerFirst(gai_strerror(code));
  }
}

std::string_view HostArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

}  // namespace internal::ostext

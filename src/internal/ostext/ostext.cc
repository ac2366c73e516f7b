#include "internal/ostext/ostext.h"

#include <cstring>

namespace internal::ostext {

namespace {
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
}  // namespace

std::string LowerFirst(std::string text) {
  if (!text.empty() && Upper(text[0]) && !(text.size() > 1 && Upper(text[1]))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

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

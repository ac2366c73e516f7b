#include "internal/typetext/typetext.h"

#include <cxxabi.h>

#include <cstdlib>

namespace internal::typetext {

std::string Name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return out;
}

}  // namespace internal::typetext

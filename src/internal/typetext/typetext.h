// The readable name of a type, as error texts and logs show it ("qev::qeverr::RequestFailure",
// not the compiler's mangled form).
//
//   internal::typetext::Name(typeid(err));      // the name of a static or dynamic type
//   internal::typetext::NameOf(*resource);       // the name of the dynamic type of a value
#pragma once

#include <string>
#include <typeinfo>

namespace internal::typetext {

// Name: the demangled name of `type`; the compiler's own name where it cannot be demangled.
std::string Name(const std::type_info& type);

// NameOf: the name of the dynamic type of `value` (its static type unless it is polymorphic).
template <class T>
std::string NameOf(const T& value) {
  return Name(typeid(value));
}

}  // namespace internal::typetext

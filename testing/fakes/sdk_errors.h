// The code and message of an SDK error, for tests' expectations.
#pragma once

#include <string>

#include "errors/error.h"
#include "qev/qeverr/qeverr.h"

namespace testing_fakes {

// Code: the error's SDK code, or "<not an SDK error>".
inline std::string Code(const errors::Error& err) {
  const auto* e = err.As<qev::qeverr::Error>();
  return e != nullptr ? e->Code() : "<not an SDK error>";
}

// Message: the error's SDK message, or "<not an SDK error>".
inline std::string Message(const errors::Error& err) {
  const auto* e = err.As<qev::qeverr::Error>();
  return e != nullptr ? e->Message() : "<not an SDK error>";
}

}  // namespace testing_fakes

// The code and message of an SDK error and the problems of an invalid-parameters error, for
// tests' expectations; the error document a Query service answers with, for their stand-ins.
#pragma once

#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/invalid_params.h"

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

// InvalidParamLines: the problems of an invalid-parameters error, each as its text, in order;
// none for no error; one line naming the error when it is of another kind.
inline std::vector<std::string> InvalidParamLines(const errors::Error& err) {
  if (!err) return {};
  const auto* invalid = err.As<qev::request::ErrInvalidParams>();
  if (invalid == nullptr) return {"not an invalid-parameters error: " + err.Text()};
  std::vector<std::string> out;
  for (const auto& p : invalid->Errs()) out.push_back(p->Text());
  return out;
}

// QueryErrorDocument: the error document of a Query service ("Sender" errors).
inline std::string QueryErrorDocument(const std::string& code, const std::string& message,
                                      const std::string& request_id) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" + message +
         "</Message></Error><RequestId>" + request_id + "</RequestId></ErrorResponse>";
}

}  // namespace testing_fakes

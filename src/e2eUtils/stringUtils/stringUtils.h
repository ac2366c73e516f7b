// Package stringUtils: text templates with named placeholders, picking a value out of a
// command's output, the harness's version file, fetching a document over HTTP, and a
// reader over a text.
//
//   using namespace e2eUtils::stringUtils;
//   auto cmd = FormatString("{{.cliPath}} --version", {{"cliPath", path}});
//   std::string pid = GetFirstRegexMatch(ps_output, R"(^(\d+).+)");
//   auto pem = GetContentFromURL("https://ca.example.invalid/root.pem");
//
// Templates are fixed texts of the suite; values are inserted as they are and never read as
// templates themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "errors/error.h"
#include "qev/http/http.h"

namespace e2eUtils::stringUtils {

// TemplateValue: a template data entry in its plain text form (texts as they are, numbers
// in decimal, booleans as true or false).
class TemplateValue {
 public:
  TemplateValue(std::string v) : text_(std::move(v)) {}
  TemplateValue(std::string_view v) : text_(v) {}
  TemplateValue(const char* v) : text_(v ? v : "") {}
  TemplateValue(bool v) : text_(v ? "true" : "false") {}
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  TemplateValue(T v) : text_(fmt::to_string(v)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// TemplateData: template data, a map from a placeholder's name to its value.
using TemplateData = std::map<std::string, TemplateValue, std::less<>>;

// kNoValue: what a placeholder without a value renders as before FormatString rejects it.
inline constexpr std::string_view kNoValue = "<no value>";

// FormatString fills `format`, whose placeholders are "{{.name}}" (a name of letters, digits
// and underscores; blanks inside the braces are allowed), from `args`. A template that does
// not parse gives the parser's error; a placeholder without a value in `args` (or output that
// holds "<no value>" for any other reason) is logged at error level and gives
// "string template provided and the template data do not match".
errors::Result<std::string> FormatString(std::string_view format, const TemplateData& args);

// GetFirstRegexMatch: the first capture group of the first line of `output` (a command's
// standard output; trimmed, split at line feeds, each line trimmed) that `pattern` (RE2
// syntax) matches anywhere, trimmed;
// "" when no line matches or the group took no part. A pattern that does not compile or has
// no capture group is a wrong call: it throws std::invalid_argument.
std::string GetFirstRegexMatch(std::string_view output, std::string_view pattern);

// StringUtilityI: the version-file reader as its users hold it.
class StringUtilityI {
 public:
  virtual ~StringUtilityI() = default;
  // DeriveXrbVersion: the harness version from the file "version" two folders above the
  // executable's folder, trimmed; "unable to read file: <path>" when it cannot be read.
  virtual errors::Result<std::string> DeriveXrbVersion() const = 0;
};

// StringUtility: the implementation; `executable_path` finds the running executable (the
// default reads /proc/self/exe).
class StringUtility : public StringUtilityI {
 public:
  using ExecutablePathFunc = std::function<errors::Result<std::string>()>;
  StringUtility();
  explicit StringUtility(ExecutablePathFunc executable_path);
  errors::Result<std::string> DeriveXrbVersion() const override;

 private:
  ExecutablePathFunc executable_path_;
};

// ExecutablePath: the resolved path of the running executable.
errors::Result<std::string> ExecutablePath();

// UnexpectedStatusError: GetContentFromURL got an answer with a status outside 200-299.
class UnexpectedStatusError : public errors::ErrorValue {
 public:
  UnexpectedStatusError(std::string url, long status) : url_(std::move(url)), status_(status) {}
  std::string Text() const override;
  long status() const { return status_; }

 private:
  std::string url_;
  long status_;
};

// GetContentFromURL: the body of an HTTP GET of `url` (redirects followed, at most 10; proxy
// settings from the environment; no time limit). A transport failure gives its error; an
// answer outside 200-299 gives UnexpectedStatusError.
errors::Result<std::string> GetContentFromURL(const std::string& url);

// URLAnswer: what FetchURL got back: the final status and the body.
struct URLAnswer {
  long Status = 0;
  std::string Body;
};

// FetchURL: an HTTP GET of `url` made as GetContentFromURL makes it, but within `timeout`
// for the whole transfer (zero or less: no limit). A transport failure, the time limit
// included, gives its error; an answer of any status comes back with its body.
errors::Result<URLAnswer> FetchURL(const std::string& url, std::chrono::nanoseconds timeout);

// StringToReadCloser: a reader over the text's bytes whose Close does nothing.
std::shared_ptr<qev::http::Reader> StringToReadCloser(std::string text);

}  // namespace e2eUtils::stringUtils

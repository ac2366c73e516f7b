// Error values shared by the suite and the cloud SDK.
//
// `errors::Error` is a small value that either holds no error (like a null error) or one
// error object. Error kinds that callers test for derive from `errors::ErrorValue` and are
// found with `As<T>()`, which also looks through the chain of wrapped causes:
//
//   errors::Error err = errors::Wrap("loading settings", inner);
//   if (auto* e = err.As<xrbclient::HarnessFailure>()) { ... }
//   std::cout << err.Text();   // "loading settings: <inner text>"
//
// Functions that only succeed or fail return `errors::Error` (empty on success, marked
// [[nodiscard]]); functions with a result return `errors::Result<T>`.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace errors {

// ErrorValue: the base of every error object.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // Text: the error's full text, as `%v` prints it.
  virtual std::string Text() const = 0;
  // Unwrap: the error this one wraps, if any (walked by As and Is).
  virtual const ErrorValue* Unwrap() const { return nullptr; }
};

// Error: no error, or one shared, immutable error object.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> v) : v_(std::move(v)) {}

  // Make: an error of kind T built from `args`.
  template <class T, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return v_ != nullptr; }
  bool ok() const { return v_ == nullptr; }
  // Text: the error's text, "" for no error.
  std::string Text() const { return v_ ? v_->Text() : std::string(); }
  const ErrorValue* get() const { return v_.get(); }
  const std::shared_ptr<const ErrorValue>& ptr() const { return v_; }

  // As: the first error of kind T in the chain (this error, then what it wraps).
  template <class T>
  const T* As() const {
    for (const ErrorValue* e = v_.get(); e != nullptr; e = e->Unwrap()) {
      if (auto* t = dynamic_cast<const T*>(e)) return t;
    }
    return nullptr;
  }
  // Is: whether this error is `target` or wraps it (same object).
  bool Is(const Error& target) const {
    for (const ErrorValue* e = v_.get(); e != nullptr; e = e->Unwrap()) {
      if (e == target.v_.get()) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<const ErrorValue> v_;
};

template <class T>
using Result = std::expected<T, Error>;

// TextError: an error that is only a text.
class TextError : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// WrappedError: "context: cause" that still lets As/Is find the cause.
class WrappedError : public ErrorValue {
 public:
  WrappedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  const ErrorValue* Unwrap() const override { return cause_.get(); }
  const Error& cause() const { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

// New: an error with exactly this text.
inline Error New(std::string text) { return Error::Make<TextError>(std::move(text)); }

// Errorf: an error whose text is formatted with fmt.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return New(fmt::format(f, std::forward<Args>(args)...));
}

// Wrap: "what: cause-text", keeping the cause reachable; no error in, no error out.
inline Error Wrap(std::string_view what, Error cause) {
  if (!cause) return Error();
  std::string text = std::string(what) + ": " + cause.Text();
  return Error::Make<WrappedError>(std::move(text), std::move(cause));
}

// WrapText: an error with the given full text that wraps `cause`.
inline Error WrapText(std::string text, Error cause) {
  return Error::Make<WrappedError>(std::move(text), std::move(cause));
}

// Unexpected: shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace errors

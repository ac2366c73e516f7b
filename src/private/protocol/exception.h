// Service exceptions: the typed errors a service answers with. A generated exception record
// is a plain record (descriptor table, `RespMetadata` first, then its wire members) that is
// also an SDK request failure, so that callers test for it with As<T>():
//
//   struct ThrottlingException : ::protocol::Exception<ThrottlingException> {
//     ::protocol::ResponseMetadata RespMetadata;
//     std::optional<std::string> Message_;
//     static const ::qev::shape::Record kShape;
//   };
//   if (auto* t = err.As<svc::ThrottlingException>()) { t->StatusCode(); }
//
// A service's error-code table is a constant array of `ExceptionEntry`, sorted by code; its
// constructors (`newError...`) make a fresh exception holding only the response metadata.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "private/protocol/unmarshal.h"
#include "qev/qeverr/qeverr.h"
#include "qev/shape/shape.h"

namespace protocol {

// ServiceException: what every exception record offers.
class ServiceException : public qev::qeverr::RequestFailure {
 public:
  // Code: the record's name. Message: `Message_` (or `Message`), "" when absent.
  std::string Code() const override;
  std::string Message() const override;
  // OrigErr: always none.
  errors::Error OrigErr() const override { return {}; }
  // Text: "Code: Message", followed by a line break and the record's text form when the
  // record has members besides `RespMetadata` and the message.
  std::string Text() const override;
  int StatusCode() const override { return static_cast<int>(Metadata().StatusCode); }
  std::string RequestID() const override { return Metadata().RequestID; }

  // Shape / Self: the record's descriptor and the record itself, for the decoders.
  virtual const qev::shape::Record& Shape() const = 0;
  virtual const void* Self() const = 0;
  virtual void* MutableSelf() = 0;
  virtual const ResponseMetadata& Metadata() const = 0;
};

// Exception: the base of a generated exception record X.
template <class X>
class Exception : public ServiceException {
 public:
  const qev::shape::Record& Shape() const override { return X::kShape; }
  const void* Self() const override { return static_cast<const X*>(this); }
  void* MutableSelf() override { return static_cast<X*>(this); }
  const ResponseMetadata& Metadata() const override {
    return static_cast<const X*>(this)->RespMetadata;
  }
};

// ExceptionCtor: a generated `newError...` constructor.
using ExceptionCtor = std::shared_ptr<ServiceException> (*)(ResponseMetadata meta);

// NewException: a fresh X holding `meta` and nothing else.
template <class X>
std::shared_ptr<ServiceException> NewException(ResponseMetadata meta) {
  auto x = std::make_shared<X>();
  x->RespMetadata = std::move(meta);
  return x;
}

// ExceptionEntry: one row of an error-code table.
struct ExceptionEntry {
  std::string_view code;
  ExceptionCtor make;
};

// ExceptionTable: a service's error-code table, sorted by code (checked when a decoder is
// made).
using ExceptionTable = std::span<const ExceptionEntry>;

// FindException: the constructor for `code`, or null.
ExceptionCtor FindException(ExceptionTable table, std::string_view code);

// CheckSorted: a table out of order is a fault (std::invalid_argument).
void CheckSorted(ExceptionTable table);

}  // namespace protocol

// Parameter validation errors. An input record's check collects every problem it finds into
// one `ErrInvalidParams` (code "InvalidParameter", message "N validation error(s) found."),
// each problem a parameter error that names its field by the path from the outermost record:
//
//   qev::request::ErrInvalidParams params("AssumeRoleInput");
//   params.Add(qev::request::NewErrParamRequired("RoleSessionName"));
//   params.Add(qev::request::NewErrParamMinLen("ExternalId", 2));
//   return params.Len() ? params.AsError() : errors::Error();
//   // InvalidParameter: 2 validation error(s) found.
//   // - missing required field, AssumeRoleInput.RoleSessionName.
//   // - minimum field size of 2, AssumeRoleInput.ExternalId.
//
// Callers test for the collection with err.As<qev::request::ErrInvalidParams>() and for one
// kind of problem with As on the elements of `Errs()`.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/qeverr/qeverr.h"

namespace qev::request {

// ErrInvalidParam: one parameter error. Its context is the name of the record it is
// reported against, its nested context the path from that record down to the record that
// holds the field ("Tags[2]", "Outer.Items[1]"), its field the member's name.
class ErrInvalidParam : public qeverr::Error {
 public:
  // Code: the kind's code ("ParamRequiredError", ...).
  std::string Code() const override { return code_; }
  // Field: context, ".", nested context, ".", field (empty parts and their dots left out).
  std::string Field() const;
  // Message: "<msg>, <Field()>."
  std::string Message() const override;
  // Text: "<Code()>: <Message()>" (the Error text of the kind).
  std::string Text() const override;
  // OrigErr: always none.
  errors::Error OrigErr() const override { return {}; }
  // SetContext replaces the context.
  void SetContext(std::string ctx) { context_ = std::move(ctx); }
  // AddNestedContext puts `ctx` in front of the nested context.
  void AddNestedContext(std::string_view ctx);
  // Clone: a copy of this error of the same kind.
  virtual std::shared_ptr<ErrInvalidParam> Clone() const = 0;

 protected:
  ErrInvalidParam(std::string code, std::string field, std::string msg)
      : code_(std::move(code)), field_(std::move(field)), msg_(std::move(msg)) {}

 private:
  std::string context_;
  std::string nested_context_;
  std::string code_;
  std::string field_;
  std::string msg_;
};

// ErrParamRequired: "ParamRequiredError" / "missing required field".
class ErrParamRequired : public ErrInvalidParam {
 public:
  explicit ErrParamRequired(std::string field)
      : ErrInvalidParam("ParamRequiredError", std::move(field), "missing required field") {}
  std::shared_ptr<ErrInvalidParam> Clone() const override {
    return std::make_shared<ErrParamRequired>(*this);
  }
};

// ErrParamMinValue: "ParamMinValueError" / "minimum field value of %v".
class ErrParamMinValue : public ErrInvalidParam {
 public:
  ErrParamMinValue(std::string field, double min);
  double MinValue() const { return min_; }
  std::shared_ptr<ErrInvalidParam> Clone() const override {
    return std::make_shared<ErrParamMinValue>(*this);
  }

 private:
  double min_;
};

// ErrParamMinLen: "ParamMinLenError" / "minimum field size of %v".
class ErrParamMinLen : public ErrInvalidParam {
 public:
  ErrParamMinLen(std::string field, int64_t min);
  int64_t MinLen() const { return min_; }
  std::shared_ptr<ErrInvalidParam> Clone() const override {
    return std::make_shared<ErrParamMinLen>(*this);
  }

 private:
  int64_t min_;
};

// ErrParamMaxLen: "ParamMaxLenError" / "maximum size of %v, %v" (maximum, offending value).
class ErrParamMaxLen : public ErrInvalidParam {
 public:
  ErrParamMaxLen(std::string field, int64_t max, std::string_view value);
  int64_t MaxLen() const { return max_; }
  std::shared_ptr<ErrInvalidParam> Clone() const override {
    return std::make_shared<ErrParamMaxLen>(*this);
  }

 private:
  int64_t max_;
};

// ErrParamFormat: "ParamFormatInvalidError" / "format %v, %v" (format, offending value).
class ErrParamFormat : public ErrInvalidParam {
 public:
  ErrParamFormat(std::string field, std::string format, std::string_view value);
  const std::string& Format() const { return format_; }
  std::shared_ptr<ErrInvalidParam> Clone() const override {
    return std::make_shared<ErrParamFormat>(*this);
  }

 private:
  std::string format_;
};

// The constructors; both contexts start empty.
ErrParamRequired NewErrParamRequired(std::string field);
ErrParamMinValue NewErrParamMinValue(std::string field, double min);
ErrParamMinLen NewErrParamMinLen(std::string field, int64_t min);
ErrParamMaxLen NewErrParamMaxLen(std::string field, int64_t max, std::string_view value);
ErrParamFormat NewErrParamFormat(std::string field, std::string format, std::string_view value);

// ErrInvalidParams: the collection of the problems of one record. A check builds it locally
// and returns it inside an error (AsError).
class ErrInvalidParams : public qeverr::BatchedErrors {
 public:
  ErrInvalidParams() = default;
  explicit ErrInvalidParams(std::string context) : Context(std::move(context)) {}
  ErrInvalidParams(const ErrInvalidParams& o);
  ErrInvalidParams& operator=(const ErrInvalidParams& o);
  ErrInvalidParams(ErrInvalidParams&&) = default;
  ErrInvalidParams& operator=(ErrInvalidParams&&) = default;

  // Context: the name of the checked record (the endpoint-host check: the operation name).
  std::string Context;

  // Add: sets the error's context to Context and appends (a copy of) it.
  void Add(const ErrInvalidParam& e);
  // AddNested appends every error of `nested`, in its order, with this Context and with
  // `nested_ctx` put in front of its nested context.
  void AddNested(std::string_view nested_ctx, const ErrInvalidParams& nested);
  // Len: the number of collected errors.
  size_t Len() const { return errs_.size(); }
  // Errs: the collected errors in the order they were added.
  const std::vector<std::shared_ptr<ErrInvalidParam>>& Errs() const { return errs_; }

  // Code: "InvalidParameter". Message: "%d validation error(s) found.".
  std::string Code() const override { return "InvalidParameter"; }
  std::string Message() const override;
  // Text: "Code: Message\n" then "- <error's Message>\n" per error.
  std::string Text() const override;
  // OrigErr: a batch error "InvalidParameter" with Message() and OrigErrs().
  errors::Error OrigErr() const override;
  // OrigErrs: each collected error as an error value, in order.
  std::vector<errors::Error> OrigErrs() const override;

  // AsError: the collection as an error value (a snapshot of it).
  errors::Error AsError() const;

 private:
  std::vector<std::shared_ptr<ErrInvalidParam>> errs_;
};

// Validator: a record that offers its own check.
template <class T>
concept Validator = requires(const T& t) {
  { t.Validate() } -> std::convertible_to<errors::Error>;
};

}  // namespace qev::request

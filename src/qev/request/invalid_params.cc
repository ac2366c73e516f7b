/*
 * Collects parameter validation errors and renders them as text. Each error keeps its field name
 * apart from the contexts around it, and the full path is put together only when asked for, so
 * contexts can still be added after construction. A set stores clones of what it is given, stamps
 * them with its Context, and can take over the errors of a nested set under a prefix. OrigErr and
 * AsError turn the set into general error values.
 */
#include "qev/request/invalid_params.h"

#include <fmt/format.h>

#include "qev/qevutil/prettify.h"

namespace qev::request {

// Joins the parts that are present with dots: context "Input", nested context "Outer.Inner" and
// field "Name" give "Input.Outer.Inner.Name"; with both contexts empty the result is just "Name".
std::string ErrInvalidParam::Field() const {
  std::string out = context_;
  if (!out.empty()) out += ".";
  if (!nested_context_.empty()) out += nested_context_ + ".";
  out += field_;
  return out;
}

std::string ErrInvalidParam::Message() const { return fmt::format("{}, {}.", msg_, Field()); }

std::string ErrInvalidParam::Text() const { return fmt::format("{}: {}", code_, Message()); }

// Works from the inside out, each call putting its context in front: "Inner" and then "Outer"
// gives "Outer.Inner".
void ErrInvalidParam::AddNestedContext(std::string_view ctx) {
  if (nested_context_.empty()) {
    nested_context_ = std::string(ctx);
  } else {
    nested_context_ = fmt::format("{}.{}", ctx, nested_context_);
  }
}

ErrParamMinValue::ErrParamMinValue(std::string field, double min)
    : ErrInvalidParam("ParamMinValueError", std::move(field),
                      "minimum field value of " + qevutil::FormatFloat(min)),
      min_(min) {}

ErrParamMinLen::ErrParamMinLen(std::string field, int64_t min)
    : ErrInvalidParam("ParamMinLenError", std::move(field),
                      fmt::format("minimum field size of {}", min)),
      min_(min) {}

ErrParamMaxLen::ErrParamMaxLen(std::string field, int64_t max, std::string_view value)
    : ErrInvalidParam("ParamMaxLenError", std::move(field),
                      fmt::format("maximum size of {}, {}", max, value)),
      max_(max) {}

// The message can still read format because the base is initialised before format_ moves the
// string away.
ErrParamFormat::ErrParamFormat(std::string field, std::string format, std::string_view value)
    : ErrInvalidParam("ParamFormatInvalidError", std::move(field),
                      fmt::format("format {}, {}", format, value)),
      format_(std::move(format)) {}

ErrParamRequired NewErrParamRequired(std::string field) {
  return ErrParamRequired(std::move(field));
}
ErrParamMinValue NewErrParamMinValue(std::string field, double min) {
  return ErrParamMinValue(std::move(field), min);
}
ErrParamMinLen NewErrParamMinLen(std::string field, int64_t min) {
  return ErrParamMinLen(std::move(field), min);
}
ErrParamMaxLen NewErrParamMaxLen(std::string field, int64_t max, std::string_view value) {
  return ErrParamMaxLen(std::move(field), max, value);
}
ErrParamFormat NewErrParamFormat(std::string field, std::string format, std::string_view value) {
  return ErrParamFormat(std::move(field), std::move(format), value);
}

// Entries are held by pointer, so they are cloned; copying the pointers would let two sets share
// one entry.
ErrInvalidParams::ErrInvalidParams(const ErrInvalidParams& o) : Context(o.Context) {
  for (const auto& e : o.errs_) errs_.push_back(e->Clone());
}

ErrInvalidParams& ErrInvalidParams::operator=(const ErrInvalidParams& o) {
  if (this != &o) {
    // Cloning into a local first leaves this set untouched if a clone throws. The assignment after
    // it has to be the move form, as this operator would otherwise call itself without end.
    ErrInvalidParams copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void ErrInvalidParams::Add(const ErrInvalidParam& e) {
  auto copy = e.Clone();
  // Context is read at this moment, and entries added earlier are not revisited, so it should be
  // set before errors are added.
  copy->SetContext(Context);
  errs_.push_back(std::move(copy));
}

void ErrInvalidParams::AddNested(std::string_view nested_ctx, const ErrInvalidParams& nested) {
  for (const auto& e : nested.errs_) {
    auto copy = e->Clone();
    copy->SetContext(Context);
    // Goes in front of any nested context the entry already has, so the path grows by one level
    // for each set it is passed up through. The nested set keeps its own entries unchanged.
    copy->AddNestedContext(nested_ctx);
    errs_.push_back(std::move(copy));
  }
}

std::string ErrInvalidParams::Message() const {
  return fmt::format("{} validation error(s) found.", Len());
}

std::string ErrInvalidParams::Text() const {
  std::string out = fmt::format("{}: {}\n", Code(), Message());
  // Uses Message and not Text, so the lines carry no code of their own, for example "- minimum
  // field size of 1, Input.Name."
  for (const auto& e : errs_) out += fmt::format("- {}\n", e->Message());
  return out;
}

errors::Error ErrInvalidParams::OrigErr() const {
  return qeverr::NewBatchError("InvalidParameter", Message(), OrigErrs());
}

std::vector<errors::Error> ErrInvalidParams::OrigErrs() const {
  std::vector<errors::Error> out;
  out.reserve(errs_.size());
  // Shares the entry instead of cloning it, so the returned error keeps it alive even after the
  // set is gone.
  for (const auto& e : errs_) out.emplace_back(std::shared_ptr<const errors::ErrorValue>(e));
  return out;
}

errors::Error ErrInvalidParams::AsError() const {
  return errors::Error::Make<ErrInvalidParams>(*this);
}

}  // namespace qev::request

// Record: a small type-erased handle to a request's input or output record. It either refers
// to a record the caller keeps alive (Ref) or shares ownership of one (Own), remembers the
// record's type and, for generated records, their descriptor table (`T::kShape`), and offers
// the record's own `Validate` when the record type has one.
//
//   GetThingInput in;
//   auto out = std::make_shared<GetThingOutput>();
//   auto req = qev::request::New(cfg, info, handlers, retryer, op,
//                                qev::request::Record::Ref(&in), qev::request::Record::Own(out));
//   if (auto* o = req->Data.As<GetThingOutput>()) { ... }
#pragma once

#include <concepts>
#include <memory>
#include <typeinfo>

#include "errors/error.h"

namespace qev::shape {
struct Record;  // the record's descriptor table (qev/shape/shape.h)
}  // namespace qev::shape

namespace qev::request {

class Record {
 public:
  // An empty handle: no record (ParamsFilled / DataFilled give false).
  Record() = default;

  // Ref: refers to `rec`, which the caller keeps alive for as long as the request; a null
  // pointer gives an empty handle.
  template <class T>
  static Record Ref(T* rec) {
    Record r;
    if (rec == nullptr) return r;
    r.ptr_ = std::shared_ptr<void>(std::shared_ptr<void>(), static_cast<void*>(rec));
    r.Bind<T>();
    return r;
  }
  // Own: shares ownership of `rec`; a null pointer gives an empty handle.
  template <class T>
  static Record Own(std::shared_ptr<T> rec) {
    Record r;
    if (!rec) return r;
    r.ptr_ = std::static_pointer_cast<void>(std::move(rec));
    r.Bind<T>();
    return r;
  }

  // Hooks: what a type-erased handle does for Clone, Fresh and Validate (a null entry: the
  // record cannot be cloned, made fresh or checked).
  struct Hooks {
    Record (*clone)(const Record& self) = nullptr;
    Record (*fresh)(const Record& self) = nullptr;
    errors::Error (*validate)(const Record& self) = nullptr;
  };
  // Erased: shares ownership of `rec`, a record of type `type` with the descriptor `shape`
  // (may be null), whose Clone, Fresh and Validate are `hooks`: the form for code that knows
  // records only by their descriptors. A null pointer gives an empty handle.
  static Record Erased(std::shared_ptr<void> rec, const std::type_info& type,
                       const ::qev::shape::Record* shape, const Hooks& hooks) {
    Record r;
    if (!rec) return r;
    r.ptr_ = std::move(rec);
    r.type_ = &type;
    r.shape_ = shape;
    r.clone_ = hooks.clone;
    r.fresh_ = hooks.fresh;
    r.validate_ = hooks.validate;
    return r;
  }

  // Filled: the handle holds a record.
  bool Filled() const { return ptr_ != nullptr; }
  // Get: the record, or null.
  void* Get() const { return ptr_.get(); }
  // Type: the record's type (typeid(void) for an empty handle).
  const std::type_info& Type() const { return type_ ? *type_ : typeid(void); }
  // As: the record as a T when it is exactly a T, else null.
  template <class T>
  T* As() const {
    return (type_ && *type_ == typeid(T)) ? static_cast<T*>(ptr_.get()) : nullptr;
  }
  // HasValidate: the record type offers `errors::Error Validate() const`.
  bool HasValidate() const { return validate_ != nullptr; }
  // Validate: the record's own check; no error when it has none or the handle is empty.
  errors::Error Validate() const {
    if (!validate_ || !ptr_) return {};
    return validate_(*this);
  }
  // Shape: the record type's descriptor table (qev/shape), or null for a type without one.
  const ::qev::shape::Record* Shape() const { return shape_; }
  // Clone: a handle that owns a deep copy of the record (empty for an empty handle).
  Record Clone() const { return clone_ && ptr_ ? clone_(*this) : Record(); }
  // Fresh: a handle that owns a new, empty record of the same type (empty for an empty
  // handle).
  Record Fresh() const { return fresh_ ? fresh_(*this) : Record(); }

 private:
  template <class T>
  void Bind() {
    type_ = &typeid(T);
    if constexpr (requires { T::kShape; }) shape_ = &T::kShape;
    if constexpr (std::copy_constructible<T>) {
      clone_ = [](const Record& self) {
        return Own(std::make_shared<T>(*static_cast<const T*>(self.Get())));
      };
    }
    if constexpr (std::default_initializable<T>) {
      fresh_ = [](const Record&) { return Own(std::make_shared<T>()); };
    }
    if constexpr (requires(const T& t) {
                    { t.Validate() } -> std::convertible_to<errors::Error>;
                  }) {
      validate_ = [](const Record& self) -> errors::Error {
        return static_cast<const T*>(self.Get())->Validate();
      };
    }
  }

  std::shared_ptr<void> ptr_;
  const std::type_info* type_ = nullptr;
  errors::Error (*validate_)(const Record&) = nullptr;
  const ::qev::shape::Record* shape_ = nullptr;
  Record (*clone_)(const Record&) = nullptr;
  Record (*fresh_)(const Record&) = nullptr;
};

}  // namespace qev::request

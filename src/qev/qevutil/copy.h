// Copy and CopyOf: deep copies of records and values by their descriptor tables. A copy
// shares only readers (and other shared slots); records, lists, maps and texts are fresh.
// `Copy` into a destination that already holds values is an overlay: members present in the
// source replace the destination's (nested records, lists and maps are rebuilt, not merged),
// members absent in the source leave the destination's as they were.
//
//   GetRoleInput copy;
//   qev::qevutil::Copy(&copy, input);      // copy now holds input's members
//   auto fresh = qev::qevutil::CopyOf(input);
//
// Records are C++ values, so a plain copy construction is a deep copy too; Copy adds the
// overlay and the copy between record types that have members of the same names.
#pragma once

#include "qev/shape/shape.h"

namespace qev::qevutil {

// Copy copies `src` into `dst`. A null destination is a fault: throws
// std::invalid_argument("Copy dst cannot be nil").
void Copy(shape::Ref dst, shape::Value src);

// Copy: the typed form; `dst` must not be null.
template <class D, class S>
void Copy(D* dst, const S& src) {
  Copy(dst == nullptr ? shape::Ref{} : shape::Ref::Of(*dst), shape::Value::Of(src));
}

// CopyOf: a fresh value of the source's type with the source copied into it (nothing for
// nothing; a fresh unset reference for an absent reference).
shape::Any CopyOf(shape::Value src);

// CopyOf: the typed form.
template <class T>
T CopyOf(const T& src) {
  T out{};
  Copy(&out, src);
  return out;
}

}  // namespace qev::qevutil

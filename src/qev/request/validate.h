// ValidateShape: the `Validate` of every record, written once over the record's descriptor
// table. It checks required members, minimum lengths (texts in bytes, lists and
// maps by entries) and minimum values of present members, then the nested records that have
// a check (single records, list elements by index, map entries by key), and returns one
// ErrInvalidParams collecting every problem, or no error. It never checks maximum lengths,
// patterns or enumerations. A generated record calls it with its own table; ValidateRecord is
// the typed form for hand-written records:
//
//   ::errors::Error Validate() const { return ::qev::request::ValidateShape(kShape, this); }
#pragma once

#include "errors/error.h"
#include "qev/request/invalid_params.h"
#include "qev/shape/shape.h"

namespace qev::request {

// ValidateShape: the check of the record at `record`, described by `shape`.
errors::Error ValidateShape(const shape::Record& shape, const void* record);

// CheckShape: the same, collecting into `out` (whose Context the caller sets).
void CheckShape(const shape::Record& shape, const void* record, ErrInvalidParams& out);

// ValidateRecord: the typed form, `ValidateShape(R::kShape, &record)`.
template <class R>
errors::Error ValidateRecord(const R& record) {
  return ValidateShape(R::kShape, &record);
}

}  // namespace qev::request

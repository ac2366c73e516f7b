// DeepEqual: compares two values after following one reference on each side, so that an
// expected text matches a member that holds the same text:
//
//   qev::qevutil::DeepEqual(qev::shape::Any("ACTIVE").view(),
//                           qev::shape::Value::Of(out.Status));   // true when Status is "ACTIVE"
//
// Records compare member by member, lists element by element, maps by keys and entries, times
// and plain values by their stored content; an absent list or map differs from an empty one.
// Two nothings are equal exactly when the two values were of the same type (two absent
// texts are equal, an absent text and an absent integer are not).
#pragma once

#include "qev/shape/shape.h"

namespace qev::qevutil {

// DeepEqual: whether `a` and `b` are deeply equal (see above).
bool DeepEqual(shape::Value a, shape::Value b);

}  // namespace qev::qevutil

// stable
//
// Path values: reading the values at a path expression in a record (paging tokens, waiter
// acceptors) and writing a value at a dotted member path (the input tokens of the next page).
//
//   auto vals = qev::qevutil::ValuesAtPath(output, "NextMarker || Contents[-1].Key");
//   qev::qevutil::SetValueAtPath(&input, "nextToken", qev::shape::Any("abc").view());
//
// `ValuesAtPath` evaluates the expression forms that the paginators and waiters of the
// service clients use (a subset of JMESPath; anything else is an error):
//   identifier                NextToken, nextToken (a lower-case first letter names the
//                             member whose name begins with that letter in upper case)
//   sub-expression            Configuration.State
//   index, negative from end  Contents[-1].Key, Items[0]
//   flatten projection        Certificate.DomainValidationOptions[].ValidationStatus
//   or-expression             NextMarker || Contents[-1].Key
// Member values come back as stored (an optional member as the reference); the result lists
// point into the walked value and live as long as it does.
//
// `SetValueAtPath` walks "."-separated member names (matched without regard to case), with
// "[i]", "[]" and "*" components and "||" alternatives, creating absent references on the way.
#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "errors/error.h"
#include "qev/shape/shape.h"

namespace qev::qevutil {

// ValuesAtPath: the values at `expr` in `v`. A result that is nothing or an absent reference
// gives no values; a list gives its elements; an empty or absent map gives no values; any
// other result is one value. A malformed or unsupported expression is an error.
errors::Result<std::vector<shape::Value>> ValuesAtPath(shape::Value v, std::string_view expr);

template <class T>
  requires(!std::is_same_v<T, shape::Value>)
errors::Result<std::vector<shape::Value>> ValuesAtPath(const T& v, std::string_view expr) {
  return ValuesAtPath(shape::Value::Of(v), expr);
}

// SetValueAtPath sets every member that `path` reaches in `record` to `value`: nothing
// assigns the member's zero value (and clears a last optional member), a reference assigns
// what it refers to. A path that reaches no member sets nothing. A value of another type
// than the member's is a fault: throws std::invalid_argument.
void SetValueAtPath(shape::Ref record, std::string_view path, shape::Value value);

template <class R>
void SetValueAtPath(R* record, std::string_view path, shape::Value value) {
  SetValueAtPath(record == nullptr ? shape::Ref{} : shape::Ref::Of(*record), path, value);
}

}  // namespace qev::qevutil

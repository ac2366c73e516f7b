// Path values: reading the values at a path expression in a record (paging tokens, waiter
// acceptors) and writing a value at a dotted member path (the input tokens of the next page).
//
//   auto vals = qev::qevutil::ValuesAtPath(output, "NextMarker || Contents[-1].Key");
//   qev::qevutil::SetValueAtPath(&input, "nextToken", qev::shape::Any("abc").view());
//
// `ValuesAtPath` evaluates exactly this grammar (a subset of JMESPath); blanks are spaces and
// tabs:
//
//   expression = chain *( "||" chain )
//   chain      = step *( "." step )
//   step       = *blank name *( "[" [ index ] "]" ) *blank   ; no blank before or inside "[...]"
//   name       = ( ALPHA / "_" ) *( ALPHA / DIGIT / "_" )
//   index      = [ "-" ] 1*18DIGIT
//
//   name        the member of that name of the record at hand; when there is none and the name
//               begins with a lower-case letter, the member whose name begins with that letter
//               in upper case ("nextToken" reads NextToken); null when the value is no record
//               or has no such member
//   "[" i "]"   element i of a list, counted from the end when negative; null out of range
//   "[]"        flatten projection: the list's elements (elements that are lists are merged one
//               level), the rest of the chain applied to each; null results drop out
//   a || b      the first alternative whose result is true in the JMESPath sense (a non-empty
//               text, list, map or projection, true, any number or record), else the last one's
//
//   e.g.  NextToken   Configuration.State   Contents[-1].Key   Items[].State
//         NextMarker || Contents[-1].Key
//
// Anything else is an error that quotes the expression, the position and, where it is one, the
// unsupported form: filters "[?...]", wildcards "*", slices "[a:b]", multi-selects "[a, b]" and
// "{k: v}", functions "f(...)", pipes "|", "&&", "!", comparisons, literals "`...`" and "'...'",
// quoted names, "@", "&" and parentheses. `CheckPath` gives that error without a value.
//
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

// CheckPath: the error ValuesAtPath gives for `expr` whatever the value; none when `expr` is in
// the grammar.
errors::Error CheckPath(std::string_view expr);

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

// Prettify: the multi-line text form of any record or value of the cloud SDK, as the records'
// `String` and `KrtString` give it and the cloud helpers log it. Members print in declaration
// order, each on its own line two blanks deeper than its record; absent members and members
// whose name begins with a lower-case letter (not on the wire, such as a response's event
// stream) are left out, sensitive ones show as "<sensitive>", byte strings as "<binary> len N", texts quoted,
// times in their text form and readers as "buffer(0x...)" ("<nil>" when unset).
//
//   qev::qevutil::Prettify(input);   // "{\n  RoleName: \"admin\"\n}"
//
// The printer walks the record's descriptor table (qev/shape/shape.h); it never fails: what it
// cannot print shows as "<invalid value>".
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "qev/shape/shape.h"

namespace qev::qevutil {

// Prettify: the text form of `v` (nothing prints as "<invalid value>").
std::string Prettify(shape::Value v);

// Prettify: the text form of a record, a member value or any other described value.
template <class T>
  requires(!std::is_same_v<T, shape::Value>)
std::string Prettify(const T& v) {
  return Prettify(shape::Value::Of(v));
}

// QuoteText: `s` in the quoted-text form of internal/quote, as the printer writes a text.
std::string QuoteText(std::string_view s);

// FormatFloat: the shortest decimal text that reads back as `v`, in exponent form when the
// decimal exponent is below -4 or 6 or more: 900, 0.5, 1e+06, 1.5e-05, "+Inf", "NaN".
std::string FormatFloat(double v);

}  // namespace qev::qevutil

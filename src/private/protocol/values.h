// Small helpers the codecs share while they walk records by their descriptor tables.
//
//   for (const qev::shape::Member& m : shape.members) {
//     if (!protocol::IsWireMember(m)) continue;
//     qev::shape::Value v = protocol::Content(protocol::SlotOf(m, record));
//   }
#pragma once

#include <optional>
#include <string>

#include "qev/shape/shape.h"

namespace protocol {

// IsWireMember: the public members travel, those whose names begin with an upper-case letter.
inline bool IsWireMember(const qev::shape::Member& m) { return m.Public(); }

// SlotOf: the member's slot inside `record`.
inline qev::shape::Value SlotOf(const qev::shape::Member& m, const void* record) {
  return qev::shape::Value{m.type, m.Slot(record)};
}
inline qev::shape::Ref RefOf(const qev::shape::Member& m, void* record) {
  return qev::shape::Ref{m.type, m.Slot(record)};
}

// Content: the value a slot holds: an optional followed to its value; nothing when it is
// unset (also an unset reader). A slot of any other kind is its own content.
inline qev::shape::Value Content(qev::shape::Value slot);
// SlotContent: Content of an optional, reader or opaque slot.
qev::shape::Value SlotContent(qev::shape::Value slot);

// TypeName: the name of a value type as failures print it ("string", "int64", "list<string>",
// "map<string, Tag>", a record's name).
std::string TypeName(const qev::shape::Type& t);

// ValueText: a value as failures print it (its text form).
std::string ValueText(qev::shape::Value v);

// ScalarText: a scalar's text in a form or document body (Query and XML): texts as they are,
// "true"/"false", decimal integers, floats in their 32- or 64-bit shortest form, times in
// `format` (kDefault: ISO 8601), bytes in base64; nothing for any other kind of value.
std::optional<std::string> ScalarText(qev::shape::Value v, bool float32,
                                      qev::shape::TimestampFormat format);

// ValueType: the type a member holds once its optional slot is looked through.
inline const qev::shape::Type& ValueType(const qev::shape::Type& t) {
  return t.kind == qev::shape::Kind::kOptional && t.elem != nullptr ? *t.elem : t;
}

// ---------------------------------------------------------------------------------------------

inline qev::shape::Value Content(qev::shape::Value slot) {
  if (slot.IsNothing()) return slot;
  const qev::shape::Kind k = slot.type->kind;
  if (k != qev::shape::Kind::kOptional && k != qev::shape::Kind::kReader &&
      k != qev::shape::Kind::kOpaque) {
    return slot;
  }
  return SlotContent(slot);
}

}  // namespace protocol

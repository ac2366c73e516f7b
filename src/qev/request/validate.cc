#include "qev/request/validate.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace qev::request {
namespace {

using shape::Kind;
using shape::Value;

// CheckMember: the member's own rules (required, then the minimum of a present value).
void CheckMember(const shape::Member& m, Value slot, ErrInvalidParams& out) {
  Value v = slot;
  if (v.IsReference()) {
    v = v.Deref();
  } else if (v.type->kind == Kind::kReader || v.type->kind == Kind::kOpaque) {
    if (v.type->ops->target(v.ptr) == nullptr) v = Value{};
  }
  if (v.IsNothing()) {
    if (m.Has(shape::kRequired)) out.Add(NewErrParamRequired(m.name));
    return;
  }
  if (!m.Has(shape::kHasMin)) return;
  switch (v.type->kind) {
    case Kind::kString:
      if (static_cast<double>(static_cast<const std::string*>(v.ptr)->size()) < m.min) {
        out.Add(NewErrParamMinLen(m.name, static_cast<int64_t>(m.min)));
      }
      return;
    case Kind::kList:
    case Kind::kMap:
    case Kind::kBytes:
      if (static_cast<double>(v.type->ops->size(v.ptr)) < m.min) {
        out.Add(NewErrParamMinLen(m.name, static_cast<int64_t>(m.min)));
      }
      return;
    case Kind::kInteger:
      if (static_cast<double>(*static_cast<const int64_t*>(v.ptr)) < m.min) {
        out.Add(NewErrParamMinValue(m.name, m.min));
      }
      return;
    case Kind::kFloat:
      if (*static_cast<const double*>(v.ptr) < m.min) out.Add(NewErrParamMinValue(m.name, m.min));
      return;
    default:
      return;
  }
}

// Checked: the record type of values of `t` when it has a check, else null.
const shape::Record* Checked(const shape::Type* t) {
  return t->kind == Kind::kRecord && t->record->Validated() ? t->record : nullptr;
}

// Place: where a nested record sits in its member: the member itself, an element of a list
// or an entry of a map. Its text is made only for a record that has errors.
struct Place {
  std::string_view member;
  size_t index = 0;
  const std::string* key = nullptr;
  bool element = false;

  std::string Text() const {
    if (key != nullptr) return fmt::format("{}[{}]", member, *key);
    if (element) return fmt::format("{}[{}]", member, index);
    return std::string(member);
  }
};

void CheckNested(const shape::Record& rec, const void* nested, const Place& place,
                 ErrInvalidParams& out) {
  // The nested errors take this list's context when they are added to it.
  ErrInvalidParams inner;
  CheckShape(rec, nested, inner);
  if (inner.Len() > 0) out.AddNested(place.Text(), inner);
}

// HoldsChecked: whether values of type `t` (an optional looked through) can hold a record that
// has a check: such a record itself, or a list or map of them.
bool HoldsChecked(const shape::Type* t) {
  if (t->kind == Kind::kOptional) t = t->elem;
  if (t->kind == Kind::kList || t->kind == Kind::kMap) t = t->elem;
  return Checked(t) != nullptr;
}

// NestedChecks: the checks of the nested records of one member.
void NestedChecks(const shape::Member& m, Value slot, ErrInvalidParams& out) {
  if (!HoldsChecked(slot.type)) return;
  const Value v = slot.Deref();
  if (v.IsNothing()) return;
  const shape::Type* t = v.type;
  if (const shape::Record* rec = Checked(t)) {
    CheckNested(*rec, v.ptr, Place{.member = m.name}, out);
    return;
  }
  if (t->kind == Kind::kList) {
    if (const shape::Record* rec = Checked(t->elem)) {
      const size_t n = t->ops->size(v.ptr);
      for (size_t i = 0; i < n; ++i) {
        CheckNested(*rec, t->ops->at(const_cast<void*>(v.ptr), i),
                    Place{.member = m.name, .index = i, .element = true}, out);
      }
    }
    return;
  }
  if (t->kind == Kind::kMap) {
    if (const shape::Record* rec = Checked(t->elem)) {
      std::vector<std::pair<const std::string*, void*>> entries;
      t->ops->entries(const_cast<void*>(v.ptr), entries);
      for (const auto& [key, val] : entries) {
        CheckNested(*rec, val, Place{.member = m.name, .key = key}, out);
      }
    }
  }
}

}  // namespace

void CheckShape(const shape::Record& shape, const void* record, ErrInvalidParams& out) {
  for (const shape::Member& m : shape.members) {
    CheckMember(m, Value{m.type, m.Slot(record)}, out);
  }
  for (const shape::Member& m : shape.members) {
    NestedChecks(m, Value{m.type, m.Slot(record)}, out);
  }
}

errors::Error ValidateShape(const shape::Record& shape, const void* record) {
  // Most records pass: the check runs without the record's name first, and again with it
  // for a record that has problems.
  ErrInvalidParams found;
  CheckShape(shape, record, found);
  if (found.Len() == 0) return {};
  ErrInvalidParams params(shape.name);
  CheckShape(shape, record, params);
  return params.AsError();
}

}  // namespace qev::request

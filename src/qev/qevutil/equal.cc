/*
 * Compares two values of any described type by walking both along their type descriptors.
 * DeepEqual follows one reference on each side, settles absent values and differing types, and
 * hands over to Equal, which recurses through optionals, lists, maps and records. Equal takes the
 * descriptor from its first argument alone, so both arguments must have the same type.
 */
#include "qev/qevutil/equal.h"

#include <string>

namespace qev::qevutil {
namespace {

using shape::Kind;
using shape::Value;

// The casts are unchecked: T must be the very type that the descriptor's kind stores.
template <class T>
bool Same(Value a, Value b) {
  return *static_cast<const T*>(a.ptr) == *static_cast<const T*>(b.ptr);
}

// Equal: two present values of the same type, compared deeply.
bool Equal(Value a, Value b) {
  const shape::Type& t = *a.type;
  switch (t.kind) {
    case Kind::kString:
      return Same<std::string>(a, b);
    case Kind::kInteger:
      return Same<int64_t>(a, b);
    case Kind::kFloat:
      // Plain floating-point equality: NaN differs from itself, and 0.0 equals -0.0.
      return Same<double>(a, b);
    case Kind::kBool:
      return Same<bool>(a, b);
    case Kind::kTime:
      return Same<shape::Time>(a, b);
    case Kind::kBytes:
      return Same<shape::Bytes>(a, b);
    case Kind::kJson:
      return Same<shape::JsonValue>(a, b);
    case Kind::kReader:
    case Kind::kOpaque:
      // Identity, not content: two readers over the same text differ.
      return t.ops->target(a.ptr) == t.ops->target(b.ptr);
    case Kind::kOptional: {
      const bool ha = t.ops->has(a.ptr);
      const bool hb = t.ops->has(b.ptr);
      if (ha != hb) return false;
      // Dereferences only when both sides hold a value; two absent ones are equal.
      return !ha || Equal(a.Deref(), b.Deref());
    }
    case Kind::kList: {
      const size_t n = t.ops->size(a.ptr);
      // Equal sizes keep the index below valid for both lists.
      if (n != t.ops->size(b.ptr)) return false;
      for (size_t i = 0; i < n; ++i) {
        if (!Equal(Value{t.elem, t.ops->at(const_cast<void*>(a.ptr), i)},
                   Value{t.elem, t.ops->at(const_cast<void*>(b.ptr), i)})) {
          return false;
        }
      }
      return true;
    }
    case Kind::kMap: {
      std::vector<std::pair<const std::string*, void*>> ea;
      std::vector<std::pair<const std::string*, void*>> eb;
      t.ops->entries(const_cast<void*>(a.ptr), ea);
      t.ops->entries(const_cast<void*>(b.ptr), eb);
      if (ea.size() != eb.size()) return false;
      for (size_t i = 0; i < ea.size(); ++i) {  // both in key order
        if (*ea[i].first != *eb[i].first) return false;
        if (!Equal(Value{t.elem, ea[i].second}, Value{t.elem, eb[i].second})) return false;
      }
      return true;
    }
    case Kind::kRecord:
      // Takes in the members that are not public, which Copy leaves out.
      for (const shape::Member& m : t.record->members) {
        if (!Equal(Value{m.type, m.Slot(a.ptr)}, Value{m.type, m.Slot(b.ptr)})) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

bool DeepEqual(shape::Value a, shape::Value b) {
  const Value da = a.Deref();
  const Value db = b.Deref();
  // Compares the types as passed in, so the kind of reference still counts.
  if (da.IsNothing() && db.IsNothing()) return a.type == b.type;
  if (da.IsNothing() || db.IsNothing()) return false;
  if (da.type != db.type) return false;
  return Equal(da, db);
}

}  // namespace qev::qevutil

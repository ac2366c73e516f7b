#include "qev/qevutil/copy.h"

#include <stdexcept>


namespace qev::qevutil {
namespace {

using shape::Kind;
using shape::Ref;
using shape::Value;

bool IsEmptySlot(Value v) {
  return (v.type->kind == Kind::kReader || v.type->kind == Kind::kOpaque) &&
         v.type->ops->target(v.ptr) == nullptr;
}

void CopyInto(Ref dst, Value src);

// CopyRecord: each public member of the destination's type that the source has by name. A
// non-public member (a response's event stream) is left as the destination holds it.
void CopyRecord(const shape::Record& d_rec, void* d, const shape::Record& s_rec, const void* s) {
  const bool same = &d_rec == &s_rec;
  for (size_t i = 0; i < d_rec.members.size(); ++i) {
    const shape::Member& dm = d_rec.members[i];
    if (!dm.Public()) continue;
    const shape::Member* sm = same ? &s_rec.members[i] : s_rec.Find(dm.name);
    if (sm == nullptr) continue;
    CopyInto(Ref{dm.type, dm.Slot(d)}, Value{sm->type, sm->Slot(s)});
  }
}

void CopyInto(Ref dst, Value src) {
  if (src.IsNothing()) return;
  const shape::Type& dt = *dst.type;
  const shape::Type& st = *src.type;
  if (&dt == &st) {
    switch (st.kind) {
      case Kind::kRecord:
        CopyRecord(*dt.record, dst.ptr, *st.record, src.ptr);
        return;
      case Kind::kOptional:
        if (!st.ops->has(src.ptr)) return;  // an absent source leaves the destination
        break;
      case Kind::kReader:
      case Kind::kOpaque:
        if (IsEmptySlot(src)) return;
        break;
      default:
        break;
    }
    shape::Assign(dt, dst.ptr, src.ptr);  // a deep copy of the whole value
    return;
  }
  // Different types: records by member names, references by what they refer to.
  if (dt.kind == Kind::kRecord && st.kind == Kind::kRecord) {
    CopyRecord(*dt.record, dst.ptr, *st.record, src.ptr);
    return;
  }
  if (dt.kind == Kind::kOptional && st.kind == Kind::kOptional) {
    if (!st.ops->has(src.ptr)) return;
    const Value held = src.Deref();
    if (dt.elem->kind != held.type->kind) return;  // not assignable
    void* fresh = dt.ops->emplace(dst.ptr);
    CopyInto(Ref{dt.elem, fresh}, held);
    return;
  }
  // Anything else is not assignable and is left alone.
}

}  // namespace

void Copy(shape::Ref dst, shape::Value src) {
  if (dst.IsNothing()) throw std::invalid_argument("Copy dst cannot be nil");
  CopyInto(dst, src);
}

shape::Any CopyOf(shape::Value src) {
  if (src.IsNothing()) return shape::Any();
  shape::Any out = shape::Any::Fresh(*src.type);
  CopyInto(out.ref(), src);
  return out;
}

}  // namespace qev::qevutil

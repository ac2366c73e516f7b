#include "private/protocol/values.h"

#include "qev/qevutil/prettify.h"

namespace protocol {

qev::shape::Value SlotContent(qev::shape::Value slot) {
  if (slot.IsNothing()) return slot;
  if (slot.IsReference()) return slot.Deref();
  if (slot.type->kind == qev::shape::Kind::kReader || slot.type->kind == qev::shape::Kind::kOpaque) {
    if (slot.type->ops->target(slot.ptr) == nullptr) return {};
  }
  return slot;
}

std::string TypeName(const qev::shape::Type& t) {
  using qev::shape::Kind;
  switch (t.kind) {
    case Kind::kList:
      return "list<" + TypeName(*t.elem) + ">";
    case Kind::kMap:
      return "map<string, " + TypeName(*t.elem) + ">";
    case Kind::kOptional:
      return TypeName(*t.elem);
    case Kind::kRecord:
      return t.record->name;
    default:
      return t.name;
  }
}

std::string ValueText(qev::shape::Value v) { return qev::qevutil::Prettify(v); }

}  // namespace protocol

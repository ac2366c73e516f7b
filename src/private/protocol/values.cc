/*
 * Turns described values into the plain text that codecs and error messages need. Everything
 * branches on the kind in the type descriptor, and the typed read that follows must agree with
 * that kind. Unset slots come back as nothing, so callers can skip them without knowing how each
 * kind marks absence.
 */
#include "private/protocol/values.h"

#include "internal/numbertext/numbertext.h"
#include "private/protocol/base64.h"
#include "private/protocol/timestamp.h"
#include "qev/qevutil/prettify.h"

namespace protocol {

qev::shape::Value SlotContent(qev::shape::Value slot) {
  if (slot.IsNothing()) return slot;
  if (slot.IsReference()) return slot.Deref();
  // Readers and opaque values have no optional around them; a null target is what marks them as
  // unset.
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
      // An optional is looked through, so an optional list of strings is named "list<string>".
      return TypeName(*t.elem);
    case Kind::kRecord:
      return t.record->name;
    default:
      return t.name;
  }
}

std::string ValueText(qev::shape::Value v) { return qev::qevutil::Prettify(v); }

// The value must already be set, since its type is read at once. Strings come back unescaped,
// which leaves escaping to the caller.
std::optional<std::string> ScalarText(qev::shape::Value v, bool float32,
                                      qev::shape::TimestampFormat format) {
  namespace s = qev::shape;
  namespace nt = ::internal::numbertext;
  switch (v.type->kind) {
    case s::Kind::kString:
      return *v.As<std::string>();
    case s::Kind::kBool:
      return *v.As<bool>() ? "true" : "false";
    case s::Kind::kInteger:
      return nt::Int(*v.As<int64_t>());
    case s::Kind::kFloat:
      return nt::Float(*v.As<double>(),
                       float32 ? nt::Precision::kFloat32 : nt::Precision::kFloat64);
    case s::Kind::kTime:
      if (format == s::TimestampFormat::kDefault) format = s::TimestampFormat::kIso8601;
      return FormatTime(format, *v.As<s::Time>());
    case s::Kind::kBytes: {
      const auto& b = *v.As<s::Bytes>();
      return Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    default:
      // Nothing here means the kind has no scalar text. It differs from an empty string, which is
      // the valid text of an empty string or blob.
      return std::nullopt;
  }
}

}  // namespace protocol

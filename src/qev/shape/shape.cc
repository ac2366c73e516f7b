/*
 * Copies, moves and destroys values known only by a run-time Type, calling the functions in its
 * ops table, and renders member and record descriptions as tag text. Assign and Move look through
 * optionals and recurse into the element type, while Any owns a single value made and destroyed
 * through the same Type. Lists store bare pointers to separately made elements and do not remember
 * the element type. Callers must therefore pass the same elem for the whole life of a list, or its
 * elements would be destroyed by the wrong function.
 */
#include "qev/shape/shape.h"

#include <stdexcept>

#include <fmt/format.h>

namespace qev::shape {
namespace {

// Null stands for an absent text; building a std::string from a null pointer would be undefined.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Compares v with itself cut to a whole number: 1.0 equals 1 and prints "1", while 0.5 is cut to
// 0, differs and prints "0.5". The value must fit in int64_t for the cast to be defined.
std::string FormatMin(double v) {
  // Minimums are whole numbers in practice; print them without a fraction then.
  if (v == static_cast<double>(static_cast<int64_t>(v))) {
    return fmt::format("{}", static_cast<int64_t>(v));
  }
  return fmt::format("{}", v);
}

// ValueType: the type a member holds once its optional slot is looked through.
const Type& ValueType(const Type& t) {
  // Looks through one level only; an optional without an element type is returned as it is.
  return t.kind == Kind::kOptional && t.elem != nullptr ? *t.elem : t;
}

}  // namespace

namespace internal {

// Declared to return a pointer so that a dispatcher can write "return BadOp(op)", though it always
// throws.
void* BadOp(TypeOp op) {
  throw std::logic_error(
      fmt::format("qev::shape: operation {} does not apply to this type", static_cast<int>(op)));
}

// One entry point serves several operations, so the meaning of the arguments depends on op: n is
// an index for kAt and the new length for kResize, and b is the source list for kMove.
void* ListOps(const Type& elem, TypeOp op, void* a, const void* b, std::size_t n) {
  auto* list = static_cast<ListBase*>(a);
  switch (op) {
    case TypeOp::kSize:
      // The count travels in the pointer itself and must be cast back, never dereferenced: three
      // items give the pointer value 3, and an empty list gives null.
      return reinterpret_cast<void*>(static_cast<std::uintptr_t>(list->items_.size()));
    case TypeOp::kAt:
      return list->items_[n];
    case TypeOp::kResize:
      list->Resize(elem, n);
      return nullptr;
    case TypeOp::kMove:
      // The source arrives as const through the shared signature but is emptied by the move, so it
      // must really be a mutable list.
      list->MoveFrom(elem, *static_cast<ListBase*>(const_cast<void*>(b)));
      return nullptr;
    default:
      return BadOp(op);
  }
}

}  // namespace internal

void ListBase::Clear(const Type& elem) noexcept {
  for (void* v : items_) elem.ops->destroy(v);
  items_.clear();
}

// Builds the whole copy in a separate list first, so an exception on the way leaves this list as
// it was.
void ListBase::CopyFrom(const Type& elem, const ListBase& o) {
  if (this == &o) return;
  ListBase fresh;
  fresh.items_.reserve(o.items_.size());
  try {
    for (const void* v : o.items_) {
      // The element joins fresh before it is filled; if Assign throws, the clean-up below still
      // finds and destroys it.
      void* e = fresh.Adopt(elem, elem.ops->make());
      Assign(elem, e, v);
    }
  } catch (...) {
    fresh.Clear(elem);
    throw;
  }
  Clear(elem);
  items_.swap(fresh.items_);
}

// Takes over the element pointers without copying, so addresses of o's elements stay valid; o ends
// up empty.
void ListBase::MoveFrom(const Type& elem, ListBase& o) noexcept {
  if (this == &o) return;
  Clear(elem);
  items_.swap(o.items_);
}

// Surviving elements keep their addresses and values. Going from 5 to 3 destroys indexes 3 and 4;
// growing appends freshly made elements.
void ListBase::Resize(const Type& elem, std::size_t n) {
  if (n <= items_.size()) {
    Erase(elem, n, items_.size());
    return;
  }
  items_.reserve(n);
  while (items_.size() < n) Adopt(elem, elem.ops->make());
}

// Takes ownership of value even on failure, so the caller must not destroy it after an exception.
void* ListBase::Adopt(const Type& elem, void* value) {
  try {
    items_.push_back(value);
  } catch (...) {
    elem.ops->destroy(value);
    throw;
  }
  return value;
}

// The range is half-open, and last must not exceed the list's size. Equal bounds remove nothing.
void ListBase::Erase(const Type& elem, std::size_t first, std::size_t last) noexcept {
  for (std::size_t i = first; i < last; ++i) elem.ops->destroy(items_[i]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first),
               items_.begin() + static_cast<std::ptrdiff_t>(last));
}

// Searches by name, not wire_name. The result points into members and is null when nothing
// matches.
const Member* Record::Find(std::string_view n) const {
  for (const Member& m : members) {
    if (n == m.name) return &m;
  }
  return nullptr;
}

std::string_view TypeTag(const Type& t, std::uint32_t bits) {
  const Type& v = ValueType(t);
  switch (v.kind) {
    case Kind::kRecord:
      return "structure";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
    case Kind::kString:
      return "string";
    case Kind::kInteger:
      // One kind covers both widths, so the member's bits decide: without kIntegerType the tag is
      // "long".
      return (bits & kIntegerType) != 0 ? "integer" : "long";
    case Kind::kFloat:
      return (bits & kFloatType) != 0 ? "float" : "double";
    case Kind::kBool:
      return "boolean";
    case Kind::kTime:
      return "timestamp";
    case Kind::kBytes:
    case Kind::kReader:
      return "blob";
    case Kind::kJson:
      return "jsonvalue";
    case Kind::kOpaque:
    case Kind::kOptional:
      return "";
  }
  return "";
}

// An unknown key and an unset property both give an empty string, so callers cannot tell them
// apart.
std::string Tag(const Member& m, std::string_view key) {
  auto flag = [&](std::uint32_t f) { return std::string(m.Has(f) ? "true" : ""); };
  // This is null for members without extra data, hence the check at each use below.
  const MemberExtra* x = m.extra;
  if (key == "type") return std::string(TypeTag(*m.type, m.bits));
  if (key == "location") {
    switch (m.Location()) {
      case Location::kBody:
        return "";
      case Location::kUri:
        return "uri";
      case Location::kQueryString:
        return "querystring";
      case Location::kHeader:
        return "header";
      case Location::kHeaders:
        return "headers";
      case Location::kStatusCode:
        return "statusCode";
    }
    return "";
  }
  if (key == "locationName") return Text(m.wire_name);
  if (key == "locationNameList") return x ? Text(x->location_name_list) : "";
  if (key == "locationNameKey") return x ? Text(x->location_name_key) : "";
  if (key == "locationNameValue") return x ? Text(x->location_name_value) : "";
  if (key == "enum") return x ? Text(x->enum_name) : "";
  if (key == "xmlURI") return x ? Text(x->xml_uri) : "";
  if (key == "xmlPrefix") return x ? Text(x->xml_prefix) : "";
  if (key == "flattened") return flag(kFlattened);
  if (key == "idempotencyToken") return flag(kIdempotencyToken);
  if (key == "xmlAttribute") return flag(kXmlAttribute);
  if (key == "required") return flag(kRequired);
  if (key == "sensitive") return flag(kSensitive);
  if (key == "deprecated") return flag(kDeprecated);
  if (key == "suppressedJSONValue") return flag(kSuppressedJsonValue);
  if (key == "hostLabel") return flag(kHostLabel);
  if (key == "ignore") return flag(kIgnore);
  if (key == "json") return m.Has(kNoJson) ? "-" : "";
  if (key == "xml") return m.Has(kNoXml) ? "-" : "";
  if (key == "marshal-as") return m.Has(kMarshalAsBlob) ? "blob" : "";
  // A minimum marked kMinUntagged is kept in m.min but not reported here.
  if (key == "min") return m.Has(kHasMin) && !m.Has(kMinUntagged) ? FormatMin(m.min) : "";
  if (key == "timestampFormat") {
    switch (m.TimestampFormat()) {
      case TimestampFormat::kDefault:
        return "";
      case TimestampFormat::kIso8601:
        return "iso8601";
      case TimestampFormat::kRfc822:
        return "rfc822";
      case TimestampFormat::kUnixTimestamp:
        return "unixTimestamp";
    }
  }
  return "";
}

std::string RecordTag(const Record& r, std::string_view key) {
  if (key == "type") return "structure";
  if (key == "payload") return Text(r.payload);
  if (key == "nopayload") return r.NoPayload() ? "true" : "";
  if (key == "deprecated") return r.Deprecated() ? "true" : "";
  if (key == "locationName") return Text(r.location_name);
  if (key == "xmlURI") return Text(r.xml_uri);
  if (key == "xmlPrefix") return Text(r.xml_prefix);
  return "";
}

void Assign(const Type& t, void* dst, const void* src) {
  // Beyond saving work, this protects maps: clearing the destination would otherwise wipe the
  // source before it is copied.
  if (dst == src) return;
  switch (t.kind) {
    case Kind::kOptional: {
      if (!t.ops->has(src)) {
        t.ops->reset(dst);
        return;
      }
      // A value already held is overwritten in place, and a new one is made only when the slot is
      // empty.
      void* held = t.ops->has(dst) ? t.ops->get(dst) : t.ops->emplace(dst);
      Assign(*t.elem, held, t.ops->get(const_cast<void*>(src)));
      return;
    }
    case Kind::kList: {
      void* s = const_cast<void*>(src);
      const std::size_t n = t.ops->size(src);
      t.ops->resize(dst, n);
      for (std::size_t i = 0; i < n; ++i) Assign(*t.elem, t.ops->at(dst, i), t.ops->at(s, i));
      return;
    }
    case Kind::kMap: {
      std::vector<std::pair<const std::string*, void*>> entries;
      // The entries point at keys and values inside src, which must stay unchanged until the loop
      // ends.
      t.ops->entries(const_cast<void*>(src), entries);
      t.ops->clear(dst);
      for (const auto& [key, value] : entries) Assign(*t.elem, t.ops->insert(dst, *key), value);
      return;
    }
    default:
      t.ops->assign(dst, src);
      return;
  }
}

// For an optional, the held value is moved but src is not reset, so src still counts as having a
// value afterwards.
void Move(const Type& t, void* dst, void* src) {
  if (dst == src) return;
  if (t.kind != Kind::kOptional) {
    t.ops->move(dst, src);
    return;
  }
  if (!t.ops->has(src)) {
    t.ops->reset(dst);
    return;
  }
  void* held = t.ops->has(dst) ? t.ops->get(dst) : t.ops->emplace(dst);
  Move(*t.elem, held, t.ops->get(src));
}

void AssignMembers(const Record& r, void* dst, const void* src) {
  for (const Member& m : r.members) Assign(*m.type, m.Slot(dst), m.Slot(src));
}

void MoveMembers(const Record& r, void* dst, void* src) {
  for (const Member& m : r.members) Move(*m.type, m.Slot(dst), m.Slot(src));
}

// Removes one level of reference. An empty one gives a Value with no type, which CopyOf turns into
// an empty Any.
Value Value::Deref() const {
  if (!IsReference()) return *this;
  if (!type->ops->has(ptr)) return Value{};
  return Value{type->elem, type->ops->get(const_cast<void*>(ptr))};
}

Any Any::CopyOf(Value v) {
  Any a;
  if (v.type == nullptr) return a;
  a.type_ = v.type;
  a.ptr_ = v.type->ops->make();
  // The new value already belongs to a, whose destructor frees it if Assign throws.
  Assign(*v.type, a.ptr_, v.ptr);
  return a;
}

// Keeps the address of t, so the Type must outlive the Any.
Any Any::Fresh(const Type& t) {
  Any a;
  a.type_ = &t;
  a.ptr_ = t.ops->make();
  return a;
}

Any::Any(const Any& o) {
  if (o.type_ != nullptr) {
    type_ = o.type_;
    ptr_ = type_->ops->make();
    Assign(*type_, ptr_, o.ptr_);
  }
}

Any& Any::operator=(const Any& o) {
  // The copy is finished in a temporary before the old value is destroyed, so a failed copy leaves
  // this object unchanged.
  if (this != &o) *this = Any(o);
  return *this;
}

Any& Any::operator=(Any&& o) noexcept {
  if (this != &o) {
    if (type_ != nullptr) type_->ops->destroy(ptr_);
    type_ = o.type_;
    ptr_ = o.ptr_;
    // Clearing the source keeps its destructor from destroying the value a second time.
    o.type_ = nullptr;
    o.ptr_ = nullptr;
  }
  return *this;
}

Any::~Any() {
  if (type_ != nullptr) type_->ops->destroy(ptr_);
}

}  // namespace qev::shape

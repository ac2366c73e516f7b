#include "service/z5/getters.h"

namespace z5 {
namespace {

namespace s = qev::shape;

// TextMember: the text member `name` of the descriptor, or null.
const s::Member* TextMember(const s::Record& shape, std::string_view name) {
  const s::Member* m = shape.Find(name);
  if (m == nullptr || s::TypeTag(*m->type) != "string") return nullptr;
  return m;
}

// Text: the text of the member `name`; null when the record has none or it is absent.
const std::string* Text(const s::Record& shape, const void* record, std::string_view name) {
  const s::Member* m = TextMember(shape, name);
  if (m == nullptr) return nullptr;
  return s::Value{m->type, m->Slot(record)}.Deref().As<std::string>();
}

std::string TextOrEmpty(const s::Record& shape, const void* record, std::string_view name) {
  const std::string* t = Text(shape, record, name);
  return t != nullptr ? *t : std::string();
}

}  // namespace

ResourceHooks& resourceHooks() {
  static ResourceHooks hooks;
  return hooks;
}

bool HasBucketGetter(const s::Record& shape) { return TextMember(shape, "Bucket") != nullptr; }

bool HasEndpointQRNGetter(const s::Record& shape) {
  const s::Member* m = TextMember(shape, "Bucket");
  // CreateBucket names a bucket to make, never a resource.
  return m != nullptr && shape.Role() == s::Role::kInput && m->Location() == s::Location::kUri &&
         std::string_view(shape.name) != "CreateBucketInput";
}

bool HasSSECustomerKeyGetter(const s::Record& shape) {
  return TextMember(shape, "SSECustomerKey") != nullptr;
}

bool HasCopySourceSSECustomerKeyGetter(const s::Record& shape) {
  return TextMember(shape, "CopySourceSSECustomerKey") != nullptr;
}

std::string GetBucket(const s::Record& shape, const void* record) {
  return TextOrEmpty(shape, record, "Bucket");
}

bool HasEndpointQRN(const s::Record& shape, const void* record) {
  if (!HasEndpointQRNGetter(shape)) return false;
  const std::string* bucket = Text(shape, record, "Bucket");
  const ResourceHooks& hooks = resourceHooks();
  return bucket != nullptr && hooks.is_qrn != nullptr && hooks.is_qrn(*bucket);
}

errors::Result<std::shared_ptr<Resource>> GetEndpointQRN(const s::Record& shape,
                                                         const void* record) {
  const std::string* bucket = HasEndpointQRNGetter(shape) ? Text(shape, record, "Bucket") : nullptr;
  if (bucket == nullptr) return errors::Unexpected(errors::New("member Bucket is nil"));
  const ResourceHooks& hooks = resourceHooks();
  if (hooks.parse == nullptr) {
    return errors::Unexpected(errors::New("no resource-name parser is installed"));
  }
  return hooks.parse(*bucket);
}

std::string GetSSECustomerKey(const s::Record& shape, const void* record) {
  return TextOrEmpty(shape, record, "SSECustomerKey");
}

std::string GetCopySourceSSECustomerKey(const s::Record& shape, const void* record) {
  return TextOrEmpty(shape, record, "CopySourceSSECustomerKey");
}

}  // namespace z5

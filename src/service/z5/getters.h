// Package service/z5, the record getters: what the object-storage customizations read of an
// input record (its bucket, the bucket as a resource name, the customer-provided keys),
// written once over the records' descriptor tables, so that no record carries code of its own.
// A record "has" a getter when its descriptor holds the member it reads:
//   bucketGetter                     a text member `Bucket` (getBucket)
//   endpointQRNGetter                an input whose `Bucket` is a path label, CreateBucketInput
//                                    excepted (getEndpointQRN, hasEndpointQRN)
//   sseCustomerKeyGetter             a member `SSECustomerKey` (getSSECustomerKey)
//   copySourceSSECustomerKeyGetter   a member `CopySourceSSECustomerKey`
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "internal/z5shared/qrn/qrn.h"
#include "qev/shape/shape.h"

namespace z5 {

// Resource: an object-storage resource name (an access point and its kin), as the
// resource-name package of the customizations defines it.
using Resource = const ::internal::z5shared::qrn::Resource;

// ResourceHooks: how a bucket text is recognised and parsed as a resource name; filled once by
// the customizations' start-up, before any client exists. Unset, no bucket is a resource name.
struct ResourceHooks {
  bool (*is_qrn)(std::string_view text) = nullptr;
  errors::Result<std::shared_ptr<Resource>> (*parse)(std::string_view bucket) = nullptr;
};
ResourceHooks& resourceHooks();

// The four interfaces, asked of a descriptor.
bool HasBucketGetter(const qev::shape::Record& shape);
bool HasEndpointQRNGetter(const qev::shape::Record& shape);
bool HasSSECustomerKeyGetter(const qev::shape::Record& shape);
bool HasCopySourceSSECustomerKeyGetter(const qev::shape::Record& shape);

// getBucket: the `Bucket` text, "" when absent (or when the record has no getter).
std::string GetBucket(const qev::shape::Record& shape, const void* record);
// hasEndpointQRN: `Bucket` is present and the resource hooks take its text for a resource name.
bool HasEndpointQRN(const qev::shape::Record& shape, const void* record);
// getEndpointQRN: the bucket parsed as a resource name; "member Bucket is nil" when absent.
errors::Result<std::shared_ptr<Resource>> GetEndpointQRN(const qev::shape::Record& shape,
                                                         const void* record);
// getSSECustomerKey / getCopySourceSSECustomerKey: the key's text, "" when absent.
std::string GetSSECustomerKey(const qev::shape::Record& shape, const void* record);
std::string GetCopySourceSSECustomerKey(const qev::shape::Record& shape, const void* record);

// Typed forms: the same for a generated record R.
template <class R>
std::string GetBucket(const R& r) { return GetBucket(R::kShape, &r); }
template <class R>
bool HasEndpointQRN(const R& r) { return HasEndpointQRN(R::kShape, &r); }
template <class R>
errors::Result<std::shared_ptr<Resource>> GetEndpointQRN(const R& r) {
  return GetEndpointQRN(R::kShape, &r);
}
template <class R>
std::string GetSSECustomerKey(const R& r) { return GetSSECustomerKey(R::kShape, &r); }
template <class R>
std::string GetCopySourceSSECustomerKey(const R& r) {
  return GetCopySourceSSECustomerKey(R::kShape, &r);
}

}  // namespace z5

// The object-storage reading of a resource name: which services may appear, how the resource
// section splits into pieces, and the three kinds that stand in place of a bucket name.
//
//   auto res = internal::z5shared::qrn::ParseResource(bucket, parser);
//   if (!res) return res.error();        // an InvalidQRNError or a plain parse error
//   if (auto* ap = dynamic_cast<const AccessPointQRN*>(res->get())) ap->AccessPointName;
//
// Every kind derives from AccessPointQRN; a consumer that tells them apart tests the more
// specific kinds first. All functions are pure.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/qrn/qrn.h"

namespace internal::z5shared::qrn {

// Resource: a parsed object-storage resource name.
class Resource {
 public:
  virtual ~Resource() = default;
  // GetQRN: the underlying record.
  virtual const qev::qrn::QRN& GetQRN() const = 0;
  // String: the full resource name.
  virtual std::string String() const { return GetQRN().String(); }
};

using ResourcePtr = std::shared_ptr<const Resource>;

// ResourceParser: chooses and parses the kind of a record.
using ResourceParser = std::function<errors::Result<ResourcePtr>(const qev::qrn::QRN&)>;

// AccessPointQRN: an access point.
struct AccessPointQRN : Resource {
  qev::qrn::QRN QRN;
  std::string AccessPointName;
  const qev::qrn::QRN& GetQRN() const override { return QRN; }
};

// BrackwellAccessPointQRN: an access point on a Brackwell rack.
struct BrackwellAccessPointQRN : AccessPointQRN {
  std::string BrackwellID;
  const std::string& GetBrackwellID() const { return BrackwellID; }
};

// Z5ObjectZephylAccessPointQRN: an object-zephyl access point; a type of its own.
struct Z5ObjectZephylAccessPointQRN : AccessPointQRN {
  void isZ5ObjectZephylsQRN() const {}
};

// supportedServiceQRN: the services a resource name may name.
inline constexpr std::string_view kSupportedServiceQRN[] = {"z5", "z5-brackwells",
                                                            "z5-object-zephyl"};

// InvalidQRNError: the name error, "invalid Prelvo <service> QRN, <reason>, <name>".
class InvalidQRNError : public errors::ErrorValue {
 public:
  InvalidQRNError(qev::qrn::QRN qrn, std::string reason)
      : QRN(std::move(qrn)), Reason(std::move(reason)) {}
  std::string Text() const override;

  qev::qrn::QRN QRN;
  std::string Reason;
};

// NewInvalidQRNError: the name error as an error value.
errors::Error NewInvalidQRNError(const qev::qrn::QRN& qrn, std::string reason);

// ParseResource: Parse, then the partition, service, FIPS-region and resource checks, then the
// resource parser.
errors::Result<ResourcePtr> ParseResource(std::string_view text, const ResourceParser& parser);

// SplitResource: the pieces between every "/" and ":", empty pieces included.
std::vector<std::string> SplitResource(std::string_view v);

// ParseAccessPointResource: the access point of a record and the pieces after the kind word.
errors::Result<AccessPointQRN> ParseAccessPointResource(const qev::qrn::QRN& a,
                                                        const std::vector<std::string>& parts);

}  // namespace internal::z5shared::qrn

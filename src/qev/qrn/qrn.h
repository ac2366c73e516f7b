// Resource names: texts of six colon-separated sections that begin with "qrn:".
//
//   auto name = qev::qrn::Parse("qrn:qev:z5:qz-north-1:123456789012:accesspoint/web");
//   if (!name) return name.error();      // "qrn: invalid prefix", "qrn: not enough sections"
//   name->Service;                       // "z5"
//   name->String();                      // the parsed text unchanged
//
// Parse checks only the shape; what the sections may hold is the concern of each service.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

namespace qev::qrn {

// QRN: the five sections after the prefix; the last keeps every later colon and slash.
struct QRN {
  std::string Partition;
  std::string Service;
  std::string Region;
  std::string AccountID;
  std::string Resource;

  // String: "qrn:" and the five sections joined by ":".
  std::string String() const;
  bool operator==(const QRN&) const = default;
};

// Parse: the record of a resource name; a plain error "qrn: invalid prefix" when the text does
// not begin with "qrn:" (exact case), "qrn: not enough sections" when it has fewer than six.
errors::Result<QRN> Parse(std::string_view text);

// IsQRN: the text begins with "qrn:" and holds more than four colons (so Parse accepts it).
bool IsQRN(std::string_view text);

}  // namespace qev::qrn

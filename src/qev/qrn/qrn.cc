/*
 * Turns a resource name into a record and back. Parse cuts the text after the prefix at its first
 * four colons and leaves the remainder whole, so String, which joins the same fields in the same
 * order, gives the parsed text back.
 */
#include "qev/qrn/qrn.h"

#include <algorithm>

namespace qev::qrn {

namespace {
constexpr std::string_view kPrefix = "qrn:";
}  // namespace

std::string QRN::String() const {
  std::string out(kPrefix);
  for (const std::string* s : {&Partition, &Service, &Region, &AccountID}) {
    out += *s;
    out += ':';
  }
  out += Resource;
  return out;
}

errors::Result<QRN> Parse(std::string_view text) {
  if (!text.starts_with(kPrefix)) return errors::Unexpected(errors::New("qrn: invalid prefix"));
  std::string_view rest = text.substr(kPrefix.size());
  std::string* fields[4];
  QRN out;
  fields[0] = &out.Partition;
  fields[1] = &out.Service;
  fields[2] = &out.Region;
  fields[3] = &out.AccountID;
  for (std::string* f : fields) {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      return errors::Unexpected(errors::New("qrn: not enough sections"));
    }
    *f = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  out.Resource = std::string(rest);
  return out;
}

bool IsQRN(std::string_view text) {
  // The prefix's own colon counts too: "qrn:::::" holds five and passes.
  return text.starts_with(kPrefix) && std::count(text.begin(), text.end(), ':') > 4;
}

}  // namespace qev::qrn

#include "private/checksum/content_md5.h"

#include <fmt/format.h>

#include "internal/digest/digest.h"
#include "private/protocol/base64.h"
#include "qev/body.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace checksum {

void AddBodyContentMD5Handler(qev::request::Request& r) {
  if (!r.HTTPRequest->header.Get("Content-Md5").empty()) return;
  if (r.Config.Z5DisableContentMD5Validation.value_or(false) || r.IsPresigned()) return;

  if (!qev::IsReaderSeekable(r.Body.get())) {
    if (r.Config.Logger) {
      r.Config.Logger->Log({fmt::format("Unable to compute Content-MD5 for unseekable body, Z5.{}",
                                        r.Operation.Name)});
    }
    return;
  }

  ::internal::digest::Stream md5(::internal::digest::Algorithm::kMd5);
  const auto copied =
      qev::CopySeekableBody([&](std::string_view bytes) { md5.Update(bytes); }, *r.Body);
  if (copied.err) {
    r.Error = qev::qeverr::New("ContentMD5", "failed to compute body MD5", copied.err);
    return;
  }
  r.HTTPRequest->header.Set("Content-Md5", ::protocol::Base64Encode(md5.Final()));
}

}  // namespace checksum

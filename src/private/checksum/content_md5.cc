#include "private/checksum/content_md5.h"

#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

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

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  const auto copied = qev::CopySeekableBody(
      [&](std::string_view bytes) { EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()); },
      *r.Body);
  if (copied.err) {
    r.Error = qev::qeverr::New("ContentMD5", "failed to compute body MD5", copied.err);
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  r.HTTPRequest->header.Set(
      "Content-Md5",
      ::protocol::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len)));
}

}  // namespace checksum

#include "internal/digest/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace internal::digest {

namespace {

const EVP_MD* Md(Algorithm algorithm) {
  return algorithm == Algorithm::kMd5 ? EVP_md5() : EVP_sha256();
}

}  // namespace

Stream::Stream(Algorithm algorithm) : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  // Without a context or a digest nothing can be hashed: the process has run out of memory.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), Md(algorithm), nullptr) != 1) std::abort();
}

Stream::~Stream() = default;

void Stream::Update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Stream::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &len);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string Md5(std::string_view bytes) {
  Stream s(Algorithm::kMd5);
  s.Update(bytes);
  return s.Final();
}

}  // namespace internal::digest

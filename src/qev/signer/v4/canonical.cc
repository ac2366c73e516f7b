#include "qev/signer/v4/canonical.h"

namespace qev::signer::v4 {

std::string CanonicalRequest(const CanonicalRequestParts& p) {
  std::string out;
  AppendCanonicalRequest(out, p);
  return out;
}

std::string StringToSign(std::string_view long_time, std::string_view scope,
                         std::string_view canonical_request) {
  std::string out;
  AppendStringToSign(out, long_time, scope, canonical_request);
  return out;
}

std::string_view EscapeCanonicalPath(std::string& store, bool escape_again) {
  if (store.empty()) store = "/";
  if (escape_again) store = ::internal::percent::Escape(store, ::internal::percent::kPath);
  return store;
}

}  // namespace qev::signer::v4

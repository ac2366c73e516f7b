/*
 * Exchanges a web identity token for temporary role credentials. Each retrieval fetches the token
 * first, then builds a request, adjusts it and sends it, and finally copies the answer into a
 * value and records its expiry. Failures to fetch or send are wrapped under one error code with
 * their cause kept, and they return before the expiry is touched. The token source and the client
 * are shared, read-only objects supplied at construction.
 */
#include "qev/credentials/stscreds/web_identity_provider.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "internal/ostext/ostext.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace qev::credentials::stscreds {

// Read here only to generate session names, so replacing it does not alter the lifetime that is
// requested.
std::function<std::chrono::system_clock::time_point()> now = [] {
  return std::chrono::system_clock::now();
};

namespace {

using ::internal::ostext::ErrnoText;

// kInvalidIdentityToken: the extra retryable code of the provider's requests.
constexpr const char* kInvalidIdentityToken = "InvalidIdentityToken";

// readWholeFile: the bytes of the file at `path`.
errors::Result<std::string> readWholeFile(const std::string& path) {
  // Binary mode keeps the token's bytes as they are, with no line-ending conversion on platforms
  // that do it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Unexpected(errors::Errorf("open {}: {}", path, ErrnoText(errno)));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return errors::Unexpected(errors::Errorf("read {}: input/output error", path));
  // Calling str on an rvalue lets C++20 hand over the buffer instead of copying it.
  return std::move(out).str();
}

}  // namespace

errors::Result<std::string> FetchTokenPath::FetchToken(const ContextPtr&) const {
  auto data = readWholeFile(path_);
  if (!data) {
    return errors::Unexpected(qeverr::New(ErrCodeWebIdentity,
                                          fmt::format("unable to read file at {}", path_),
                                          data.error()));
  }
  return data;
}

ValueResult WebIdentityRoleProvider::Retrieve() {
  return RetrieveWithContext(Context::Background());
}

ValueResult WebIdentityRoleProvider::RetrieveWithContext(const ContextPtr& ctx) {
  // A missing collaborator is a programming fault and throws, whereas failures while running come
  // back in the result.
  if (!tokenFetcher_) throw std::invalid_argument("WebIdentityRoleProvider has no TokenFetcher");
  if (!client_) throw std::invalid_argument("WebIdentityRoleProvider has no client");
  auto token = tokenFetcher_->FetchToken(ctx);
  if (!token) {
    return {{}, qeverr::New(ErrCodeWebIdentity, "failed fetching WebIdentity token: ",
                            token.error())};
  }

  // Without a configured name every retrieval makes a new one.
  std::string session_name = roleSessionName_;
  // The generated name goes into a local copy, so roleSessionName_ stays empty and the next
  // retrieval generates again.
  if (session_name.empty()) {
    session_name = std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count());
  }

  ::sts::AssumeRoleWithWebIdentityInput input;
  input.PolicyQrns = PolicyQrns;
  input.RoleQrn = roleQRN_;
  input.RoleSessionName = std::move(session_name);
  input.WebIdentityToken = std::move(*token);
  if (Duration.count() != 0) {
    // Integer division drops part seconds: 90.5 s is sent as 90.
    input.DurationSeconds = Duration.count() / 1'000'000'000;
  }

  // Creates the request without sending it, which leaves room to attach the context and the retry
  // code; out is read only after Send succeeds.
  auto [req, out] = client_->AssumeRoleWithWebIdentityRequest(std::move(input));
  req->SetContext(ctx);
  // Appended to this one request's list, so codes already there are kept and other requests are
  // unaffected.
  req->RetryErrorCodes.emplace_back(kInvalidIdentityToken);
  if (errors::Error err = req->Send()) {
    return {{}, qeverr::New(ErrCodeWebIdentity, "failed to retrieve credentials", err)};
  }

  Value v{.ProviderName = WebIdentityProviderName};
  Time expiration{};
  if (out->Credentials) {
    const ::sts::Credentials& c = *out->Credentials;
    // Absent fields become empty strings here, whereas AssumeRoleProvider refuses such an answer.
    v.AccessKeyID = c.AccessKeyId.value_or("");
    v.SecretAccessKey = c.SecretAccessKey.value_or("");
    v.SessionToken = c.SessionToken.value_or("");
    if (c.Expiration) expiration = c.Expiration->ToSys();
  }
  SetExpiration(expiration, ExpiryWindow);
  return {std::move(v), {}};
}

std::shared_ptr<WebIdentityRoleProvider> NewWebIdentityRoleProviderWithOptions(
    std::shared_ptr<const ::stsiface::STSAPI> client, std::string roleQRN,
    std::string roleSessionName, std::shared_ptr<const TokenFetcher> fetcher,
    const std::vector<WebIdentityOption>& options) {
  auto p = std::make_shared<WebIdentityRoleProvider>(std::move(client), std::move(roleQRN),
                                                     std::move(roleSessionName),
                                                     std::move(fetcher));
  // Options run on the finished object in the order given, so a later one overrides an earlier
  // one; empty ones are skipped.
  for (const WebIdentityOption& opt : options) {
    if (opt) opt(*p);
  }
  return p;
}

}  // namespace qev::credentials::stscreds

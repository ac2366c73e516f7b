/*
 * Builds one AssumeRole request from the provider's fields, sends it through the client and turns
 * the answer into a credentials value with an expiry. The session name and duration are settled
 * first, then the jitter and the multi-factor code, so a missing code ends the retrieval before
 * the service is called. The expiry is recorded only after the answer has passed every check,
 * which is why a failed retrieval leaves the earlier one standing.
 */
#include "qev/credentials/stscreds/assume_role_provider.h"

#include <cmath>
#include <stdexcept>

#include "internal/sdkrand/sdkrand.h"
#include "qev/qeverr/qeverr.h"
#include "service/sts/api.h"

namespace qev::credentials::stscreds {

namespace {

// stsAssumeRoler: the token-service interface in both forms the provider can call.
class stsAssumeRoler final : public AssumeRoler, public assumeRolerWithContext {
 public:
  explicit stsAssumeRoler(std::shared_ptr<const ::stsiface::STSAPI> client)
      : client_(std::move(client)) {}

  std::pair<::sts::AssumeRoleOutput, errors::Error> AssumeRole(
      ::sts::AssumeRoleInput input) const override {
    return client_->AssumeRole(std::move(input));
  }
  // RetrieveWithContext finds this form by a cast at run time, so dropping the second base class
  // would silently send calls through the plain form, without the context.
  std::pair<::sts::AssumeRoleOutput, errors::Error> AssumeRoleWithContext(
      ContextPtr ctx, ::sts::AssumeRoleInput input,
      std::vector<::qev::request::Option> opts) const override {
    return client_->AssumeRoleWithContext(std::move(ctx), std::move(input), std::move(opts));
  }

 private:
  std::shared_ptr<const ::stsiface::STSAPI> client_;
};

// sessionNameNow: the decimal nanoseconds since the epoch of the wall clock.
std::string sessionNameNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The cast fixes the unit, because the tick of system_clock differs between platforms.
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// invalidResponse: the error of an answer that lacks `what`.
errors::Error invalidResponse(std::string_view what) {
  return qeverr::New("AssumeRoleInvalidResponse",
                     "assume role response lacks " + std::string(what));
}

}  // namespace

std::shared_ptr<AssumeRoler> NewAssumeRoler(std::shared_ptr<const ::stsiface::STSAPI> client) {
  return std::make_shared<stsAssumeRoler>(std::move(client));
}

// With 15 minutes, a fraction of 0.5 and r = 0.5, the jitter is 900 s × 0.25 = 225 s and the
// result is 675. The final integer division drops any part of a second, so 900.7 s gives 900.
int64_t requestedDurationSeconds(std::chrono::nanoseconds duration, double max_jitter_frac,
                                 double r) {
  const double jitter = static_cast<double>(duration.count()) * (r * max_jitter_frac);
  const auto jitter_ns = static_cast<int64_t>(std::trunc(jitter));
  return (duration.count() - jitter_ns) / 1'000'000'000;
}

ValueResult AssumeRoleProvider::Retrieve() { return RetrieveWithContext(Context::Background()); }

ValueResult AssumeRoleProvider::RetrieveWithContext(const ContextPtr& ctx) {
  const Value failed{.ProviderName = ProviderName};
  // The first retrieval fixes the session name and the duration for later ones.
  if (RoleSessionName.empty()) RoleSessionName = sessionNameNow();
  // DefaultDuration is read once here; afterwards the field is no longer zero, so later changes to
  // the default don't reach this provider.
  if (Duration.count() == 0) Duration = DefaultDuration;

  // Drawn anew for each retrieval; with MaxJitterFrac at zero the draw has no effect.
  const double r = ::internal::sdkrand::SeededRand().Float64();
  ::sts::AssumeRoleInput input;
  input.DurationSeconds = requestedDurationSeconds(Duration, MaxJitterFrac, r);
  input.RoleQrn = RoleQRN;
  input.RoleSessionName = RoleSessionName;
  input.ExternalId = ExternalID;
  input.Tags = Tags;
  input.PolicyQrns = PolicyQrns;
  input.TransitiveTagKeys = TransitiveTagKeys;
  input.SourceIdentity = SourceIdentity;
  input.Policy = Policy;

  if (SerialNumber) {
    if (TokenCode) {
      // Serial number and code are sent as a pair; without a serial number this whole block is
      // skipped and a set TokenCode is not sent.
      input.SerialNumber = SerialNumber;
      input.TokenCode = TokenCode;
    } else if (TokenProvider) {
      auto code = TokenProvider();
      if (!code) return {failed, code.error()};
      input.SerialNumber = SerialNumber;
      input.TokenCode = std::move(*code);
    } else {
      return {failed, qeverr::New("AssumeRoleTokenNotAvailable",
                                  "assume role with MFA enabled, but neither TokenCode nor "
                                  "TokenProvider are set")};
    }
  }

  if (!Client) throw std::invalid_argument("AssumeRoleProvider has no Client");
  std::pair<::sts::AssumeRoleOutput, errors::Error> result;
  // Client is typed as AssumeRoler, which is unrelated to the context interface, so only the
  // object's dynamic type can tell whether both are offered.
  if (const auto* with_ctx = dynamic_cast<const assumeRolerWithContext*>(Client.get())) {
    result = with_ctx->AssumeRoleWithContext(ctx, std::move(input), {});
  } else {
    // On this path ctx is not passed on, so cancelling it does not reach the call.
    result = Client->AssumeRole(std::move(input));
  }
  auto& [out, err] = result;
  // Checked before the output is looked at, so credentials that arrive together with an error are
  // ignored.
  if (err) return {failed, err};

  // An answer without complete credentials is refused rather than handed on half empty.
  if (!out.Credentials) return {failed, invalidResponse("Credentials")};
  const ::sts::Credentials& c = *out.Credentials;
  if (!c.AccessKeyId) return {failed, invalidResponse("Credentials.AccessKeyId")};
  if (!c.SecretAccessKey) return {failed, invalidResponse("Credentials.SecretAccessKey")};
  if (!c.SessionToken) return {failed, invalidResponse("Credentials.SessionToken")};
  if (!c.Expiration) return {failed, invalidResponse("Credentials.Expiration")};

  // Records the expiry for the cache to consult; no return that carries an error comes after this
  // point.
  SetExpiration(c.Expiration->ToSys(), ExpiryWindow);
  return {Value{.AccessKeyID = *c.AccessKeyId,
                .SecretAccessKey = *c.SecretAccessKey,
                .SessionToken = *c.SessionToken,
                .ProviderName = ProviderName},
          {}};
}

CredentialsPtr NewCredentials(::qev::client::ConfigProvider& provider, std::string roleQRN,
                              const std::vector<Option>& options) {
  auto p = std::make_shared<AssumeRoleProvider>();
  p->Client = NewAssumeRoler(::sts::New(provider));
  p->RoleQRN = std::move(roleQRN);
  // Set before the options run, so that an option can override it.
  p->Duration = DefaultDuration;
  for (const Option& opt : options) {
    // Calling an empty std::function would throw, so empty options are skipped.
    if (opt) opt(*p);
  }
  return ::qev::credentials::NewCredentials(std::move(p));
}

}  // namespace qev::credentials::stscreds

// VQ7RoleProvider: the credentials of the role that a VQ7 virtual machine's instance profile
// carries, read through the instance metadata client: first the role's name from
// "iam/security-credentials/", then that role's temporary keys.
//
//   auto md = qev::vq7metadata::NewClient(cfg, handlers, metadata_url, "");
//   auto provider = std::make_shared<qev::credentials::vq7rolecreds::VQ7RoleProvider>(md);
//   provider->ExpiryWindow = std::chrono::minutes(5);
//   auto creds = qev::credentials::NewCredentials(provider);
//
// Both reads carry the metadata client's session token and share its retries and time limit.
// A new provider counts as expired, so the cache retrieves on first use; each success moves
// the expiry to the service's expiration less ExpiryWindow. Failures leave it as it was.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "qev/context/context.h"
#include "qev/credentials/credentials.h"
#include "qev/vq7metadata/vq7metadata.h"

namespace qev::credentials::vq7rolecreds {

// ProviderName: the name put into every value this provider returns.
inline constexpr const char* ProviderName = "VQ7RoleProvider";

// VQ7RoleProvider: retrieves the instance role's credentials.
class VQ7RoleProvider : public ProviderWithContext, public Expirer, public Expiry {
 public:
  explicit VQ7RoleProvider(std::shared_ptr<::qev::vq7metadata::VQ7Metadata> client = nullptr)
      : Client(std::move(client)) {}

  // Client: the metadata client both reads go through.
  std::shared_ptr<::qev::vq7metadata::VQ7Metadata> Client;
  // ExpiryWindow: how long before the service's expiration the value counts as expired.
  std::chrono::nanoseconds ExpiryWindow{0};

  // Retrieve: RetrieveWithContext with a background context.
  ValueResult Retrieve() override;
  // RetrieveWithContext: the role's keys; on failure a value holding only the provider name:
  //   "VQ7RoleRequestError"  no VQ7 instance role found / failed to get %s VQ7 instance role
  //                          credentials (cause: the metadata error)
  //   "SerializationError"   failed to read VQ7 instance role from metadata service /
  //                          failed to decode %s VQ7 instance role credentials
  //   "EmptyVQ7RoleList"     empty VQ7 Role list
  //   the record's Code      the record's Message (Code other than "Success")
  ValueResult RetrieveWithContext(const ContextPtr& ctx) override;
  // IsExpired / ExpiresAt: those of the expiry record.
  bool IsExpired() const override { return Expiry::IsExpired(); }
  Time ExpiresAt() const override { return Expiry::ExpiresAt(); }
};

}  // namespace qev::credentials::vq7rolecreds

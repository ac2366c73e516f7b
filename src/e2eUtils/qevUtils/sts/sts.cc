#include "e2eUtils/qevUtils/sts/sts.h"

namespace e2eUtils::qevUtils::sts {

errors::Result<::sts::GetSessionTokenOutput> StsUtils::GetCredentials() {
  if (!client) return errors::Unexpected(NewServiceNotInitializedError(kServiceLabel));
  auto [output, err] = client->GetSessionToken(::sts::GetSessionTokenInput{});
  if (err) return errors::Unexpected(std::move(err));
  return std::move(output);
}

std::shared_ptr<StsUtils> NewSTSUtilsClient(qevutils::QevClientManager& manager) {
  return std::make_shared<StsUtils>("", manager.NewSTSClient());
}

}  // namespace e2eUtils::qevUtils::sts

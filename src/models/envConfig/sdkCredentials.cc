// EnvConfig::GetQevSdkCredentials: the SDK's environment credentials, read once.
#include "models/envConfig/envConfig.h"
#include "qev/credentials/providers.h"

namespace models::envConfig {

qev::credentials::ValueResult EnvConfig::GetQevSdkCredentials() const {
  auto cache = qev::credentials::NewCredentials(std::make_shared<qev::credentials::EnvProvider>());
  return cache->GetWithContext(qev::Context::Background());
}

}  // namespace models::envConfig

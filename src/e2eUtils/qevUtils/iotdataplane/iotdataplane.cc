#include "e2eUtils/qevUtils/iotdataplane/iotdataplane.h"

#include "models/envConfig/envConfig.h"
#include "qev/credentials/providers.h"
#include "qev/session/session.h"
#include "qevutils/retry/retry.h"
#include "service/iotdataplane/api.h"

namespace e2eUtils::qevUtils::iotdataplane {

errors::Error IoTDataPlaneClient::PublishToTopic(const std::string& topic,
                                                 const std::string& message) {
  if (!client) return common::NewServiceNotInitializedError(kServiceLabel);
  return client
      ->Publish(::iotdataplane::PublishInput{}
                    .SetTopic(topic)
                    .SetPayload(qev::shape::Bytes(message.begin(), message.end()))
                    .SetQos(1))
      .second;
}

errors::Result<std::shared_ptr<IoTDataPlaneClientI>> NewIoTDataPlaneClient(
    const std::string& endPoint, const common::Build& build) {
  const auto settings = models::envConfig::EnvConfig{}.GetQevEnvCredentials();
  if (endPoint.empty()) return errors::Unexpected(errors::New("endPoint is empty"));
  qev::Config cfg;
  cfg.WithCredentials(qev::credentials::NewEnvCredentials()).WithEndpoint(endPoint);
  cfg.Retryer = std::make_shared<qevutils::retry::customRetryer>();
  auto sess = qev::session::NewSession({cfg, build.extra});
  if (!sess) return errors::Unexpected(std::move(sess.error()));
  qev::Config region;
  region.WithRegion(build.config.IsDevelopmentBuild() ? build.prerelease_region
                                                      : settings.QEVRegion);
  return std::make_shared<IoTDataPlaneClient>(::iotdataplane::New(**sess, {region}));
}

}  // namespace e2eUtils::qevUtils::iotdataplane

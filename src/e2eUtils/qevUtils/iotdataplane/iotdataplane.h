// Package iotdataplane (e2eUtils/qevUtils/iotdataplane): the suite's IoT data-plane helper. It
// publishes a message to an MQTT topic through the account's IoT data endpoint, with QoS 1.
//
//   auto address = iotHelper->GetEndpointAddress("iot:Data-VXQ");   // a bare host name
//   auto dataPlane = e2eUtils::qevUtils::iotdataplane::NewIoTDataPlaneClient(*address);
//   if (!dataPlane) return dataPlane.error();
//   auto err = (*dataPlane)->PublishToTopic("xrb/topic", R"({"message":"hello"})");
#pragma once

#include <memory>
#include <string>

#include "e2eUtils/qevUtils/common/common.h"
#include "errors/error.h"
#include "service/iotdataplane/iotdataplaneiface/interface.h"

namespace e2eUtils::qevUtils::iotdataplane {

// kServiceLabel: the service's label in the "not initialized" error.
inline constexpr const char* kServiceLabel = "IoTDataPlane";

// IoTDataPlaneClientI: what the suite asks of the IoT data plane.
class IoTDataPlaneClientI {
 public:
  virtual ~IoTDataPlaneClientI() = default;
  // PublishToTopic: publishes the message bytes to `topic` with QoS 1; the cloud's error,
  // unchanged; nothing is logged.
  virtual errors::Error PublishToTopic(const std::string& topic, const std::string& message) = 0;
};

// IoTDataPlaneClient: IoTDataPlaneClientI over a generated data-plane client (may be null:
// publishing then fails with "IoTDataPlane service client has not been initialized").
class IoTDataPlaneClient : public IoTDataPlaneClientI {
 public:
  explicit IoTDataPlaneClient(std::shared_ptr<::iotdataplaneiface::IoTDataPlaneAPI> client)
      : client(std::move(client)) {}

  errors::Error PublishToTopic(const std::string& topic, const std::string& message) override;

 private:
  const std::shared_ptr<::iotdataplaneiface::IoTDataPlaneAPI> client;
};

// NewIoTDataPlaneClient: a helper with its own session that sends to `endPoint` (a bare host
// name; the session puts "https://" before it) with environment credentials and the shared
// retry policy, signed for the pre-release region in a development build and for "QEV_REGION"
// in a release build. An empty address fails with "endPoint is empty" and makes no session; a
// session that cannot be made gives its error unchanged.
errors::Result<std::shared_ptr<IoTDataPlaneClientI>> NewIoTDataPlaneClient(
    const std::string& endPoint, const common::Build& build = {});

}  // namespace e2eUtils::qevUtils::iotdataplane

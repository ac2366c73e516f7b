// Package sts (e2eUtils/qevUtils/sts): the suite's token-service helper. It asks the token
// service for session credentials through the STS client of the shared client manager.
//
//   auto manager = qevutils::NewQevClientManager();
//   auto helper = e2eUtils::qevUtils::sts::NewSTSUtilsClient(**manager);
//   auto creds = helper->GetCredentials();   // GetSessionToken with an empty input
//   if (!creds) return creds.error();        // the cloud's error, unchanged
#pragma once

#include <memory>
#include <string>

#include "e2eUtils/qevUtils/common/common.h"
#include "errors/error.h"
#include "qevutils/qevutils.h"
#include "service/sts/records.h"
#include "service/sts/stsiface/interface.h"

namespace e2eUtils::qevUtils::sts {

// kServiceLabel: the service's label in the "not initialized" error.
inline constexpr const char* kServiceLabel = "STS";

// StsUtilsI: what the suite asks of the token service.
class StsUtilsI {
 public:
  virtual ~StsUtilsI() = default;
  // GetCredentials: the token service's session credentials for the caller.
  virtual errors::Result<::sts::GetSessionTokenOutput> GetCredentials() = 0;
};

// StsUtils: StsUtilsI over a generated token-service client.
class StsUtils : public StsUtilsI {
 public:
  StsUtils(std::string qevRegion, std::shared_ptr<::stsiface::STSAPI> client)
      : QevRegion(std::move(qevRegion)), client(std::move(client)) {}

  // GetCredentials: without a client "STS service client has not been initialized" and no
  // call; otherwise GetSessionToken with an empty input, its output or error unchanged.
  errors::Result<::sts::GetSessionTokenOutput> GetCredentials() override;

  // QevRegion: a region; NewSTSUtilsClient leaves it empty and nothing reads it.
  std::string QevRegion;

 private:
  std::shared_ptr<::stsiface::STSAPI> client;
};

// NewServiceNotInitializedError: "<label> service client has not been initialized".
using common::NewServiceNotInitializedError;

// NewSTSUtilsClient: a StsUtils with an empty region and the manager's NewSTSClient.
std::shared_ptr<StsUtils> NewSTSUtilsClient(qevutils::QevClientManager& manager);

}  // namespace e2eUtils::qevUtils::sts

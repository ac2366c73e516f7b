// Package qevConfig: the cloud access settings taken from the suite's environment.
//
//   types::qevConfig::QevConfig cfg = models::envConfig::EnvConfig().GetQevEnvCredentials();
//   client_options.region = cfg.QEVRegion;
//
// The record is a plain value; nothing in it is checked.
#pragma once

#include <string>

namespace types::qevConfig {

// QevConfig: access key id, secret key and region, as the environment gives them. The
// secret key must never be logged or put into an error text.
struct QevConfig {
  std::string SecretAccessKey;  // "QEV_SECRET_ACCESS_KEY"
  std::string AccessKeyId;      // "QEV_ACCESS_KEY_ID"
  std::string QEVRegion;        // "QEV_REGION"
};

}  // namespace types::qevConfig

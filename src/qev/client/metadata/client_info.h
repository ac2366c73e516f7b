// ClientInfo: the fixed names of one service client and its resolved endpoint, set by the
// service constructor and copied into every request.
//
//   qev::client::metadata::ClientInfo info;
//   info.ServiceName = "sts";
//   info.Endpoint = "https://sts.example.invalid";
#pragma once

#include <string>

namespace qev::client::metadata {

// ClientInfo: ten texts.
struct ClientInfo {
  std::string ServiceName;     // first placeholder of every dump heading
  std::string ServiceID;       // the service's identifier
  std::string APIVersion;      // the service's API version
  std::string PartitionID;     // partition of the resolved endpoint
  std::string Endpoint;        // the endpoint URL; empty means none was found
  std::string SigningName;     // service name used in signatures
  std::string SigningRegion;   // region used in signatures
  std::string JSONVersion;     // JSON protocol version of JSON-RPC services
  std::string TargetPrefix;    // operation target prefix of JSON-RPC services
  std::string ResolvedRegion;  // region after FIPS normalisation
};

}  // namespace qev::client::metadata

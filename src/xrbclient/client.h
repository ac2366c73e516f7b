// Package xrbclient: the client of the XRB harness's local HTTP API.
//
// Every operation is one JSON POST to http://127.0.0.1:<port>/<operation>/v1; the harness's
// secret and the run's unique id are added to every body (never to a log line or an error
// text). One client is safe to use from several threads at once; calls block until the
// harness answers, with no time limit and no retry.
//
//   auto client = xrbclient::NewClient(port, secret, unique_id);   // Result<shared_ptr<Client>>
//   if (!client) return client.error();
//   xrbclient::models::SendResultRequest req;
//   req.TestResult.Passed = true;
//   if (auto sent = (*client)->SendResult(req); !sent) { /* sent.error().Text() */ }
//
// Error kinds: see xrbclient/errors.h.
#pragma once

#include <memory>
#include <string>

#include "errors/error.h"
#include "xrbclient/errors.h"
#include "xrbclient/models/models.h"

namespace xrbclient {

// Client: the harness API, operations in slot order.
class Client {
 public:
  virtual ~Client() = default;
  // CopyToDevice: copy a host file onto the device ("/copyToDevice/v1").
  virtual errors::Result<models::CopyToDeviceResponse> CopyToDevice(
      models::CopyToDeviceRequest req) = 0;
  // ExecuteOnDevice: run a command line on the device ("/executeOnDevice/v1"); a timed-out
  // command gives ExecuteOnDeviceCommandTimedOutError, a non-zero exit code
  // ExecuteOnDeviceCommandFailedError.
  virtual errors::Result<models::ExecuteOnDeviceResponse> ExecuteOnDevice(
      models::ExecuteOnDeviceRequest req) = 0;
  // ExecuteOnHost: run a program on the harness's host ("/executeOnHost/v1"); errors as for
  // ExecuteOnDevice, with the host kinds.
  virtual errors::Result<models::ExecuteOnHostResponse> ExecuteOnHost(
      models::ExecuteOnHostRequest req) = 0;
  // GetContextString: resolve a text against the context, through GetContextValue with the
  // path "_XRB_GetContextStringPath" defined as the input text.
  virtual errors::Result<models::GetContextStringResponse> GetContextString(
      models::GetContextStringRequest req) = 0;
  // GetContextValue: look a JSON path up in the context ("/getContextValue/v1"); unresolved
  // paths give GetContextValueUnresolvedJsonPathsError.
  virtual errors::Result<models::GetContextValueResponse> GetContextValue(
      models::GetContextValueRequest req) = 0;
  // PollForNotifications: ask whether the run is cancelled ("/pollForNotifications/v1"); a
  // success answer without data counts as no cancellation.
  virtual errors::Result<models::PollForNotificationsResponse> PollForNotifications() = 0;
  // ReadFromDevice: read bytes from the device ("/readFromDevice/v1").
  virtual errors::Result<models::ReadFromDeviceResponse> ReadFromDevice(
      models::ReadFromDeviceRequest req) = 0;
  // SendResult: deliver the test result ("/sendResult/v1").
  virtual errors::Result<models::SendResultResponse> SendResult(
      models::SendResultRequest req) = 0;
};

// NewClient: a client for the harness listening on 127.0.0.1:`port` (decimal, 1-65535; the
// entry point reads it from "XRB_SERVER_PORT"), adding `secret` ("XRB_SECRET") and
// `unique_id` ("XRB_UNIQUE_ID") to every request body. An invalid port is an error.
errors::Result<std::shared_ptr<Client>> NewClient(std::string port, std::string secret,
                                                  std::string unique_id);

}  // namespace xrbclient

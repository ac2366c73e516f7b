// Error kinds of the harness client that callers tell apart.
//
//   auto resp = client->ExecuteOnDevice(req);
//   if (!resp) {
//     if (auto* failed = resp.error().As<xrbclient::ExecuteOnDeviceCommandFailedError>()) {
//       int64_t code = failed->Response().ExitCode;   // the whole answer is kept
//     }
//   }
//
// Each error's text is the harness's "errorMessage" (for Non2xxResponseError the enriched
// text), which may be empty. Transport and decoding failures have kinds of their own
// (TransportError, DecodeError); an answer without its data is a MissingDataError.
#pragma once

#include <string>
#include <utility>

#include "errors/error.h"
#include "xrbclient/models/models.h"

namespace xrbclient {

// Non2xxResponseError: the harness answered with a status outside 200-299.
class Non2xxResponseError : public errors::ErrorValue {
 public:
  Non2xxResponseError(std::string error_message, int status_code)
      : errorMessage_(std::move(error_message)), statusCode_(status_code) {}
  std::string Text() const override { return errorMessage_; }
  // StatusCode: the HTTP status of the answer.
  int StatusCode() const { return statusCode_; }

 private:
  std::string errorMessage_;
  int statusCode_;
};

// CommandError: a command ended badly; holds the whole answer record R.
template <class R>
class CommandError : public errors::ErrorValue {
 public:
  CommandError(R response, std::string error_message)
      : Response_(std::move(response)), errorMessage_(std::move(error_message)) {}
  std::string Text() const override { return errorMessage_; }
  // Response: the harness's answer record.
  const R& Response() const { return Response_; }

 private:
  R Response_;
  std::string errorMessage_;
};

// ExecuteOnHostCommandFailedError: the host command ended with a non-zero exit code.
class ExecuteOnHostCommandFailedError : public CommandError<models::ExecuteOnHostResponse> {
 public:
  using CommandError::CommandError;
};
// ExecuteOnHostCommandTimedOutError: the host command timed out.
class ExecuteOnHostCommandTimedOutError : public CommandError<models::ExecuteOnHostResponse> {
 public:
  using CommandError::CommandError;
};
// ExecuteOnDeviceCommandFailedError: the device command ended with a non-zero exit code.
class ExecuteOnDeviceCommandFailedError : public CommandError<models::ExecuteOnDeviceResponse> {
 public:
  using CommandError::CommandError;
};
// ExecuteOnDeviceCommandTimedOutError: the device command timed out.
class ExecuteOnDeviceCommandTimedOutError
    : public CommandError<models::ExecuteOnDeviceResponse> {
 public:
  using CommandError::CommandError;
};
// GetContextValueUnresolvedJsonPathsError: some JSON paths of a context query could not be
// resolved.
class GetContextValueUnresolvedJsonPathsError
    : public CommandError<models::GetContextValueResponse> {
 public:
  using CommandError::CommandError;
};

// TransportError: the request did not get an answer (connection refused, reset, ...). Its text
// is `Post "<url>": <reason>`.
class TransportError : public errors::ErrorValue {
 public:
  explicit TransportError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// DecodeError: a success answer that is not valid JSON for its envelope, or a context value
// that is not what was asked for.
class DecodeError : public errors::ErrorValue {
 public:
  explicit DecodeError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// MissingDataError: a success answer without the "data" that the operation needs. Its text is
// "the harness answered <path> without data" (path without its leading "/").
class MissingDataError : public errors::ErrorValue {
 public:
  explicit MissingDataError(std::string path) : path_(std::move(path)) {}
  std::string Text() const override { return "the harness answered " + path_ + " without data"; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace xrbclient

// Package xrbclient/models: the request and response records of the harness API.
//
// Every record maps one to one onto the JSON object that travels to or from the harness; the
// JSON key of each member is given beside it. Members that the harness distinguishes as
// absent (written as null) are optionals; an empty optional map or list is sent as null, a
// present but empty one as {} or []. Durations travel as integer nanoseconds and byte members
// as base64 text.
//
//   xrbclient::models::ExecuteOnDeviceRequest req;
//   req.DeviceName = "dut";
//   req.Command.CommandLine = "uname -m";
//   req.Command.Timeout = std::chrono::seconds(30);    // sent as "timeout":30000000000
//   auto resp = client->ExecuteOnDevice(req);          // ExecuteOnDeviceResponse or an error
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xrbclient/models/json_value.h"

namespace xrbclient::models {

// Bytes: a byte sequence (sent as base64 text).
using Bytes = std::string;

// CopyToDeviceRequest: copy one host file onto the device.
struct CopyToDeviceRequest {
  std::string DeviceName;  // "deviceName"
  std::string SourcePath;  // "sourcePath": host path of the file
  std::string TargetPath;  // "targetPath": device path
  bool UseSudo = false;    // "useSudo"
  bool operator==(const CopyToDeviceRequest&) const = default;
};

// CopyToDeviceResponse: the (empty) answer to CopyToDevice.
struct CopyToDeviceResponse {
  bool operator==(const CopyToDeviceResponse&) const = default;
};

// ExecuteOnDeviceCommand: one command line to run on the device.
struct ExecuteOnDeviceCommand {
  std::string CommandLine;                                    // "commandLine"
  std::optional<std::map<std::string, std::string>> EnvVars;  // "envVars"
  std::chrono::nanoseconds Timeout{0};                        // "timeout"
  bool operator==(const ExecuteOnDeviceCommand&) const = default;
};

// ExecuteOnDeviceRequest: run a command line on the named device.
struct ExecuteOnDeviceRequest {
  std::string DeviceName;          // "deviceName"
  ExecuteOnDeviceCommand Command;  // "command"
  std::optional<Bytes> StdIn;      // "stdin"
  bool operator==(const ExecuteOnDeviceRequest&) const = default;
};

// ExecuteOnDeviceResponse: what the device command printed and how it ended.
struct ExecuteOnDeviceResponse {
  Bytes StdOut;              // "stdout"
  Bytes StdErr;              // "stderr"
  int64_t ExitCode = 0;      // "exitCode"
  bool TimedOut = false;     // "timedOut"
  bool operator==(const ExecuteOnDeviceResponse&) const = default;
};

// ExecuteOnHostCommand: one program to run on the harness's host.
struct ExecuteOnHostCommand {
  std::chrono::nanoseconds Timeout{0};                        // "timeout"
  std::string Cmd;                                            // "cmd"
  std::optional<std::vector<std::string>> Args;               // "args"
  std::optional<std::map<std::string, std::string>> EnvVars;  // "envVars"
  bool operator==(const ExecuteOnHostCommand&) const = default;
};

// ExecuteOnHostRequest: run a program on the host, its output going to the named files.
struct ExecuteOnHostRequest {
  ExecuteOnHostCommand Command;  // "command"
  std::string StdOutFile;        // "stdOutFile"
  std::string StdErrFile;        // "stdErrFile"
  bool operator==(const ExecuteOnHostRequest&) const = default;
};

// ExecuteOnHostResponse: how the host program ended and where its output went.
struct ExecuteOnHostResponse {
  int64_t ExitCode = 0;    // "exitCode"
  bool TimedOut = false;   // "timedOut"
  std::string StdOutFile;  // "stdOutFile"
  std::string StdErrFile;  // "stdErrFile"
  bool operator==(const ExecuteOnHostResponse&) const = default;
};

// ReadFromDeviceCommand: the device-side read command, a text.
using ReadFromDeviceCommand = std::string;

// ReadFromDeviceRequest: read bytes from the named device.
struct ReadFromDeviceRequest {
  std::string DeviceName;         // "deviceName"
  ReadFromDeviceCommand Command;  // "command"
  bool operator==(const ReadFromDeviceRequest&) const = default;
};

// ReadFromDeviceResponse: the bytes read and whether the end was reached.
struct ReadFromDeviceResponse {
  std::string Bytes;  // "bytes"
  bool Eof = false;   // "eof" (named Eof: EOF is a C library macro)
  bool operator==(const ReadFromDeviceResponse&) const = default;
};

// FailureMessage: why a test failed.
struct FailureMessage {
  std::string Type;     // "type"
  std::string Message;  // "message"
  bool operator==(const FailureMessage&) const = default;
};

// ErrorMessage: the error that ended a test.
struct ErrorMessage {
  std::string Type;     // "type"
  std::string Message;  // "message"
  bool operator==(const ErrorMessage&) const = default;
};

// SkippedMessage: why a test was skipped.
struct SkippedMessage {
  std::string Message;  // "message"
  bool operator==(const SkippedMessage&) const = default;
};

// TestResult: the one result of a test case.
struct TestResult {
  std::string TestCategoryName;            // "testCategoryName"
  std::string TestCaseName;                // "testCaseName"
  std::optional<FailureMessage> Failure;   // "failure"
  std::optional<ErrorMessage> Error;       // "error"
  std::optional<SkippedMessage> Skipped;   // "skipped"
  bool Passed = false;                     // "passed"
  std::optional<int64_t> Duration;         // "duration"
  bool operator==(const TestResult&) const = default;
};

// SendResultRequest: deliver a test result.
struct SendResultRequest {
  models::TestResult TestResult;  // "testResult"
  bool operator==(const SendResultRequest&) const = default;
};

// SendResultResponse: the (empty) answer to SendResult.
struct SendResultResponse {
  bool operator==(const SendResultResponse&) const = default;
};

// PollForNotificationsResponse: whether the harness asks the run to stop.
struct PollForNotificationsResponse {
  bool CancellationRequested = false;  // "cancellationRequested"
  bool operator==(const PollForNotificationsResponse&) const = default;
};

// GetContextValueRequest: look a JSON path up in the harness's context.
struct GetContextValueRequest {
  std::string JsonPath;                                     // "jsonPath"
  std::optional<std::map<std::string, JsonValue>> ExtraDefs;  // "extraDefs"
  bool operator==(const GetContextValueRequest&) const = default;
};

// GetContextValueResponse: the JSON text found and the paths met on the way.
struct GetContextValueResponse {
  Bytes Value;                                    // "value": JSON text of the value found
  std::vector<std::string> EncounteredJsonPaths;  // "encounteredJsonPaths"
  std::vector<std::string> UnresolvedJsonPaths;   // "unresolvedJsonPaths"
  bool operator==(const GetContextValueResponse&) const = default;
};

// GetContextStringRequest: resolve a text with placeholders against the context (sent as a
// GetContextValue query, not as such).
struct GetContextStringRequest {
  std::string InputString;
  std::optional<std::map<std::string, JsonValue>> ExtraDefs;
  bool operator==(const GetContextStringRequest&) const = default;
};

// GetContextStringResponse: the resolved text and the paths met on the way.
struct GetContextStringResponse {
  std::string Value;
  std::vector<std::string> EncounteredJsonPaths;
  std::vector<std::string> UnresolvedJsonPaths;
  bool operator==(const GetContextStringResponse&) const = default;
};

}  // namespace xrbclient::models

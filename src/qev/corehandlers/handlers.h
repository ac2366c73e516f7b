// Core handlers: the named steps every request of every service runs, whatever its
// protocol: the endpoint and parameter checks, the user agent, the content length, the
// signature-age check, the sending with the translation of transport failures into SDK
// errors, the status check of the response and the decision, pause and bookkeeping after a
// failed attempt. The default handler chain (qev/defaults) puts them into place:
//
//   h.Validate.PushBackNamed(qev::corehandlers::ValidateEndpointHandler);
//   h.Send.PushBackNamed(qev::corehandlers::ValidateReqSigHandler);
//   h.Send.PushBackNamed(qev::corehandlers::SendHandler);
//   h.AfterRetry.PushBackNamed(qev::corehandlers::AfterRetryHandler);
//
// Every step reports failure by setting the request's Error:
//   "MissingRegion"      could not find region configuration
//   "MissingEndpoint"    'Endpoint' configuration is required for this service
//   "SerializationError" failed to get request body's length        (cause: the seek error)
//   "RequestError"       send request failed                          (cause: the transport's)
//   "RequestCanceled"    request context canceled                     (cause: the context's)
//   "UnknownError"       unknown error                                (cause: the earlier error)
// A send failure always leaves a response on the request (status 0 when nothing came back).
#pragma once

#include <string>
#include <string_view>

#include "qev/request/handlers.h"

namespace qev::corehandlers {

// kSDKName / kSDKVersion: the SDK's product name and version in the user agent.
inline constexpr std::string_view kSDKName = "qev-sdk-core";
inline constexpr std::string_view kSDKVersion = "1.51.32";

// ToolchainVersion: the compiler that built the program, e.g. "gcc12.2.0".
std::string_view ToolchainVersion();
// HostOS: the operating system the program is built for ("linux").
std::string_view HostOS();
// HostArch: the processor architecture the program is built for ("amd64", "arm64", ...).
std::string_view HostArch();

// ValidateEndpointHandler ("core.ValidateEndpointHandler"): "MissingRegion" when both the
// client's signing region and the configured region are empty; else "MissingEndpoint" when
// the client has no endpoint.
extern const ::qev::request::NamedHandler ValidateEndpointHandler;
// ValidateParametersHandler ("core.ValidateParametersHandler"): the input record's own
// Validate, when the record is present and has one.
extern const ::qev::request::NamedHandler ValidateParametersHandler;
// SDKVersionUserAgentHandler ("core.SDKVersionUserAgentHandler"): appends
// "qev-sdk-core/1.51.32 (<toolchain>; linux; <arch>)" to the user agent.
extern const ::qev::request::NamedHandler SDKVersionUserAgentHandler;
// AddQevInternal ("core.AddQevInternal"): does nothing.
extern const ::qev::request::NamedHandler AddQevInternal;
// AddHostExecEnvUserAgentHander ("core.AddHostExecEnvUserAgentHander"): appends
// "exec-env/<value>" when "QEV_EXECUTION_ENV" is set and not empty (read on every run).
extern const ::qev::request::NamedHandler AddHostExecEnvUserAgentHander;
// BuildContentLengthHandler ("core.BuildContentLengthHandler"): fixes the content length from
// the "Content-Length" header or the body's remaining bytes; a length of 0 or below removes
// the header.
extern const ::qev::request::NamedHandler BuildContentLengthHandler;
// ValidateReqSigHandler ("core.ValidateReqSigHandler"): signs a request again whose signature
// (or creation, when never signed) is five minutes old or older, after writing "request
// expired, resigning" to standard output; unsigned requests are left alone.
extern const ::qev::request::NamedHandler ValidateReqSigHandler;
// SendHandler ("core.SendHandler"): sends the HTTP request (without following redirects when
// the request says so) and records the response or the failure.
extern const ::qev::request::NamedHandler SendHandler;
// ValidateResponseHandler ("core.ValidateResponseHandler"): a status of 0 or from 300 on
// makes the error "UnknownError", the earlier error as its cause.
extern const ::qev::request::NamedHandler ValidateResponseHandler;
// AfterRetryHandler ("core.AfterRetryHandler"): decides on another attempt, waits the
// retryer's delay (cut short by the request's context, unless the configuration's SleepDelay
// takes its place), expires the credentials after an expired-credentials error, counts the
// retry and clears the error.
extern const ::qev::request::NamedHandler AfterRetryHandler;

// kResigningText: the line ValidateReqSigHandler writes before signing again.
inline constexpr std::string_view kResigningText = "request expired, resigning\n";

// StatusText: the standard reason phrase of an HTTP status code ("" for a code without one).
std::string_view StatusText(int code);

}  // namespace qev::corehandlers

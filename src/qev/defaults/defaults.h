// Default configuration and handler chain of the cloud SDK: the bottom layer of every
// session's configuration and the lists of core steps every client starts from.
//
//   qev::Config cfg = qev::defaults::Config();            // anonymous, QEV_REGION, no logging
//   qev::request::Handlers h = qev::defaults::Handlers();
//   auto c = qev::client::New(cfg.Copy({mine}), info, h);
//
// Both functions return fresh values on every call and cannot fail.
#pragma once

#include <memory>

#include "qev/config.h"
#include "qev/http/http.h"
#include "qev/request/handlers.h"

namespace qev::defaults {

// Config: a new record with Credentials = AnonymousCredentials, Region = the value of
// "QEV_REGION" ("" when unset, but present), HTTPClient = DefaultHTTPClient(), MaxRetries =
// UseServiceDefaultRetries, Logger = a default logger (standard output), LogLevel = LogOff and
// EndpointResolver = the resolver over the built-in partitions; every other field absent.
::qev::Config Config();

// Handlers: fresh lists holding the default chain:
//   Validate         core.ValidateEndpointHandler                        (stops on error)
//   Build            core.SDKVersionUserAgentHandler, core.AddQevInternal,
//                    core.AddHostExecEnvUserAgentHander                  (stops on error)
//   Sign             core.BuildContentLengthHandler
//   Send             core.ValidateReqSigHandler, core.SendHandler
//   ValidateResponse core.ValidateResponseHandler
//   AfterRetry       core.AfterRetryHandler
// and the other eight lists empty, without an after-each check.
::qev::request::Handlers Handlers();

// DefaultHTTPClient: the process's default HTTP client (libcurl, proxies from the environment,
// the system's trusted roots, no time limit), made on first use and shared by everyone who
// asks. Null only when the transport cannot be set up at all. It is an
// http::SwitchableClient in its zero state (no transport of its own); a session with TLS
// options sends through a SwitchableClient of its own, so this client never changes.
std::shared_ptr<::qev::http::Client> DefaultHTTPClient();

}  // namespace qev::defaults

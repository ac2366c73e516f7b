/*
 * Implements the shared steps of a request as small functions that take one Request and leave
 * their result on it. The checks, the user agent, the content length and the signature age come
 * before Send, which stores a response or a failure. ValidateResponse then turns a missing
 * response or a status from 300 on into an error, and AfterRetry either lets the error stand or
 * waits, counts the retry and clears it. Error, HTTPResponse and Retryable carry what one step
 * found to the next.
 */
#include "qev/corehandlers/handlers.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "internal/asciicase/asciicase.h"
#include "internal/numbertext/numbertext.h"
#include "internal/ostext/ostext.h"
#include "qev/body.h"
#include "qev/config.h"
#include "qev/credentials/credentials.h"
#include "qev/credentials/providers.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "qev/request/retry.h"
#include "qev/request/transport_error.h"
#include "qev/sleep.h"

namespace qev::corehandlers {

namespace {

using request::Request;

// Two levels are needed: the operand of # is not macro-expanded, so QEV_STR2(__GNUC__) alone would
// give "__GNUC__", while going through QEV_STR expands it first and gives, say, "12".
#define QEV_STR2(x) #x
#define QEV_STR(x) QEV_STR2(x)

// The body is an empty reader, not null, so later steps can read such a response without a check.
std::shared_ptr<http::Response> EmptyResponse(int code, std::string status) {
  auto resp = std::make_shared<http::Response>();
  resp->status_code = code;
  resp->status = std::move(status);
  resp->body = std::make_shared<http::StringReader>("");
  return resp;
}

// The context's own reason becomes the cause, so a passed deadline stays distinguishable from a
// cancellation. Without a context, or with one that gives no reason, the cause falls back to
// kCanceled.
errors::Error CanceledError(const ContextPtr& ctx) {
  std::string why = ctx ? ctx->Err() : std::string();
  if (why.empty()) why = Context::kCanceled;
  return qeverr::New(std::string(request::CanceledErrorCode), "request context canceled",
                     errors::New(std::move(why)));
}

// The region is checked first, so with both missing only the region error is reported. An error
// already on the request stays when the check passes.
void ValidateEndpoint(Request& r) {
  if (r.ClientInfo.SigningRegion.empty() && StringValue(r.Config.Region).empty()) {
    r.Error = ErrMissingRegion();
  } else if (r.ClientInfo.Endpoint.empty()) {
    r.Error = ErrMissingEndpoint();
  }
}

void ValidateParameters(Request& r) {
  if (!r.ParamsFilled() || !r.Params.HasValidate()) return;
  if (auto err = r.Params.Validate()) r.Error = err;
}

void AddExecEnv(Request& r) {
  const char* v = std::getenv("QEV_EXECUTION_ENV");
  if (v != nullptr && *v != '\0') request::AddToUserAgent(r, std::string("exec-env/") + v);
}

void BuildContentLength(Request& r) {
  int64_t length = 0;
  if (std::string header = r.HTTPRequest->header.Get("Content-Length"); !header.empty()) {
    // A header that is present wins over the body even if they disagree: "12" with a 5-byte body
    // gives 12. Text that is not a number counts as 0 and so ends in the branch that removes the
    // header.
    length = ::internal::numbertext::ParseInt(header).value_or(0);
  } else if (r.Body) {
    auto n = SeekerLen(*r.Body);
    if (!n) {
      r.Error = qeverr::New("SerializationError", "failed to get request body's length", n.error());
      return;
    }
    length = *n;
  }
  if (length > 0) {
    r.HTTPRequest->content_length = length;
    r.HTTPRequest->header.Set("Content-Length", std::to_string(length));
  } else {
    r.HTTPRequest->content_length = 0;
    r.HTTPRequest->header.Del("Content-Length");
  }
}

void ValidateReqSig(Request& r) {
  if (r.Config.Credentials == credentials::AnonymousCredentials()) return;
  // A default-constructed LastSignedAt means never signed, and the creation time stands in for it.
  auto signed_at =
      r.LastSignedAt != std::chrono::system_clock::time_point{} ? r.LastSignedAt : r.Time;
  // A signature made four minutes ago holds until one minute from now and returns here; at exactly
  // five minutes the comparison fails and the request is signed again.
  if (signed_at + std::chrono::minutes(5) > std::chrono::system_clock::now()) return;
  std::fwrite(kResigningText.data(), 1, kResigningText.size(), stdout);
  std::fflush(stdout);
  (void)r.Sign();  // a signing failure stays on the request
}

// handleSendError turns a failed exchange into the request's response and error.
void HandleSendError(Request& r, const http::TransportError& facts) {
  errors::Error err = request::NewTransportError(facts);
  // A failure whose cause starts with a status code (a redirect that could not be followed,
  // say) stands for an answer with that status.
  const std::string& cause = facts.message;
  using ::internal::asciicase::IsDigit;
  // For "301 response missing Location header" the digits give 3*100 + 0*10 + 1 = 301 and the
  // status "301 Moved Permanently". Error is not set on this path; ValidateResponse judges the
  // status as it would a real answer.
  if (cause.size() >= 3 && IsDigit(cause[0]) && IsDigit(cause[1]) && IsDigit(cause[2])) {
    int code = (cause[0] - '0') * 100 + (cause[1] - '0') * 10 + (cause[2] - '0');
    std::string_view reason = StatusText(code);
    r.HTTPResponse = EmptyResponse(code, reason.empty() ? "" : fmt::format("{} {}", code, reason));
    return;
  }
  if (!r.HTTPResponse) r.HTTPResponse = EmptyResponse(0, "");
  r.Error = qeverr::New(std::string(request::ErrCodeRequestError), "send request failed", err);
  ContextPtr ctx = r.Context();
  // An ended context replaces the transport's error and rules out a retry in advance, since
  // AfterRetry keeps a decision already made unless EnforceShouldRetryCheck is set.
  if (ctx->Done()) {
    r.Error = CanceledError(ctx);
    r.Retryable = false;
  }
}

void Send(Request& r) {
  std::shared_ptr<http::Client> client = r.Config.HTTPClient;
  if (!client) {
    r.HTTPResponse = EmptyResponse(0, "");
    r.Error = qeverr::New(std::string(request::ErrCodeRequestError), "send request failed",
                          errors::New("no HTTP client configured"));
    return;
  }
  // The request's own HTTP request stays as it is; a shallow copy goes out when it must
  // differ (no body at all, or redirects not followed).
  std::shared_ptr<http::Request> out = r.HTTPRequest;
  if (request::IsNoBody(*out) || r.DisableFollowRedirects) {
    out = std::make_shared<http::Request>(*r.HTTPRequest);
    if (request::IsNoBody(*out)) {
      // The marker is changed only on the copy, so IsNoBody still holds for r.HTTPRequest
      // afterwards.
      out->body = nullptr;
      out->no_body = false;
    }
    if (r.DisableFollowRedirects) out->follow_redirects = false;
  }
  auto resp = client->Do(*out);
  if (resp) {
    r.HTTPResponse = std::make_shared<http::Response>(std::move(*resp));
    if (!r.HTTPResponse->body) r.HTTPResponse->body = std::make_shared<http::StringReader>("");
    return;
  }
  // The transport gives a response or an error, never both: nothing came back.
  r.HTTPResponse = nullptr;
  HandleSendError(r, resp.error());
}

void ValidateResponse(Request& r) {
  int status = r.HTTPResponse ? r.HTTPResponse->status_code : 0;
  // Error appears on both sides: the earlier error is wrapped as the cause of the new one before
  // it is replaced, so a failed send keeps its detail.
  if (status == 0 || status >= 300) r.Error = qeverr::New("UnknownError", "unknown error", r.Error);
}

void AfterRetry(Request& r) {
  // A decision made earlier, such as the false set on cancellation, stands unless the
  // configuration forces the question to be asked again.
  if (!r.Retryable.has_value() || BoolValue(r.Config.EnforceShouldRetryCheck)) {
    r.Retryable = r.ShouldRetry();
  }
  if (!r.WillRetry()) return;

  r.RetryDelay = r.RetryRules();
  if (r.Config.SleepDelay) {
    r.Config.SleepDelay(r.RetryDelay);
  } else {
    ContextPtr ctx = r.Context();
    // A true result means the context ended during the wait. The retry is given up before it is
    // counted, and the cancellation takes the place of the original error.
    if (SleepWithContext(ctx, r.RetryDelay)) {
      r.Error = CanceledError(ctx);
      r.Retryable = false;
      return;
    }
  }
  // Must run before Error is cleared below, since the error decides whether the credentials are
  // stale. Expiring them makes the next signing fetch new ones.
  if (request::IsErrorExpiredCreds(r.Error) && r.Config.Credentials) {
    r.Config.Credentials->Expire();
  }
  ++r.RetryCount;
  r.Error = {};
}

std::vector<std::string> UserAgentExtras() {
  return {std::string(ToolchainVersion()), std::string(HostOS()), std::string(HostArch())};
}

}  // namespace

// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as gcc.
std::string_view ToolchainVersion() {
#if defined(__clang__)
  return "clang" QEV_STR(__clang_major__) "." QEV_STR(__clang_minor__) "." QEV_STR(
      __clang_patchlevel__);
#elif defined(__GNUC__)
  return "gcc" QEV_STR(__GNUC__) "." QEV_STR(__GNUC_MINOR__) "." QEV_STR(__GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

std::string_view HostOS() { return "linux"; }

std::string_view HostArch() { return ::internal::ostext::HostArch(); }

const request::NamedHandler ValidateEndpointHandler{"core.ValidateEndpointHandler",
                                                    ValidateEndpoint};
const request::NamedHandler ValidateParametersHandler{"core.ValidateParametersHandler",
                                                      ValidateParameters};
// The extras are gathered once, when this constant is initialized, whereas AddExecEnv reads its
// variable on every run.
const request::NamedHandler SDKVersionUserAgentHandler{
    "core.SDKVersionUserAgentHandler",
    request::MakeAddToUserAgentHandler(kSDKName, kSDKVersion, UserAgentExtras())};
const request::NamedHandler AddQevInternal{"core.AddQevInternal", [](Request&) {}};
const request::NamedHandler AddHostExecEnvUserAgentHander{"core.AddHostExecEnvUserAgentHander",
                                                          AddExecEnv};
const request::NamedHandler BuildContentLengthHandler{"core.BuildContentLengthHandler",
                                                      BuildContentLength};
const request::NamedHandler ValidateReqSigHandler{"core.ValidateReqSigHandler", ValidateReqSig};
const request::NamedHandler SendHandler{"core.SendHandler", Send};
const request::NamedHandler ValidateResponseHandler{"core.ValidateResponseHandler",
                                                    ValidateResponse};
const request::NamedHandler AfterRetryHandler{"core.AfterRetryHandler", AfterRetry};

// The views point at string literals and so stay valid for the whole program. An empty result
// tells HandleSendError to leave the status text blank.
std::string_view StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace qev::corehandlers

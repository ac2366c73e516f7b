// Request: one call of one service operation. It carries private copies of the client's
// configuration and handler lists, the operation record, the input and output records, the
// HTTP request and response, the body, the error and the retry and signing state. `Send` runs
// the handler lists in a fixed order with retries; every outcome is the request's `Error`,
// which `Send` returns.
//
//   static const qev::request::Operation kOp{.Name = "GetThing", .HTTPMethod = "GET",
//                                            .HTTPPath = "/things/{name}"};
//   auto req = qev::request::New(cfg, info, handlers, retryer, kOp,
//                                qev::request::Record::Ref(&input),
//                                qev::request::Record::Own(output));
//   req->SetContext(ctx);
//   if (auto err = req->Send()) { ... err.As<qev::qeverr::RequestFailure>() ... }
//
// Phases: Validate and Build run once (a request is marked built after both succeed); every
// attempt runs Sign, Send, UnmarshalMeta, ValidateResponse, then UnmarshalError or Unmarshal,
// and CompleteAttempt; after a failed attempt Retry and AfterRetry decide on another; Complete
// runs once on every way out of Send. A failure in Validate, Build or Sign is never retried.
//
// Streamed outputs: when the output record's body is a stream member (a `payload` of kind
// reader), `New` sets the HTTP request's `stream_response`, so that the transport hands the
// body over as it arrives and the protocol's Unmarshal step gives the open body to the
// caller. An operation whose output is an event stream sets it itself
// (`req->HTTPRequest->stream_response = true`) when it builds the request.
//
// A request is driven by one thread at a time. The HTTP client may read the body on a thread
// of its own, also after an attempt has ended: every attempt hands it a fresh lockable reader
// and closes the previous one (late reads of an old reader get end-of-data).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/client/metadata/client_info.h"
#include "qev/config.h"
#include "qev/context/context.h"
#include "qev/http/header_list.h"
#include "qev/http/http.h"
#include "qev/request/handlers.h"
#include "qev/request/record.h"
#include "qev/request/retryer.h"

namespace qev::request {

class Request;
class OffsetReader;
struct RequestBodySlot;  // the reader last handed to the HTTP client (body.cc)
struct Paginator;  // the operation's paging tokens (pagination.h)

// Operation: the fixed record of one service operation.
struct Operation {
  std::string Name{};        // e.g. "GetFederationToken"
  std::string HTTPMethod{};  // empty means "POST"
  std::string HTTPPath{};    // path below the endpoint, optionally "?" and a fixed query
  const ::qev::request::Paginator* Paginator = nullptr;
  // BeforePresignFn: runs before a presigned URL is signed; no operation sets it.
  std::function<errors::Error(::qev::request::Request&)> BeforePresignFn{};
  // SensitiveBody: the input or the output holds a sensitive member (at any depth); the
  // debug dumps then show each body of the call only as its length.
  bool SensitiveBody = false;
};

// Option: a change to a request, applied after the context is attached and before Send.
using Option = std::function<void(::qev::request::Request&)>;

// PresignedRequest: the URL and the signed header values of a presigned copy.
struct PresignedRequest {
  std::string URL;
  http::HeaderList SignedHeaderVals;
};

class Request {
 public:
  Request() = default;

  ::qev::Config Config;
  ::qev::client::metadata::ClientInfo ClientInfo;
  ::qev::request::Handlers Handlers;
  std::shared_ptr<const ::qev::request::Retryer> Retryer;
  std::chrono::system_clock::time_point AttemptTime;
  std::chrono::system_clock::time_point Time;
  ::qev::request::Operation Operation;
  // HTTPRequest: replaced by a fresh copy when a context is attached and before every retry.
  std::shared_ptr<http::Request> HTTPRequest;
  // HTTPResponse: the response of the last attempt (Send always leaves one).
  std::shared_ptr<http::Response> HTTPResponse;
  // Body: the source given by the last body setter; BodyStart: where the body starts in it.
  std::shared_ptr<http::ReadSeeker> Body;
  int64_t BodyStart = 0;
  ::qev::request::Record Params;
  errors::Error Error;
  ::qev::request::Record Data;
  std::string RequestID;
  int RetryCount = 0;
  std::optional<bool> Retryable;
  std::chrono::nanoseconds RetryDelay{0};
  bool NotHoist = false;
  // SignedHeaderVals: the header values the last signature covers, lower-case names in order.
  http::HeaderList SignedHeaderVals;
  std::chrono::system_clock::time_point LastSignedAt;  // zero: never signed
  bool DisableFollowRedirects = false;
  std::vector<std::string> RetryErrorCodes;
  std::vector<std::string> ThrottleErrorCodes;
  std::chrono::nanoseconds ExpireTime{0};

  // ApplyOptions calls each option with the request, in order.
  void ApplyOptions(const std::vector<Option>& opts);
  // Context: the attached context, or the background context.
  ContextPtr Context() const;
  // SetContext attaches `ctx` and replaces HTTPRequest by a shallow copy bound to it. A null
  // context is a fault: throws std::invalid_argument("context cannot be nil").
  void SetContext(ContextPtr ctx);

  // Build runs Validate and Build once; returns the request's error.
  errors::Error Build();
  // Sign builds if needed, drops a default port from the Host header, runs Sign and checks
  // that no header name or value holds CR, LF or NUL; returns the request's error.
  errors::Error Sign();
  // Send runs the whole call with retries; returns the request's error (none on success).
  errors::Error Send();
  // WillRetry: another attempt may be made (an error, Retryable true, fewer retries than
  // MaxRetries, and a body that can be sent again).
  bool WillRetry() const;

  // ParamsFilled / DataFilled: the input / output record is present.
  bool ParamsFilled() const { return Params.Filled(); }
  bool DataFilled() const { return Data.Filled(); }

  // Presign: the URL of a presigned copy (NotHoist false). PresignRequest: the URL and the
  // signed header values of a presigned copy that keeps NotHoist. A lifetime of 0 or less
  // gives "InvalidPresignExpireError". The copy shares the HTTP request, so this request's
  // HTTP request carries the presigned URL afterwards.
  errors::Result<std::string> Presign(std::chrono::nanoseconds expire);
  errors::Result<PresignedRequest> PresignRequest(std::chrono::nanoseconds expire);
  // IsPresigned: ExpireTime is not 0.
  bool IsPresigned() const { return ExpireTime.count() != 0; }

  // The retry policy's operations, forwarded to Retryer.
  int MaxRetries() const;
  std::chrono::nanoseconds RetryRules();
  bool ShouldRetry();

  // Retry classification of the request's error (defined with the retry classification).
  bool IsErrorRetryable() const;
  bool IsErrorThrottle() const;
  bool IsErrorExpired() const;

  // Body operations. Each setter ends with ResetBody; failures become the request's Error
  // ("SerializationError").
  // SetBufferBody: the bytes as the body, from position 0.
  void SetBufferBody(std::string bytes);
  // SetStringBody: the text's bytes as the body.
  void SetStringBody(std::string text);
  // SetReaderBody: `body` from its current position (BodyStart) on.
  void SetReaderBody(std::shared_ptr<http::ReadSeeker> body);
  // SetStreamingBody: a stream handed to the HTTP client unchanged and never rewound.
  void SetStreamingBody(std::shared_ptr<http::Reader> stream);
  // ResetBody hands the HTTP request a fresh reader positioned at BodyStart (or the empty-body
  // marker, or the streaming body) and the matching body-renewal function.
  void ResetBody();
  // GetBody: the current lockable reader (null before the first body is set).
  std::shared_ptr<http::ReadSeeker> GetBody() const;

  // copy: a new request with every field of this one and its own handler lists; the HTTP
  // request, the body, the context and all other referenced objects are shared.
  std::unique_ptr<Request> copy() const;

 private:
  friend std::unique_ptr<Request> New(const ::qev::Config&,
                                      const ::qev::client::metadata::ClientInfo&,
                                      const ::qev::request::Handlers&,
                                      std::shared_ptr<const ::qev::request::Retryer>,
                                      ::qev::request::Operation, ::qev::request::Record,
                                      ::qev::request::Record);

  // The request New makes: copies of the configuration, ClientInfo and handler lists, the
  // operation and the records moved in.
  Request(const ::qev::Config& cfg, const ::qev::client::metadata::ClientInfo& info,
          const ::qev::request::Handlers& handlers,
          std::shared_ptr<const ::qev::request::Retryer> retryer, ::qev::request::Operation op,
          ::qev::request::Record params, ::qev::request::Record data);

  void setBodySource(std::shared_ptr<http::ReadSeeker> body);
  bool refillInitialBody(std::string& bytes);
  // setInitialBody: the body of a new request, as SetBufferBody("") leaves it.
  void setInitialBody();
  errors::Error sendRequest();
  errors::Error prepareRetry();
  errors::Result<PresignedRequest> getPresignedURL(std::chrono::nanoseconds expire);
  void debugLogReqError(std::string_view stage, std::string_view retry_text,
                        const errors::Error& err) const;
  std::string attemptText() const;

  ContextPtr context_;
  bool built_ = false;
  std::shared_ptr<http::Reader> streaming_body_;
  std::shared_ptr<RequestBodySlot> safe_body_;
  bool initial_body_bodiless_ = false;  // the body-renewal setInitialBody made treats it so
};

// New: a request for `op` (never fails; a bad endpoint is recorded in the request's Error as
// "InvalidEndpointURL"). A null retryer means NoOpRetryer(). The configuration, ClientInfo and
// handler lists are copied; the operation and the records are moved into the request.
std::unique_ptr<Request> New(const ::qev::Config& cfg,
                             const ::qev::client::metadata::ClientInfo& info,
                             const ::qev::request::Handlers& handlers,
                             std::shared_ptr<const ::qev::request::Retryer> retryer,
                             ::qev::request::Operation op, ::qev::request::Record params,
                             ::qev::request::Record data);

// AddToUserAgent appends `text` to the "User-Agent" header, after one blank when the header
// already has a value.
void AddToUserAgent(Request& r, std::string_view text);

// IsNoBody: the HTTP request carries the empty-body marker (no body at all, never read).
inline bool IsNoBody(const http::Request& r) { return r.no_body && r.body == nullptr; }

}  // namespace qev::request

#include "qev/request/request.h"

#include <stdexcept>

#include <fmt/format.h>

#include "qev/body.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/http_request.h"
#include "qev/shape/shape.h"

namespace qev::request {

namespace {

// EmptyResponse: status 0, no headers, an empty body whose close does nothing.
std::shared_ptr<http::Response> EmptyResponse() {
  auto resp = std::make_shared<http::Response>();
  resp->status_code = 0;
  resp->body = std::make_shared<http::StringReader>("");
  return resp;
}

// OutputIsStream: the output record's body is a stream member, which its reader takes as the
// bytes arrive.
bool OutputIsStream(const ::qev::request::Record& data) {
  const shape::Record* rec = data.Filled() ? data.Shape() : nullptr;
  if (rec == nullptr || rec->payload == nullptr) return false;
  for (const shape::Member& m : rec->members) {
    if (std::string_view(m.name) == rec->payload) return m.type->kind == shape::Kind::kReader;
  }
  return false;
}

// ParseEndpointInto: Url::Parse of an endpoint into `url`, or the parse error; the last
// endpoint this thread parsed well is kept, since a client's requests all start from the same
// one.
std::optional<std::string> ParseEndpointInto(const std::string& endpoint, http::Url& url) {
  struct Last {
    std::string text;
    http::Url url;
    bool set = false;
  };
  thread_local Last last;
  if (last.set && last.text == endpoint) {
    url = last.url;
    return std::nullopt;
  }
  auto parsed = http::Url::Parse(endpoint);
  if (!parsed) return std::move(parsed.error());
  last.text = endpoint;
  last.url = *parsed;
  last.set = true;
  url = std::move(*parsed);
  return std::nullopt;
}

}  // namespace

Request::Request(const ::qev::Config& cfg, const ::qev::client::metadata::ClientInfo& info,
                 const ::qev::request::Handlers& handlers,
                 std::shared_ptr<const ::qev::request::Retryer> retryer,
                 ::qev::request::Operation op, ::qev::request::Record params,
                 ::qev::request::Record data)
    : Config(cfg),
      ClientInfo(info),
      Handlers(handlers),
      Retryer(std::move(retryer)),
      Operation(std::move(op)),
      Params(std::move(params)),
      Data(std::move(data)) {}

std::unique_ptr<Request> New(const ::qev::Config& cfg,
                             const ::qev::client::metadata::ClientInfo& info,
                             const ::qev::request::Handlers& handlers,
                             std::shared_ptr<const ::qev::request::Retryer> retryer,
                             ::qev::request::Operation op, ::qev::request::Record params,
                             ::qev::request::Record data) {
  if (!retryer) retryer = NoOpRetryer();
  std::unique_ptr<Request> r(new Request(cfg, info, handlers, std::move(retryer), std::move(op),
                                         std::move(params), std::move(data)));
  r->Time = std::chrono::system_clock::now();

  auto http_req = std::make_shared<http::Request>();
  const ::qev::request::Operation& operation = r->Operation;
  http_req->method = operation.HTTPMethod.empty() ? "POST" : operation.HTTPMethod;
  http_req->context = Context::Background();
  http_req->stream_response = OutputIsStream(r->Data);

  if (auto bad = ParseEndpointInto(r->ClientInfo.Endpoint, http_req->url)) {
    r->Error =
        qeverr::New("InvalidEndpointURL", "invalid endpoint uri", errors::New(std::move(*bad)));
  }
  if (!operation.HTTPPath.empty()) {
    std::string_view path = operation.HTTPPath;
    std::string_view query;
    if (auto q = path.find('?'); q != std::string_view::npos) {
      query = path.substr(q + 1);
      path = path.substr(0, q);
    }
    if (http_req->url.path.ends_with('/') && path.starts_with('/')) path.remove_prefix(1);
    http_req->url.path.append(path);
    http_req->url.raw_query.assign(query);
  }
  r->HTTPRequest = std::move(http_req);
  r->setInitialBody();
  return r;
}

void Request::ApplyOptions(const std::vector<Option>& opts) {
  for (const auto& opt : opts) {
    if (opt) opt(*this);
  }
}

ContextPtr Request::Context() const { return context_ ? context_ : Context::Background(); }

void Request::SetContext(ContextPtr ctx) {
  if (!ctx) throw std::invalid_argument("context cannot be nil");
  context_ = ctx;
  auto copy = std::make_shared<http::Request>(*HTTPRequest);
  copy->context = std::move(ctx);
  HTTPRequest = std::move(copy);
}

void Request::debugLogReqError(std::string_view stage, std::string_view retry_text,
                               const errors::Error& err) const {
  if (!Config.Logger || !Matches(Config.LogLevel, LogDebugWithRequestErrors)) return;
  Config.Logger->Log({fmt::format("DEBUG: {} {}/{} failed, {}, error {}", stage,
                                  ClientInfo.ServiceName, Operation.Name, retry_text,
                                  err.Text())});
}

std::string Request::attemptText() const {
  return fmt::format("attempt {}/{}", RetryCount, MaxRetries());
}

errors::Error Request::Build() {
  if (built_) return Error;
  Handlers.Validate.Run(*this);
  if (Error) {
    debugLogReqError("Validate Request", "not retrying", Error);
    return Error;
  }
  Handlers.Build.Run(*this);
  if (Error) {
    debugLogReqError("Build Request", "not retrying", Error);
    return Error;
  }
  built_ = true;
  return Error;
}

errors::Error Request::Sign() {
  if (Build()) {
    debugLogReqError("Build Request", "not retrying", Error);
    return Error;
  }
  SanitizeHostForHeader(*HTTPRequest);
  Handlers.Sign.Run(*this);
  if (!Error) {
    // A header holding a line break or NUL would split the request on the wire.
    if (auto bad = CheckHeaderFields(*HTTPRequest)) {
      Error = qeverr::New("SerializationError", "invalid HTTP request header", bad);
    }
  }
  return Error;
}

errors::Error Request::Send() {
  auto finish = [this] {
    if (!HTTPResponse) HTTPResponse = EmptyResponse();
    Handlers.Complete.Run(*this);
  };
  errors::Error result;
  try {
    if (Error) {
      result = Error;
    } else {
      while (true) {
        Error = {};
        AttemptTime = std::chrono::system_clock::now();
        if (Sign()) {
          debugLogReqError("Sign Request", "not retrying", Error);
          result = Error;
          break;
        }
        if (!sendRequest()) {
          result = {};
          break;
        }
        Handlers.Retry.Run(*this);
        Handlers.AfterRetry.Run(*this);
        if (Error || !Retryable.value_or(false)) {
          result = Error;
          break;
        }
        if (auto err = prepareRetry()) {
          Error = err;
          result = err;
          break;
        }
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

errors::Error Request::sendRequest() {
  errors::Error result;
  try {
    Retryable.reset();
    Handlers.Send.Run(*this);
    if (Error) {
      debugLogReqError("Send Request", attemptText(), Error);
      result = Error;
    } else {
      Handlers.UnmarshalMeta.Run(*this);
      Handlers.ValidateResponse.Run(*this);
      if (Error) {
        Handlers.UnmarshalError.Run(*this);
        debugLogReqError("Validate Response", attemptText(), Error);
        result = Error;
      } else {
        Handlers.Unmarshal.Run(*this);
        if (Error) {
          debugLogReqError("Unmarshal Response", attemptText(), Error);
          result = Error;
        }
      }
    }
  } catch (...) {
    Handlers.CompleteAttempt.Run(*this);
    throw;
  }
  Handlers.CompleteAttempt.Run(*this);
  return result;
}

errors::Error Request::prepareRetry() {
  if (Config.Logger && Matches(Config.LogLevel, LogDebugWithRequestRetries)) {
    Config.Logger->Log({fmt::format("DEBUG: Retrying Request {}/{}, attempt {}",
                                    ClientInfo.ServiceName, Operation.Name, RetryCount)});
  }
  // The HTTP client may still hold and read the old request: work on a copy from here on.
  HTTPRequest = copyHTTPRequest(*HTTPRequest, nullptr);
  ResetBody();
  if (Error) {
    return qeverr::New("SerializationError", "failed to prepare body for retry", Error);
  }
  if (HTTPResponse && HTTPResponse->body) HTTPResponse->body->Close();
  return {};
}

bool Request::WillRetry() const {
  if (!IsReaderSeekable(Body.get()) && !IsNoBody(*HTTPRequest)) return false;
  return Error && Retryable.value_or(false) && RetryCount < MaxRetries();
}

int Request::MaxRetries() const { return Retryer ? Retryer->MaxRetries() : 0; }

std::chrono::nanoseconds Request::RetryRules() {
  return Retryer ? Retryer->RetryRules(*this) : std::chrono::nanoseconds{0};
}

bool Request::ShouldRetry() { return Retryer ? Retryer->ShouldRetry(*this) : false; }

std::unique_ptr<Request> Request::copy() const { return std::make_unique<Request>(*this); }

errors::Result<PresignedRequest> Request::getPresignedURL(std::chrono::nanoseconds expire) {
  if (expire.count() <= 0) {
    return errors::Unexpected(qeverr::New(
        "InvalidPresignExpireError", "presigned URL requires an expire duration greater than 0"));
  }
  ExpireTime = expire;
  if (Operation.BeforePresignFn) {
    if (auto err = Operation.BeforePresignFn(*this)) return errors::Unexpected(err);
  }
  if (auto err = Sign()) return errors::Unexpected(err);
  return PresignedRequest{HTTPRequest->url.String(), SignedHeaderVals};
}

errors::Result<std::string> Request::Presign(std::chrono::nanoseconds expire) {
  auto c = copy();
  c->NotHoist = false;
  auto res = c->getPresignedURL(expire);
  if (!res) return errors::Unexpected(res.error());
  return res->URL;
}

errors::Result<PresignedRequest> Request::PresignRequest(std::chrono::nanoseconds expire) {
  auto c = copy();
  return c->getPresignedURL(expire);
}

void AddToUserAgent(Request& r, std::string_view text) {
  // The header's first value grows in place and becomes its only value.
  std::vector<std::string>& values = r.HTTPRequest->header.Values("User-Agent");
  if (values.empty()) {
    values.emplace_back(text);
    return;
  }
  std::string& v = values.front();
  if (!v.empty()) v += ' ';
  v.append(text);
  values.resize(1);
}

}  // namespace qev::request

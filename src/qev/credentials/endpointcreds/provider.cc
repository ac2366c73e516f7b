/*
 * Fetches credentials with a GET through the generic client and turns the JSON answer into a
 * Value. NewProviderClient prepares the client's handler lists: masked dumps, the two decoders and
 * the endpoint check. RetrieveWithContext attaches an output record to a request, settles the
 * authorization value and sends. The handlers run during the send and either fill that record or
 * set the request's error. Afterwards the method reads the record and stores the expiry in the
 * provider, which IsExpired later consults.
 */
#include "qev/credentials/endpointcreds/provider.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "internal/blanks/blanks.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "qev/client/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "qev/shape/shape.h"

namespace qev::credentials::endpointcreds {

namespace s = ::qev::shape;
using ::qev::request::Request;

namespace {

// getCredentialsOutput: the success body.
struct getCredentialsOutput {
  // Absence matters here: without a value RetrieveWithContext treats the credentials as static,
  // while the other members just become empty strings.
  std::optional<s::Time> Expiration;
  std::optional<std::string> AccessKeyID;
  std::optional<std::string> SecretAccessKey;
  std::optional<std::string> Token;
  static const s::Record kShape;
};

// errorOutput: the error body.
struct errorOutput {
  std::optional<std::string> Code;
  std::optional<std::string> Message;
  static const s::Record kShape;
};

QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kOutputMembers[] = {
    {QEV_SHAPE_MEMBER(getCredentialsOutput, Expiration)},
    {QEV_SHAPE_MEMBER(getCredentialsOutput, AccessKeyID)},
    {QEV_SHAPE_MEMBER(getCredentialsOutput, SecretAccessKey)},
    {QEV_SHAPE_MEMBER(getCredentialsOutput, Token)},
};
constinit const s::Member kErrorMembers[] = {
    {QEV_SHAPE_MEMBER(errorOutput, Code), .wire_name = "code"},
    {QEV_SHAPE_MEMBER(errorOutput, Message), .wire_name = "message"},
};
QEV_SHAPE_TABLES_END

}  // namespace

// constinit makes the compiler reject an initializer that needs run time, so the record is ready
// before any dynamic initialization.
constinit const s::Record getCredentialsOutput::kShape = {.name = "getCredentialsOutput",
                                                          .type = &s::kType<getCredentialsOutput>,
                                                          .members = kOutputMembers};
constinit const s::Record errorOutput::kShape = {
    .name = "errorOutput", .type = &s::kType<errorOutput>, .members = kErrorMembers};

namespace {

const ::qev::request::Operation& GetCredentialsOperation() {
  static const ::qev::request::Operation op{.Name = "GetCredentials", .HTTPMethod = "GET"};
  return op;
}

// 0 means that there was no response at all.
int StatusOf(const Request& r) { return r.HTTPResponse ? r.HTTPResponse->status_code : 0; }

void CloseBody(Request& r) {
  if (r.HTTPResponse && r.HTTPResponse->body) r.HTTPResponse->body->Close();
}

// Decodes a success answer into the record that RetrieveWithContext attached as r.Data. A failure
// is left in r.Error, from where it becomes the cause of the provider's own error.
void unmarshalHandler(Request& r) {
  auto* out = r.Data.As<getCredentialsOutput>();
  if (out == nullptr || !r.HTTPResponse || !r.HTTPResponse->body) {
    CloseBody(r);
    return;
  }
  auto body = http::ReadAllBounded(*r.HTTPResponse->body, kMaxResponseBodyBytes);
  // Closing between reading and decoding means that no outcome of the decoding can leave the body
  // open.
  CloseBody(r);
  errors::Error err;
  if (!body) {
    err = errors::New(body.error());
  } else if (::internal::blanks::Trim(*body, ::internal::blanks::Set::kJson).empty()) {
    // A body of nothing but JSON blanks is refused here and never reaches the decoder.
    err = errors::New("unexpected end of JSON input");
  } else {
    err = protocol::json::jsonutil::UnmarshalJSONCaseInsensitive(s::Ref::Of(*out), *body);
  }
  if (err)
    r.Error = qeverr::New("SerializationError", "failed to decode endpoint credentials", err);
}

// Turns a failure answer into r.Error in one of two forms. A readable body gives a plain error
// with the endpoint's code and message, so {"code":"AccessDenied"} yields the code "AccessDenied"
// without the HTTP status. An unreadable or missing body gives a request failure that keeps the
// status: "<html>" under 502 becomes "SerializationError" with status 502.
void unmarshalError(Request& r) {
  errorOutput out;
  errors::Error err;
  if (r.HTTPResponse && r.HTTPResponse->body) {
    auto body = http::ReadAllBounded(*r.HTTPResponse->body, kMaxResponseBodyBytes);
    if (!body) {
      err = errors::New(body.error());
    } else {
      // This decoder takes a reader, so the bounded text is wrapped in one; `body` is moved from
      // and must not be used after this.
      http::StringReader text(std::move(*body));
      err = protocol::json::jsonutil::UnmarshalJSONError(s::Ref::Of(out), text);
    }
  } else {
    err = errors::New("no response body");
  }
  CloseBody(r);
  if (err) {
    r.Error = qeverr::NewRequestFailure(
        qeverr::New("SerializationError", "failed to decode error message", err), StatusOf(r),
        r.RequestID);
    return;
  }
  // Members missing from the body become empty strings.
  r.Error = qeverr::New(out.Code.value_or(""), out.Message.value_or(""));
}

// Takes the place of the client's own validation list, which NewProviderClient clears.
void validateEndpointHandler(Request& r) {
  if (r.ClientInfo.Endpoint.empty()) r.Error = ErrMissingEndpoint();
}

// LogRequestMasked: the client's request dump, with the authorization value masked whole
// (it is a bearer secret, not a signature).
void LogRequestMasked(Request& r) {
  if (!r.HTTPRequest || !r.HTTPRequest->header.Has("Authorization")) {
    ::qev::client::LogHTTPRequestHandler.Fn(r);
    return;
  }
  // The header is changed on the live request, so the real value must be put back after the dump;
  // otherwise the mask itself would be sent to the endpoint.
  const std::string saved = r.HTTPRequest->header.Get("Authorization");
  r.HTTPRequest->header.Set("Authorization", std::string(::qev::client::kDumpMask));
  ::qev::client::LogHTTPRequestHandler.Fn(r);
  if (r.HTTPRequest) r.HTTPRequest->header.Set("Authorization", saved);
}

}  // namespace

std::shared_ptr<Provider> NewProviderClient(const ::qev::Config& cfg,
                                            const ::qev::request::Handlers& handlers,
                                            std::string endpoint,
                                            const std::vector<Option>& options) {
  ::qev::client::metadata::ClientInfo info;
  info.ServiceName = ServiceName;
  info.Endpoint = std::move(endpoint);

  auto p = std::make_shared<Provider>();
  p->Client = ::qev::client::New(cfg, std::move(info), handlers);
  // The debug dumps never show a secret: the authorization value is masked and the response
  // dump leaves out the body (it holds the keys).
  p->Client.Handlers.Send.SwapNamed({::qev::client::LogHTTPRequestHandler.Name, LogRequestMasked});
  p->Client.Handlers.Send.Swap(::qev::client::LogHTTPResponseHandler.Name,
                               ::qev::client::LogHTTPResponseHeaderHandler);
  p->Client.Handlers.Unmarshal.PushBack(unmarshalHandler);
  p->Client.Handlers.UnmarshalError.PushBack(unmarshalError);
  // Clearing has to come before the PushBack, or it would remove the endpoint check too.
  p->Client.Handlers.Validate.Clear();
  p->Client.Handlers.Validate.PushBack(validateEndpointHandler);
  // Options run last, so they see the finished handler lists and may change them.
  for (const auto& opt : options) opt(*p);
  return p;
}

ValueResult Provider::Retrieve() { return RetrieveWithContext(Context::Background()); }

ValueResult Provider::RetrieveWithContext(const ContextPtr& ctx) {
  // Shared with the request: what unmarshalHandler writes during the send is read from here
  // afterwards.
  auto out = std::make_shared<getCredentialsOutput>();
  auto req = Client.NewRequest(GetCredentialsOperation(), {}, ::qev::request::Record::Own(out));
  req->SetContext(ctx);
  req->HTTPRequest->stream_response = true;  // read with a bound, not whole
  req->HTTPRequest->header.Set("Accept", "application/json");

  errors::Error err;
  // The fixed value is only a starting point. A token provider replaces it even with an empty
  // text, and when that provider fails the retrieval fails, with no return to the fixed value.
  std::string auth = AuthorizationToken;
  if (AuthorizationTokenProvider) {
    auto token = AuthorizationTokenProvider->GetToken();
    if (token) {
      auth = std::move(*token);
    } else {
      err = errors::Errorf("get authorization token: {}", token.error().Text());
    }
  }
  // The argument is a set of characters, so a lone "\r" matches as well. A token such as "token\n"
  // is refused, not trimmed.
  if (!err && auth.find_first_of("\r\n") != std::string::npos) {
    err = errors::New("authorization token contains invalid newline sequence");
  }
  if (!err) {
    if (!auth.empty()) req->HTTPRequest->header.Set("Authorization", auth);
    err = req->Send();
  }
  // Returns before the expiry is touched, so a failed refresh leaves the state of an earlier
  // success as it was.
  if (err) {
    return {Value{.ProviderName = ProviderName},
            qeverr::New("CredentialsEndpointError", "failed to load credentials", err)};
  }

  if (out->Expiration) {
    // The window is taken off the given time: an expiration of 12:10 with a window of five minutes
    // counts as expired from 12:05.
    SetExpiration(out->Expiration->ToSys(), ExpiryWindow);
  } else {
    // Nothing sets this back to false, so a later answer with an expiration still updates the
    // expiry but IsExpired goes on answering false.
    staticCreds_ = true;
  }
  return {Value{.AccessKeyID = out->AccessKeyID.value_or(""),
                .SecretAccessKey = out->SecretAccessKey.value_or(""),
                .SessionToken = out->Token.value_or(""),
                .ProviderName = ProviderName},
          {}};
}

}  // namespace qev::credentials::endpointcreds

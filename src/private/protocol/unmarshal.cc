/*
 * Handles the parts of response reading that don't depend on one wire format. An error response
 * goes through a service's decoder, whose outcome becomes the request's error; a body nobody needs
 * is drained; and an event payload is decoded by wrapping it in a made-up response and running
 * ordinary handler steps on it. The steps talk to each other through the request's HTTPResponse,
 * Data and Error.
 */
#include "private/protocol/unmarshal.h"

#include <iterator>

#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol {
namespace {

namespace s = ::qev::shape;

// Both members carry the no-JSON and no-XML bits, so a codec that walks an exception's record
// leaves them out of the body.
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kResponseMetadataMembers[] = {
    {QEV_SHAPE_MEMBER(ResponseMetadata, StatusCode), .bits = s::kNoJson | s::kNoXml},
    {QEV_SHAPE_MEMBER(ResponseMetadata, RequestID), .bits = s::kNoJson | s::kNoXml},
};
QEV_SHAPE_TABLES_END

// NoCloseReader: a reader whose Close does nothing.
class NoCloseReader final : public qev::http::Reader {
 public:
  explicit NoCloseReader(std::shared_ptr<qev::http::Reader> r) : r_(std::move(r)) {}
  // Reads go straight to the wrapped reader, so bytes taken by the steps are consumed for the
  // caller too.
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    return r_->Read(buf, n);
  }

 private:
  std::shared_ptr<qev::http::Reader> r_;
};

}  // namespace

constinit const s::Record ResponseMetadata::kShape = {
    .name = "ResponseMetadata", .type = &s::kType<ResponseMetadata>,
    .members = kResponseMetadataMembers};

errors::Result<std::string> ReadAllClose(qev::http::Reader& body) {
  auto all = qev::http::ReadAll(body);
  // Closing comes before the result is checked, so the body is closed on a failed read as well.
  body.Close();
  if (!all) return errors::Unexpected(errors::New(all.error()));
  return std::move(*all);
}

void UnmarshalErrorHandler::UnmarshalError(qev::request::Request& r) const {
  const int status = r.HTTPResponse ? r.HTTPResponse->status_code : 0;
  ResponseMetadata meta{status, r.RequestID};
  if (!r.HTTPResponse) {
    r.HTTPResponse = std::make_shared<qev::http::Response>();
    r.HTTPResponse->body = std::make_shared<qev::http::StringReader>("");
  }
  DecodedError d = unmarshaler_->UnmarshalError(*r.HTTPResponse, meta);
  // The decode failure is tested first and wins if a decoder sets both errors.
  if (d.decode_failure) {
    r.Error = qev::qeverr::NewRequestFailure(
        qev::qeverr::New("SerializationError", "failed to unmarshal response error",
                         d.decode_failure),
        status, r.RequestID);
  } else {
    r.Error = d.service_error;
  }
  if (r.HTTPResponse->body) r.HTTPResponse->body->Close();
}

qev::request::NamedHandler UnmarshalErrorHandler::NamedHandler() const {
  return {"qevsdk.protocol.UnmarshalError",
          [h = *this](qev::request::Request& r) { h.UnmarshalError(r); }};
}

UnmarshalErrorHandler NewUnmarshalErrorHandler(
    std::shared_ptr<const ErrorUnmarshaler> unmarshaler) {
  return UnmarshalErrorHandler(std::move(unmarshaler));
}

void UnmarshalDiscardBody(qev::request::Request& r) {
  if (!r.HTTPResponse || !r.HTTPResponse->body) return;
  char buf[8192];
  while (true) {
    auto n = r.HTTPResponse->body->Read(buf, sizeof(buf));
    // A read error ends the loop just as the end of the body does, and the body is closed either
    // way.
    if (!n || *n == 0) break;
  }
  r.HTTPResponse->body->Close();
}

qev::request::NamedHandler UnmarshalDiscardBodyHandler() {
  return {"qevsdk.shared.UnmarshalDiscardBody", &UnmarshalDiscardBody};
}

errors::Error HandlerPayloadUnmarshal::UnmarshalPayload(std::shared_ptr<qev::http::Reader> body,
                                                        qev::request::Record record) const {
  auto req = qev::request::New(qev::Config{}, {}, qev::request::Handlers{}, nullptr,
                               qev::request::Operation{}, qev::request::Record{},
                               std::move(record));
  req->Error = {};  // the fresh request has no endpoint; that is not this decoder's concern
  auto resp = std::make_shared<qev::http::Response>();
  resp->status_code = 200;
  resp->status = "200 OK";
  // The steps may close the response body as they would for a real response; the wrapper keeps
  // that from closing the caller's stream.
  resp->body = std::make_shared<NoCloseReader>(std::move(body));
  req->HTTPResponse = std::move(resp);
  Unmarshalers.Run(*req);
  // Steps report failure only through the request's error, which was cleared above, so an empty
  // result means that no step set one.
  return req->Error;
}

}  // namespace protocol

// Fuzzes the Query error step: any body as an error response. The step must always leave a
// request failure with the response's status code.
//
// fuzz-deps: private_protocol_query qev_qeverr qev_request
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "private/protocol/query/query.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://iam.example";
  qev::request::Operation op;
  op.Name = "GetRole";
  auto req = qev::request::New(qev::Config{}, info, qev::request::Handlers{}, nullptr, op, {}, {});
  auto resp = std::make_shared<qev::http::Response>();
  resp->status_code = 400;
  resp->body = std::make_shared<qev::http::StringReader>(
      std::string(reinterpret_cast<const char*>(data), size));
  req->HTTPResponse = resp;
  req->RequestID = "rid";
  protocol::query::UnmarshalError(*req);
  const auto* failure = req->Error.As<qev::qeverr::RequestFailure>();
  if (failure == nullptr || failure->StatusCode() != 400) std::abort();
  (void)req->Error.Text();
  return 0;
}

// Debug dumps of the generic client: the request as the HTTP client sends it (after signing,
// on every attempt) and the response head, with the HTTP bodies when the level asks for them.
// Each dump is one value handed to the configured logger.
//
//   cfg.WithLogLevel(qev::LogDebugWithHTTPBody).WithLogger(qev::NewDefaultLogger());
//   // every attempt then logs "DEBUG: Request iot/GetThing Details:\n---[ REQUEST POST-SIGN ]..."
//   req->Handlers.Send.Swap(qev::client::LogHTTPResponseHandler.Name,
//                           qev::client::LogHTTPResponseHeaderHandler);   // event streams
//
// Nothing is written unless the level is at least LogDebug and a logger is configured. The
// logged text never shows a secret: the "X-Prv-Security-Token" value and the signature of the
// "Authorization" header (and the same two values in a presigned query) are replaced by
// kDumpMask; what is sent is not changed. With bodies logged, the response body is logged
// exactly as the decoding steps read it, after they ran. The bodies of an operation whose
// input or output holds a sensitive member are logged as kSensitiveBodyOmitted and their
// length only, whether they were the request, the answer or an error answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/http/http.h"
#include "qev/request/handlers.h"

namespace qev::client {

// LogHTTPRequestHandler: "qevsdk.client.LogRequest", the request dump (front of Send).
extern const ::qev::request::NamedHandler LogHTTPRequestHandler;
// LogHTTPResponseHandler: "qevsdk.client.LogResponse", the response dump (back of Send); it
// leaves the step kLogResponseBodyHandlerName at the back of Unmarshal and UnmarshalError.
// The body of a streamed answer (the HTTP request's `stream_response`) is never copied into
// the dump: its reader takes it after the dump is written.
extern const ::qev::request::NamedHandler LogHTTPResponseHandler;
// LogHTTPResponseHeaderHandler: "qevsdk.client.LogResponseHeader", the head-only response
// dump that event-stream operations use in place of LogHTTPResponseHandler.
extern const ::qev::request::NamedHandler LogHTTPResponseHeaderHandler;

// kLogResponseBodyHandlerName: the name of the per-attempt step that writes the response
// dump after decoding.
inline constexpr std::string_view kLogResponseBodyHandlerName =
    "qevdk.client.LogResponse.ResponseBody";

// kSensitiveBodyOmitted: what the body dumps show, with the body's length, in place of a body
// of an operation whose input or output holds a sensitive member (the request's
// Operation.SensitiveBody): "<sensitive body omitted> (57 bytes)".
inline constexpr std::string_view kSensitiveBodyOmitted = "<sensitive body omitted>";

// SensitiveBodyText: kSensitiveBodyOmitted with `length` bytes.
std::string SensitiveBodyText(size_t length);

// kDumpMask: what the dumps show in place of a session token or a signature (the signing log
// uses the same text).
inline constexpr std::string_view kDumpMask = "<masked>";

// The four dump layouts; the placeholders are the service name, the operation name and the
// dump or the error's text.
inline constexpr std::string_view kLogReqMsg =
    "DEBUG: Request {}/{} Details:\n---[ REQUEST POST-SIGN ]-----------------------------\n{}\n"
    "-----------------------------------------------------";
inline constexpr std::string_view kLogReqErrMsg =
    "DEBUG ERROR: Request {}/{}:\n---[ REQUEST DUMP ERROR ]-----------------------------\n{}\n"
    "------------------------------------------------------";
inline constexpr std::string_view kLogRespMsg =
    "DEBUG: Response {}/{} Details:\n---[ RESPONSE ]--------------------------------------\n{}\n"
    "-----------------------------------------------------";
inline constexpr std::string_view kLogRespErrMsg =
    "DEBUG ERROR: Response {}/{}:\n---[ RESPONSE DUMP ERROR ]-----------------------------\n{}\n"
    "-----------------------------------------------------";

// DumpRequestOut: the HTTP/1.1 text of `req` as the HTTP client sends it: the request line,
// the Host header, the request's headers, the framing header the transport adds
// (Content-Length or Transfer-Encoding), a blank line and, with `body`, the body. Dumping
// the body reads it and leaves on `req` an unread, non-seekable body over the same bytes;
// with `sensitive` the text shows SensitiveBodyText in place of the bytes read. The secrets
// are masked in the text. An error when the body cannot be read.
errors::Result<std::string> DumpRequestOut(http::Request& req, bool body, bool sensitive = false);

// DumpResponseHead: the HTTP/1.1 status line and headers of `resp`, then a blank line.
std::string DumpResponseHead(const http::Response& resp);

}  // namespace qev::client

// The JSON codec of the JSON-RPC and REST-JSON protocols: records to JSON text and back,
// guided only by the members' tags. The writer is our own (its escaping and number forms are
// fixed: texts byte by byte, floats in the shortest plain decimal form, NaN and the infinities
// as strings, timestamps as seconds by default); the reader walks the parsed text straight
// into the record.
//
//   auto body = protocol::json::jsonutil::BuildJSON(qev::shape::Value::Of(input));
//   errors::Error err = protocol::json::jsonutil::UnmarshalJSON(
//       qev::shape::Ref::Of(output), "{\"nextToken\":\"t2\"}");
//
// Members with a `location` tag, `json:"-"` or `ignore` are left out of a body; an unset or
// empty text tagged `idempotencyToken` is written as a fresh token (the record stays as it
// was). Reading matches keys to wire names exactly, or in the case-insensitive mode also
// without regard to letter case; keys without a member are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/http/http.h"
#include "qev/shape/shape.h"

namespace protocol::json::jsonutil {

// BuildJSON: the JSON text of a record or other described value.
errors::Result<std::string> BuildJSON(qev::shape::Value v);
// BuildJSONTo: the same, appended to `out` (on a failure `out` holds what was written).
errors::Error BuildJSONTo(std::string& out, qev::shape::Value v);

// UnmarshalJSON: reads one JSON value and fills `target` (a record, or any described value);
// an empty or blank text changes nothing. `length_hint`, when not -1, is the length the body
// is said to have (a response's Content-Length): it sizes the buffer the body is read into
// at first, and nothing else.
errors::Error UnmarshalJSON(qev::shape::Ref target, std::string_view json);
errors::Error UnmarshalJSON(qev::shape::Ref target, qev::http::Reader& body,
                            int64_t length_hint = -1);

// UnmarshalJSONCaseInsensitive: the same; a member without an exact key takes the value of a
// key that differs only in letter case.
errors::Error UnmarshalJSONCaseInsensitive(qev::shape::Ref target, std::string_view json);
errors::Error UnmarshalJSONCaseInsensitive(qev::shape::Ref target, qev::http::Reader& body);

// UnmarshalJSONError: reads a generic error body into `target` (a record of text members;
// keys matched exactly, else without regard to case). An empty body gives the unmarshal error
// "error message missing"; any other failure "failed decoding error message" with the cause;
// both carry every byte read. `bytes_read` receives those bytes.
errors::Error UnmarshalJSONError(qev::shape::Ref target, qev::http::Reader& body,
                                 std::string* bytes_read = nullptr);

// AppendString: `s` as a JSON string in the codec's escaping.
void AppendString(std::string& out, std::string_view s);

}  // namespace protocol::json::jsonutil

// The REST binding: moves the members of an input record that carry a `location` tag into
// the HTTP request (path labels, query pairs, headers, header maps), sets a body made of one
// non-record payload member, and fills an output record from the request id, the status
// code, headers, header maps and such a body. REST-JSON and REST-XML run it first and write
// or read a JSON or XML body themselves when `PayloadType` says "structure" or nothing.
//
//   protocol::rest::Build(req);            // in the protocol's Build step
//   protocol::rest::UnmarshalMeta(req);    // the response-metadata step
//   if (protocol::rest::PayloadType(shape) == "blob") protocol::rest::Unmarshal(req);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/http/http.h"
#include "qev/request/handlers.h"
#include "qev/shape/shape.h"

namespace qev::request {
class Request;
}  // namespace qev::request

namespace protocol::rest {

// PathCleaning: what Build does with the finished path. kConfigured: the lexical clean of the
// path unless the configuration's DisableRestProtocolURICleaning is set; kNever: the
// path goes out as built, whatever the configuration says (a client whose path labels are
// names in which dots and slashes are plain characters: the object keys of object storage).
enum class PathCleaning : std::uint8_t { kConfigured, kNever };

// Build: the location pass and then the body pass over the request's input record; nothing
// without an input record. Failures set the request's error to "SerializationError" /
// "failed to encode REST request" with the cause.
void Build(qev::request::Request& r, PathCleaning cleaning = PathCleaning::kConfigured);

// PayloadType: "nopayload" for a record tagged `nopayload`; the `type` tag of the member the
// record's `payload` tag names; "" otherwise and for no record.
std::string PayloadType(const qev::shape::Record* shape);

// UnmarshalMeta: the request id from "X-Prvo-Requestid" (else "X-Prv-Request-Id"), then the
// output record's status and header members.
void UnmarshalMeta(qev::request::Request& r);

// UnmarshalResponse: fills the status and header members of `record` from `resp`; header-map
// keys are lower-cased when `lower_case_header_maps` is true. Failures are "SerializationError"
// / "failed to decode REST response" with the cause.
errors::Error UnmarshalResponse(const qev::http::Response& resp, const qev::shape::Record& shape,
                                void* record, bool lower_case_header_maps);

// Unmarshal: fills the output record's non-record payload member from the response body.
void Unmarshal(qev::request::Request& r);

// The named steps "qevsdk.rest.Build", "qevsdk.rest.UnmarshalMeta", "qevsdk.rest.Unmarshal".
qev::request::NamedHandler BuildHandler();
qev::request::NamedHandler UnmarshalMetaHandler();
qev::request::NamedHandler UnmarshalHandler();

// QueryEscape: a query key or value escaped (letters, digits, "-", "_", ".", "~" kept, blank
// as "+", every other byte "%XX").
std::string QueryEscape(std::string_view s);

}  // namespace protocol::rest

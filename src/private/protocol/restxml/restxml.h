// The REST-XML protocol: members bound to the URI, query string and headers travel through
// the REST binding; the rest of the input (or its structure payload member) travels as an XML
// document; errors are read by the Query protocol's error step. The object-storage client
// appends the four named steps:
//
//   handlers.Build.PushBackNamed(protocol::restxml::BuildHandler());
//   handlers.Unmarshal.PushBackNamed(protocol::restxml::UnmarshalHandler());
//   handlers.UnmarshalMeta.PushBackNamed(protocol::restxml::UnmarshalMetaHandler());
//   handlers.UnmarshalError.PushBackNamed(protocol::restxml::UnmarshalErrorHandler());
#pragma once

#include "qev/request/handlers.h"

namespace qev::request {
class Request;
}  // namespace qev::request

namespace protocol::restxml {

// Build ("qevsdk.restxml.Build"): the REST binding, then, for a structure payload or none,
// the XML document of the input as the body (empty when the record gives no element).
// Failures: a request failure "SerializationError" / "failed to encode rest XML request".
void Build(qev::request::Request& r);
// BuildVerbatimPath: Build whose path is never cleaned, whatever the configuration's
// DisableRestProtocolURICleaning says ("." and ".." segments and runs of slashes go out as
// built); a client takes it in place of Build by the step's name:
//   client.Handlers.Build.SwapNamed(protocol::restxml::BuildVerbatimPathHandler());
void BuildVerbatimPath(qev::request::Request& r);
// Unmarshal ("qevsdk.restxml.Unmarshal"): for a structure payload or none, the document's top
// element into the output record (the body is closed); otherwise the REST binding's payload
// step. Failures: "SerializationError" / "failed to decode REST XML response".
void Unmarshal(qev::request::Request& r);
// UnmarshalMeta ("qevsdk.restxml.UnmarshalMeta"): the REST binding's response metadata step.
void UnmarshalMeta(qev::request::Request& r);
// UnmarshalError ("qevsdk.restxml.UnmarshalError"): the Query protocol's error step.
void UnmarshalError(qev::request::Request& r);

// The named steps; Build and Unmarshal also serve BuildStream and UnmarshalStream.
qev::request::NamedHandler BuildHandler();
qev::request::NamedHandler BuildVerbatimPathHandler();  // "qevsdk.restxml.Build" too
qev::request::NamedHandler UnmarshalHandler();
qev::request::NamedHandler UnmarshalMetaHandler();
qev::request::NamedHandler UnmarshalErrorHandler();

}  // namespace protocol::restxml

// The Query protocol: an operation's input record travels as a flat HTML form (name-value
// pairs, plus "Action" and "Version"); responses and errors are XML documents. A Query
// service constructor appends the four named steps to its handler lists:
//
//   handlers.Build.PushBackNamed(protocol::query::BuildHandler());
//   handlers.Unmarshal.PushBackNamed(protocol::query::UnmarshalHandler());
//   handlers.UnmarshalMeta.PushBackNamed(protocol::query::UnmarshalMetaHandler());
//   handlers.UnmarshalError.PushBackNamed(protocol::query::UnmarshalErrorHandler());
//
// Query errors are not typed: every service error is a request failure with the code and
// message of the error document.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "private/protocol/xml/xmlutil/xmlutil.h"
#include "qev/request/handlers.h"
#include "qev/shape/shape.h"

namespace qev::request {
class Request;
}  // namespace qev::request

namespace protocol::query {

// Form: pair names to their values; the flattener sets one value per name.
using Form = std::map<std::string, std::vector<std::string>>;

// Set replaces the values of `name` by `value`.
void Set(Form& form, std::string name, std::string value);

// Encode: the form as application/x-www-form-urlencoded text: names in ascending byte order,
// "name=value" pairs joined by "&"; letters, digits and "-", "_", ".", "~" stay, a blank
// becomes "+", every other byte "%XX" in upper-case hexadecimal.
std::string Encode(const Form& form);

// Parse adds the flattened pairs of the record viewed by `input` (absent: nothing) to the
// form. The first failure ("unsupported value for param %s: %v (%s)") ends it; pairs added
// before it stay.
errors::Error Parse(Form& form, qev::shape::Value input);

// Build ("qevsdk.query.Build"): the form of "Action", "Version" and the input; a POST body
// with the form content type, or, while presigning, the URL's query of a GET.
void Build(qev::request::Request& r);
// Unmarshal ("qevsdk.query.Unmarshal"): the XML result element "<Operation>Result" into the
// output record; the body is closed.
void Unmarshal(qev::request::Request& r);
// UnmarshalMeta ("qevsdk.query.UnmarshalMeta"): the request id from "X-Prvo-Requestid".
void UnmarshalMeta(qev::request::Request& r);
// UnmarshalError ("qevsdk.query.UnmarshalError"): the error document as a request failure;
// the body is closed.
void UnmarshalError(qev::request::Request& r);

// The named steps.
qev::request::NamedHandler BuildHandler();
qev::request::NamedHandler UnmarshalHandler();
qev::request::NamedHandler UnmarshalMetaHandler();
qev::request::NamedHandler UnmarshalErrorHandler();

// xmlErrorResponse: the error document's code and message (below "Error") and request id.
struct xmlErrorResponse {
  std::string Code;
  std::string Message;
  std::string RequestID;
};

// xmlResponseError: reads an error document by its first element: "ErrorResponse" (the paths
// above), "ServiceUnavailableException" (a fixed code and message), anything else fails
// with "unknown error response tag, %v".
class xmlResponseError : public ::protocol::xml::xmlutil::XMLErrorRecord {
 public:
  errors::Error UnmarshalXMLElement(const ::protocol::xml::xmlutil::XMLNode& element) override;
  xmlErrorResponse response;
};

}  // namespace protocol::query

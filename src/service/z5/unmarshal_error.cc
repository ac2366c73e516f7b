/*
 * Turns an error response into r.Error. unmarshalError reads the XML document through
 * z5unmarshalXMLError, falls back on the status phrase when there is no code, and consumes and
 * closes the body on its way out. copyMultipartStatusOKUnmarshalError wraps it for replies whose
 * status is a success but whose body may still be an error document: it buffers the body, lets
 * unmarshalError judge it, then either clears the error or changes the status. errEndOfInput is
 * the shared marker that tells an empty body from a malformed one along that path.
 */
#include <pugixml.hpp>

#include <fmt/format.h>

#include "internal/blanks/blanks.h"
#include "qev/qeverr/qeverr.h"
#include "service/z5/customizations.h"

namespace z5 {

namespace {

// ReadDocument: reads an "Error" document from text; the decode failure, or none. A body
// with no element at all gives errEndOfInput. A code or message of blanks only is that text,
// not an empty one.
errors::Error ReadDocument(std::string_view text, xmlErrorResponse& v) {
  // XML's white space is the same four bytes as JSON's.
  namespace bl = ::internal::blanks;
  if (bl::Trim(text, bl::Set::kJson).empty()) return errEndOfInput();
  pugi::xml_document doc;
  // parse_default drops text made of white space alone; parse_ws_pcdata_single keeps it where it
  // is the sole child, so a blank code stays distinct from a missing one.
  auto res = doc.load_buffer(text.data(), text.size(),
                             pugi::parse_default | pugi::parse_ws_pcdata_single,
                             pugi::encoding_utf8);
  if (!res) return errors::New(fmt::format("XML syntax error: {}", res.description()));
  pugi::xml_node root = doc.document_element();
  if (!root) return errEndOfInput();
  if (std::string_view(root.name()) != "Error") {
    return errors::New(fmt::format("expected element type <Error> but have <{}>", root.name()));
  }
  // A missing Code gives an empty string, for which unmarshalError later substitutes the status
  // phrase.
  v.Code = root.child_value("Code");
  v.Message = root.child_value("Message");
  return {};
}

class EmptyBody : public qev::http::Reader {
 public:
  std::expected<size_t, std::string> Read(char*, size_t) override { return 0; }
};

// MemoryBody: the bytes read, readable again from the start; closing does nothing.
class MemoryBody : public qev::http::StringReader {
 public:
  using StringReader::StringReader;
  // unmarshalError closes the body it has drained, yet this one must stay readable after a rewind.
  void Close() override {}
};

}  // namespace

const errors::Error& errEndOfInput() {
  static const errors::Error err = errors::New("EOF");
  return err;
}

errors::Error z5unmarshalXMLError(xmlErrorResponse& v, qev::http::Reader& body) {
  auto all = qev::http::ReadAllBounded(body, kMaxDocumentBytes);
  if (!all) {
    return qev::qeverr::NewUnmarshalError(errors::New(all.error()),
                                          "failed to unmarshal error message", "");
  }
  errors::Error err = ReadDocument(*all, v);
  // The end-of-input marker goes back unwrapped so that callers can test for it with Is; other
  // failures are wrapped together with the text that was read.
  if (!err || err.Is(errEndOfInput())) return err;
  return qev::qeverr::NewUnmarshalError(err, "failed to unmarshal error message", *all);
}

void unmarshalError(qev::request::Request& r) {
  auto& resp = *r.HTTPResponse;
  std::shared_ptr<qev::http::Reader> body = resp.body;
  struct Drain {
    std::shared_ptr<qev::http::Reader>& b;
    // Runs on each return from unmarshalError. A read error or a zero-byte read ends the loop, and
    // Close follows in both cases.
    ~Drain() {
      if (!b) return;
      char buf[16 * 1024];
      for (;;) {
        auto got = b->Read(buf, sizeof buf);
        if (!got || *got == 0) break;
      }
      b->Close();
    }
  } drain{body};
  const int status = resp.status_code;
  auto fail = [&](std::string code, std::string message, errors::Error cause) {
    r.Error = qev::qeverr::NewRequestFailure(
        qev::qeverr::New(std::move(code), std::move(message), std::move(cause)), status,
        r.RequestID);
  };
  // Settled before the body is parsed: the message is built from the configuration and the region
  // header, so an empty reply to a HEAD request can still name the region.
  if (status == 301) {
    std::string msg = fmt::format(
        "incorrect region, the bucket is not in '{}' region at endpoint '{}'",
        qev::StringValue(r.Config.Region), qev::StringValue(r.Config.Endpoint));
    std::string region = resp.header.Get("X-Prv-Bucket-Region");
    if (!region.empty()) msg += fmt::format(", bucket is in '{}' region", region);
    fail("BucketRegionError", msg, {});
    return;
  }
  xmlErrorResponse doc;
  errors::Error err;
  static EmptyBody empty;
  qev::http::Reader& in = body ? *body : empty;
  // An empty body is an error for a success status but not for the others, where the status alone
  // can supply code and message.
  if (status >= 200 && status <= 299) {
    err = z5unmarshalXMLError(doc, in);
  } else {
    err = z5unmarshalXMLError(doc, in);
    if (err.Is(errEndOfInput())) err = {};  // an empty body is a document without a code
  }
  if (err) {
    fail("SerializationError",
         err.Is(errEndOfInput()) ? "empty response payload" : "failed to unmarshal error message",
         err);
    return;
  }
  if (doc.Code.empty()) {
    std::string_view phrase = StatusText(status);
    doc.Message = std::string(phrase);
    doc.Code.clear();
    // For 404 the message is Not Found and the code NotFound. A status without a phrase leaves
    // both empty.
    for (char c : phrase) {
      if (c != ' ') doc.Code += c;
    }
  }
  fail(doc.Code, doc.Message, {});
}

void copyMultipartStatusOKUnmarshalError(qev::request::Request& r) {
  auto& resp = *r.HTTPResponse;
  auto all = resp.body ? qev::http::ReadAllBounded(*resp.body, kMaxDocumentBytes)
                       : std::expected<std::string, std::string>(std::string());
  if (resp.body) resp.body->Close();
  if (!all) {
    r.Error = qev::qeverr::NewRequestFailure(
        qev::qeverr::New("SerializationError", "unable to read response body",
                         errors::New(all.error())),
        resp.status_code, r.RequestID);
    // The old body is closed by now, so later readers get an empty one.
    resp.body = std::make_shared<EmptyBody>();
    return;
  }
  auto mem = std::make_shared<MemoryBody>(std::move(*all));
  resp.body = mem;
  // Leaves the buffer at its end, hence the Seek that follows; mem keeps its own pointer for that.
  unmarshalError(r);
  (void)mem->Seek(0, 0);
  auto* sdk = r.Error.As<qev::qeverr::Error>();
  errors::Error orig = sdk ? sdk->OrigErr() : errors::Error();
  // A CopyObjectResult root, for example, fails as a SerializationError with a cause other than
  // end of input, which marks an ordinary reply.
  if (sdk && sdk->Code() == "SerializationError" && orig && !orig.Is(errEndOfInput())) {
    r.Error = {};  // not an error document: an ordinary result
    return;
  }
  // An error document becomes 503 and an empty body 500, so that the status no longer reads as
  // success.
  resp.status_code = (orig && orig.Is(errEndOfInput())) ? 500 : 503;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace z5

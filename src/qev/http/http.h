// HTTP request and response records and the `Client` interface through which the cloud SDK
// sends them. The libcurl implementation lives in curl_client.h; tests hand in fakes.
//
//   qev::http::Request req;
//   req.method = "GET";
//   req.url = *qev::http::Url::Parse("https://example.invalid/path?a=1");
//   auto resp = client->Do(req);   // std::expected<Response, TransportError>
//
// Header names are kept as given; `Header` offers the canonical-name helpers
// ("content-type" -> "Content-Type") that most callers use.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qev/context/context.h"
#include "qev/http/url.h"

namespace qev::http {

// Reader: a byte source. Read returns the bytes read (0 at the end) or an error text.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::expected<size_t, std::string> Read(char* buf, size_t n) = 0;
  // Close releases the source; further reads report the end or an error.
  virtual void Close() {}
};

// ReadSeeker: a reader whose position can be moved (whence: 0 start, 1 current, 2 end).
class ReadSeeker : public Reader {
 public:
  virtual std::expected<int64_t, std::string> Seek(int64_t offset, int whence) = 0;
};

// Lenner: a reader that can tell how many bytes are left unread.
class Lenner {
 public:
  virtual ~Lenner() = default;
  virtual int64_t Len() const = 0;
};

// StringReader: a seekable reader over bytes it owns.
class StringReader : public ReadSeeker, public Lenner {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override;
  std::expected<int64_t, std::string> Seek(int64_t offset, int whence) override;
  // Len: the unread bytes (0 when the position is past the end).
  int64_t Len() const override {
    return pos_ >= data_.size() ? 0 : static_cast<int64_t>(data_.size() - pos_);
  }
  const std::string& data() const { return data_; }
  // Reset: `data` in place of the bytes held, read from their start.
  void Reset(std::string data) {
    data_ = std::move(data);
    pos_ = 0;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// ReadAll reads a reader to its end.
std::expected<std::string, std::string> ReadAll(Reader& r);

// ReadAllBounded reads a reader to its end, which must come within `max_bytes`: a longer
// source gives the error "body is larger than <max_bytes> bytes" after at most one byte more
// has been read.
std::expected<std::string, std::string> ReadAllBounded(Reader& r, size_t max_bytes);

// CanonicalHeaderKey: "content-type" -> "Content-Type"; a name with a byte that is not a
// token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// IsCanonicalHeaderKey: whether CanonicalHeaderKey(name) is `name` itself, found without
// making the canonical form.
bool IsCanonicalHeaderKey(std::string_view name);

// Header: header names mapped to their values, in name order. The map looks names up as
// views too (`values.find(std::string_view("Content-Type"))`); the members below look up a
// name that is already canonical without making a text of it.
struct Header {
  std::map<std::string, std::vector<std::string>, std::less<>> values;

  // Get: the first value under the canonical form of `name`, or "".
  std::string Get(std::string_view name) const;
  // Set replaces the values under the canonical name; Add appends one; Del removes them.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  // Values: the list of values under the canonical name, an empty one put in the map when
  // the name has none (the entry stays in place while the map changes).
  std::vector<std::string>& Values(std::string_view name);
  bool operator==(const Header&) const = default;
};

// Request: one HTTP exchange to make.
struct Request {
  std::string method = "GET";
  Url url;
  // Host: when not empty it is sent as the Host header instead of url.host.
  std::string host;
  Header header;
  // body: the body to send, or none. `no_body` marks an explicitly empty body.
  std::shared_ptr<Reader> body;
  bool no_body = false;
  // get_body: makes a fresh reader over the same body when the client must resend it.
  std::function<std::expected<std::shared_ptr<Reader>, std::string>()> get_body;
  // content_length: -1 when unknown.
  int64_t content_length = 0;
  // context: cancels the exchange when it ends; none means never.
  ContextPtr context;
  // follow_redirects: whether 3xx answers are followed.
  bool follow_redirects = true;
  // stream_response: the answer's body is handed over as it arrives (the exchange returns
  // once the headers are in) instead of being read whole first; see CurlClient.
  bool stream_response = false;
};

// Response: the status, headers and body of an answer.
struct Response {
  int status_code = 0;
  std::string status;  // "200 OK"
  std::string proto = "HTTP/1.1";
  Header header;
  std::shared_ptr<Reader> body;  // never null
  int64_t content_length = -1;
};

// TransportError: a failure of the exchange itself, with the facts callers classify by.
struct TransportError {
  std::string op;       // the method as a word, "Get", "Post", ...
  std::string url;      // the URL the exchange was for
  std::string message;  // the underlying failure, e.g. "read: connection reset by peer"
  bool url_error = true;       // a failure of the URL operation (always, for the exchange)
  bool dial_failed = false;    // the connection could not be made
  bool temporary = false;      // a temporary condition
  bool timeout = false;        // a time limit ran out
  bool canceled = false;       // the request's context ended

  // Text: `Op "url": message`.
  std::string Text() const;
};

// Client: sends requests. Implementations are safe to use from several threads at once.
class Client {
 public:
  virtual ~Client() = default;
  virtual std::expected<Response, TransportError> Do(Request& req) = 0;
};

}  // namespace qev::http

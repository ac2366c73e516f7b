/*
 * Writes debug dumps of HTTP exchanges to the configured logger. logRequest renders the outgoing
 * request through DumpRequestOut, which masks credentials in the text and, when it reads the body,
 * puts an equal copy back for sending. logResponse wraps the response body in a tee and leaves a
 * step behind the decoders; that step logs the head and then what the tee collected in a LogWriter
 * they share. The tee has to be in place before decoding starts, and the step has to run after it.
 */
#include "qev/client/logger.h"

#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/asciicase/asciicase.h"
#include "qev/body.h"
#include "qev/logger.h"
#include "qev/request/request.h"

namespace qev::client {

namespace {

// DumpedBody: the bytes a dump read out of a request body, read once more by the HTTP
// client. It cannot seek, as the body it stands for may not have been able to.
class DumpedBody : public http::Reader {
 public:
  explicit DumpedBody(std::string data) : data_(std::move(data)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    // pos_ stays at or below data_.size(), so the subtraction cannot wrap; once the data is used
    // up k is 0, which is how the end is reported.
    size_t k = std::min(n, data_.size() - pos_);
    data_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

using ::internal::asciicase::EqualFold;

// MaskAfter: `text` with what follows each `marker` (up to the next `stop` character or the
// end) replaced by the mask. With `at_param_start`, a marker counts only at the start of the
// text or after '?' or '&'.
std::string MaskAfter(std::string_view text, std::string_view marker, char stop,
                      bool at_param_start) {
  // `from` is the first character not yet copied. For "a=1,Signature=xyz,b=2" with stop ',': at is
  // 4, value 14, end 17, so out becomes "a=1,Signature=<masked>" and the closing append adds
  // ",b=2".
  std::string out;
  size_t from = 0;
  while (true) {
    size_t at = text.find(marker, from);
    if (at == std::string_view::npos) break;
    if (at_param_start && at > 0 && text[at - 1] != '?' && text[at - 1] != '&') {
      // A match inside a longer parameter name is not a hit. Copying through its first character
      // moves the search on by one, so the loop makes progress.
      out.append(text.substr(from, at + 1 - from));
      from = at + 1;
      continue;
    }
    size_t value = at + marker.size();
    size_t end = text.find(stop, value);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(from, value - from)).append(kDumpMask);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// Names are compared without regard to case. In "Authorization" just the signature is hidden, so
// the rest, such as the Credential part, stays readable.
std::string MaskHeaderValue(std::string_view name, std::string_view value) {
  if (EqualFold(name, "X-Prv-Security-Token")) return std::string(kDumpMask);
  // The sign-in portal's bearer token is a credential of its own.
  if (EqualFold(name, "X-Prv-Sso_bearer_token")) return std::string(kDumpMask);
  if (EqualFold(name, "Authorization")) return MaskAfter(value, "Signature=", ',', false);
  return std::string(value);
}

std::string MaskQuery(std::string_view uri) {
  // The second pass runs over the first one's result; the mask holds no '&', so the parameter
  // boundaries survive.
  std::string out = MaskAfter(uri, "X-Prv-Security-Token=", '&', true);
  return MaskAfter(out, "X-Prv-Signature=", '&', true);
}

bool MethodWantsBody(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

// LogWriter: collects the response bytes the decoders read; with `length_only` it counts
// them, and its text is the omitted-body note.
struct LogWriter {
  std::shared_ptr<::qev::Logger> logger;
  bool length_only = false;
  std::mutex mu;
  std::string buf;
  size_t length = 0;

  void Write(const char* p, size_t n) {
    std::lock_guard lock(mu);
    length += n;
    if (!length_only) buf.append(p, n);
  }
  std::string Take() {
    std::lock_guard lock(mu);
    // The count is reset as it is taken, so a second call would report 0 bytes.
    if (length_only) return SensitiveBodyText(std::exchange(length, 0));
    return std::move(buf);
  }
};

// TeeReaderCloser: reads through to the response's own body, copying every byte read into
// the writer; closing closes that body.
class TeeReaderCloser : public http::Reader {
 public:
  TeeReaderCloser(std::shared_ptr<http::Reader> source, std::shared_ptr<LogWriter> writer)
      : source_(std::move(source)), writer_(std::move(writer)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    auto r = source_->Read(buf, n);
    // Just the *r bytes delivered are copied, not the n asked for; a failed read or an end of data
    // adds nothing.
    if (r && *r > 0) writer_->Write(buf, *r);
    return r;
  }
  void Close() override { source_->Close(); }

 private:
  std::shared_ptr<http::Reader> source_;
  std::shared_ptr<LogWriter> writer_;
};

bool DumpsOn(const request::Request& r) {
  // The logger is tested first, and LogText relies on that: it dereferences Config.Logger without
  // a check of its own.
  return r.Config.Logger && AtLeast(r.Config.LogLevel, LogDebug);
}

void LogText(const request::Request& r, std::string_view layout, std::string_view text) {
  // The layout arrives as a run-time value, hence fmt::runtime. The dump is an argument, so braces
  // in a JSON body are not taken for placeholders.
  r.Config.Logger->Log(
      {fmt::format(fmt::runtime(layout), r.ClientInfo.ServiceName, r.Operation.Name, text)});
}

void logRequest(request::Request& r) {
  if (!DumpsOn(r)) return;
  const bool log_body = Matches(r.Config.LogLevel, LogDebugWithHTTPBody);
  // This looks at the request's own Body, while the dump replaces HTTPRequest->body.
  const bool body_seekable = IsReaderSeekable(r.Body.get());

  auto dump = DumpRequestOut(*r.HTTPRequest, log_body, r.Operation.SensitiveBody);
  if (!dump) {
    // r.Error is left alone here, so a dump that fails does not by itself fail the call.
    LogText(r, kLogReqErrMsg, dump.error().Text());
    return;
  }
  if (log_body) {
    if (!body_seekable && r.HTTPRequest->body) {
      // The dump consumed a body that cannot be rewound: what it read becomes the body.
      r.SetReaderBody(std::make_shared<ReaderSeekerCloser>(r.HTTPRequest->body));
    }
    // Checked after SetReaderBody, so an error present by then is logged in place of the dump.
    if (r.Error) {
      LogText(r, kLogReqErrMsg, r.Error.Text());
      return;
    }
  }
  LogText(r, kLogReqMsg, *dump);
}

void logResponse(request::Request& r) {
  if (!DumpsOn(r)) return;
  // A fresh writer for this attempt keeps its bytes apart from those of earlier attempts.
  auto writer = std::make_shared<LogWriter>();
  writer->logger = r.Config.Logger;
  writer->length_only = r.Operation.SensitiveBody;
  if (!r.HTTPResponse) {
    LogText(r, kLogRespErrMsg, "request's HTTPResponse is nil");
    return;
  }
  const bool streamed = r.HTTPRequest && r.HTTPRequest->stream_response;
  const bool log_body = Matches(r.Config.LogLevel, LogDebugWithHTTPBody) && !streamed;
  if (log_body && r.HTTPResponse->body) {
    r.HTTPResponse->body = std::make_shared<TeeReaderCloser>(r.HTTPResponse->body, writer);
  }

  // The lambda holds the writer by shared_ptr, because it runs after this function has returned.
  auto step = [writer, log_body](request::Request& req) {
    if (!req.HTTPResponse) {
      LogText(req, kLogRespErrMsg, "request's HTTPResponse is nil");
      return;
    }
    LogText(req, kLogRespMsg, DumpResponseHead(*req.HTTPResponse));
    if (log_body) writer->logger->Log({writer->Take()});
  };
  request::NamedHandler handler{std::string(kLogResponseBodyHandlerName), step};
  // Setting by name replaces the step of an earlier attempt instead of adding a second one. Both
  // lists get it, so error answers are dumped too.
  r.Handlers.Unmarshal.SetBackNamed(handler);
  r.Handlers.UnmarshalError.SetBackNamed(handler);
}

void logResponseHeader(request::Request& r) {
  if (!DumpsOn(r)) return;
  if (!r.HTTPResponse) {
    LogText(r, kLogRespErrMsg, "request's HTTPResponse is nil");
    return;
  }
  LogText(r, kLogRespMsg, DumpResponseHead(*r.HTTPResponse));
}

}  // namespace

const request::NamedHandler LogHTTPRequestHandler{"qevsdk.client.LogRequest", logRequest};
const request::NamedHandler LogHTTPResponseHandler{"qevsdk.client.LogResponse", logResponse};
const request::NamedHandler LogHTTPResponseHeaderHandler{"qevsdk.client.LogResponseHeader",
                                                         logResponseHeader};

std::string SensitiveBodyText(size_t length) {
  return fmt::format("{} ({} bytes)", kSensitiveBodyOmitted, length);
}

errors::Result<std::string> DumpRequestOut(http::Request& req, bool body, bool sensitive) {
  const std::string method = req.method.empty() ? "GET" : req.method;
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", method, MaskQuery(req.url.RequestUri()));
  out += fmt::format("Host: {}\r\n", req.host.empty() ? req.url.host : req.host);
  for (const auto& [name, values] : req.header.values) {
    // Host was written above and the framing header follows below; copying these would show them
    // twice.
    if (EqualFold(name, "Host") || EqualFold(name, "Content-Length") ||
        EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    for (const auto& v : values) out += fmt::format("{}: {}\r\n", name, MaskHeaderValue(name, v));
  }

  const bool has_body = !req.no_body && req.body != nullptr;
  std::string bytes;
  // Without reading, a body that is present counts as non-empty; the read below may correct that.
  bool empty_body = !has_body;
  if (has_body && body) {
    auto all = http::ReadAll(*req.body);
    if (!all) return errors::Unexpected(errors::New(all.error()));
    bytes = std::move(*all);
    // ReadAll drained the reader, so without this copy the transport would send nothing.
    req.body = std::make_shared<DumpedBody>(bytes);
    empty_body = bytes.empty() && req.content_length <= 0;
  }
  // The framing header the transport writes.
  if (empty_body) {
    if (MethodWantsBody(method)) out += "Content-Length: 0\r\n";
  } else if (req.content_length > 0) {
    // The declared length is printed, not bytes.size(), since the body may not have been read.
    out += fmt::format("Content-Length: {}\r\n", req.content_length);
  } else {
    out += "Transfer-Encoding: chunked\r\n";
  }
  out += "\r\n";
  if (body && sensitive && has_body) {
    out += SensitiveBodyText(bytes.size());
  } else if (body) {
    out += bytes;
  }
  return out;
}

std::string DumpResponseHead(const http::Response& resp) {
  std::string code = fmt::format("{:03d}", resp.status_code);
  std::string_view text = resp.status;
  // A status of "200 OK" leaves "OK" and a bare "200" leaves nothing, so the code is not printed
  // twice.
  if (text.starts_with(code + " ")) {
    text.remove_prefix(code.size() + 1);
  } else if (text == code) {
    text = {};
  }
  std::string proto = resp.proto.empty() ? "HTTP/1.1" : resp.proto;
  std::string out = text.empty() ? fmt::format("{} {}\r\n", proto, code)
                                 : fmt::format("{} {} {}\r\n", proto, code, text);
  for (const auto& [name, values] : resp.header.values) {
    for (const auto& v : values) out += fmt::format("{}: {}\r\n", name, v);
  }
  out += "\r\n";
  return out;
}

}  // namespace qev::client

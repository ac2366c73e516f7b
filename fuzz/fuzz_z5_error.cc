// Fuzzes the object storage's error steps as the client and request hooks place them: the
// error reader followed by the host-id wrapper (the client's UnmarshalError list), and the
// reader of a 200 answer of a copy or completion followed by the wrapper (their Unmarshal
// list). The input is four bytes and an HTTP answer:
//   byte 0: bit 0 the copy path (the status is then a 2xx), bit 1 the body is an error document
//           built from the rest of the input, bit 2 a region is configured, bit 3 an endpoint
//           is configured, bit 4 the body's reader fails at its end, bit 5 the built
//           document starts with an XML declaration, bit 6 blanks between its elements;
//   bytes 1-2: the status; byte 3: the most bytes one read of the body hands out, less one;
//   then header lines "Name: value" up to an empty line, then the body. A built document's
//   description is NUL-separated fields: the root's name (empty: "Error"), then children,
//   each a kind byte (Code, Message, another name; bit 2: an empty child as "<X/>") and text.
// What must hold:
//   - the error reader always leaves a request failure with the answer's status, the request's
//     id and the first "X-Prv-Id-2" value as host id, whose text is the SDK layout;
//   - it is exactly one of a service error (no underlying error) and a decode failure
//     ("SerializationError", the decode failure as underlying error: the end of input only for
//     a 2xx status, else an UnmarshalError "failed to unmarshal error message" holding a
//     prefix of the body); the error set before the step is never the underlying one;
//   - a 301 is "BucketRegionError" with the configured region and endpoint, and the bucket's
//     region when the header is not empty; a blank body is the end of input for a 2xx status
//     and the status's phrases otherwise; a built document gives its code and message (the
//     status's phrases when the code is empty) or, with another root, a decode failure;
//   - when the body's reader fails at its end: a decode failure for a blank body or a built
//     document of another root; a built "Error" document gives its error or a decode failure
//     (the document reader takes one element and need not ask for more);
//   - the body is read to its end and closed;
//   - the copy path leaves exactly one of: no error and the status kept (not an error
//     document), an error document's error and status 503, the end of input and status 500,
//     or a read failure with an empty body; otherwise a body holding the whole answer again
//     from its first byte. Its error keeps the answer's own status.
//
// fuzz-deps: internal_asciicase service_z5_custom internal_z5shared_z5err qev_qeverr qev_request
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "internal/z5shared/z5err/z5err.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "service/z5/customizations.h"

namespace {

namespace z5err = internal::z5shared::z5err;

constexpr const char* kRegion = "qz-north-1";
constexpr const char* kEndpoint = "https://z5.example";

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Body: the answer's body, handed out `chunk` bytes at a time; with `fail`, every read at the
// end fails. Records its closing.
class Body : public qev::http::Reader {
 public:
  Body(std::string data, size_t chunk, bool fail)
      : data_(std::move(data)), chunk_(chunk), fail_(fail) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    if (pos_ == data_.size()) {
      if (fail_) return std::unexpected("connection reset");
      return 0;
    }
    const size_t take = std::min({n, chunk_, data_.size() - pos_});
    data_.copy(buf, take, pos_);
    pos_ += take;
    return take;
  }
  void Close() override { closed_ = true; }
  bool drained() const { return pos_ == data_.size(); }
  bool closed() const { return closed_; }

 private:
  std::string data_;
  size_t chunk_;
  bool fail_;
  size_t pos_ = 0;
  bool closed_ = false;
};

// Doc: an error document built from a description, with the code and message it holds.
struct Doc {
  std::string text;
  bool error_root = true;
  std::string code;
  std::string message;
};

// Escaped: the printable ASCII bytes, tabs and line feeds of `raw`, escaped for character
// data; `plain` gets the text a reader must give back.
std::string Escaped(std::string_view raw, std::string& plain) {
  std::string out;
  for (char c : raw) {
    if (!((c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n')) continue;
    plain += c;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Doc Build(std::string_view desc, bool declaration, bool blanks) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t nul = desc.find('\0');
    fields.push_back(desc.substr(0, nul));
    if (nul == std::string_view::npos) break;
    desc.remove_prefix(nul + 1);
  }
  std::string root;
  for (char c : fields[0]) {
    if (::internal::asciicase::IsAlnum(c) || c == '_' || c == '-' || c == '.') root += c;
  }
  if (root.empty()) root = "Error";
  if (!::internal::asciicase::IsAlpha(root[0]) && root[0] != '_') root = "X" + root;
  Doc d;
  d.error_root = root == "Error";
  const std::string gap = blanks ? "\n  " : "";
  if (declaration) d.text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  d.text += "<" + root + ">";
  bool have_code = false, have_message = false;
  static const char* const kOther[] = {"RequestId", "HostId", "Resource", "BucketName"};
  for (size_t i = 1; i < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    const unsigned kind = static_cast<unsigned char>(fields[i][0]);
    std::string plain;
    const std::string text = Escaped(fields[i].substr(1), plain);
    std::string name;
    switch (kind & 3) {
      case 0:
        if (have_code) continue;
        have_code = true;
        name = "Code";
        d.code = plain;
        break;
      case 1:
        if (have_message) continue;
        have_message = true;
        name = "Message";
        d.message = plain;
        break;
      default: name = kOther[(kind >> 3) % 4];
    }
    d.text += gap;
    if (text.empty() && (kind & 4)) {
      d.text += "<" + name + "/>";
    } else {
      d.text += "<" + name + ">" + text + "</" + name + ">";
    }
  }
  d.text += gap + "</" + root + ">";
  if (blanks) d.text += "\n";
  return d;
}

struct Answer {
  unsigned flags = 0;
  int status = 200;
  size_t chunk = 1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<Doc> doc;

  bool copy() const { return flags & 1; }
  // First: the first value of the header `name`, matched without regard to case; "" for none.
  std::string First(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (::internal::asciicase::EqualFold(k, name)) return v;
    }
    return "";
  }
};

Answer Split(std::string_view in) {
  Answer a;
  auto byte = [&](size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : 0u; };
  a.flags = byte(0);
  const unsigned status = byte(1) << 8 | byte(2);
  a.status = a.copy() ? 200 + static_cast<int>(status % 100) : 100 + static_cast<int>(status % 500);
  a.chunk = 1 + byte(3);
  in.remove_prefix(std::min<size_t>(4, in.size()));
  while (!in.empty()) {
    const size_t nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    a.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  if (a.flags & 2) {
    a.doc = Build(in, a.flags & 0x20, a.flags & 0x40);
    a.body = a.doc->text;
  } else {
    a.body = std::string(in);
  }
  return a;
}

std::unique_ptr<qev::request::Request> NewRequest(const Answer& a, std::shared_ptr<Body> body) {
  qev::Config cfg;
  if (a.flags & 4) cfg.WithRegion(kRegion);
  if (a.flags & 8) cfg.WithEndpoint(kEndpoint);
  qev::client::metadata::ClientInfo info;
  info.Endpoint = "https://z5.qz-north-1.qevcloud.com";
  auto r = qev::request::New(
      cfg, info, {}, nullptr,
      {.Name = a.copy() ? "CopyObject" : "GetObject", .HTTPMethod = a.copy() ? "PUT" : "GET",
       .HTTPPath = "/{Bucket}/{Key+}"},
      {}, {});
  r->HTTPResponse = std::make_shared<qev::http::Response>();
  r->HTTPResponse->status_code = a.status;
  for (const auto& [k, v] : a.headers) r->HTTPResponse->header.Add(k, v);
  r->HTTPResponse->body = std::move(body);
  r->RequestID = "rid";
  return r;
}

std::string Describe(const Answer& a) {
  return fmt::format("status {}, flags {:#x}, body {:?}", a.status, a.flags, a.body);
}

// The phrases of a document without a code: the reason phrase without blanks, and itself.
std::pair<std::string, std::string> Phrases(int status) {
  const std::string phrase(z5::StatusText(status));
  std::string code;
  for (char c : phrase) {
    if (c != ' ') code += c;
  }
  return {code, phrase};
}

// CheckWrapped: the request's error is the wrapped request failure of the answer; returns it.
const z5err::RequestFailure& CheckWrapped(const Answer& a, const qev::request::Request& r,
                                          int status) {
  const auto* f = r.Error.As<z5err::RequestFailure>();
  if (f == nullptr) Fail("no request failure with host id", Describe(a), r.Error ? r.Error.Text() : "no error");
  if (f->StatusCode() != status || f->RequestID() != "rid") {
    Fail("the failure's status or request id is not the answer's", Describe(a), f->Text());
  }
  if (f->HostID() != a.First("X-Prv-Id-2")) Fail("wrong host id", a.First("X-Prv-Id-2"), f->HostID());
  const std::string text = qev::qeverr::SprintError(
      f->Code(), f->Message(),
      fmt::format("status code: {}, request id: rid, host id: {}", status, f->HostID()),
      f->OrigErr());
  if (f->Text() != text) Fail("the failure's text is not the SDK layout", text, f->Text());
  return *f;
}

// What the error reader must give: a service error (code, message) or a decode failure.
struct Want {
  bool decode_failure = false;
  bool end_of_input = false;
  std::optional<std::pair<std::string, std::string>> service;  // when known exactly
  // or_decode_failure: a decode failure other than the end of input may come instead of
  // `service`.
  bool or_decode_failure = false;
};

Want Expected(const Answer& a, bool read_fails) {
  Want w;
  if (a.status == 301) {
    std::string msg = fmt::format(
        "incorrect region, the bucket is not in '{}' region at endpoint '{}'",
        (a.flags & 4) ? kRegion : "", (a.flags & 8) ? kEndpoint : "");
    const std::string region = a.First("X-Prv-Bucket-Region");
    if (!region.empty()) msg += fmt::format(", bucket is in '{}' region", region);
    w.service = {"BucketRegionError", msg};
    return w;
  }
  if (read_fails) {
    // The reader fails only once the body is used up. A blank body, or a document whose root
    // is not "Error", is a decode failure. A whole "Error" document may be decoded before the
    // reader is asked again (the document reader takes one element), so its error may come in
    // place of the read failure; any other body may go either way.
    if (a.doc && a.doc->error_root) {
      w.service = a.doc->code.empty() ? Phrases(a.status)
                                      : std::make_pair(a.doc->code, a.doc->message);
      w.or_decode_failure = true;
    } else if (a.doc || Blank(a.body)) {
      w.decode_failure = true;
    }
    return w;
  }
  const bool ok_status = a.status >= 200 && a.status <= 299;
  if (Blank(a.body)) {
    if (ok_status) {
      w.decode_failure = w.end_of_input = true;
    } else {
      w.service = Phrases(a.status);
    }
    return w;
  }
  if (a.doc) {
    if (!a.doc->error_root) {
      w.decode_failure = true;
    } else if (a.doc->code.empty()) {
      w.service = Phrases(a.status);
    } else {
      w.service = {a.doc->code, a.doc->message};
    }
  }
  return w;
}

// CheckReader: one outcome of the error reader against what the answer must give.
void CheckReader(const Answer& a, const z5err::RequestFailure& f, const Want& w,
                 const errors::Error& before) {
  const errors::Error orig = f.OrigErr();
  if (orig && orig.get() == before.get()) Fail("the earlier error became the cause", Describe(a), f.Text());
  const bool decode_failure = static_cast<bool>(orig);
  if (decode_failure) {
    if (f.Code() != "SerializationError") Fail("a decode failure without SerializationError", Describe(a), f.Text());
    const bool eof = orig.Is(z5::errEndOfInput());
    if (f.Message() != (eof ? "empty response payload" : "failed to unmarshal error message")) {
      Fail("a decode failure with the wrong message", Describe(a), f.Text());
    }
    if (eof && !(a.status >= 200 && a.status <= 299)) Fail("end of input for a status not 2xx", Describe(a), f.Text());
    if (!eof) {
      const auto* u = orig.As<qev::qeverr::UnmarshalError>();
      if (u == nullptr || u->Code() != "UnmarshalError" ||
          u->Message() != "failed to unmarshal error message") {
        Fail("a decode failure that is not the unmarshal error", Describe(a), f.Text());
      }
      if (!std::string_view(a.body).starts_with(u->Bytes())) {
        Fail("the unmarshal error's bytes are not read from the body", Describe(a), u->Bytes());
      }
    }
    if (w.end_of_input != eof) Fail("end of input where the body says otherwise", Describe(a), f.Text());
  }
  if (w.service && decode_failure && !w.or_decode_failure) {
    Fail("a decode failure where a service error is due", Describe(a), f.Text());
  }
  if (w.decode_failure && !decode_failure) Fail("a service error where a decode failure is due", Describe(a), f.Text());
  if (w.service && !decode_failure && (f.Code() != w.service->first || f.Message() != w.service->second)) {
    Fail("the service error's code or message", w.service->first + ": " + w.service->second,
         f.Code() + ": " + f.Message());
  }
}

void ErrorReader(const Answer& a) {
  auto body = std::make_shared<Body>(a.body, a.chunk, a.flags & 0x10);
  auto r = NewRequest(a, body);
  const errors::Error before = errors::New("the response check's error");
  r->Error = before;
  z5::unmarshalError(*r);
  z5err::RequestFailureWrapperHandler().Fn(*r);
  if (!body->drained() || !body->closed()) Fail("the body is not drained and closed", Describe(a));
  const auto& f = CheckWrapped(a, *r, a.status);
  CheckReader(a, f, Expected(a, a.flags & 0x10), before);
}

void CopyPath(const Answer& a) {
  auto body = std::make_shared<Body>(a.body, a.chunk, a.flags & 0x10);
  auto r = NewRequest(a, body);
  z5::copyMultipartStatusOKUnmarshalError(*r);
  z5err::RequestFailureWrapperHandler().Fn(*r);
  if (!body->closed()) Fail("the answer's body is not closed", Describe(a));
  auto& resp = *r->HTTPResponse;
  if (!resp.body) Fail("no body left for the later steps", Describe(a));
  const auto again = qev::http::ReadAll(*resp.body);
  if (a.flags & 0x10) {
    const auto& f = CheckWrapped(a, *r, a.status);
    if (f.Code() != "SerializationError" || f.Message() != "unable to read response body" ||
        !f.OrigErr()) {
      Fail("a read failure is not \"unable to read response body\"", Describe(a), f.Text());
    }
    if (resp.status_code != a.status) Fail("a read failure changed the status", Describe(a));
    if (!again || !again->empty()) Fail("the body after a read failure is not empty", Describe(a));
    return;
  }
  if (!again || *again != a.body) Fail("the later steps do not read the whole answer", a.body, again ? *again : again.error());
  const Want w = Expected(a, false);
  if (!r->Error) {
    // Not an error document: an ordinary result.
    if (resp.status_code != a.status) Fail("an ordinary result changed the status", Describe(a));
    if (w.service || w.end_of_input) Fail("an error answer passed as a result", Describe(a));
    return;
  }
  const auto& f = CheckWrapped(a, *r, a.status);
  if (f.OrigErr() && !f.OrigErr().Is(z5::errEndOfInput())) {
    Fail("a body that is no error document left an error", Describe(a), f.Text());
  }
  CheckReader(a, f, w, {});
  const int want_status = f.OrigErr() ? 500 : 503;
  if (resp.status_code != want_status) {
    Fail("the retry status is wrong", std::to_string(want_status), std::to_string(resp.status_code));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Answer a = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  if (a.copy()) {
    CopyPath(a);
  } else {
    ErrorReader(a);
  }
  return 0;
}

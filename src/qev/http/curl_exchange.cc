#include "qev/http/curl_exchange.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"

namespace qev::http::internal {

size_t Exchange::OnHeader(char* buf, size_t size, size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  size_t total = size * n;
  std::string_view line(buf, total);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (x->headers_done) return total;  // trailers of a chunked answer
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer before it is forgotten.
    x->have_status = true;
    x->header.values.clear();
    x->last_values = nullptr;
    auto sp = line.find(' ');
    x->proto.assign(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    while (rest.starts_with(" ")) rest.remove_prefix(1);
    x->status.assign(rest);
    x->status_code = 0;
    for (size_t i = 0; i < rest.size() && i < 3 && ::internal::asciicase::IsDigit(rest[i]); ++i) {
      x->status_code = x->status_code * 10 + (rest[i] - '0');
    }
    return total;
  }
  if (line.empty()) {
    if (x->have_status && x->status_code >= 200) x->headers_done = true;
    return total;
  }
  namespace bl = ::internal::blanks;
  if (bl::IsBlank(line[0], bl::Set::kSpaceTab) && x->last_values != nullptr) {
    auto& values = *x->last_values;
    if (!values.empty()) {
      // The line's text after its leading blanks (none, for a line of blanks) joins the last
      // value; blanks at its end stay.
      std::string_view rest = line;
      while (!rest.empty() && bl::IsBlank(rest.front(), bl::Set::kSpaceTab)) rest.remove_prefix(1);
      values.back().append(" ").append(rest);
    }
    return total;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  value = bl::Trim(value, bl::Set::kSpaceTab);
  // Continuation lines find the name's values through its entry (a map's entries stay where
  // they are).
  auto& values = x->header.Values(name);
  values.emplace_back(value);
  x->last_values = name.empty() ? nullptr : &values;
  return total;
}

size_t Exchange::OnWrite(char* buf, size_t size, size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  const size_t len = size * n;
  if (x->stream_limit != 0) {
    const size_t held = x->body.size() - x->body_pos;
    if (held != 0 && held + len > x->stream_limit) {
      // libcurl keeps these bytes and stops reading the connection until it is unpaused.
      x->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (held == 0 || x->body.size() + len > x->stream_limit) {
      x->body.erase(0, x->body_pos);  // within the capacity reserved for stream_limit
      x->body_pos = 0;
    }
    if (held + len > x->held_peak.load(std::memory_order_relaxed)) {
      x->held_peak.store(held + len, std::memory_order_relaxed);
    }
  }
  x->body.append(buf, len);
  return len;
}

size_t Exchange::OnRead(char* buf, size_t size, size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  size_t want = size * n;
  if (x->length >= 0) want = std::min<size_t>(want, static_cast<size_t>(x->length - x->sent));
  if (want == 0) return 0;
  if (!x->pending.empty()) {
    size_t k = std::min(want, x->pending.size());
    std::memcpy(buf, x->pending.data(), k);
    x->pending.erase(0, k);
    x->sent += static_cast<int64_t>(k);
    return k;
  }
  auto r = x->upload->Read(buf, want);
  if (!r) {
    x->upload_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  if (*r == 0 && x->length > x->sent) {
    x->upload_error = fmt::format("request body ended after {} of {} bytes", x->sent, x->length);
    return CURL_READFUNC_ABORT;
  }
  x->sent += static_cast<int64_t>(*r);
  return *r;
}

int Exchange::OnSeek(void* userp, curl_off_t offset, int origin) {
  // libcurl rewinds only to send the body again from its start (a dead kept-alive
  // connection, for instance); a fresh reader from the request does that.
  auto* x = static_cast<Exchange*>(userp);
  if (offset != 0 || origin != SEEK_SET || !x->get_body) return CURL_SEEKFUNC_CANTSEEK;
  auto fresh = x->get_body();
  if (!fresh || !*fresh) return CURL_SEEKFUNC_FAIL;
  // A renewal that gives back the reader being sent (a body read as it goes) cannot start
  // the body over.
  if (*fresh == x->upload) return CURL_SEEKFUNC_CANTSEEK;
  if (x->upload) x->upload->Close();
  x->upload = *fresh;
  x->pending.clear();
  x->sent = 0;
  return CURL_SEEKFUNC_OK;
}

namespace {

// ContentLength: the answer's Content-Length when its first value is all digits and shorter
// than 19 of them; -1 otherwise.
int64_t ContentLength(const Header& header) {
  auto it = header.values.find(std::string_view("Content-Length"));
  if (it == header.values.end() || it->second.empty()) return -1;
  const std::string& text = it->second.front();
  if (text.empty() || text.size() >= 19) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void TakeHead(Exchange& x, Response& resp) {
  resp.status_code = x.status_code;
  if (x.status.size() <= 3) {
    resp.status = std::to_string(x.status_code);
  } else {
    resp.status = std::move(x.status);
  }
  resp.proto = std::move(x.proto);
  resp.header = std::move(x.header);
  resp.content_length = ContentLength(resp.header);
}

}  // namespace qev::http::internal

/*
 * Hands out an answer's body, either from bytes already gathered or by driving a libcurl transfer
 * on the reader's thread. A streamed Read gives held bytes first and otherwise repeats Step until
 * bytes come or the transfer ends. Finish gives the slot away, so done_ guards it against a second
 * run.
 */
#include "qev/http/curl_body.h"

#include <algorithm>
#include <cstring>

#include "qev/http/curl_failure.h"

namespace qev::http {

namespace internal {

std::expected<size_t, std::string> BodyReader::Read(char* buf, size_t n) {
  std::lock_guard lock(mu_);
  if (pos_ < data_.size()) {
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  // The failure comes after the bytes that preceded it, and again on later Reads until Close
  // clears it.
  if (!failure_.empty()) return std::unexpected(failure_);
  return 0;
}

void BodyReader::Close() {
  std::lock_guard lock(mu_);
  pos_ = data_.size();
  failure_.clear();
}

}  // namespace internal

CurlClient::Stream::~Stream() {
  if (!done_) Finish(internal::kReadOnClosedBody, false);
}

std::expected<size_t, std::string> CurlClient::Stream::Read(char* buf, size_t n) {
  std::lock_guard read_lock(read_mu_);
  internal::Exchange& x = *p_.x;
  while (true) {
    if (closed_.load()) return std::unexpected(internal::kReadOnClosedBody);
    if (size_t held = x.body.size() - x.body_pos; held != 0) {
      size_t k = std::min(n, held);
      std::memcpy(buf, x.body.data() + x.body_pos, k);
      x.body_pos += k;
      return k;
    }
    if (done_) {
      if (!failure_.empty()) return std::unexpected(failure_);
      if (x.body.capacity() != 0) {
        std::string().swap(x.body);
        x.body_pos = 0;
      }
      return 0;
    }
    // No room in the caller's buffer: 0 here does not mean the end, and the transfer is not
    // driven.
    if (n == 0) return 0;
    Step();
  }
}

void CurlClient::Stream::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_.exchange(true)) return;
    // Holding mu_ keeps Finish from giving the multi handle to the pool between this test and the
    // wake-up.
    if (live_) curl_multi_wakeup(multi_);  // a Read waiting in the poll returns at once
  }
  std::lock_guard read_lock(read_mu_);
  if (!done_) Finish(internal::kReadOnClosedBody, false);
  std::string().swap(p_.x->body);
  p_.x->body_pos = 0;
}

void CurlClient::Stream::Step() {
  internal::Exchange& x = *p_.x;
  CURL* easy = p_.slot->easy;
  if (x.paused) {
    // Cleared before the call, since clearing it afterwards would lose a pause set during the
    // call.
    x.paused = false;
    // libcurl hands over the bytes it kept, which may pause the transfer again.
    if (CURLcode rc = curl_easy_pause(easy, CURLPAUSE_CONT); rc != CURLE_OK) {
      Finish(curl_easy_strerror(rc), false);
      return;
    }
    if (x.body.size() != x.body_pos) return;
  }
  int running = 0;
  if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
    Finish(curl_multi_strerror(mc), false);
    return;
  }
  int queued = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
    if (m->msg != CURLMSG_DONE || m->easy_handle != easy) continue;
    CURLcode result = m->data.result;
    if (result == CURLE_OK) {
      Finish("", true);
    } else {
      Finish(internal::DescribeFailure(result, easy, x.errbuf, p_.url, p_.proxy, x.connected, true)
                 .message,
             false);
    }
    // Finish has moved the slot away, so neither handle may be touched from here on.
    return;
  }
  // Bytes that just came go to the reader before an ended context is reported.
  if (x.body.size() != x.body_pos || closed_.load()) return;
  if (p_.context && p_.context->Done()) {
    Finish(p_.context->Err(), false);
    return;
  }
  if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, internal::kCancelCheckMs, nullptr);
      mc != CURLM_OK) {
    Finish(curl_multi_strerror(mc), false);
  }
}

void CurlClient::Stream::Finish(std::string failure, bool complete) {
  // The order matters: the easy handle leaves the multi handle, live_ stops wake-ups from Close,
  // and only then may another request take the slot.
  curl_multi_remove_handle(multi_, p_.slot->easy);
  {
    std::lock_guard lock(mu_);
    live_ = false;
  }
  // Acquire looks for a matching key first, so a later request to the same scheme and host can
  // find this connection.
  if (complete) p_.slot->key = p_.key;
  p_.owner->Release(std::move(p_.slot));
  p_.x->upload.reset();
  p_.x->get_body = nullptr;
  p_.context.reset();
  failure_ = std::move(failure);
  done_ = true;
}

}  // namespace qev::http

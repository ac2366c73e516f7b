#include "xrbclient/transport/transport.h"

#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace xrbclient::transport {
namespace {

// HandlePool: the process's shared HTTP client for the harness. Transfer handles are reused,
// and with them their open connections; each call takes a handle of its own, so any number
// of threads can send at once. The pool lives until the process ends.
class HandlePool {
 public:
  static HandlePool& Shared() {
    static HandlePool* const pool = new HandlePool();  // never destroyed: used until exit
    return *pool;
  }

  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        CURL* h = free_.back();
        free_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void Give(CURL* h) {
    curl_easy_reset(h);  // keeps the handle's open connections
    std::lock_guard lock(mu_);
    free_.push_back(h);
  }

 private:
  HandlePool() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  std::mutex mu_;
  std::vector<CURL*> free_;
};

size_t AppendBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

void Start() { HandlePool::Shared(); }

std::expected<Answer, std::string> Post(const std::string& url, const std::string& body) {
  HandlePool& pool = HandlePool::Shared();
  CURL* h = pool.Take();
  if (h == nullptr) return std::unexpected("cannot create a transfer handle");
  Answer answer;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_PROXY, "");      // the harness is never reached through a proxy
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  pool.Give(h);
  if (rc != CURLE_OK) {
    return std::unexpected(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  }
  return answer;
}

}  // namespace xrbclient::transport

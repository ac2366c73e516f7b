/*
 * Records each request that arrives through the proxy and answers it with the oldest queued reply,
 * or a default-built one.
 */
#include "loopback/proxy_service.h"

namespace testing::loopback {

// proxy_ is the last member declared, so the state its handler uses is built before it and
// outlives it.
ProxyService::ProxyService()
    : proxy_(ca_, [this](const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        size_t number = 0;
        {
          std::lock_guard<std::mutex> lock(mu_);
          seen_.push_back(req);
          number = seen_.size();
          if (!replies_.empty()) {
            reply = std::move(replies_.front());
            replies_.pop_front();
          }
        }
        WriteReply(std::move(reply), number, res);
      }) {}

void ProxyService::Push(Reply r) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(r));
}

std::vector<httplib::Request> ProxyService::seen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

}  // namespace testing::loopback

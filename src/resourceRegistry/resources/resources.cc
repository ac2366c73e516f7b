/*
 * Implements the error queue: senders append under the mutex and wake one waiter, and receivers
 * take values from the front, in the order sent.
 */
#include "resourceRegistry/resources/resources.h"

#include <utility>

namespace resourceRegistry::resources {

void ErrorQueue::Send(errors::Error err) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(err));
  }
  cv_.notify_one();
}

errors::Error ErrorQueue::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !items_.empty(); });
  errors::Error err = std::move(items_.front());
  items_.pop_front();
  return err;
}

std::optional<errors::Error> ErrorQueue::ReceiveFor(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mu_);
  // False means the time ran out with the queue still empty; a value already there is taken
  // without waiting.
  if (!cv_.wait_for(lock, wait, [this] { return !items_.empty(); })) return std::nullopt;
  errors::Error err = std::move(items_.front());
  items_.pop_front();
  return err;
}

}  // namespace resourceRegistry::resources

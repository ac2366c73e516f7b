// Package resourceRegistry/resources: what a cloud resource must offer to be registered.
//
// A resource knows how to set itself up and clean itself up; the registry runs both on its
// monitor task and tells the resource, through NotifyCompletion, how its set-up ended. The
// resource passes that value on to its completion queue, where AddResource waits for it:
//
//   class Bucket : public resourceRegistry::resources::Resource {
//    public:
//     errors::Error Setup() override { return CreateBucket(); }
//     errors::Error Cleanup() override { return DeleteBucket(); }
//     void NotifyCompletion(errors::Error err) override { done_->Send(std::move(err)); }
//     std::shared_ptr<ErrorQueue> WaitForCompletion() override { return done_; }
//    private:
//     std::shared_ptr<ErrorQueue> done_ = std::make_shared<ErrorQueue>();
//   };
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "errors/error.h"

namespace resourceRegistry::resources {

// ErrorQueue: an unbounded queue of errors (an empty error is a value too). Values sent stay
// available until they are received. Safe for any number of threads.
class ErrorQueue {
 public:
  // Send appends `err`; it never blocks.
  void Send(errors::Error err);
  // Receive waits for the first value and removes it.
  errors::Error Receive();
  // ReceiveFor: like Receive, but gives up after `wait` and returns nothing then.
  std::optional<errors::Error> ReceiveFor(std::chrono::nanoseconds wait);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<errors::Error> items_;
};

// Resource: a registered cloud resource; operations in slot order.
class Resource {
 public:
  virtual ~Resource() = default;
  // Cleanup: remove the resource.
  [[nodiscard]] virtual errors::Error Cleanup() = 0;
  // NotifyCompletion: told once by the registry when the set-up has finished, with its error
  // or none; the value must reach the completion queue.
  virtual void NotifyCompletion(errors::Error err) = 0;
  // Setup: create the resource.
  [[nodiscard]] virtual errors::Error Setup() = 0;
  // WaitForCompletion: the completion queue; it exists before the resource is added.
  virtual std::shared_ptr<ErrorQueue> WaitForCompletion() = 0;
};

}  // namespace resourceRegistry::resources

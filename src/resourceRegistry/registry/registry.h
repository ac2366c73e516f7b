// Package resourceRegistry/registry: the registry of the cloud resources a run creates, so that
// all of them are removed at the end, the last registered first.
//
// A background monitor task runs the queued jobs one at a time: it looks at its queue at once
// and again after a pause of 100 ms that follows every look, running at most one job per look.
//
//   std::shared_ptr<resourceRegistry::registry::Registry> reg = resourceRegistry::registry::New();
//   if (auto err = reg->AddResource(bucket)) return err;   // set up on the monitor task
//   ...
//   (void)reg->CleanAllAndLogErrors();   // prints one summary of failures, if any
//
// The monitor task lives as long as its registry object (for the runner's registry that is
// until the process ends); destroying the registry tells the task to stop at its next look
// without waiting for it, so neither a destructor nor the process's exit hangs on it.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "errors/error.h"
#include "resourceRegistry/jobs/jobs.h"
#include "resourceRegistry/resources/resources.h"

namespace resourceRegistry::registry {

// CleanupError: a resource whose clean-up failed, with the failure. Its text is Err's text.
class CleanupError : public errors::ErrorValue {
 public:
  CleanupError(std::shared_ptr<resources::Resource> resource, errors::Error err)
      : Resource(std::move(resource)), Err(std::move(err)) {}
  std::string Text() const override { return Err.Text(); }
  const errors::ErrorValue* Unwrap() const override { return Err.get(); }

  std::shared_ptr<resources::Resource> Resource;
  errors::Error Err;
};

// ResourceDroppedError: AddResource's answer for a resource whose job was dropped because the
// registry's clean-up had started; the resource was neither set up nor registered.
class ResourceDroppedError : public errors::ErrorValue {
 public:
  std::string Text() const override {
    return "resource not set up: the registry's clean-up has started";
  }
};

// Registry: what the runner holds; operations in slot order.
class Registry {
 public:
  virtual ~Registry() = default;
  // AddResource: registers `resource`; returns when the monitor task has run its set-up, with
  // the set-up's result (a failed set-up registers nothing).
  [[nodiscard]] virtual errors::Error AddResource(std::shared_ptr<resources::Resource> resource) = 0;
  // CleanAll: cleans up every registered resource, the last registered first, each once;
  // returns the failures in clean-up order. From its first call on nothing more is set up.
  virtual std::vector<CleanupError> CleanAll() = 0;
  // CleanAllAndLogErrors: CleanAll; failures are summed up in one text ("failed to cleanup
  // with errors: \n" and a line per failure), logged through the process-wide logger when
  // one is installed, printed to standard output as "Failed to fully clean up the test
  // environment: <summary>\n" and returned as the error's text.
  [[nodiscard]] virtual errors::Error CleanAllAndLogErrors() = 0;
  // Size: the number of registered resources.
  virtual int64_t Size() const = 0;
};

// JobDeque: an ordered list of jobs of any kind behind one lock.
class JobDeque {
 public:
  void PushFront(std::any job);
  void PushBack(std::any job);
  // PopFront, PopBack: remove and return the first (last) job; a fault (std::logic_error) on
  // an empty deque.
  std::any PopFront();
  std::any PopBack();
  bool IsEmpty() const;

 private:
  mutable std::mutex lock_;
  std::deque<std::any> Items_;
};

// ResourceStack: the registered resources, in registration order.
class ResourceStack {
 public:
  void push(std::shared_ptr<resources::Resource> resource);
  // pop: removes and returns the last; a fault (std::logic_error) on an empty stack.
  std::shared_ptr<resources::Resource> pop();
  int64_t size() const { return size_.load(); }
  bool isEmpty() const { return size() == 0; }

 private:
  std::shared_mutex lock_;
  std::vector<std::shared_ptr<resources::Resource>> resources_;
  std::atomic<int64_t> size_{0};
};

// Status values of a registry.
inline constexpr int64_t Available = 0;
inline constexpr int64_t Unavailable = 1;

// ResourceRegistry: the implementation; its monitor task starts with the constructor.
class ResourceRegistry : public Registry {
 public:
  ResourceRegistry();
  ~ResourceRegistry() override;
  ResourceRegistry(const ResourceRegistry&) = delete;
  ResourceRegistry& operator=(const ResourceRegistry&) = delete;

  errors::Error AddResource(std::shared_ptr<resources::Resource> resource) override;
  std::vector<CleanupError> CleanAll() override;
  errors::Error CleanAllAndLogErrors() override;
  int64_t Size() const override;
  // IsLocked: true from the first CleanAll on.
  bool IsLocked() const;

  struct State;  // shared with the monitor task

 private:
  std::shared_ptr<State> state_;
};

// New: an empty registry whose monitor task is already running.
std::shared_ptr<Registry> New();

}  // namespace resourceRegistry::registry

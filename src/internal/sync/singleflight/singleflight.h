// Single-flight: collapses concurrent runs of one job under a key into one run whose result
// every caller shares.
//
//   internal::sync::singleflight::Group<std::string> group;
//   auto slot = group.DoChan("key", [] { return std::pair{std::string("v"), errors::Error()}; });
//   slot->Wait();
//   auto result = slot->Take();   // result->Val == "v"; result->Shared tells whether it was shared
//
// `Do` runs the job on the caller's thread (later callers wait for it); `DoChan` runs it on a
// task of its own and hands every caller a result slot: a queue of capacity one that the
// finishing task fills without ever waiting for a reader, so a caller may walk away from its
// slot. `Forget` lets the next call under a key start a new job.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace internal::sync::singleflight {

// Slot: a queue of capacity one, filled (or closed without a value) at most once. A waiter can
// also be woken from outside by `Interrupt` (for example when its cancellation context ends).
template <class T>
class Slot {
 public:
  // WaitStatus: why Wait returned.
  enum class WaitStatus { kValue, kClosed, kInterrupted };

  // Put stores the value and wakes the waiter; later Puts and Closes are ignored.
  void Put(T value) {
    {
      std::lock_guard lock(mu_);
      if (ready_) return;
      value_.emplace(std::move(value));
      ready_ = true;
    }
    cv_.notify_all();
  }
  // Close marks the slot done without a value.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (ready_) return;
      ready_ = true;
    }
    cv_.notify_all();
  }
  // Interrupt wakes a waiter that has nothing yet; it then returns kInterrupted.
  void Interrupt() {
    {
      std::lock_guard lock(mu_);
      interrupted_ = true;
    }
    cv_.notify_all();
  }
  // Wait blocks until the slot is filled or closed, or Interrupt is called. When both have
  // happened, either answer may come back.
  WaitStatus Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_ || interrupted_; });
    if (ready_) return value_ ? WaitStatus::kValue : WaitStatus::kClosed;
    return WaitStatus::kInterrupted;
  }
  // Ready tells, without waiting, whether the slot was filled or closed.
  bool Ready() const {
    std::lock_guard lock(mu_);
    return ready_;
  }
  // Take moves the value out (none when the slot is empty, closed or already taken).
  std::optional<T> Take() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool ready_ = false;
  bool interrupted_ = false;
};

// Result: what a job gave, and whether more than one caller shared it.
template <class V>
struct Result {
  V Val{};
  errors::Error Err;
  bool Shared = false;
};

// Group: the jobs in flight, one per key. A Group may be used from any number of threads;
// jobs started by DoChan keep the group's state alive until they finish.
template <class V>
class Group {
 public:
  // Job: the work to do once; gives a value and an error (none on success).
  using Job = std::function<std::pair<V, errors::Error>()>;
  using ResultSlot = Slot<Result<V>>;

  Group() : state_(std::make_shared<State>()) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Do runs `job` on the caller's thread, or waits for the job already running under `key`,
  // and gives its value, its error and whether the result was shared.
  Result<V> Do(const std::string& key, Job job);
  // DoChan runs `job` on a new task, or joins the job already running under `key`; the slot
  // receives one Result.
  std::shared_ptr<ResultSlot> DoChan(const std::string& key, Job job);
  // Forget forgets the job under `key`: the next call with that key starts a new job, while
  // the forgotten one still serves the callers it already has.
  void Forget(const std::string& key);

 private:
  struct Call {
    // The completion latch: one pending count while the job runs.
    std::mutex latch_mu;
    std::condition_variable latch_cv;
    bool done = false;

    V val{};
    errors::Error err;
    bool forgotten = false;
    long dups = 0;
    std::vector<std::shared_ptr<ResultSlot>> chans;
  };
  struct State {
    std::mutex mu;
    std::optional<std::map<std::string, std::shared_ptr<Call>>> m;  // made on first use
  };

  static void DoCall(const std::shared_ptr<State>& state, const std::shared_ptr<Call>& call,
                     const std::string& key, const Job& job);
  static void Finish(const std::shared_ptr<State>& state, const std::shared_ptr<Call>& call,
                     const std::string& key, V val, errors::Error err);

  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------------

template <class V>
Result<V> Group<V>::Do(const std::string& key, Job job) {
  std::unique_lock lock(state_->mu);
  if (!state_->m) state_->m.emplace();
  if (auto it = state_->m->find(key); it != state_->m->end()) {
    std::shared_ptr<Call> call = it->second;
    ++call->dups;
    lock.unlock();
    std::unique_lock latch(call->latch_mu);
    call->latch_cv.wait(latch, [&] { return call->done; });
    return Result<V>{call->val, call->err, true};
  }
  auto call = std::make_shared<Call>();
  (*state_->m)[key] = call;
  lock.unlock();
  DoCall(state_, call, key, job);
  std::lock_guard guard(state_->mu);
  return Result<V>{call->val, call->err, call->dups > 0};
}

template <class V>
auto Group<V>::DoChan(const std::string& key, Job job) -> std::shared_ptr<ResultSlot> {
  auto slot = std::make_shared<ResultSlot>();
  std::unique_lock lock(state_->mu);
  if (!state_->m) state_->m.emplace();
  if (auto it = state_->m->find(key); it != state_->m->end()) {
    ++it->second->dups;
    it->second->chans.push_back(slot);
    return slot;
  }
  auto call = std::make_shared<Call>();
  call->chans.push_back(slot);
  (*state_->m)[key] = call;
  lock.unlock();
  std::thread([state = state_, call, key, job = std::move(job)] {
    DoCall(state, call, key, job);
  }).detach();
  return slot;
}

template <class V>
void Group<V>::Forget(const std::string& key) {
  std::lock_guard lock(state_->mu);
  if (!state_->m) return;
  if (auto it = state_->m->find(key); it != state_->m->end()) {
    it->second->forgotten = true;
    state_->m->erase(it);
  }
}

template <class V>
void Group<V>::DoCall(const std::shared_ptr<State>& state, const std::shared_ptr<Call>& call,
                      const std::string& key, const Job& job) {
  std::pair<V, errors::Error> out;
  try {
    out = job();
  } catch (...) {
    // A job that faults still releases its waiters before the fault goes on.
    Finish(state, call, key, V{}, errors::New("singleflight: the shared job raised a fault"));
    throw;
  }
  Finish(state, call, key, std::move(out.first), std::move(out.second));
}

template <class V>
void Group<V>::Finish(const std::shared_ptr<State>& state, const std::shared_ptr<Call>& call,
                      const std::string& key, V val, errors::Error err) {
  {
    std::lock_guard latch(call->latch_mu);
    call->val = std::move(val);
    call->err = std::move(err);
    call->done = true;
  }
  call->latch_cv.notify_all();
  std::lock_guard lock(state->mu);
  if (!call->forgotten && state->m) state->m->erase(key);
  for (auto& slot : call->chans) slot->Put(Result<V>{call->val, call->err, call->dups > 0});
  call->chans.clear();
}

}  // namespace internal::sync::singleflight

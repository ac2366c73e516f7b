// Context: a cancellation signal with an optional deadline, shared between a caller and the
// work it starts (a request's HTTP exchange, a retry pause, a credentials retrieval).
//
//   auto ctx = qev::Context::WithTimeout(qev::Context::Background(), std::chrono::seconds(5));
//   if (ctx->WaitFor(std::chrono::milliseconds(10))) { /* done: ctx->Err() says why */ }
//
// A context is done once it is cancelled, its deadline passes or its parent is done. Contexts
// are safe to use from several threads at once; they are held through `ContextPtr`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qev {

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // The error texts a done context reports.
  static constexpr const char* kCanceled = "context canceled";
  static constexpr const char* kDeadlineExceeded = "context deadline exceeded";

  // Background: a context that is never done and has no deadline.
  static ContextPtr Background();
  // WithCancel: a child of `parent` that `Cancel` ends.
  static ContextPtr WithCancel(const ContextPtr& parent);
  // WithDeadline / WithTimeout: a child of `parent` that also ends at the deadline.
  static ContextPtr WithDeadline(const ContextPtr& parent, Clock::time_point deadline);
  static ContextPtr WithTimeout(const ContextPtr& parent, Clock::duration timeout);

  // Cancel ends this context and its children; later calls do nothing.
  void Cancel();
  // Done tells whether the context has ended (checking the deadline too).
  bool Done();
  // Err: empty while the context runs, else kCanceled or kDeadlineExceeded.
  std::string Err();
  // Deadline: the earliest deadline of this context and its parents, if any.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // WaitFor waits until the context is done or `d` has passed; true when it is done.
  bool WaitFor(Clock::duration d);
  // Wait blocks until the context is done (forever for a background context).
  void Wait();
  // OnDone registers a callback run once when the context ends (at once when it has ended).
  // It runs on the thread that ends the context; keep it short.
  void OnDone(std::function<void()> fn);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() = default;

 private:
  Context() = default;
  void Finish(const char* why);
  void CheckDeadlineLocked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  const char* err_ = nullptr;
  bool cancellable_ = false;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::function<void()>> on_done_;
  std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace qev

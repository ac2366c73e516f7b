/*
 * Implements cancellation as a one-way switch: Finish sets the reason once, wakes waiters and runs
 * the callbacks. Cancel, an expired deadline and a finished parent all end up there. Deadlines are
 * noticed both by a timer thread and by any call that checks the state. The mutex is not
 * recursive, so it is released before Finish or a callback runs.
 */
#include "qev/context/context.h"

#include <thread>

namespace qev {

ContextPtr Context::Background() {
  static const ContextPtr background{new Context()};
  return background;
}

ContextPtr Context::WithCancel(const ContextPtr& parent) {
  ContextPtr child{new Context()};
  child->cancellable_ = true;
  const ContextPtr& p = parent ? parent : Background();
  child->deadline_ = p->deadline_;
  // A background parent never ends, so registering with it would just pile up callbacks. The weak
  // pointer keeps a long-lived parent from holding its children alive.
  if (p->cancellable_ || p->deadline_) {
    std::weak_ptr<Context> weak = child;
    p->OnDone([weak, p_raw = p.get()] {
      if (auto c = weak.lock()) {
        // A parent ends its children with its own reason.
        std::string why = p_raw->Err();
        // Finish stores the bare pointer, so it gets one of the static constants, not the text of
        // the local string.
        c->Finish(why == kDeadlineExceeded ? kDeadlineExceeded : kCanceled);
      }
    });
  }
  return child;
}

ContextPtr Context::WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  ContextPtr child = WithCancel(parent);
  // A child can shorten the inherited deadline but not extend it: with 5 s above and 10 s asked, 5
  // s stays.
  if (!child->deadline_ || deadline < *child->deadline_) child->deadline_ = deadline;
  // A small timer thread ends the context at its deadline so that waiters and OnDone
  // callbacks see it without polling. It holds only a weak reference.
  std::weak_ptr<Context> weak = child;
  auto when = *child->deadline_;
  std::thread([weak, when] {
    while (true) {
      auto c = weak.lock();
      if (!c) return;
      std::unique_lock lock(c->mu_);
      if (c->err_) return;
      if (Clock::now() >= when) {
        lock.unlock();
        c->Finish(kDeadlineExceeded);
        return;
      }
      // Wake at least every 50 ms to notice that the context was dropped.
      auto until = std::min(when, Clock::now() + std::chrono::milliseconds(50));
      c->cv_.wait_until(lock, until);
    }
  }).detach();
  return child;
}

ContextPtr Context::WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Cancel() { Finish(kCanceled); }

void Context::Finish(const char* why) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (err_ || !cancellable_) return;
    err_ = why;
    // Taking the list under the lock makes each callback run once, even if two threads try to end
    // the context together.
    callbacks.swap(on_done_);
  }
  cv_.notify_all();
  for (auto& fn : callbacks) fn();
}

// May drop and retake the lock, so callers must read err_ after this call, not before.
void Context::CheckDeadlineLocked(std::unique_lock<std::mutex>& lock) {
  if (!err_ && deadline_ && Clock::now() >= *deadline_) {
    lock.unlock();
    Finish(kDeadlineExceeded);
    lock.lock();
  }
}

bool Context::Done() {
  std::unique_lock lock(mu_);
  CheckDeadlineLocked(lock);
  return err_ != nullptr;
}

std::string Context::Err() {
  std::unique_lock lock(mu_);
  CheckDeadlineLocked(lock);
  return err_ ? err_ : "";
}

bool Context::WaitFor(Clock::duration d) {
  auto until = Clock::now() + d;
  std::unique_lock lock(mu_);
  while (true) {
    CheckDeadlineLocked(lock);
    if (err_) return true;
    auto now = Clock::now();
    if (now >= until) return false;
    auto next = until;
    // Wakes at the earlier of the two times; the loop then decides whether the deadline or the
    // wait ran out.
    if (deadline_ && *deadline_ < next) next = *deadline_;
    cv_.wait_until(lock, next);
  }
}

void Context::Wait() {
  std::unique_lock lock(mu_);
  while (true) {
    CheckDeadlineLocked(lock);
    if (err_) return;
    if (deadline_) {
      cv_.wait_until(lock, *deadline_);
    } else {
      cv_.wait(lock);
    }
  }
}

void Context::OnDone(std::function<void()> fn) {
  {
    std::unique_lock lock(mu_);
    CheckDeadlineLocked(lock);
    if (!err_) {
      on_done_.push_back(std::move(fn));
      return;
    }
  }
  // Runs after the lock is released, so the callback may call Err or Done on this context without
  // deadlock.
  fn();
}

}  // namespace qev

#include "resourceRegistry/registry/registry.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "internal/typetext/typetext.h"
#include "log/log.h"

namespace resourceRegistry::registry {
namespace {

using namespace std::chrono_literals;

constexpr auto kMonitorPause = 100ms;
// How often a waiting AddResource checks whether its job was dropped.
constexpr auto kDropCheck = 20ms;

// PendingResourceJob: the job AddResource queues; `dropped` tells the waiting caller that the
// job was dropped because the clean-up had started.
struct PendingResourceJob {
  jobs::ResourceJob job;
  std::shared_ptr<std::atomic<bool>> dropped;
};

}  // namespace

// ---- JobDeque --------------------------------------------------------------------------

void JobDeque::PushFront(std::any job) {
  std::lock_guard lock(lock_);
  Items_.push_front(std::move(job));
}

void JobDeque::PushBack(std::any job) {
  std::lock_guard lock(lock_);
  Items_.push_back(std::move(job));
}

std::any JobDeque::PopFront() {
  std::lock_guard lock(lock_);
  if (Items_.empty()) throw std::logic_error("JobDeque::PopFront on an empty deque");
  std::any job = std::move(Items_.front());
  Items_.pop_front();
  return job;
}

std::any JobDeque::PopBack() {
  std::lock_guard lock(lock_);
  if (Items_.empty()) throw std::logic_error("JobDeque::PopBack on an empty deque");
  std::any job = std::move(Items_.back());
  Items_.pop_back();
  return job;
}

bool JobDeque::IsEmpty() const {
  std::lock_guard lock(lock_);
  return Items_.empty();
}

// ---- ResourceStack ---------------------------------------------------------------------

void ResourceStack::push(std::shared_ptr<resources::Resource> resource) {
  std::unique_lock lock(lock_);
  resources_.push_back(std::move(resource));
  size_.store(static_cast<int64_t>(resources_.size()));
}

std::shared_ptr<resources::Resource> ResourceStack::pop() {
  std::unique_lock lock(lock_);
  if (resources_.empty()) throw std::logic_error("ResourceStack::pop on an empty stack");
  std::shared_ptr<resources::Resource> r = std::move(resources_.back());
  resources_.pop_back();
  size_.store(static_cast<int64_t>(resources_.size()));
  return r;
}

// ---- ResourceRegistry ------------------------------------------------------------------

struct ResourceRegistry::State {
  ResourceStack stack;
  JobDeque jobQueue;
  std::shared_mutex lock;  // taken (for writing) only by CleanAll
  std::atomic<int64_t> status{Available};

  // jobCompleteChannel: an unbuffered hand-over of one list from the monitor task to CleanAll.
  std::mutex channelMu;
  std::condition_variable channelCv;
  std::optional<std::vector<CleanupError>> channelSlot;

  // Stopping the monitor task when its registry goes away.
  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stop = false;

  bool Stopping() {
    std::lock_guard l(stopMu);
    return stop;
  }

  std::vector<CleanupError> cleanAll() {
    std::vector<CleanupError> failures;
    while (!stack.isEmpty()) {
      std::shared_ptr<resources::Resource> r = stack.pop();
      if (errors::Error err = r->Cleanup()) failures.emplace_back(std::move(r), std::move(err));
    }
    return failures;
  }

  void handOver(std::vector<CleanupError> failures) {
    std::unique_lock l(channelMu);
    channelSlot = std::move(failures);
    channelCv.notify_all();
    // Unbuffered: wait until CleanAll has taken the list (or the registry is gone).
    while (channelSlot.has_value()) {
      channelCv.wait_for(l, kMonitorPause);
      if (channelSlot.has_value() && Stopping()) return;
    }
  }

  void runResourceJob(const jobs::ResourceJob& job, const std::shared_ptr<std::atomic<bool>>& dropped) {
    if (status.load() == Unavailable) {
      if (dropped) dropped->store(true);
      return;
    }
    if (errors::Error err = job.Resource->Setup()) {
      job.Resource->NotifyCompletion(std::move(err));
      return;
    }
    stack.push(job.Resource);
    job.Resource->NotifyCompletion(errors::Error());
  }

  void executeJob(std::any job) {
    if (std::any_cast<jobs::CleanupJob>(&job) != nullptr) {
      handOver(cleanAll());
    } else if (auto* pending = std::any_cast<PendingResourceJob>(&job)) {
      runResourceJob(pending->job, pending->dropped);
    } else if (auto* plain = std::any_cast<jobs::ResourceJob>(&job)) {
      runResourceJob(*plain, nullptr);
    }
    // Any other kind of value is ignored.
  }
};

namespace {

// monitorJobQueue: one look at the queue at once and after every pause, at most one job per
// look, until the registry is gone.
void monitorJobQueue(std::shared_ptr<ResourceRegistry::State> s) {
  for (;;) {
    if (!s->jobQueue.IsEmpty()) s->executeJob(s->jobQueue.PopFront());
    std::unique_lock l(s->stopMu);
    if (s->stopCv.wait_for(l, kMonitorPause, [&] { return s->stop; })) return;
  }
}

}  // namespace

ResourceRegistry::ResourceRegistry() : state_(std::make_shared<State>()) {
  // The task owns a share of the state, so it never outlives what it uses; it is detached so
  // that neither this destructor nor the process's exit waits for a job in progress.
  std::thread(monitorJobQueue, state_).detach();
}

ResourceRegistry::~ResourceRegistry() {
  {
    std::lock_guard l(state_->stopMu);
    state_->stop = true;
  }
  state_->stopCv.notify_all();
  state_->channelCv.notify_all();
}

errors::Error ResourceRegistry::AddResource(std::shared_ptr<resources::Resource> resource) {
  if (resource == nullptr) throw std::invalid_argument("AddResource: no resource");
  std::shared_ptr<resources::ErrorQueue> completion = resource->WaitForCompletion();
  if (completion == nullptr) throw std::invalid_argument("AddResource: no completion queue");
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  state_->jobQueue.PushBack(PendingResourceJob{jobs::NewResourceJob(std::move(resource)), dropped});
  for (;;) {
    if (auto value = completion->ReceiveFor(kDropCheck)) return std::move(*value);
    if (dropped->load()) return errors::Error::Make<ResourceDroppedError>();
  }
}

std::vector<CleanupError> ResourceRegistry::CleanAll() {
  std::unique_lock lock(state_->lock);
  state_->status.store(Unavailable);
  state_->jobQueue.PushFront(jobs::CleanupJob{});
  std::unique_lock l(state_->channelMu);
  state_->channelCv.wait(l, [&] { return state_->channelSlot.has_value(); });
  std::vector<CleanupError> failures = std::move(*state_->channelSlot);
  state_->channelSlot.reset();
  state_->channelCv.notify_all();
  return failures;
}

errors::Error ResourceRegistry::CleanAllAndLogErrors() {
  std::vector<CleanupError> failures = CleanAll();
  if (failures.empty()) return {};
  std::string summary = "failed to cleanup with errors: \n";
  for (const CleanupError& f : failures) {
    summary += fmt::format("cleaning {} failed with error {} \n",
                           ::internal::typetext::NameOf(*f.Resource), f.Err.Text());
  }
  logfacade::Errorf("{}", summary);
  fmt::print(stdout, "Failed to fully clean up the test environment: {}\n", summary);
  std::fflush(stdout);
  return errors::New(std::move(summary));
}

int64_t ResourceRegistry::Size() const { return state_->stack.size(); }

bool ResourceRegistry::IsLocked() const { return state_->status.load() == Unavailable; }

std::shared_ptr<Registry> New() { return std::make_shared<ResourceRegistry>(); }

}  // namespace resourceRegistry::registry

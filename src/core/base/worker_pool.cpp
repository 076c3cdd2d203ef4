// Pools of worker threads: the page's commands side by side, or one after another in order.
#include "core/base/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace {
// The pool whose worker this thread is, and whether it is waiting for the user now.
thread_local WorkerPool* this_pool = nullptr;
thread_local bool set_aside = false;
}  // namespace

WorkerPool::WorkerPool(std::size_t threads, OnUserWait on_wait, std::string name)
    : target_(std::max<std::size_t>(threads, 1)), on_wait_(on_wait), name_(std::move(name)) {
  std::lock_guard l(mu_);
  for (std::size_t i = 0; i < target_; ++i) start_worker();
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // A worker waiting for the user starts no other once stopping_ is set, so the list only
  // shrinks from here; each is joined outside the lock, which the workers still take.
  for (;;) {
    std::thread t;
    {
      std::lock_guard l(mu_);
      if (threads_.empty()) break;
      t = std::move(threads_.front());
      threads_.pop_front();
    }
    t.join();
  }
}

void WorkerPool::start_worker() {
  // Surplus workers that ended: their threads have returned, or are about to.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (std::find(retired_.begin(), retired_.end(), it->get_id()) != retired_.end()) {
      it->join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  retired_.clear();
  ++counted_;
  threads_.emplace_back([this] {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    this_pool = this;
    run();
  });
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard l(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return stopping_ || !jobs_.empty() || counted_ > target_; });
      // One more than wanted (a worker came back from the user while its stand-in ran), or
      // the end with nothing left to do.
      if (counted_ > target_ || jobs_.empty()) {
        --counted_;
        retired_.push_back(std::this_thread::get_id());
        // The wake-up that brought this worker may have been meant for a job.
        if (!jobs_.empty()) cv_.notify_one();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void WorkerPool::step_aside() {
  std::lock_guard l(mu_);
  --counted_;
  if (!stopping_ && counted_ < target_) start_worker();
}

void WorkerPool::step_back() {
  std::lock_guard l(mu_);
  ++counted_;
}

std::size_t WorkerPool::threads() const {
  std::lock_guard l(mu_);
  return threads_.size() - retired_.size();
}

WorkerPool::WaitingForUser::WaitingForUser() {
  if (!this_pool || set_aside || this_pool->on_wait_ != OnUserWait::Replace) return;
  pool_ = this_pool;
  set_aside = true;
  pool_->step_aside();
}

WorkerPool::WaitingForUser::~WaitingForUser() {
  if (!pool_) return;
  pool_->step_back();
  set_aside = false;
}

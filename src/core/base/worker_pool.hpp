// Pools of worker threads: the page's commands side by side, or one after another in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // What a worker that waits for the user (WaitingForUser) does to the pool: Hold keeps its
  // place, so a pool of one runs its jobs one at a time in the order they were posted;
  // Replace starts another worker in its place until it is back.
  enum class OnUserWait { Hold, Replace };

  explicit WorkerPool(std::size_t threads, OnUserWait on_wait = OnUserWait::Hold,
                      std::string name = "nuvora-worker");
  ~WorkerPool();  // finishes the queued work, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);

  // Held by a job for as long as it waits for the user (a file dialog). On a worker of a
  // Replace pool the worker stops counting as one meanwhile, so the wait holds back no other
  // job; on any other thread it does nothing.
  class WaitingForUser {
   public:
    WaitingForUser();
    ~WaitingForUser();
    WaitingForUser(const WaitingForUser&) = delete;
    WaitingForUser& operator=(const WaitingForUser&) = delete;

   private:
    WorkerPool* pool_ = nullptr;
  };

  // Workers alive, those waiting for the user included.
  std::size_t threads() const;

 private:
  void start_worker();  // with mu_ held
  void run();
  void step_aside();
  void step_back();

  const std::size_t target_;
  const OnUserWait on_wait_;
  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::size_t counted_ = 0;  // workers that count: alive and not waiting for the user
  std::list<std::thread> threads_;
  std::vector<std::thread::id> retired_;  // ended surplus workers, joined at the next start
};

// A value behind its own mutex: the only way to reach it is through a short-lived lock.
#pragma once

#include <mutex>
#include <utility>

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    explicit Lock(Guarded& g) : lock_(g.mu_), value_(&g.value_) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(*this); }
  // A copy taken under the lock.
  T get() {
    std::lock_guard l(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard l(mu_);
    value_ = std::move(value);
  }

 private:
  std::mutex mu_;
  T value_{};
};

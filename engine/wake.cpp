// Waiting between rounds of the core loop: for queued work, or for liblinphone's own sockets.
#include "wake.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace wake {
namespace {

thread_local Waiter* recording = nullptr;

}  // namespace

Waiter::Waiter() : event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waiter::~Waiter() {
  if (event_fd_ >= 0) ::close(event_fd_);
}

void Waiter::notify() {
  const std::uint64_t one = 1;
  while (::write(event_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

Waiter::Woken Waiter::wait(std::chrono::milliseconds timeout) {
  std::vector<pollfd> set;
  set.reserve(fds_.size() + 1);
  set.push_back(pollfd{event_fd_, POLLIN, 0});
  set.insert(set.end(), fds_.begin(), fds_.end());
  int r;
  do {
    r = ::poll(set.data(), set.size(), static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return Woken::Timeout;
  if (set[0].revents != 0) {
    std::uint64_t count;
    while (::read(event_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    return Woken::Notified;
  }
  // A descriptor closed since it was recorded reports POLLNVAL at once: the next round
  // records the stack's new set, so it costs one early round and no more.
  return Woken::Socket;
}

Waiter::Round::Round(Waiter& w) : previous_(recording) {
  w.fds_.clear();
  recording = &w;
}

Waiter::Round::~Round() { recording = previous_; }

void Waiter::observe(const pollfd* fds, nfds_t n) {
  Waiter* w = recording;
  if (!w || !fds) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].fd < 0 || fds[i].fd == w->event_fd_) continue;
    bool seen = false;
    for (auto& known : w->fds_)
      if (known.fd == fds[i].fd) {
        known.events |= fds[i].events;
        seen = true;
      }
    if (!seen) w->fds_.push_back(pollfd{fds[i].fd, fds[i].events, 0});
  }
}

}  // namespace wake
